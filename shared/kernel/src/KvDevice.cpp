#include "kv/KvCommon.h"
#include "kv/KvDevice.h"
#include "KvPathGuards.h"
#include "KvSpawnAttributes.h"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "kv/KvFileSystemManager.h"
#include "kv/KvNetworkFileSystem.h"
#include "kv/KvProcess.h"
#include "kv/KvSystem.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using KvFileSystem::EVolumeMediaType;

constexpr const char* kSysRoot = "/sys";
// The maker's vendor name and the model prefixes of its readers, in the order they are tried.
constexpr const char* kMakerVendor = "ARVO";
constexpr struct {
  const char* prefix;
  EVolumeMediaType media;
} kReaderModels[] = {
    {"TQ-R", KvFileSystem::MEDIA_READER_B},
    {"LMB-KN", KvFileSystem::MEDIA_READER_C},
    {"WUTE", KvFileSystem::MEDIA_READER_A},
    {"LMB-PW", KvFileSystem::MEDIA_READER_A},
};
constexpr const char* kMakerPciDriver = "com_arvo_pci_TKStorage";
constexpr std::size_t kOpenClVersionBytes = 128;

bool asciiStartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

// The first line of a small attribute file, trimmed; empty when it cannot be read.
std::string readAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return trimmed(line);
}

// DEVNAME of a block device's uevent, else its folder name.
std::string deviceName(const fs::path& node) {
  std::ifstream in(node / "uevent");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 8, "DEVNAME=") == 0 && line.size() > 8) return line.substr(8);
  }
  return node.filename().string();
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string firstCpuInfoValue(const char* key) {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && trimmed(line.substr(0, colon)) == key) return trimmed(line.substr(colon + 1));
  }
  return {};
}

// The processor's nominal frequency in hertz; 0 when unknown.
std::uint64_t processorFrequency() {
  for (const char* file : {"/sys/devices/system/cpu/cpu0/cpufreq/base_frequency",
                           "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"}) {
    const std::string text = readAttribute(file);
    const unsigned long long khz = std::strtoull(text.c_str(), nullptr, 10);
    if (khz > 0) return khz * 1000;
  }
  const std::string mhz = firstCpuInfoValue("cpu MHz");
  const double value = std::strtod(mhz.c_str(), nullptr);
  return value > 0 ? static_cast<std::uint64_t>(value * 1e6) : 0;
}

}  // namespace

// ---- card readers and volumes ----

KvResult KvDevice::classifyCardReader(const DeviceDescription& d, EVolumeMediaType& media) {
  if (!d.hasVendor) {
    if (asciiStartsWithNoCase(d.model, kMakerVendor) && contains(d.model, "LMBZ")) media = KvFileSystem::MEDIA_READER_C;
  } else if (d.vendor.size() == std::strlen(kMakerVendor) && asciiStartsWithNoCase(d.vendor, kMakerVendor)) {
    for (const auto& reader : kReaderModels) {
      if (asciiStartsWithNoCase(d.model, reader.prefix)) {
        media = reader.media;
        break;
      }
    }
  }
  if (media == KvFileSystem::MEDIA_UNKNOWN || media == KvFileSystem::MEDIA_EXTERNAL) {
    if (startsWith(d.protocol, "Secure Digital") || contains(d.model, "SD") || contains(d.mediaName, "SD")) {
      media = KvFileSystem::MEDIA_SD_CARD;
    }
  }
  return media == KvFileSystem::MEDIA_UNKNOWN ? KV_E_FAIL : KV_OK;
}

EVolumeMediaType KvDevice::classifyThunderbolt(const DeviceDescription& d, const std::vector<std::string>& names) {
  const bool onDriver =
      (d.devicePath.size() >= std::strlen(kMakerPciDriver) && contains(d.devicePath, kMakerPciDriver)) ||
      std::find(d.drivers.begin(), d.drivers.end(), kMakerPciDriver) != d.drivers.end();
  if (!onDriver) return KvFileSystem::MEDIA_UNKNOWN;
  for (const std::string& name : names) {
    if (contains(name, "KpW")) return KvFileSystem::MEDIA_READER_A;
  }
  return KvFileSystem::MEDIA_UNKNOWN;
}

