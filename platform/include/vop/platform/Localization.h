// Languages of an application bundle: its localisations are the <code>.lproj folders of its
// Contents/Resources ("Base" among them); the interface language in force is one of them.
#pragma once

#include <string>
#include <vector>

namespace vop::platform {

// The codes of the <code>.lproj folders in the resources folder, sorted; empty when none.
std::vector<std::string> bundleLocalizations(const std::string& resourcesFolder);
// The running program's Contents/Resources (the executable's folder outside a bundle).
std::string mainBundleResources();
// The first preferred system language (KvFileSystem::getSysLocaleLanguages) that the
// localisations hold, by whole code ("pt-BR") or else by its language ("de" for "de-AT"); "en"
// when none matches.
std::string defaultLanguage(const std::vector<std::string>& localizations);

// The interface language in force for the process (main thread); empty until set.
const std::string& currentLanguage();
void setCurrentLanguage(const std::string& language);

}  // namespace vop::platform
