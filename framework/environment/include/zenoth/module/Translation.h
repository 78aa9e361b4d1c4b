// The plug-ins' UI texts are written in English; at run time each is looked up in a dictionary
// that maps it to its translation in the host UI language. The five languages' texts are one
// built-in table.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>

namespace zenoth::module {

using TranslateDictionary = std::map<std::wstring, std::wstring>;

// One row of the built-in table: the same text in each UI language.
struct UiTextRow {
  const wchar_t* english;
  const wchar_t* japanese;
  const wchar_t* chineseSimplified;
  const wchar_t* german;
  const wchar_t* french;
};

// The built-in table in row order. An English text may stand in more than one row; the first
// row decides its translation.
std::span<const UiTextRow> uiTextTable();
// The row's text in the UI language type (0 English, 1 Japanese, 2 Simplified Chinese,
// 3 French, 4 German); null for any other type.
const wchar_t* uiText(const UiTextRow& row, int countryType);

// The dictionary's value for text, or text itself when it is no key.
std::wstring translate(std::wstring text, const TranslateDictionary& dictionary);

// Refills dictionary from the table: the source language's texts as keys, the target language's
// as values, the first row of a repeated key winning. Always returns true.
bool make_translate_dictionary(TranslateDictionary& dictionary, std::string sourceLanguage, std::string targetLanguage);

// The translation of an English UI text into the host language (zenoth::core::
// get_premiere_language), looked up up to the text's first zero element. The process-wide
// dictionary is built on first use and after initialize_lang. The flag is not read.
std::wstring utf8_to_system_codepage_direct(std::wstring text, bool flag = false);

// Makes the next translation rebuild the dictionary for the host language in force then.
void initialize_lang();

}  // namespace zenoth::module