bool KvDevice::describeBlockDevice(unsigned int major, unsigned int minor, const std::string& sysRoot,
                                   DeviceDescription& d) {
  std::error_code error;
  const fs::path node =
      fs::canonical(fs::path(sysRoot) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), error);
  if (error) return false;
  const fs::path disk = fs::exists(node / "partition", error) ? node.parent_path() : node;
  d = DeviceDescription{};
  d.volumeNode = "/dev/" + deviceName(node);
  d.diskNode = "/dev/" + deviceName(disk);

  const fs::path device = fs::canonical(disk / "device", error);
  d.devicePath = error ? disk.string() : device.string();
  std::string cardType;
  if (!error) {
    d.vendor = readAttribute(device / "vendor");
    d.model = readAttribute(device / "model");
    cardType = readAttribute(device / "type");
    const std::string cardName = readAttribute(device / "name");
    d.mediaName = !cardType.empty() && !cardName.empty() ? cardName : d.model;
    const fs::path devices = fs::path(sysRoot) / "devices";
    for (fs::path at = device; at.string().size() > devices.string().size() && at.has_relative_path();
         at = at.parent_path()) {
      const fs::path driver = fs::read_symlink(at / "driver", error);
      if (!error) d.drivers.push_back(driver.filename().string());
    }
  }
  d.hasVendor = !d.vendor.empty();
  d.usb = contains(d.devicePath, "/usb");
  const bool sdCard = cardType == "SD";
  if (sdCard)
    d.protocol = "Secure Digital";
  else if (d.usb)
    d.protocol = "USB";
  else if (contains(d.devicePath, "/nvme"))
    d.protocol = "PCI-Express";
  else if (contains(d.devicePath, "/ata"))
    d.protocol = "SATA";
  else if (contains(d.devicePath, "/virtio"))
    d.protocol = "Virtual Interface";
  d.removable = readAttribute(disk / "removable") == "1" || d.usb || sdCard;
  return true;
}

bool KvDevice::describeVolume(const _KvString<wchar_t>& volumePath, DeviceDescription& d, std::string& mountPoint) {
  const std::string native = KvPathGuards::nativeOf(volumePath);
  if (native.empty() || native[0] != '/') return false;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(native), error);
  if (error) return false;
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::vector<KvFileSystem::MountEntry> table = KvFileSystem::readMountTable();
  const KvFileSystem::MountEntry* entry = KvFileSystem::findMount(table, text);
  if (entry == nullptr || KvFileSystem::isNetworkFileSystem(entry->fsType)) return false;
  unsigned int major = entry->major, minor = entry->minor;
  struct stat source {};
  if (startsWith(entry->source, "/dev/") && ::stat(entry->source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) {
    major = ::major(source.st_rdev);
    minor = ::minor(source.st_rdev);
  }
  if (major == 0) return false;  // no block device behind it
  mountPoint = entry->mountPoint;
  return describeBlockDevice(major, minor, kSysRoot, d);
}

std::vector<std::string> KvDevice::mediaNames(const std::string& sysRoot) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(sysRoot) / "class" / "block", error), end; !error && it != end;
       it.increment(error)) {
    for (const char* attribute : {"model", "name"}) {
      const std::string value = readAttribute(it->path() / "device" / attribute);
      if (!value.empty()) names.push_back(value);
    }
  }
  return names;
}

KvResult KvDevice::getUSBDeviceType(const wchar_t* volumePath, EVolumeMediaType& media) {
  if (volumePath != nullptr && *volumePath != L'\0') {
    DeviceDescription d;
    std::string mountPoint;
    if (describeVolume(volumePath, d, mountPoint)) classifyCardReader(d, media);
  }
  return media == KvFileSystem::MEDIA_UNKNOWN ? KV_E_FAIL : KV_OK;
}

EVolumeMediaType KvDevice::getThunderboltDeviceType(const wchar_t* volumePath) {
  if (volumePath == nullptr || *volumePath == L'\0') return KvFileSystem::MEDIA_UNKNOWN;
  DeviceDescription d;
  std::string mountPoint;
  if (!describeVolume(volumePath, d, mountPoint)) return KvFileSystem::MEDIA_UNKNOWN;
  return classifyThunderbolt(d, mediaNames(kSysRoot));
}

KvResult KvDevice::getSATADeviceType(const wchar_t*, EVolumeMediaType&) { return KV_E_FAIL; }

