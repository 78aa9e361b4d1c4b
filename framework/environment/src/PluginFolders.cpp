#include "zenoth/core/PluginFolders.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "kv/KvCommon.h"
#include "PluginFolderTable.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPlatform.h"
#include "kv/KvProcess.h"
#include "kv/KvSharedLibrary.h"

namespace zenoth::core {
namespace detail {
namespace {

std::string narrow(std::wstring_view text) { return KvWideToUtf8(_KvString<wchar_t>(std::wstring(text))); }

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string ofx_folder_of(const std::string& bundle) {
  return bundle + "/" + narrow(KvPlatform::kBundleContents) + "/" + narrow(KvPlatform::kBundleExecutables) + "/";
}

std::string module_folder_of(const std::string& bundle) {
  if (bundle.empty()) return {};
  return bundle + "/" + narrow(KvPlatform::kBundleContents);
}

std::string resource_folder_of(const std::string& bundle) {
  if (bundle.empty()) return {};
  return module_folder_of(bundle) + "/" + narrow(KvPlatform::kBundleResources);
}

// Without a bundle there is no library folder: a bare "Libraries" would be looked for in the
// current folder.
std::string library_folder_of(const std::string& bundle) {
  if (bundle.empty()) return {};
  return KvFileSystem::appendPath(module_folder_of(bundle), narrow(KvPlatform::kBundleLibraries));
}

std::string application_executable(const std::string& program) {
  const std::string app = withoutTrailingSlashes(program);
  const std::string extension = narrow(KvPlatform::kAppBundleExtension);
  const std::size_t slash = app.rfind('/');
  const std::string name = slash == std::string::npos ? app : app.substr(slash + 1);
  if (name.size() <= extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return program;
  return app + "/" + narrow(KvPlatform::kBundleContents) + "/" + narrow(KvPlatform::kBundleExecutables) + "/" +
         name.substr(0, name.size() - extension.size());
}

}  // namespace detail

namespace {

struct Identity {
  std::mutex mutex;
  std::string ofxName;
  std::string moduleId = "unknown";
};

Identity& identity() {
  static Identity texts;
  return texts;
}

// Any function of this unit: the loaded object that holds it is the plug-in.
void anchor() {}

// The user's system folder of the kind, without its trailing '/'; empty when unknown.
std::string userFolder(KvFileSystem::ESysFolder kind) {
  _KvString<wchar_t> folder;
  if (KvFileSystem::getSysFolder(folder, kind) != KV_OK) return {};
  std::string path = KvWideToUtf8(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string ObjPluginModule::objGetPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&anchor), &info) == 0 || info.dli_fname == nullptr) return {};
  return KvFileSystem::bundleOfPath(info.dli_fname);
}

std::string get_ofx_folder() { return detail::ofx_folder_of(ObjPluginModule::objGetPath()); }
std::string get_module_folder() { return detail::module_folder_of(ObjPluginModule::objGetPath()); }
std::string get_resource_folder() { return detail::resource_folder_of(ObjPluginModule::objGetPath()); }
std::string get_library_folder() { return detail::library_folder_of(ObjPluginModule::objGetPath()); }

std::string get_token_folder() {
  const std::string support = userFolder(KvFileSystem::eUserApplicationSupport);
  if (support.empty()) return {};
  return support + "/Arvo/nle_plugin/";
}

std::string get_user_library_folder() { return userFolder(KvFileSystem::eUserLibrary); }

void init_module_id(const std::string& id) {
  Identity& texts = identity();
  std::lock_guard<std::mutex> lock(texts.mutex);
  texts.moduleId = id;
}

void set_ofx_name(std::string name) {
  Identity& texts = identity();
  std::lock_guard<std::mutex> lock(texts.mutex);
  texts.ofxName = std::move(name);
}

std::string get_module_id() {
  Identity& texts = identity();
  std::lock_guard<std::mutex> lock(texts.mutex);
  return texts.moduleId;
}

std::string get_ofx_name() {
  Identity& texts = identity();
  std::lock_guard<std::mutex> lock(texts.mutex);
  return texts.ofxName;
}

void init_library() {
  const std::string module = get_module_folder();
  if (module.empty()) return;
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, module);
}

std::string application_executable(const std::string& program) { return detail::application_executable(program); }

int launch_program(const std::string& program, const std::vector<std::string>& arguments, bool open) {
  const std::string executable = open ? detail::application_executable(program) : program;
  // KvProcess starts nothing but an absolute path whose program and arguments hold no NUL.
  if (executable.empty()) return -1;
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(executable);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (open) {
    // As the "open" tool: report the start and let the application run on. It is not our child,
    // so nothing of the plug-in waits for it (the plug-in may be unloaded while it runs).
    return KvProcess::startDetached(executable, argv) ? 0 : -1;
  }
  KvProcess::RunOptions options;
  options.inheritStreams = true;
  const KvProcess::RunResult result = KvProcess::run(executable, argv, -1, options);
  return result.started ? result.waitStatus : -1;
}

}  // namespace zenoth::core
