#include "arvo/importer/TextNormalize.h"

#include "arvo/importer/ImporterCommon.h"
#include "kv/KvPath.h"
#include "kv/KvString.h"

namespace arvo::string {

std::string normalize(const std::string& text) {
  // Strict decoding: invalid UTF-8 gives the empty text, as does an empty input.
  const std::wstring wide = utf8ToWstring(std::string(text.c_str()));
  if (wide.empty()) return {};
  return KvWideToUtf8(::KvNormalizeString(wide, kKvNormalizationFormC));
}

}  // namespace arvo::string