std::vector<std::vector<std::string>> KvDevice::ejectCommands(const DeviceDescription& d, bool haveUdisksctl,
                                                              bool haveEject) {
  if (!d.removable || d.volumeNode.size() <= 5) return {};
  if (haveUdisksctl) {
    std::vector<std::vector<std::string>> commands{
        {"udisksctl", "unmount", "--block-device", d.volumeNode, "--no-user-interaction"}};
    // A USB disk is also powered off, so that it can be pulled; a card slot only unmounts.
    if (d.usb && d.diskNode.size() > 5) {
      commands.push_back({"udisksctl", "power-off", "--block-device", d.diskNode, "--no-user-interaction"});
    }
    return commands;
  }
  if (haveEject) return {{"eject", d.volumeNode}};
  return {};
}

KvResult KvDevice::ejectVolume(const _KvString<wchar_t>& volumePath) {
  std::shared_ptr<void> context;
  int kind = 0;
  if (!volumePath.empty() && KvSucceeded(KvFileSystem::getMountPointContext(volumePath, context, kind)) &&
      kind == KvFileSystem::kNetworkFileSystemContext && context) {
    std::static_pointer_cast<arvo::network::IFileSystem>(context)->disconnect();
    KvFileSystem::removeMountPointContext(volumePath);
    return KV_OK;
  }
  const std::string native = KvWideToUtf8(volumePath);
  if (native.empty()) return KV_E_FAIL;

  DeviceDescription d;
  std::string mountPoint;
  if (!describeVolume(volumePath, d, mountPoint) || !d.removable) return KV_E_NOT_SUPPORTED;

  KvFileSystem::stopWatchingMountPoint(utf8ToWstring(mountPoint));
  const bool haveUdisksctl = KvProcess::isExecutable(kUdisksctlPath);
  const auto commands = ejectCommands(d, haveUdisksctl, KvProcess::isExecutable(kEjectPath));
  if (commands.empty()) {
    if (::umount2(mountPoint.c_str(), 0) == 0) return KV_OK;
    return errno == EBUSY ? KV_E_IN_USE : KV_E_FAIL;
  }
  for (const auto& command : commands) {
    const KvProcess::RunResult run =
        KvProcess::run(haveUdisksctl ? kUdisksctlPath : kEjectPath, command, kEjectStepTimeoutMs);
    if (!run.exited || run.exitCode != 0) return KV_E_FAIL;
  }
  return KV_OK;
}

// ---- network hardware address ----

KvResult KvDevice::findNetworkInterfaces(std::vector<NetworkInterface>& interfaces) {
  interfaces.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw std::logic_error(std::system_category().message(errno));
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_PACKET || (at->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
    if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != 6) continue;
    NetworkInterface entry;
    std::copy(link->sll_addr, link->sll_addr + 6, entry.address.begin());
    if (std::all_of(entry.address.begin(), entry.address.end(), [](std::uint8_t b) { return b == 0; })) continue;
    entry.name = at->ifa_name != nullptr ? at->ifa_name : "";
    entry.index = static_cast<unsigned int>(link->sll_ifindex);
    std::error_code error;
    entry.physical = !entry.name.empty() && entry.name.find('/') == std::string::npos &&
                     fs::exists(fs::path(kSysRoot) / "class" / "net" / entry.name / "device", error);
    const bool seen = std::any_of(interfaces.begin(), interfaces.end(),
                                  [&](const NetworkInterface& i) { return i.index == entry.index; });
    if (!seen) interfaces.push_back(entry);
  }
  ::freeifaddrs(list);
  std::sort(interfaces.begin(), interfaces.end(),
            [](const NetworkInterface& a, const NetworkInterface& b) { return a.index < b.index; });
  return KV_OK;
}

KvResult KvDevice::getMacAddress(MacAddress& address) {
  std::vector<NetworkInterface> interfaces;
  findNetworkInterfaces(interfaces);
  const auto physical =
      std::find_if(interfaces.begin(), interfaces.end(), [](const NetworkInterface& i) { return i.physical; });
  if (physical != interfaces.end()) {
    address = physical->address;
    return KV_OK;
  }
  if (interfaces.empty()) return KV_E_FAIL;
  address = interfaces.front().address;
  return KV_OK;
}

// ---- formatting ----

