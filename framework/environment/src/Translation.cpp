/*
 * Translates interface text by looking it up in a dictionary built from the static text table. The
 * host dictionary maps English to the host's language; it is filled on the first translation and
 * again on the first one after initialize_lang. One mutex guards both the dictionary and its built
 * flag. Text without an entry comes back untranslated.
 */
#include "zenoth/module/Translation.h"

#include <mutex>
#include <utility>

#include "kv/KvCommon.h"
#include "UiTextTable.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/Language.h"

namespace zenoth::module {
namespace {

// The host-language dictionary and whether it was built for the host language in force.
struct HostDictionary {
  std::mutex mutex;
  TranslateDictionary dictionary;
  bool built = false;
};

HostDictionary& hostDictionary() {
  static HostDictionary host;
  return host;
}

}  // namespace

std::span<const UiTextRow> uiTextTable() { return {kUiTextRows, kUiTextRowCount}; }

const wchar_t* uiText(const UiTextRow& row, int countryType) {
  switch (countryType) {
    case kCountryTypeEnglish: return row.english;
    case kCountryTypeJapanese: return row.japanese;
    case kCountryTypeChineseSimplified: return row.chineseSimplified;
    case kCountryTypeFrench: return row.french;
    case kCountryTypeGerman: return row.german;
    // Null tells make_translate_dictionary that the table has no column for this language.
    default: return nullptr;
  }
}

std::wstring translate(std::wstring text, const TranslateDictionary& dictionary) {
  const auto found = dictionary.find(text);
  return found != dictionary.end() ? found->second : text;
}

bool make_translate_dictionary(TranslateDictionary& dictionary, std::string sourceLanguage,
                               std::string targetLanguage) {
  // Cleared first, so a language without a column leaves an empty dictionary, and translate() then
  // returns its input.
  dictionary.clear();
  const int sourceType = getCountryType(std::move(sourceLanguage));
  const int targetType = getCountryType(std::move(targetLanguage));
  for (const UiTextRow& row : uiTextTable()) {
    const wchar_t* key = uiText(row, sourceType);
    const wchar_t* value = uiText(row, targetType);
    if (key == nullptr || value == nullptr) break;
    dictionary.emplace(key, value);  // an existing key keeps its first row
  }
  return true;
}

std::wstring utf8_to_system_codepage_direct(std::wstring text, bool /*flag*/) {
  // Keys come from null-terminated strings, so a padded text such as L"OK\0\0" would never match
  // without this cut.
  const std::size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);

  HostDictionary& host = hostDictionary();
  std::lock_guard<std::mutex> lock(host.mutex);
  if (!host.built) {
    // Marked built first: a fill cut short by exhausted memory keeps what it has until the next
    // initialize_lang.
    host.built = true;
    make_translate_dictionary(host.dictionary, "en_US", zenoth::core::get_premiere_language());
  }
  // The lookup runs under the lock, so another thread cannot rebuild the dictionary meanwhile.
  return translate(std::move(text), host.dictionary);
}

void initialize_lang() {
  HostDictionary& host = hostDictionary();
  std::lock_guard<std::mutex> lock(host.mutex);
  // Only marks the dictionary stale; the next translation asks for the host language and refills
  // it.
  host.built = false;
}

}  // namespace zenoth::module
