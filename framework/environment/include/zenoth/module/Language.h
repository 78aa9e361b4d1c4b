// Classification of a language text into the five UI languages, its legacy Mac text encoding,
// the process locale's language and country, and the language step of global set-up.
#pragma once

#include <string>

namespace zenoth::module {

// UI language types as getCountryType numbers them.
inline constexpr int kCountryTypeEnglish = 0;
inline constexpr int kCountryTypeJapanese = 1;
inline constexpr int kCountryTypeChineseSimplified = 2;
inline constexpr int kCountryTypeFrench = 3;
inline constexpr int kCountryTypeGerman = 4;

// Legacy text encodings, numbered as the system's string encodings number them.
inline constexpr int kEncodingMacRoman = 0;
inline constexpr int kEncodingMacJapanese = 1;
inline constexpr int kEncodingMacChineseSimplified = 25;

// "ja_JP" 1, "zh_CN" 2, "fr_FR" 3, "de_DE" 4; every other text (en_US included) 0.
int getCountryType(std::string language);

// "ja_JP" Mac Japanese, "zh_CN" Mac Simplified Chinese, every other text Mac Roman.
int codepage_for_locale(const std::string& language);

// The language and country of the process's global C++ locale, as Boost.Locale's information
// facet reports them, and both joined by "_". They throw std::bad_cast when the global locale
// carries no such facet (the plug-ins never install one and never call these).
std::string language();
std::string country();
std::string locale();

// The language step of global set-up: records the plug-in's module identifier and points the
// shared-library loader at the plug-in's module folder. The language text is not stored: the host
// language changes only through zenoth::core::set_premiere_language.
void init_locale(std::string language);

// The module identifier recorded by init_locale.
inline constexpr const char* kPluginModuleId = "com.arvo.pmr.plugins.nle-effect";

}  // namespace zenoth::module
