#include "kv/KvCommon.h"
#include "kv/KvDevice.h"
#include "KvPathGuards.h"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "kv/KvFileSystemManager.h"
#include "kv/KvNetworkFileSystem.h"
#include "kv/KvProcess.h"
#include "kv/KvSystem.h"
#include "kv/KvVolume.h"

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

// How long one step of formatting may take (a large card takes a while to format).
constexpr int kFormatStepWaitMs = 10 * 60 * 1000;
// Cluster size of the exFAT volume, in bytes.
constexpr const char* kExfatClusterSize = "524288";
// The longest label exFAT takes, in UTF-16 units.
constexpr std::size_t kExfatLabelUnits = 11;
// Folders of the running system: never formatted, nor the file systems that hold them.
constexpr const char* kSystemFolders[] = {"/",    "/bin",       "/boot", "/boot/efi", "/efi",     "/etc",    "/home",
                                          "/lib", "/lib64",     "/opt",  "/root",     "/sbin",    "/srv",    "/tmp",
                                          "/usr", "/usr/local", "/var",  "/var/lib",  "/var/log", "/var/tmp"};

// A file or folder that nobody but root and this user can change: owned by one of them and
// writable by neither group nor others. A folder others may write passes only with its sticky bit
// (as /tmp): nobody else can then rename or remove an entry that is not theirs.
bool safeFromOthers(const struct stat& info) {
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

// A tool as it was found: the path it resolves to and the identity of the file there.
struct Tool {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed {};
};

// Resolves the candidate through every link; true when the file it reaches and every folder from
// the root down to it are safe from others and it is an executable regular file.
bool resolveTool(const std::string& candidate, Tool& tool) {
  char resolved[PATH_MAX];
  if (::realpath(candidate.c_str(), resolved) == nullptr || resolved[0] != '/') return false;
  const std::string path = resolved;
  struct stat info {};
  // lstat: the resolved path holds no link, so one found now is a change made meanwhile.
  if (::lstat("/", &info) != 0 || !S_ISDIR(info.st_mode) || !safeFromOthers(info)) return false;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (::lstat(path.substr(0, slash).c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !safeFromOthers(info))
      return false;
  }
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !safeFromOthers(info) ||
      !KvProcess::isExecutable(path)) {
    return false;
  }
  tool.path = path;
  tool.device = info.st_dev;
  tool.inode = info.st_ino;
  tool.changed = info.st_ctim;
  return true;
}

