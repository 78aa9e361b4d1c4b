#include "zenoth/core/PluginFolders.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "PluginFolderTable.h"
#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPlatform.h"
#include "kv/KvSharedLibrary.h"

extern char** environ;

namespace zenoth::core {
namespace detail {
namespace {

std::string narrow(std::wstring_view text) { return KvWideToUtf8(_KvString<wchar_t>(std::wstring(text))); }

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string bundle_of_object(const std::string& objectPath) {
  namespace fs = std::filesystem;
  if (objectPath.empty()) return {};
  fs::path path(objectPath);
  if (!path.is_absolute()) {
    std::error_code error;
    path = fs::absolute(path, error);
    if (error) return {};
  }
  path = path.lexically_normal();
  const fs::path executables = path.parent_path();
  const fs::path contents = executables.parent_path();
  const fs::path bundle = contents.parent_path();
  if (!path.has_filename() || executables.filename() != narrow(KvPlatform::kBundleExecutables) ||
      contents.filename() != narrow(KvPlatform::kBundleContents) || bundle == bundle.root_path()) {
    return {};
  }
  return bundle.string();
}

std::string path_join(const std::string& left, const std::string& right) {
  if (right.empty()) return left;
  if (left.empty() || left.back() == '/' || right.front() == '/') return left + right;
  return left + "/" + right;
}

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
  return path_join(module_folder_of(bundle), narrow(KvPlatform::kBundleLibraries));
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

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Starts executable with argv (argv[0] included) and the caller's environment and standard
// streams; the child's signal mask is cleared and SIGPIPE set back to its default.
bool spawn(const std::string& executable, std::vector<std::string> argv, pid_t& pid) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int result = ::posix_spawn(&pid, executable.c_str(), nullptr, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return result == 0;
}

}  // namespace

std::string ObjPluginModule::objGetPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&anchor), &info) == 0 || info.dli_fname == nullptr) return {};
  return detail::bundle_of_object(info.dli_fname);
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

int launch_program(const std::string& program, const std::vector<std::string>& arguments, bool open) {
  const std::string executable = open ? detail::application_executable(program) : program;
  if (executable.empty() || executable.front() != '/' || holdsNul(executable)) return -1;
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(executable);
  for (const std::string& argument : arguments) {
    if (holdsNul(argument)) return -1;  // could not reach the program unchanged
    argv.push_back(argument);
  }

  pid_t pid = 0;
  if (!spawn(executable, std::move(argv), pid)) return -1;
  if (open) {
    // As the "open" tool, report the start and let the application run on; it is reaped when it
    // ends so that it leaves no zombie behind.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return 0;
  }
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return -1;
  }
}

}  // namespace zenoth::core
