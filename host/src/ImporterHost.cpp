/*
 * Loads an importer plug-in from its bundle and drives it through its single entry point, giving
 * it memory handles and suites in the form of C callbacks. load has to succeed before call reaches
 * the plug-in; until then each call returns an error. The callbacks carry no host argument, so
 * call publishes the host in g_active for as long as the entry runs. Handles are kept in one
 * process-wide table, which tells the host's own handles from foreign ones.
 */
#include "vop/host/ImporterHost.h"

#include <dlfcn.h>

#include <utf8.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "vop/host/PluginBundle.h"

namespace vop::host {

namespace {

// The callbacks are plain C functions: they answer for the host that is calling the entry.
std::mutex g_mutex;
// Set only while call is inside the entry. Calls must not nest or overlap, as the end of one
// clears it for the other.
ImporterHost* g_active = nullptr;
// Maps each live handle to the size asked for; access it with g_mutex held.
std::map<ImHandle, std::int32_t>& handles() {
  static std::map<ImHandle, std::int32_t> live;
  return live;
}

}  // namespace

struct ImporterCallbacks {
  // A handle is a pointer to a block pointer, so it takes two allocations. Size 0 still gets one
  // zeroed byte, so that the block pointer is not null, but is recorded as 0.
  static ImHandle newHandleClear(std::int32_t size) {
    if (size < 0) return nullptr;
    auto* handle = static_cast<char**>(std::malloc(sizeof(char*)));
    if (handle == nullptr) return nullptr;
    *handle = static_cast<char*>(std::calloc(1, size > 0 ? static_cast<std::size_t>(size) : 1));
    if (*handle == nullptr) {
      std::free(handle);
      return nullptr;
    }
    std::lock_guard lock(g_mutex);
    handles()[handle] = size;
    return handle;
  }
  static void disposeHandle(ImHandle handle) {
    if (handle == nullptr) return;
    {
      std::lock_guard lock(g_mutex);
      // Erasing first decides ownership under the lock: a handle already disposed of is no longer
      // in the table and is not freed twice.
      if (handles().erase(handle) == 0) return;  // not ours
    }
    std::free(*handle);
    std::free(handle);
  }
  // Answers 0 for an unknown handle, the same as for an empty one.
  static std::int32_t handleSize(ImHandle handle) {
    std::lock_guard lock(g_mutex);
    const auto it = handles().find(handle);
    return it == handles().end() ? 0 : it->second;
  }
  static ImErr getAppInfo(std::int32_t selector, void* value) {
    // The caller's buffer must hold the four bytes of the code.
    if (selector != IM_APP_INFO_APP_CODE || value == nullptr || g_active == nullptr) return 1;
    const std::uint32_t code = g_active->settings_.appCode;
    std::memcpy(value, &code, sizeof code);
    return 0;
  }
  static ImErr acquireSuite(const char* name, std::int32_t version, const void** suite) {
    static const ImAppInfoSuite appInfo{&getAppInfo};
    if (suite == nullptr) return 1;
    *suite = nullptr;
    if (name == nullptr || g_active == nullptr) return 1;
    // Logged before the outcome is known, so refused requests show up as well and a + entry need
    // not have a matching - entry.
    g_active->suiteLog_.push_back(std::string("+") + name);
    if (g_active->settings_.failingSuite == name) return 1;
    if (std::strcmp(name, IM_APP_INFO_SUITE) == 0 && version == IM_APP_INFO_SUITE_VERSION) {
      *suite = &appInfo;
      return 0;
    }
    return 1;
  }
  static ImErr releaseSuite(const char* name, std::int32_t) {
    if (g_active != nullptr && name != nullptr) g_active->suiteLog_.push_back(std::string("-") + name);
    return 0;
  }
  static const ImBasicSuite* basicSuite() {
    // Static, so the pointer handed to the plug-in outlives the call.
    static const ImBasicSuite basic{&acquireSuite, &releaseSuite};
    return &basic;
  }
};

// Links the tables: std_ points to suites_, which points to memory_ and util_. They are members of
// this object, so it must stay at its address while a plug-in uses them.
ImporterHost::ImporterHost(ImporterSettings settings) : settings_(std::move(settings)) {
  memory_.new_handle_clear = &ImporterCallbacks::newHandleClear;
  memory_.dispose_handle = &ImporterCallbacks::disposeHandle;
  memory_.get_handle_size = &ImporterCallbacks::handleSize;
  util_.get_basic_suite = &ImporterCallbacks::basicSuite;
  suites_.pi_interface_version = 1;
  suites_.memory_funcs = &memory_;
  suites_.util_funcs = &util_;
  std_.pi_suites = &suites_;
}

ImporterHost::~ImporterHost() {
  if (library_ != nullptr) dlclose(library_);
}

// Counts the handles of every host in the process, since the table is shared.
std::size_t ImporterHost::liveHandles() const {
  std::lock_guard lock(g_mutex);
  return handles().size();
}

bool ImporterHost::load(const std::filesystem::path& bundle, std::string& error) {
  std::filesystem::path dir = bundle;
  // A trailing separator leaves an empty file name; the parent path is then the bundle itself.
  if (!dir.has_filename()) dir = dir.parent_path();
  if (dir.extension() != ".plugin") {
    error = bundle.string() + ": not a plug-in bundle (<name>.plugin)";
    return false;
  }
  const std::filesystem::path exe = PluginBundle::executablePath(dir).lexically_normal();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(exe, ec)) {
    error = exe.string() + ": no such plug-in file";
    return false;
  }
  void* library = dlopen(exe.c_str(), RTLD_NOW | RTLD_LOCAL);  // absolute path only
  if (library == nullptr) {
    const char* message = dlerror();
    error = message ? message : "cannot load plug-in";
    return false;
  }
  auto entry = reinterpret_cast<ImEntryFn>(dlsym(library, IM_ENTRY_NAME));
  if (entry == nullptr) {
    dlclose(library);
    error = exe.string() + ": entry point " IM_ENTRY_NAME " not found";
    return false;
  }
  // The old library is closed only once the new one has its entry point, so a failed load leaves
  // the earlier plug-in usable.
  if (library_ != nullptr) dlclose(library_);
  library_ = library;
  entry_ = entry;
  return true;
}

