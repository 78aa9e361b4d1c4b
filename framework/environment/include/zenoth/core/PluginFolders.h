// Where the plug-in lives and where its shared data lives, its two identity texts, pointing the
// shared-library loader at the bundle, and starting other programs.
//
// The bundle is the folder <B> whose "Contents/MacOS/" holds the shared object that contains this
// code (found from the loaded object itself, so it is the plug-in's bundle, not the editor's).
// Every folder operation asks again on each call; nothing is cached. All texts are UTF-8.
#pragma once

#include <string>
#include <vector>

namespace zenoth::core {

class ObjPluginModule {
 public:
  // <B>, without a trailing '/'; empty when the code is not inside a bundle.
  static std::string objGetPath();
};

// <B>/Contents/MacOS/ (with the final '/'; "/Contents/MacOS/" when B is empty).
std::string get_ofx_folder();
// <B>/Contents, <B>/Contents/Resources and <B>/Contents/Libraries; empty when B is empty.
std::string get_module_folder();
std::string get_resource_folder();
std::string get_library_folder();
// The folder shared with the sign-in application: the user's Application Support folder followed
// by "/Arvo/nle_plugin/"; empty when the user has no home folder.
std::string get_token_folder();
// The user's Library folder without a trailing '/'; empty when the user has no home folder.
std::string get_user_library_folder();

// The module identifier ("unknown" until set) and the plug-in name (empty until set).
void init_module_id(const std::string& id);
void set_ofx_name(std::string name);
std::string get_module_id();
std::string get_ofx_name();

// Points the shared-library loader at the module folder (search method 2); does nothing when the
// module folder is empty.
void init_library();

// The executable of an application: <App>.app/Contents/MacOS/<App> for an application bundle
// folder, else the path itself.
std::string application_executable(const std::string& program);

// Starts a program directly (no shell) with each argument passed unchanged, and returns its wait
// status as system() gives it, or -1 when it cannot be started or the path is not absolute.
// With open false, program is the executable, started with the arguments, and the call waits for
// it to end. With open true, program is an application (<App>.app, whose executable
// Contents/MacOS/<App> is started, or the executable itself) started with the arguments, and the
// call returns 0 as soon as it runs, as the system's "open" tool does: the application is not a
// child of the caller and nothing of the plug-in waits for it, so the plug-in may be unloaded
// while it runs.
int launch_program(const std::string& program, const std::vector<std::string>& arguments, bool open);

}  // namespace zenoth::core