// Whether the tool's path still names the trusted file it named when it was found.
bool unchanged(const Tool& tool) {
  Tool now;
  return resolveTool(tool.path, now) && now.path == tool.path && now.device == tool.device && now.inode == tool.inode &&
         now.changed.tv_sec == tool.changed.tv_sec && now.changed.tv_nsec == tool.changed.tv_nsec;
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

// Two mount table entries of one file system: the same device number, or the same device node.
bool sameDevice(const MountEntry& a, const MountEntry& b) {
  if (a.major == b.major && a.minor == b.minor) return true;
  return !a.source.empty() && a.source.front() == '/' && a.source == b.source;
}

// Whether the volume mounted by `entry` may be formatted: the whole file system of a block device
// (not a folder of one bound here), mounted here only, and neither a folder of the running system
// nor the file system that holds one of them or the user's home.
bool formattable(const MountEntry& entry, const std::vector<MountEntry>& table, const KvDevice::FormatSystem& system) {
  if (entry.root != "/" || entry.source.empty() || entry.source.front() != '/' || !system.isBlockDevice ||
      !system.isBlockDevice(entry.source)) {
    return false;
  }
  if (std::count_if(table.begin(), table.end(), [&](const MountEntry& e) { return sameDevice(e, entry); }) != 1)
    return false;
  std::vector<std::string> kept = system.systemFolders;
  kept.push_back("/");
  if (!system.home.empty()) kept.push_back(system.home);
  for (const std::string& folder : kept) {
    if (folder == entry.mountPoint) return false;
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

}  // namespace

std::string KvDevice::findTool(const std::string& name) {
  Tool tool;
  return findTrustedTool(name, tool) ? tool.path : std::string();
}

KvDevice::FormatSystem KvDevice::runningSystem() {
  FormatSystem system;
  system.mountTable = [] { return KvFileSystem::readMountTable(); };
  system.isBlockDevice = [](const std::string& source) {
    struct stat info {};
    return ::stat(source.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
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
  if (volumePath.empty() || workFolder.empty()) return KV_E_INVALIDARG;
  return format(volumePath, workFolder, user, password, runningSystem());
}

KvResult KvDevice::format(const _KvString<wchar_t>& volumePath, const _KvString<wchar_t>& workFolder,
                          const _KvString<wchar_t>& user, const _KvString<wchar_t>& password,
                          const FormatSystem& system) {
  if (volumePath.empty() || workFolder.empty() || !system.mountTable) return KV_E_INVALIDARG;
  std::string mountPoint = KvWideToUtf8(volumePath);
  while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
  if (mountPoint.empty() || mountPoint.front() != '/') return KV_E_INVALIDARG;
  // The label: the volume's folder name, as long as the formatter takes it.
  const std::string label = mountPoint.substr(mountPoint.rfind('/') + 1);
  if (label.empty() || utf16Units(label) > kExfatLabelUnits) return KV_E_INVALIDARG;
  // The device node: the source of the volume's own mount, which must be one that may be formatted.
  const std::vector<MountEntry> table = system.mountTable();
  const MountEntry* found = KvFileSystem::findMount(table, mountPoint);
  if (found == nullptr || found->mountPoint != mountPoint || !formattable(*found, table, system))
    return KV_E_INVALIDARG;
  const MountEntry volume = *found;
  const std::string& node = volume.source;
  // Only the user who is logged in, with that user's password.
  const char* login = std::getenv("USER");
  if (login == nullptr || user.empty() || KvWideToUtf8(user) != login) return KV_E_INVALIDARG;
  Tool sudo, ls, umount, mountTool, mkfs;
  if (!findTrustedTool("sudo", sudo) || !findTrustedTool("ls", ls) || !findTrustedTool("umount", umount) ||
      !findTrustedTool("mount", mountTool) || !findTrustedTool("mkfs.exfat", mkfs)) {
    return KV_E_FAIL;
  }

  // Every step through sudo, the password on its standard input only ("-S", no prompt text), and
  // only while sudo and the tool are the files they were when found.
  KvProcess::RunOptions withPassword;
  withPassword.withInput = true;
  withPassword.input = KvWideToUtf8(password) + "\n";
  const auto privileged = [&](const Tool& tool, const std::vector<std::string>& arguments) {
    if (!unchanged(sudo) || !unchanged(tool)) return KvProcess::RunResult{};
    std::vector<std::string> argv{"sudo", "-S", "-p", "", "--", tool.path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return KvProcess::run(sudo.path, argv, kFormatStepWaitMs, withPassword);
  };
  const auto succeeded = [](const KvProcess::RunResult& run) { return run.exited && run.exitCode == 0; };
  const KvProcess::RunResult check = privileged(ls, {"/"});
  if (!check.started) return KV_E_FAIL;           // a tool changed since it was found
  if (!succeeded(check)) return KV_E_INVALIDARG;  // not this user's password
  if (!privileged(umount, {"--", node}).started) return KV_E_FAIL;
  // Nothing is formatted while the device is mounted anywhere: the mount table decides, not the
  // unmount's status. An unreadable table shows nothing and formats nothing.
  const std::vector<MountEntry> after = system.mountTable();
  const auto mounted = [&](const MountEntry& e) { return sameDevice(e, volume); };
  if (after.empty() || std::any_of(after.begin(), after.end(), mounted)) {
    const bool inPlace = std::any_of(after.begin(), after.end(),
                                     [&](const MountEntry& e) { return mounted(e) && e.mountPoint == mountPoint; });
    if (!after.empty() && !inPlace) privileged(mountTool, {"--", node, mountPoint});
    return KV_E_FAIL;
  }
  const KvProcess::RunResult made = privileged(mkfs, {"-c", kExfatClusterSize, "-L", label, "--", node});
  privileged(mountTool, {"--", node, mountPoint});  // outcome not looked at
  return succeeded(made) ? KV_OK : KV_E_FAIL;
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
