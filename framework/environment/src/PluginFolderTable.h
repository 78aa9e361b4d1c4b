// The text side of the plug-in folders: from the bundle to its folders, and from an application to
// its executable (the bundle of the loaded object: KvFileSystem::bundleOfPath). Nothing here asks the
// platform, so tests can give any bundle path.
#pragma once

#include <string>

namespace zenoth::core::detail {

// The folder table for a bundle path B.
std::string ofx_folder_of(const std::string& bundle);
std::string module_folder_of(const std::string& bundle);
std::string resource_folder_of(const std::string& bundle);
std::string library_folder_of(const std::string& bundle);

// The executable of an application: <App>.app/Contents/MacOS/<App> for an application bundle
// folder, else the path itself.
std::string application_executable(const std::string& program);

}  // namespace zenoth::core::detail