ImErr ImporterHost::call(std::int32_t selector, void* param1, void* param2) {
  if (entry_ == nullptr) return IM_RESULT_OTHER_ERROR;
  std_.interface_version = settings_.interfaceVersion;
  g_active = this;
  const ImErr result = entry_(selector, &std_, param1, param2);
  g_active = nullptr;
  return result;
}

// A path in UTF-16 for the importer. A byte that is no part of valid UTF-8 (a file name that is
// not UTF-8) becomes the unpaired surrogate U+DC00 + byte, which the importer turns back into that
// byte, so that every name the file system takes reaches the clip.
std::u16string utf16FromUtf8(const std::string& text) {
  std::u16string out;
  for (auto it = text.begin(); it != text.end();) {
    const auto start = it;
    try {
      const std::uint32_t c = utf8::next(it, text.end());
      // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which splits into
      // 0xD83D and 0xDE00.
      if (c >= 0x10000) {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(c));
      }
    } catch (const utf8::exception&) {
      // Resumes one byte further on, so a cut sequence E2 82 is kept byte by byte as DCE2 DC82.
      it = start + 1;
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(*start)));
    }
  }
  return out;
}

ImErr ImporterHost::importMetadata(const std::string& path, ImFileRec& rec) {
  return importMetadata(utf16FromUtf8(path), rec);
}

ImErr ImporterHost::importMetadata(const std::u16string& path, ImFileRec& rec) {
  rec.path = reinterpret_cast<const std::uint16_t*>(path.c_str());
  const ImErr result = call(IM_SEL_IMPORT_METADATA, nullptr, &rec);
  // The record only borrows the string's buffer for the call, so the pointer must not remain in
  // it.
  rec.path = nullptr;
  return result;
}

ImErr ImporterHost::closeFile(ImFileRec& rec) {
  const ImErr result = call(IM_SEL_CLOSE_FILE, &fileReference_, rec.private_data);
  // Frees what the importer left behind, even when the call failed. If the importer has disposed
  // of the handle itself, it is not in the table and nothing happens.
  ImporterCallbacks::disposeHandle(rec.private_data);
  rec.private_data = nullptr;
  return result;
}

}  // namespace vop::host
