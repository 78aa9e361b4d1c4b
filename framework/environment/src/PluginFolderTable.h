// The text side of the plug-in folders: from the loaded object's path to the bundle, from the
// bundle to its folders, and from an application to its executable. Nothing here asks the
// platform, so tests can give any bundle path.
#pragma once

#include <string>

namespace zenoth::core::detail {

// <B> for an object at <B>/Contents/MacOS/<name> (made absolute against the current folder when
// relative, '.' and '..' elements resolved by text); empty for any other place.
std::string bundle_of_object(const std::string& objectPath);

// Appends right to left with one '/' between them, unless left is empty or ends in '/' or right
// begins with '/'; an empty right changes nothing.
std::string path_join(const std::string& left, const std::string& right);

// The folder table for a bundle path B.
std::string ofx_folder_of(const std::string& bundle);
std::string module_folder_of(const std::string& bundle);
std::string resource_folder_of(const std::string& bundle);
std::string library_folder_of(const std::string& bundle);

// The executable of an application: <App>.app/Contents/MacOS/<App> for an application bundle
// folder, else the path itself.
std::string application_executable(const std::string& program);

}  // namespace zenoth::core::detail
