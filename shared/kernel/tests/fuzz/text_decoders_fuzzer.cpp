// Fuzz target: the utility library's text decoders: GUID text, Base64, hexadecimal and strict
// UTF-8. The input is read as UTF-8 text and also byte by byte as wide characters. Decoders write
// within the capacity they are given, and what they accept comes back unchanged through the
// matching encoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kv/KvEncode.h"
#include "kv/KvGuid.h"
#include "kv/KvString.h"

namespace {

void checkGuid(const std::wstring& text) {
  GUID guid{};
  KvGuidFromString(text, guid);
  if (KvStringIsGuid(text)) {
    GUID again{};
    KvGuidFromString(KvGuidToString(guid), again);
    if (!(again == guid)) std::abort();
  } else if (!(guid == GUID{})) {
    std::abort();
  }
  const std::string narrow = KvWideToUtf8(text);
  GUID fromNarrow{};
  KvGuidFromStringA(narrow, fromNarrow);
  if (!KvStringIsGuidA(narrow) && !(fromNarrow == GUID{})) std::abort();
}

// Runs a decoder with exactly the capacity its length function asks for, inside a buffer with a
// guard byte after it; then the decoded bytes must encode again.
template <class Decode, class DecodeLength, class Encode, class EncodeLength>
void checkCodec(const std::wstring& text, Decode decode, DecodeLength decodeLength, Encode encode,
                EncodeLength encodeLength) {
  const auto count = static_cast<std::uint32_t>(text.size());
  const std::uint64_t capacity = decodeLength(count);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(capacity) + 1, 0xA5);
  std::uint32_t written = static_cast<std::uint32_t>(capacity);
  if (KvFailed(decode(text.c_str(), count, bytes.data(), &written))) return;
  if (written > capacity || bytes[static_cast<std::size_t>(capacity)] != 0xA5) std::abort();
  std::vector<wchar_t> encoded(static_cast<std::size_t>(encodeLength(written)) + 1);
  std::uint32_t characters = static_cast<std::uint32_t>(encoded.size());
  if (KvFailed(encode(bytes.data(), written, encoded.data(), &characters))) std::abort();
  std::vector<std::uint8_t> back(static_cast<std::size_t>(decodeLength(characters)) + 1);
  std::uint32_t backCount = static_cast<std::uint32_t>(back.size());
  if (KvFailed(decode(encoded.data(), characters, back.data(), &backCount))) std::abort();
  if (backCount != written || !std::equal(bytes.begin(), bytes.begin() + written, back.begin())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string utf8(reinterpret_cast<const char*>(data), size);
  const std::wstring decoded = utf8ToWstring(utf8);
  if (!decoded.empty() && KvWideToUtf8(decoded) != utf8) std::abort();
  if (decoded.empty() && !utf8.empty()) {
    std::wstring viaAssign = L"x";
    kvassign(viaAssign, utf8.c_str());
    if (utf8.find('\0') == std::string::npos && !viaAssign.empty()) std::abort();
  }

  std::wstring bytewise;
  for (std::size_t i = 0; i < size; ++i) bytewise.push_back(static_cast<wchar_t>(data[i]));
  for (const std::wstring* text : {&decoded, static_cast<const std::wstring*>(&bytewise)}) {
    checkGuid(*text);
    checkCodec(
        *text, KvBase64Decode, KvBase64GetDecodeLength,
        [](const void* bytes, std::uint32_t n, wchar_t* out, std::uint32_t* capacity) {
          return KvBase64Encode(bytes, n, out, capacity, KV_BASE64_NO_LINE_BREAKS);
        },
        [](std::uint32_t n) { return KvBase64GetEncodeLength(n, KV_BASE64_NO_LINE_BREAKS); });
    checkCodec(*text, KvHexDecode, KvHexGetDecodeLength, KvHexEncode, KvHexGetEncodeLength);
  }
  return 0;
}