namespace {

using KvFileSystem::MountEntry;
using Clock = std::chrono::steady_clock;

// How long sudo has to stop once asked (SIGTERM) before it is killed.
constexpr int kStopGraceMs = 2000;
// How long sudo may take to ask for the password; its input is then closed unanswered.
constexpr int kPasswordPromptWaitMs = 30 * 1000;
// The longest password handed on: what sudo reads of one line at most.
constexpr std::size_t kMaxPasswordBytes = 255;
// Cluster size of the exFAT volume, in bytes.
constexpr const char* kExfatClusterSize = "524288";
// The longest label exFAT takes, in UTF-16 units.
constexpr std::size_t kExfatLabelUnits = 11;
// The most links followed in one path, and the most interpreters one script may pass through (as
// the kernel allows).
constexpr int kMaxLinks = 40;
constexpr int kMaxInterpreters = 4;
// Folders of the running system: never formatted, nor the file systems that hold them.
constexpr const char* kSystemFolders[] = {"/",    "/bin",       "/boot", "/boot/efi", "/efi",     "/etc",    "/home",
                                          "/lib", "/lib64",     "/opt",  "/root",     "/sbin",    "/srv",    "/tmp",
                                          "/usr", "/usr/local", "/var",  "/var/lib",  "/var/log", "/var/tmp"};

bool ownedByUs(const struct stat& info) { return info.st_uid == 0 || info.st_uid == ::geteuid(); }

// A file or folder that nobody but root and this user can change: owned by one of them and
// writable by neither group nor others. A folder others may write passes only with its sticky bit
// (as /tmp): nobody else can then rename or remove an entry that is not theirs.
bool safeFromOthers(const struct stat& info) {
  if (!ownedByUs(info)) return false;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

// Puts the names of a path text on `pending`, which is walked from its back.
void pushNames(const std::string& text, std::vector<std::string>& pending) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) names.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

// Walks an absolute path from the root one name at a time (lstat), following each link where it
// lies. Every folder passed must be safe from others, and every link owned by root or this user (a
// link lies in such a folder, so nobody else can re-point it). resolved: the link-free path
// reached; info: what lies there, whose kind and mode are the caller's to judge.
bool walkTrusted(const std::string& path, std::string& resolved, struct stat& info) {
  if (path.empty() || path.front() != '/' || KvPathGuards::holdsNul(path)) return false;
  if (::lstat("/", &info) != 0 || !S_ISDIR(info.st_mode) || !safeFromOthers(info)) return false;
  std::vector<std::string> pending;
  pushNames(path, pending);
  std::string at;  // the folder reached, without links; empty for the root
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (!at.empty()) at.erase(at.rfind('/'));
      continue;
    }
    const std::string next = at + "/" + name;
    struct stat entry {};
    if (::lstat(next.c_str(), &entry) != 0) return false;
    if (S_ISLNK(entry.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
      if (++links > kMaxLinks || !ownedByUs(entry) || length <= 0 || length >= static_cast<ssize_t>(sizeof target))
        return false;
      if (target[0] == '/') at.clear();
      pushNames(std::string(target, static_cast<std::size_t>(length)), pending);
      continue;
    }
    if (!pending.empty() && (!S_ISDIR(entry.st_mode) || !safeFromOthers(entry))) return false;
    at = next;
  }
  resolved = at.empty() ? "/" : at;
  return ::lstat(resolved.c_str(), &info) == 0;
}

// One file of a tool as it was found.
struct FileId {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed {};
};

// The same file, unchanged: a file renamed in has another inode, one rewritten in place another
// change time.
bool sameFile(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode && a.changed.tv_sec == b.changed.tv_sec &&
         a.changed.tv_nsec == b.changed.tv_nsec;
}

// A tool as it was found: the path it resolves to, by which it is started, and the files it runs
// as: the file there and, for a script, its interpreter and theirs in turn.
struct Tool {
  std::string path;
  std::vector<FileId> files;
};

// The interpreter that a script names after "#!" on its first line, as the kernel reads it; empty
// for a file that is no script. False when the file cannot be read or names an interpreter longer
// than the kernel reads.
bool readInterpreter(const std::string& path, std::string& interpreter) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[256];  // as much of a script's first line as the kernel reads
  ssize_t length;
  while ((length = ::read(fd, head, sizeof head)) < 0 && errno == EINTR) {}
  ::close(fd);
  if (length < 0) return false;
  interpreter.clear();
  const auto size = static_cast<std::size_t>(length);
  if (size < 2 || head[0] != '#' || head[1] != '!') return true;
  std::size_t start = 2;
  while (start < size && (head[start] == ' ' || head[start] == '\t')) ++start;
  std::size_t end = start;
  while (end < size && head[end] != ' ' && head[end] != '\t' && head[end] != '\n' && head[end] != '\0') ++end;
  if (end == sizeof head) return false;
  interpreter.assign(head + start, end - start);
  return !interpreter.empty();
}

