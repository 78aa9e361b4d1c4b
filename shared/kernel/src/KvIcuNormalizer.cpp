// Normalisation by ICU's C interface, with libicuuc loaded on the first call (dlopen of its
// absolute path, VOP_LIBICUUC_FILE): loading a plug-in maps neither ICU nor its 30 MB of data.
// The same ICU normaliser instances as Boost.Locale's ICU back end, so the results are the same.
#include "KvIcuNormalizer.h"

#include <dlfcn.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "kv/KvPath.h"

#ifndef VOP_LIBICUUC_FILE
#error "VOP_LIBICUUC_FILE names libicuuc by its absolute path"
#endif
static_assert(VOP_LIBICUUC_FILE[0] == '/', "libicuuc is opened by an absolute path only");

// ICU's entry points carry its version (unorm2_normalize is unorm2_normalize_72): the names as the
// headers spell them.
#define VOP_ICU_NAME_TEXT(name) #name
#define VOP_ICU_NAME(name) VOP_ICU_NAME_TEXT(name)

namespace {

using Instance = const UNormalizer2* (*)(UErrorCode*);

struct Icu {
  Instance nfc, nfd, nfkc, nfkd;
  int32_t (*normalize)(const UNormalizer2*, const UChar*, int32_t, UChar*, int32_t, UErrorCode*);
  UChar* (*fromUtf32)(UChar*, int32_t, int32_t*, const UChar32*, int32_t, UErrorCode*);
  UChar32* (*toUtf32)(UChar32*, int32_t, int32_t*, const UChar*, int32_t, UErrorCode*);
  const char* (*errorName)(UErrorCode);
};

template <class F>
bool resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Every entry point, or none.
const Icu* icuLibrary() {
  static Icu table{};
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen(VOP_LIBICUUC_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    Icu t{};
    loaded = resolve(library, VOP_ICU_NAME(unorm2_getNFCInstance), t.nfc) &&
             resolve(library, VOP_ICU_NAME(unorm2_getNFDInstance), t.nfd) &&
             resolve(library, VOP_ICU_NAME(unorm2_getNFKCInstance), t.nfkc) &&
             resolve(library, VOP_ICU_NAME(unorm2_getNFKDInstance), t.nfkd) &&
             resolve(library, VOP_ICU_NAME(unorm2_normalize), t.normalize) &&
             resolve(library, VOP_ICU_NAME(u_strFromUTF32), t.fromUtf32) &&
             resolve(library, VOP_ICU_NAME(u_strToUTF32), t.toUtf32) &&
             resolve(library, VOP_ICU_NAME(u_errorName), t.errorName);
    if (loaded) table = t;  // the library stays loaded for the life of the process
  });
  return loaded ? &table : nullptr;
}

}  // namespace

namespace kv_detail {

std::wstring icuNormalize(const std::wstring& text, int form) {
  static_assert(sizeof(wchar_t) == sizeof(UChar32), "wide text is UTF-32");
  if (form < kKvNormalizationFormD || form > kKvNormalizationFormKC) return text;
  const Icu* library = icuLibrary();
  if (library == nullptr) throw std::runtime_error("ICU could not be loaded: " VOP_LIBICUUC_FILE);
  Instance instance = nullptr;
  switch (form) {
    case kKvNormalizationFormD: instance = library->nfd; break;
    case kKvNormalizationFormKD: instance = library->nfkd; break;
    case kKvNormalizationFormC: instance = library->nfc; break;
    default: instance = library->nfkc; break;
  }
  // An error of ICU is thrown with its name, as Boost.Locale does.
  auto check = [library](UErrorCode code) {
    if (U_FAILURE(code)) throw std::runtime_error(library->errorName(code));
  };
  UErrorCode code = U_ZERO_ERROR;
  const UNormalizer2* normalizer = instance(&code);
  check(code);

  // UTF-32 to UTF-16 (at most two units a character).
  std::vector<UChar> source(text.size() * 2 + 1);
  int32_t sourceLength = 0;
  library->fromUtf32(source.data(), static_cast<int32_t>(source.size()), &sourceLength,
                     reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()), &code);
  check(code);

  // Normalised, with a second pass when the first buffer was too small.
  std::vector<UChar> normal(static_cast<std::size_t>(sourceLength) * 2 + 16);
  int32_t normalLength = library->normalize(normalizer, source.data(), sourceLength, normal.data(),
                                            static_cast<int32_t>(normal.size()), &code);
  if (code == U_BUFFER_OVERFLOW_ERROR) {
    code = U_ZERO_ERROR;
    normal.resize(static_cast<std::size_t>(normalLength) + 1);
    normalLength = library->normalize(normalizer, source.data(), sourceLength, normal.data(),
                                      static_cast<int32_t>(normal.size()), &code);
  }
  check(code);

  // Back to UTF-32 (at most one character a unit).
  std::wstring result(static_cast<std::size_t>(normalLength) + 1, L'\0');
  int32_t resultLength = 0;
  library->toUtf32(reinterpret_cast<UChar32*>(result.data()), static_cast<int32_t>(result.size()), &resultLength,
                   normal.data(), normalLength, &code);
  check(code);
  result.resize(static_cast<std::size_t>(resultLength));
  return result;
}

}  // namespace kv_detail
