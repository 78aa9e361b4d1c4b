// The editor's UI language for the whole process, and what the companion programs are told.
// A language text is narrow UTF-8, language "_" country, as the editor reports it ("en_US",
// "ja_JP", "zh_CN", "de_DE", "fr_FR", or anything else). Comparisons are exact and case-sensitive.
#pragma once

#include <string>

namespace zenoth::core {

// The host language, "en_US" until the editor's language is recorded. The UI texts, the code-page
// conversion and the service requests follow it. Callers that change it call
// zenoth::module::initialize_lang() afterwards so that the next translation uses it.
void set_premiere_language(std::string language);
std::string get_premiere_language();

// The language of the version dialog: "en_US", whatever the host language is.
std::string get_ofx_language();

// The companion programs' language argument: "ja", "zh-Hans", "de", "fr", else "en".
std::string lang_string_to_exttool_param(std::string language);

}  // namespace zenoth::core
