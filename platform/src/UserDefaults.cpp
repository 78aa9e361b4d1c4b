#include "vop/platform/UserDefaults.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "vop/platform/PropertyList.h"

namespace vop::platform {

struct UserDefaults::State {
  plist_t root = nullptr;
  bool corruptFile = false;     // the file exists but did not read: kept aside before the next write
  bool unreadableFile = false;  // the file could not be opened: never replaced by this store
  bool refusalLogged = false;   // the line on a file that may not be replaced (or set aside) was written
  ~State() {
    if (root) plist_free(root);
  }
};

namespace {

plist_t item(plist_t root, const std::string& key) { return root ? plist_dict_get_item(root, key.c_str()) : nullptr; }

std::string executablePath() {
  _KvString<wchar_t> executable;
  KvFileSystem::getExecutablePath(executable);  // the bundle folder when the program is in one
  return KvWideToUtf8(executable);
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : m_path(std::move(path)), m_state(std::make_unique<State>()) {
  std::string bytes;
  const KvResult read = KvFileSystem::readWholeFile(utf8ToWstring(m_path), bytes, kMaxPropertyListBytes);
  if (read == 0 && !bytes.empty()) {
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    // Through the XML form, as the property-list reader does (keys end at a NUL byte).
    plist_t root = nullptr;
    if (parsed) {
      char* xml = nullptr;
      uint32_t length = 0;
      plist_to_xml(parsed, &xml, &length);
      if (xml) plist_from_xml(xml, length, &root);
      free(xml);
      plist_free(parsed);
    }
    if (root && plist_get_node_type(root) == PLIST_DICT) {
      m_state->root = root;
    } else {
      if (root) plist_free(root);
      m_state->corruptFile = true;
    }
  } else if (read == 0 || read == KV_E_FILE_TOO_LARGE) {
    m_state->corruptFile = true;  // an empty file is no property list, a larger one no store of ours
  } else if (read != KV_E_NOT_FOUND) {
    m_state->unreadableFile = true;  // there, but not to be read now (permissions, ...)
  }
  if (!m_state->root) m_state->root = plist_new_dict();
}

UserDefaults::~UserDefaults() = default;

namespace {
std::mutex g_standardMutex;
std::unique_ptr<UserDefaults> g_standard;
}  // namespace

UserDefaults& UserDefaults::standard() {
  std::lock_guard lock(g_standardMutex);
  if (!g_standard) {
    _KvString<wchar_t> preferences;
    KvFileSystem::getSysFolder(preferences, KvFileSystem::ePreferences);
    g_standard = std::make_unique<UserDefaults>(KvWideToUtf8(preferences) + "/" + mainBundleIdentifier() + ".plist");
  }
  return *g_standard;
}

void UserDefaults::resetStandard() {
  std::lock_guard lock(g_standardMutex);
  g_standard.reset();
}

bool UserDefaults::contains(const std::string& key) const { return item(m_state->root, key) != nullptr; }

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  plist_t node = item(m_state->root, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
  plist_t node = item(m_state->root, key);
  if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  return static_cast<std::int64_t>(value);
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
  plist_t node = item(m_state->root, key);
  if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
  uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
  plist_dict_set_item(m_state->root, key.c_str(), plist_new_string(value.c_str()));
}

void UserDefaults::setInteger(const std::string& key, std::int64_t value) {
  plist_dict_set_item(m_state->root, key.c_str(), plist_new_uint(static_cast<uint64_t>(value)));
}

void UserDefaults::setBool(const std::string& key, bool value) {
  plist_dict_set_item(m_state->root, key.c_str(), plist_new_bool(value ? 1 : 0));
}

void UserDefaults::remove(const std::string& key) {
  if (contains(key)) plist_dict_remove_item(m_state->root, key.c_str());
}

bool UserDefaults::synchronize() {
  const std::wstring path = utf8ToWstring(m_path);
  // A file the user may not replace (read-only, another user's, no regular file) is neither kept
  // aside nor replaced: the values stay in memory, and the log says so once.
  if (KvFileSystem::checkUserFile(m_path) != KV_OK) {
    if (!m_state->refusalLogged) {
      m_state->refusalLogged = true;
      const bool defaults = m_state->corruptFile || m_state->unreadableFile;
      std::fprintf(stderr, "user defaults %s may not be replaced (0x%08X): left as it is; %s\n", m_path.c_str(),
                   static_cast<unsigned>(KV_E_READ_ONLY),
                   defaults ? "it does not read, defaults are kept in memory" : "changes are kept in memory");
      std::fflush(stderr);
    }
    return false;
  }
  // What could not be read is not overwritten with what this store holds (a part at most).
  if (m_state->unreadableFile) return false;
  const std::size_t slash = m_path.rfind('/');
  if (slash != std::string::npos && slash > 0)
    KvFileSystem::createPrivateFolder(utf8ToWstring(m_path.substr(0, slash)));
  if (m_state->corruptFile) {
    // The unreadable file stays for a look, beside the new one, under a name nothing stands at.
    // When it cannot be moved, it stays where it is, untouched, and the values stay in memory.
    std::string aside;
    if (const KvResult moved = KvFileSystem::setAsideUserFile(m_path, ".corrupt", aside); moved != KV_OK) {
      if (!m_state->refusalLogged) {
        m_state->refusalLogged = true;
        std::fprintf(stderr,
                     "user defaults %s could not be set aside (0x%08X): left as it is; it does not read, defaults "
                     "are kept in memory\n",
                     m_path.c_str(), static_cast<unsigned>(moved));
        std::fflush(stderr);
      }
      return false;
    }
    m_state->corruptFile = false;
    std::fprintf(stderr, "user defaults %s did not read: set aside as %s\n", m_path.c_str(), aside.c_str());
    std::fflush(stderr);
  }
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(m_state->root, &xml, &length);
  if (!xml) return false;
  const std::string bytes(xml, length);
  free(xml);
  return KvFileSystem::writeFileAtomically(path, bytes, 0600) == 0;
}

std::string mainBundlePath() {
  const std::string path = executablePath();
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".app") != 0) return {};
  return path;
}

std::string mainBundleIdentifier() {
  if (const std::string bundle = mainBundlePath(); !bundle.empty()) {
    if (const auto info = readPropertyListFile(bundle + "/Contents/Info.plist")) {
      if (auto identifier = textValue(*info, "CFBundleIdentifier"); identifier && !identifier->empty()) {
        return *identifier;
      }
    }
  }
  const std::string path = executablePath();
  return "vop." + path.substr(path.rfind('/') + 1);
}

}  // namespace vop::platform
