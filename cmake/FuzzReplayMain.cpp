// The replay program of a fuzz target built without libFuzzer: runs the target's entry function
// once over every file of the folders (and every file) named on the command line, in name order,
// each input in a buffer of exactly its size. A crash or an abort of the target fails the run;
// so does a run without any input. The slowest input is named, so slow inputs stand out.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    inputs.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, ec)) {
    std::fprintf(stderr, "no seed corpus at %s\n", path.c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", path.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

bool readAll(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], inputs)) return 2;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "the seed corpus is empty: commit at least one input\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration slowest{};
  fs::path slowestInput;
  std::vector<std::uint8_t> bytes;
  for (const fs::path& input : inputs) {
    if (!readAll(input, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", input.c_str());
      return 2;
    }
    // An exact-size copy, so that a read past the end reaches the sanitizer's red zone.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    const Clock::time_point start = Clock::now();
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    const Clock::duration took = Clock::now() - start;
    if (took >= slowest) {
      slowest = took;
      slowestInput = input;
    }
  }
  std::printf("replayed %zu inputs; slowest %s (%.1f ms)\n", inputs.size(), slowestInput.c_str(),
              std::chrono::duration<double, std::milli>(slowest).count());
  return 0;
}
