// Small platform helpers of the online services: text conversion, application folders, locale
// and country.
#pragma once

#include <string>
#include <vector>

namespace platform {

// UTF-32 text of UTF-8; empty for empty or invalid input.
std::wstring utf8_to_wstring(const std::string& text);
// $HOME + "/Library/Application Support/Arvo/" + name; empty without HOME.
std::string get_app_data_path(const std::string& name);
// Creates one folder for the user alone (mode 0700); true only when it was made here.
bool create_directory(const std::string& path);
std::string path_separator();

}  // namespace platform

namespace zenoth::module {

// UTF-8 of UTF-32; empty when one character cannot be encoded.
std::string wstring_to_utf8(const std::wstring& text);
// The user's Application Support folder + "/Arvo/" + name; empty without that folder.
std::string getLocalAppFolder(const std::string& name);
// getLocalAppFolder(folder) + "/" + file; empty when the folder is.
std::string getLocalAppFile(const std::string& folder, const std::string& file);
// Appends the preferred languages, most preferred first ("en-US", "zh-Hans-CN").
void getSysLocaleLanguages(std::vector<std::string>& languages);
// "<language>_<country>" ("en_US"); the language part up to its first "-".
void getSysLocale(std::string& locale);
// The two-letter country of the user's locale ("CN"); empty when it has none.
void getSysCountry(std::string& country);

}  // namespace zenoth::module