// Resolves the candidate one name at a time; true when every link and folder on the way is safe
// from others (walkTrusted), it reaches an executable regular file safe from others, and, for a
// script, its interpreter is a trusted tool by the same rule.
bool resolveTool(const std::string& candidate, Tool& tool, int depth = 0) {
  std::string path, interpreter;
  struct stat info {};
  if (!walkTrusted(candidate, path, info) || !safeFromOthers(info) || !KvProcess::isExecutable(path) ||
      !readInterpreter(path, interpreter)) {
    return false;
  }
  Tool runner;
  if (!interpreter.empty() && (depth >= kMaxInterpreters || !resolveTool(interpreter, runner, depth + 1))) return false;
  tool.path = path;
  tool.files = {FileId{path, info.st_dev, info.st_ino, info.st_ctim}};
  tool.files.insert(tool.files.end(), runner.files.begin(), runner.files.end());
  return true;
}

// Whether the tool's path still leads, as a trusted tool, to the very files found then.
bool unchanged(const Tool& tool) {
  Tool now;
  return resolveTool(tool.path, now) &&
         std::equal(now.files.begin(), now.files.end(), tool.files.begin(), tool.files.end(), sameFile);
}

bool findTrustedTool(const std::string& name, Tool& tool) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr && *path != '\0' ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t colon = folders.find(':', start);
    const std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = (folder.back() == '/' ? folder : folder + "/") + name;
      if (resolveTool(candidate, tool)) return true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// The device node that `path` leads to, when it is the block device of the mount entry (its
// major:minor): the link-free path, reached through links and folders safe from others.
bool deviceNode(const std::string& path, const MountEntry& entry, const KvDevice::FormatSystem& system,
                std::string& node) {
  struct stat info {};
  unsigned int major = 0, minor = 0;
  return walkTrusted(path, node, info) && system.deviceNumber && system.deviceNumber(node, major, minor) &&
         major == entry.major && minor == entry.minor;
}

// Two mount table entries of one file system: the same device number, or the same device node.
bool sameDevice(const MountEntry& a, const MountEntry& b) {
  if (a.major == b.major && a.minor == b.minor) return true;
  return !a.source.empty() && a.source.front() == '/' && a.source == b.source;
}

// Whether the volume mounted by `entry` may be formatted: the whole file system of a block device
// (not a folder of one bound here), mounted here only, and neither a folder of the running system
// nor the file system that holds one of them or the user's home. node: its device node.
bool formattable(const MountEntry& entry, const std::vector<MountEntry>& table, const KvDevice::FormatSystem& system,
                 std::string& node) {
  if (entry.root != "/" || !deviceNode(entry.source, entry, system, node)) return false;
  if (std::count_if(table.begin(), table.end(), [&](const MountEntry& e) { return sameDevice(e, entry); }) != 1)
    return false;
  std::vector<std::string> kept = system.systemFolders;
  kept.push_back("/");
  if (!system.home.empty()) kept.push_back(system.home);
  for (const std::string& folder : kept) {
    const MountEntry* holder = KvFileSystem::findMount(table, folder);
    if (holder != nullptr && sameDevice(*holder, entry)) return false;
  }
  return true;
}

