// Fuzz target: the file and the mapped-file byte sources over a temporary file holding the input,
// read directly and through the seekable stream the readers use. Reads at offsets and lengths
// taken from the input (inside, across and past the end, and far beyond) must give exactly the
// bytes of the input, as the memory source does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "arvo/metadata/ByteSource.h"
#include "support/FuzzInputFile.h"

namespace {

using arvo::metadata::ByteSource;

// Offsets and lengths from the input's own bytes (FNV-1a steps), so that every input replays alike.
struct Steps {
  std::uint64_t state;
  std::uint64_t next() {
    state = (state ^ (state >> 29)) * 1099511628211ull + 0x9E3779B97F4A7C15ull;
    return state >> 11;
  }
};

std::uint64_t pick(Steps& steps, std::uint64_t size) {
  switch (steps.next() % 6) {
    case 0: return 0;
    case 1: return size;
    case 2: return size + 1 + steps.next() % 64;
    case 3: return std::numeric_limits<std::uint64_t>::max() - steps.next() % 4;
    default: return size ? steps.next() % (size + 1) : 0;
  }
}

void checkDirect(ByteSource& source, const std::uint8_t* data, std::size_t size, Steps steps) {
  if (source.size() != size) std::abort();
  std::vector<std::uint8_t> buffer;
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t offset = pick(steps, size);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pick(steps, size), size + 64));
    buffer.assign(n + 1, 0xA5);
    const std::size_t got = source.readAt(offset, buffer.data(), n);
    const std::size_t expected = offset >= size ? 0 : std::min<std::uint64_t>(n, size - offset);
    if (got != expected || buffer[n] != 0xA5) std::abort();
    if (got && std::memcmp(buffer.data(), data + offset, got) != 0) std::abort();
  }
}

void checkStream(std::shared_ptr<ByteSource> source, const std::uint8_t* data, std::size_t size, Steps steps) {
  arvo::metadata::ByteSourceIStream in(std::move(source));
  std::vector<char> buffer;
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t offset = pick(steps, size);
    in.clear();
    const bool inside = offset <= size;
    in.seekg(static_cast<std::streamoff>(std::min<std::uint64_t>(offset, std::numeric_limits<std::streamoff>::max())));
    if (static_cast<bool>(in) != inside) std::abort();
    if (!inside) continue;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pick(steps, size), size + 64));
    buffer.assign(n, 0);
    in.read(buffer.data(), static_cast<std::streamsize>(n));
    const std::size_t expected = std::min<std::uint64_t>(n, size - offset);
    if (static_cast<std::size_t>(in.gcount()) != expected) std::abort();
    if (expected && std::memcmp(buffer.data(), data + offset, expected) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kvtest::FuzzInputFile input("bytes");
  input.write(data, size);
  Steps steps{14695981039346656037ull};
  for (std::size_t i = 0; i < size; ++i) steps.state = (steps.state ^ data[i]) * 1099511628211ull;

  std::error_code ec;
  const auto file = arvo::metadata::FileByteSource::open(input.path(), ec);
  const auto mapped = arvo::metadata::MappedFileByteSource::open(input.path(), ec);
  if (!file || !mapped) std::abort();
  auto memory = std::make_shared<arvo::metadata::MemoryByteSource>(data, size);
  for (const std::shared_ptr<ByteSource>& source :
       {std::shared_ptr<ByteSource>(file), std::shared_ptr<ByteSource>(mapped), std::shared_ptr<ByteSource>(memory)}) {
    checkDirect(*source, data, size, steps);
    checkStream(source, data, size, steps);
  }
  return 0;
}
