#include "vop/platform/SystemServices.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"

namespace vop::platform {

namespace {

std::string testNetwork() {
#ifdef VOP_TEST_HOOKS
  if (const char* value = std::getenv("VOP_TEST_NETWORK"); value != nullptr) return value;
#endif
  return {};
}

// One argument of a desktop entry's Exec key, quoted: inside the quotes '"', '`', '$' and '\' take
// a backslash, '%' is written "%%" (a literal percent, not a field code), and then the key's value
// escapes every backslash once more as a string value does. Control characters have no form there.
bool quotedArgument(const std::string& text, std::string& out) {
  out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";  // \" once the value's escapes are read
    } else if (c == '\\') {
      out += "\\\\\\";  // with c: \\\\, that is \\ once the value's escapes are read
    } else if (c == '%') {
      out += '%';
    }
    out += c;
  }
  out += '"';
  return true;
}

std::string entryValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::unique_ptr<Reachability> Reachability::make() {
  if (testNetwork() == "no-monitor") return nullptr;
  return std::unique_ptr<Reachability>(new Reachability());
}

bool Reachability::isReachable() const {
  if (testNetwork() == "offline") return false;
  if (testNetwork() == "online") return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool reachable = false;
  for (const ifaddrs* entry = list; entry != nullptr && !reachable; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    reachable = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0 &&
                (family == AF_INET || family == AF_INET6);
  }
  ::freeifaddrs(list);
  return reachable;
}

std::string autostartFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/autostart";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/autostart";
}

std::string loginItemPath(const std::string& bundleIdentifier) {
  return autostartFolder() + "/" + bundleIdentifier + ".desktop";
}

bool addLoginItem(const std::string& bundlePath, const std::string& bundleIdentifier, const std::string& name) {
  if (bundleIdentifier.empty() || bundleIdentifier.find('/') != std::string::npos) return false;
  const std::string program = bundlePath + "/Contents/MacOS/" + name;
  // A desktop entry is UTF-8 text: a path that is not valid UTF-8 has no form in it.
  if (utf8ToWstring(program).empty()) return false;
  std::string command;
  if (!quotedArgument(program, command)) return false;
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + entryValue(name) + "\nExec=" + command + " " +
                            kLoginItemFlag + "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
  if (KvFileSystem::createPrivateFolder(utf8ToWstring(autostartFolder())) != 0) return false;
  const std::string path = loginItemPath(bundleIdentifier);
  const KvResult written = KvFileSystem::writeFileAtomically(utf8ToWstring(path), entry, 0600);
  if (written == KV_E_READ_ONLY) logUserFileRefusal("login item", path, "replaced");
  return written == KV_OK;
}

bool removeLoginItem(const std::string& bundleIdentifier) {
  const std::string path = loginItemPath(bundleIdentifier);
  const KvResult removed = KvFileSystem::removeUserFile(path);
  if (removed == KV_E_READ_ONLY) logUserFileRefusal("login item", path, "removed");
  return removed == KV_OK;
}

void logUserFileRefusal(const std::string& what, const std::string& path, const std::string& action) {
  std::fprintf(stderr, "%s %s may not be %s (0x%08X): left as it is\n", what.c_str(), path.c_str(), action.c_str(),
               static_cast<unsigned>(KV_E_READ_ONLY));
  std::fflush(stderr);
}

bool launchedAsLoginItem(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kLoginItemFlag) != arguments.end();
}

}  // namespace vop::platform