// The UTF-16 length of UTF-8 text: one unit a character, two beyond the Basic Multilingual Plane.
std::size_t utf16Units(const std::string& text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// A password prompt that nobody else can foresee, so that only sudo's own request is answered.
std::string freshPrompt() {
  std::random_device random;
  char text[40];
  std::snprintf(text, sizeof text, "[format %08x%08x] ", random(), random());
  return text;
}

struct SudoRun {
  bool started = false;
  bool asked = false;      // sudo asked for the password and was answered
  bool succeeded = false;  // it exited with status 0
  bool timedOut = false;   // stopped at the step's deadline: what it ran may still be at work
};

// Runs sudo, answering its own password prompt (the text `prompt` on its standard error) once
// with the password and then closing its standard input, so that whatever sudo starts finds that
// input empty. Without the prompt nothing is written, and the input is closed unwritten after
// kPasswordPromptWaitMs. Standard output is dropped. After stepWaitMs sudo is asked to stop
// (SIGTERM, which it passes on to the command and waits for); one that has not stopped after
// kStopGraceMs is killed (which it cannot pass on).
SudoRun runSudo(const std::string& sudo, std::vector<std::string> argv, const std::string& prompt,
                const std::string& password, int stepWaitMs) {
  SudoRun result;
  int input[2] = {-1, -1}, errors[2] = {-1, -1};
  // The input through a socket: sudo ending unread cannot raise SIGPIPE here (MSG_NOSIGNAL).
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return result;
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  posix_spawnattr_t attributes;
  kvInitSpawnAttributes(attributes);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, sudo.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(errors[1]);
  if (spawned != 0) {
    ::close(input[1]);
    ::close(errors[0]);
    return result;
  }
  result.started = true;
  const Clock::time_point start = Clock::now();
  bool inputOpen = true, errorsOpen = true;
  std::string seen;  // the end of what sudo wrote, long enough to hold the prompt
  int status = 0;
  bool ended = false;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR)) {
      ended = reaped == pid;
      break;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (elapsed >= stepWaitMs) {
      result.timedOut = true;
      ::kill(pid, SIGTERM);
      const Clock::time_point graceEnd = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
      pid_t stopped = 0;
      while ((stopped = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < graceEnd) ::usleep(20000);
      if (stopped != pid) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      }
      break;
    }
    if (inputOpen && elapsed >= kPasswordPromptWaitMs) {
      ::close(input[1]);
      inputOpen = false;
    }
    if (!errorsOpen) {
      ::usleep(20000);
      continue;
    }
    pollfd ready{errors[0], POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    char chunk[4096];
    const ssize_t length = ::read(errors[0], chunk, sizeof chunk);
    if (length <= 0) {
      if (length == 0 || (errno != EINTR && errno != EAGAIN)) errorsOpen = false;
      continue;
    }
    seen.append(chunk, static_cast<std::size_t>(length));
    if (inputOpen && seen.find(prompt) != std::string::npos) {
      const std::string line = password + "\n";
      std::size_t sent = 0;
      while (sent < line.size()) {
        const ssize_t n = ::send(input[1], line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(input[1]);
      inputOpen = false;
      result.asked = true;
    }
    if (seen.size() > prompt.size()) seen.erase(0, seen.size() - prompt.size());
  }
  if (inputOpen) ::close(input[1]);
  ::close(errors[0]);
  result.succeeded = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace

std::string KvDevice::findTool(const std::string& name) {
  Tool tool;
  return findTrustedTool(name, tool) ? tool.path : std::string();
}

KvDevice::FormatSystem KvDevice::runningSystem() {
  FormatSystem system;
  system.mountTable = [] { return KvFileSystem::readMountTable(); };
  system.deviceNumber = [](const std::string& node, unsigned int& major, unsigned int& minor) {
    struct stat info {};
    if (::lstat(node.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return false;
    major = ::major(info.st_rdev);
    minor = ::minor(info.st_rdev);
    return true;
  };
  system.systemFolders.assign(std::begin(kSystemFolders), std::end(kSystemFolders));
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    system.home = home;
  } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
    system.home = entry->pw_dir;
  }
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::path(system.home), error);
  if (!error && !system.home.empty()) system.home = resolved.string();
  while (system.home.size() > 1 && system.home.back() == '/') system.home.pop_back();
  return system;
}

KvResult KvDevice::format(const _KvString<wchar_t>& volumePath, const _KvString<wchar_t>& workFolder,
                          const _KvString<wchar_t>& user, const _KvString<wchar_t>& password) {
  // An empty path has no mount: refused before the system's mount table is read.
  if (volumePath.empty()) return KV_E_INVALIDARG;
  return format(volumePath, workFolder, user, password, runningSystem());
}

KvResult KvDevice::format(const _KvString<wchar_t>& volumePath, const _KvString<wchar_t>& workFolder,
                          const _KvString<wchar_t>& user, const _KvString<wchar_t>& password,
                          const FormatSystem& system) {
  if (workFolder.empty() || !system.mountTable) return KV_E_INVALIDARG;
  std::string mountPoint = KvWideToUtf8(volumePath);
  while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
  // The label: the volume's folder name, as long as the formatter takes it.
  const std::string label = mountPoint.substr(mountPoint.rfind('/') + 1);
  if (utf16Units(label) > kExfatLabelUnits) return KV_E_INVALIDARG;
  // The volume's own mount (an empty or relative path has none), which must be one that may be
  // formatted, and its device node, found once: every step acts on that node, and only while the
  // source still leads to it and it is still that device.
  const std::vector<MountEntry> table = system.mountTable();
  const MountEntry* found = KvFileSystem::findMount(table, mountPoint);
  std::string node;
  if (found == nullptr || found->mountPoint != mountPoint || !formattable(*found, table, system, node))
    return KV_E_INVALIDARG;
  const MountEntry volume = *found;
  const auto isNode = [&](const std::string& path) {
    std::string now;
    return deviceNode(path, volume, system, now) && now == node;
  };
  // Only the user who is logged in, with a password that reaches sudo whole as one line.
  const char* variable = std::getenv("USER");
  const std::string login = variable != nullptr ? variable : "";
  if (login.empty() || KvWideToUtf8(user) != login) return KV_E_INVALIDARG;
  const std::string secret = KvWideToUtf8(password);
  if (secret.size() > kMaxPasswordBytes || secret.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    return KV_E_INVALIDARG;
  Tool sudo, ls, umount, mountTool, mkfs;
  const std::pair<const char*, Tool*> tools[] = {
      {"sudo", &sudo}, {"ls", &ls}, {"umount", &umount}, {"mount", &mountTool}, {"mkfs.exfat", &mkfs}};
  for (const auto& [name, tool] : tools) {
    if (!findTrustedTool(name, *tool)) return KV_E_FAIL;
  }

  // Every step through sudo, told to forget a login it keeps so that it reads the password itself
  // ("-k -S"), the password written only in answer to its own prompt; and only while sudo and the
  // tool are the files they were when found.
  bool timedOut = false;  // a step ran out of time: its tool may still be at work, nothing follows
  const auto privileged = [&](const Tool& tool, const std::vector<std::string>& arguments) {
    if (!unchanged(sudo) || !unchanged(tool)) return SudoRun{};
    const std::string prompt = freshPrompt();
    std::vector<std::string> argv{"sudo", "-k", "-S", "-p", prompt, "--", tool.path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SudoRun run = runSudo(sudo.path, argv, prompt, secret, system.stepWaitMs);
    timedOut = timedOut || run.timedOut;
    return run;
  };
  const SudoRun check = privileged(ls, {"/"});
  if (!check.started) return KV_E_FAIL;          // a tool changed since it was found
  if (check.timedOut) return KV_E_FAIL;          // no answer in time: nothing is known
  if (!check.asked) return KV_E_FAIL;            // sudo asked no password: it cannot be checked
  if (!check.succeeded) return KV_E_INVALIDARG;  // not this user's password
  if (!isNode(volume.source)) return KV_E_FAIL;  // the source leads elsewhere now
  privileged(umount, {"--", node});              // the mount table tells whether it is done
  if (timedOut) return KV_E_FAIL;                // the unmount may still be at work
  const auto mountBack = [&] {
    if (!timedOut && isNode(node)) privileged(mountTool, {"--", node, mountPoint});  // outcome not looked at
  };
  // Nothing is formatted while the device is mounted anywhere: the mount table decides, not the
  // unmount's status. An unreadable table shows nothing and formats nothing.
  const std::vector<MountEntry> after = system.mountTable();
  const auto mounted = [&](const MountEntry& e) { return sameDevice(e, volume); };
  if (after.empty() || std::any_of(after.begin(), after.end(), mounted)) {
    const bool inPlace = std::any_of(after.begin(), after.end(),
                                     [&](const MountEntry& e) { return mounted(e) && e.mountPoint == mountPoint; });
    if (!after.empty() && !inPlace) mountBack();
    return KV_E_FAIL;
  }
  // The source must still lead to the node, and the node still be the device.
  if (!isNode(volume.source)) {
    mountBack();
    return KV_E_FAIL;
  }
  const SudoRun made = privileged(mkfs, {"-c", kExfatClusterSize, "-L", label, "--", node});
  mountBack();
  return made.succeeded ? KV_OK : KV_E_FAIL;
}

// ---- capability checks ----

void KvDevice::appleSiliconFromBrand(const std::string& brand, bool& flag) {
  flag = false;
  static constexpr char kPrefix[] = "Apple M";
  if (brand.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return;
  const long generation = std::strtol(brand.c_str() + sizeof kPrefix - 1, nullptr, 10);
  flag = generation > 0;
}

KvResult KvDevice::isAppleM1OrLater(bool& flag) {
  flag = false;
  const std::string brand = firstCpuInfoValue("model name");
  if (brand.empty()) {
    std::fputs("Failed to get CPU brand string.\n", stderr);
    return KV_E_FAIL;
  }
  appleSiliconFromBrand(brand.substr(0, 255), flag);
  return KV_OK;
}

KvResult KvDevice::checkProcessorSpeed(bool& flag) {
  flag = true;
  bool appleSilicon = false;
  if (KvFailed(isAppleM1OrLater(appleSilicon))) return KV_E_FAIL;
  if (appleSilicon) return KV_OK;
  const std::uint64_t hertz = processorFrequency();
  if (hertz == 0) {
    std::fputs("Failed to get CPU frequency.\n", stderr);
    return KV_E_FAIL;
  }
  flag = static_cast<double>(hertz) / 1e9 >= 2.0;
  return KV_OK;
}

KvResult KvDevice::getProcessorCoreCount(int& count) {
  const unsigned int cores = KvSystem::getPysicalProcessorCount();
  if (cores == 0) {
    std::fputs("Failed to get number of cores.\n", stderr);
    return KV_E_FAIL;
  }
  count = static_cast<int>(cores);
  return KV_OK;
}

KvResult KvDevice::getRamSize(int& gib) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    std::fputs("Failed to get RAM size.\n", stderr);
    return KV_E_FAIL;
  }
  gib = bytesToGiB(static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
  return KV_OK;
}

KvResult KvDevice::findSSD_RAID(const std::string& disk, bool& flag) {
  flag = false;
  std::string name = startsWith(disk, "/dev/") ? disk.substr(5) : disk;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      KvPathGuards::holdsNul(name)) {
    return KV_E_INVALIDARG;
  }
  const fs::path block = fs::path(kSysRoot) / "block" / name;
  std::error_code error;
  if (!fs::exists(block, error)) return KV_OK;
  flag =
      readAttribute(block / "queue" / "rotational") == "0" || startsWith(name, "md") || fs::exists(block / "md", error);
  return KV_OK;
}

KvResult KvDevice::is_SSD_RAID_Available(bool& flag) {
  flag = false;
  std::error_code error;
  fs::directory_iterator it(fs::path(kSysRoot) / "block", error);
  if (error) {
    std::fputs("Failed to run command\n", stderr);
    flag = true;
    return KV_E_FAIL;
  }
  std::vector<std::string> disks;
  for (fs::directory_iterator end; !error && it != end; it.increment(error))
    disks.push_back(it->path().filename().string());
  std::sort(disks.begin(), disks.end());
  for (const std::string& disk : disks) {
    // Devices that stand for no disk of their own.
    if (startsWith(disk, "loop") || startsWith(disk, "ram") || startsWith(disk, "zram") || startsWith(disk, "sr") ||
        startsWith(disk, "fd") || startsWith(disk, "nbd") || startsWith(disk, "dm-")) {
      continue;
    }
    if (KvFailed(findSSD_RAID(disk, flag))) {
      flag = true;
      return KV_E_FAIL;
    }
    if (flag) return KV_OK;
  }
  return KV_OK;
}

bool KvDevice::openCLVersionAbove10(const std::string& versionText) {
  const std::size_t blank = versionText.find(' ');
  if (blank == std::string::npos) return false;
  int major = 0, minor = 0;
  std::sscanf(versionText.c_str() + blank + 1, "%d%*c%d", &major, &minor);
  return major > 1 || (major == 1 && minor > 0);
}

KvResult KvDevice::checkOpenCLVersion(bool& flag) {
  flag = false;
  cl_uint count = 0;
  if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return KV_OK;
  std::vector<cl_platform_id> platforms(count);
  if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return KV_OK;
  for (const cl_platform_id platform : platforms) {
    std::size_t length = 0;
    if (clGetPlatformInfo(platform, CL_PLATFORM_VERSION, 0, nullptr, &length) != CL_SUCCESS || length == 0) continue;
    std::vector<char> text(length + 1, '\0');
    if (clGetPlatformInfo(platform, CL_PLATFORM_VERSION, length, text.data(), nullptr) != CL_SUCCESS) continue;
    std::string version(text.data());
    if (version.size() >= kOpenClVersionBytes) version.resize(kOpenClVersionBytes - 1);
    if (openCLVersionAbove10(version)) {
      flag = true;
      break;
    }
  }
  return KV_OK;
}

KvResult KvDevice::checkQuickSyncAndIceLake(bool) { return KV_E_FAIL; }
