// Test helper: prints the library's digests and encodings of a file so that a script can compare
// them with md5sum, sha1sum, xxhsum and Python.
//   kv_hash_tool digest <file> <chunk bytes>   one "<kind> <HEX>" line per kind, data fed in chunks
//   kv_hash_tool base64 <file> <flags>         the Base64 text (decoded back and checked)
//   kv_hash_tool hex <file>                    the hexadecimal text (decoded back and checked)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kv/KvEncode.h"
#include "kv/KvHash.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "kv_hash_tool: %s\n", what);
  return 2;
}

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

bool readAll(const char* path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void printHex(const char* name, const std::vector<std::uint8_t>& bytes) {
  KvHashValueType v;
  v.bytes = bytes;
  std::printf("%s %s\n", name, narrow(v.toHex()).c_str());
}

int digest(const char* path, std::size_t chunk) {
  if (chunk == 0) return fail("chunk must be positive");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path, "rb"), &std::fclose);
  if (!f) return fail("cannot open the file");

  const KvHashType kinds[] = {KV_HASH_MD5, KV_HASH_SHA1, KV_HASH_XXH64, KV_HASH_CRC32C};
  const char* names[] = {"md5", "sha1", "xxh64", "crc32c"};
  std::shared_ptr<IKvHash> calc[4];
  for (int i = 0; i < 4; ++i) calc[i] = createHashCalculator(kinds[i]);
  const bool hw = KvCrc32cHasHardware();
  std::uint32_t crcTable = 0, crcHw = 0;

  // Read in blocks that hold a whole number of chunks, so that every chunk but the last is full.
  const std::size_t block = chunk * ((std::size_t{1} << 20) / chunk + 1);
  std::vector<unsigned char> buffer(block);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, block, f.get())) != 0) {
    for (std::size_t off = 0; off < got; off += chunk) {
      const std::size_t n = std::min(chunk, got - off);
      for (auto& c : calc) {
        if (c->ProcessBytes(buffer.data() + off, static_cast<std::uint32_t>(n)) != KV_OK) return fail("process");
      }
      crcTable = KvCrc32cUpdateTable(crcTable, buffer.data() + off, n);
      if (hw) crcHw = KvCrc32cUpdateHardware(crcHw, buffer.data() + off, n);
    }
  }
  if (std::ferror(f.get())) return fail("read error");

  std::uint64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    KvHashValueType v;
    if (calc[i]->Finalize() != KV_OK || calc[i]->GetValue(v) != KV_OK) return fail("finalize");
    std::printf("%s %s\n", names[i], narrow(v.toHex()).c_str());
    if (i != 0 && v.processedBytes != total) return fail("byte counts differ");
    total = v.processedBytes;
  }
  auto le = [](std::uint32_t c) {
    return std::vector<std::uint8_t>{std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16),
                                     std::uint8_t(c >> 24)};
  };
  printHex("crc32c-table", le(crcTable));
  if (hw) printHex("crc32c-hardware", le(crcHw));
  std::printf("bytes %llu\n", static_cast<unsigned long long>(total));
  return 0;
}

int encode(const char* path, bool base64, unsigned long flags) {
  std::vector<unsigned char> data;
  if (!readAll(path, data)) return fail("cannot read the file");
  const auto n = static_cast<std::uint32_t>(data.size());
  data.reserve(data.size() + 1);  // a valid pointer even for an empty file
  const std::uint64_t need = base64 ? KvBase64GetEncodeLength(n, flags) : KvHexGetEncodeLength(n);
  std::vector<wchar_t> text(need + 1);  // a valid pointer even when nothing is written
  std::uint32_t written = static_cast<std::uint32_t>(need);
  const KvResult r = base64 ? KvBase64Encode(data.data(), n, text.data(), &written, flags)
                            : KvHexEncode(data.data(), n, text.data(), &written);
  if (r != KV_OK) return fail("encode");

  std::vector<unsigned char> back((base64 ? KvBase64GetDecodeLength(written) : KvHexGetDecodeLength(written)) + 1);
  std::uint32_t backLength = static_cast<std::uint32_t>(back.size());
  const KvResult d = base64 ? KvBase64Decode(text.data(), written, back.data(), &backLength)
                            : KvHexDecode(text.data(), written, back.data(), &backLength);
  if (d != KV_OK || backLength != n || std::memcmp(back.data(), data.data(), n) != 0) return fail("round trip");

  const std::string out = narrow(std::wstring(text.data(), written));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "digest") == 0) return digest(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc >= 4 && std::strcmp(argv[1], "base64") == 0)
    return encode(argv[2], true, std::strtoul(argv[3], nullptr, 10));
  if (argc >= 3 && std::strcmp(argv[1], "hex") == 0) return encode(argv[2], false, 0);
  return fail("usage: kv_hash_tool digest <file> <chunk> | base64 <file> <flags> | hex <file>");
}
