// Languages of an application bundle: its localisations are the <code>.lproj folders of its
// Contents/Resources ("Base" among them); the interface language in force is one of them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vop::platform {

// The codes of the <code>.lproj folders in the resources folder, sorted; empty when none.
std::vector<std::string> bundleLocalizations(const std::string& resourcesFolder);
// The running program's Contents/Resources (the executable's folder outside a bundle).
std::string mainBundleResources();
// The path of the resource <name>.<type> in the resources folder (the main bundle's unless given);
// the name may hold folders ("/EULA/EULA_us"). None when it is not a regular file there, or when
// the name or the type hold a ".." component, a NUL byte, or the type a '/'.
std::optional<std::string> pathForResource(const std::string& name, const std::string& type);
std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                           const std::string& resourcesFolder);

// The region of the user's locale: the country of KvFileSystem::getSysLocale ("de_DE" gives "DE")
// when it is exactly two ASCII letters, in upper case; none for anything else (no country, a
// numeric region), so that no outside text becomes part of a path or an address.
std::optional<std::string> localeRegionCode();

// The first preferred system language (KvFileSystem::getSysLocaleLanguages) that the
// localisations hold, by whole code ("pt-BR") or else by its language ("de" for "de-AT"); "en"
// when none matches.
std::string defaultLanguage(const std::vector<std::string>& localizations);

// The interface language in force for the process (main thread); empty until set.
const std::string& currentLanguage();
void setCurrentLanguage(const std::string& language);

// The text of a key in the default strings table (Localizable.strings) of the localisation for the
// language in force, else of "Base"; the key itself when neither folder exists or neither table
// has it. Tables are read once per folder.
std::string localizedString(const std::string& key);
std::string localizedString(const std::string& key, const std::string& resourcesFolder, const std::string& language);

// A strings table: lines "key" = "value"; (escapes \" \\ \n \t \r \UXXXX; /* */ and // comments;
// unquoted keys and values of letters, digits and _.-). nullopt when it does not parse. UTF-8 text
// only (a UTF-16 table with its byte-order mark is converted first).
std::optional<std::map<std::string, std::string>> parseStringsTable(const std::string& bytes);

}  // namespace vop::platform
