#include "zenoth/module/TQPEventInfoGenerator.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "kv/KvFileSystem.h"
#include "kv/KvGuid.h"
#include "kv/KvPlatform.h"
#include "kv/KvString.h"
#include "kv/KvSystem.h"
#include "zenoth/module/ServiceLimits.h"
#include "zenoth/module/TQPDeviceIdPermutation.h"

namespace zenoth::module {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The value of the first line holding key: the part after its first "=" (the whole line without one).
// Only a regular file is read, and a FIFO is refused without waiting for a writer.
bool findValueLine(const std::string& path, const std::string& key, std::string& value, bool& opened) {
  // Read whole within its limit: a larger file is read as one without the key.
  std::string bytes;
  const KvResult read = KvFileSystem::readWholeFile(utf8ToWstring(path), bytes, kMaxHostPreferenceFileBytes);
  opened = read == KV_OK || read == KV_E_FILE_TOO_LARGE;
  if (read != KV_OK) return false;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    if (line.find(key) == std::string::npos) continue;
    const std::size_t equals = line.find('=');
    value = equals == std::string::npos ? line : line.substr(equals + 1);
    return true;
  }
  return false;
}

// One os-release value as Python's platform.freedesktop_os_release reads it: matching quotes
// around the value are removed and a backslash before \ $ " ' ` is dropped.
std::string osReleaseValue(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() &&
        std::string_view("\\$\"'`").find(value[i + 1]) != std::string_view::npos)
      ++i;
    out.push_back(value[i]);
  }
  return out;
}

// The value line of one preference file, kept with the file's status when it was read: the file is
// read again only when its status changed (another file, size, or change or modification time).
// Its status is looked at again at most once per second of steady time while the answer is kept
// (a file read and old enough, or no file at all).
struct ValueLineCache {
  std::mutex mutex;
  bool valid = false;
  std::string path;
  std::chrono::steady_clock::time_point checked;
  bool missing = false;
  struct stat status {};
  bool found = false;
  std::string value;
};

constexpr auto kHostFileCheckInterval = std::chrono::seconds(1);
// A system identifier that could not be found is looked for again at most this often.
constexpr auto kSystemIdRetryInterval = std::chrono::seconds(1);

bool sameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// findValueLine, answered from the cache while the file is the one read last and unchanged.
bool cachedValueLine(ValueLineCache& cache, const std::string& path, const std::string& key, std::string& value,
                     bool& opened) {
  std::lock_guard<std::mutex> lock(cache.mutex);
  const auto now = std::chrono::steady_clock::now();
  const bool recent = cache.valid && cache.path == path && now - cache.checked < kHostFileCheckInterval;
  if (!recent) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      // No such file (the usual case without the host): it cannot be opened either.
      if (errno == ENOENT || errno == ENOTDIR) {
        cache.valid = true;
        cache.path = path;
        cache.checked = now;
        cache.missing = true;
        opened = false;
        return false;
      }
      cache.valid = false;
      return findValueLine(path, key, value, opened);
    }
    // Anything but a regular file is read as it is, every time.
    if (!S_ISREG(status.st_mode)) {
      cache.valid = false;
      return findValueLine(path, key, value, opened);
    }
    if (!cache.valid || cache.missing || cache.path != path || !sameStatus(cache.status, status)) {
      // The status taken before the read: a change made while reading shows at the next check.
      std::string read;
      const bool found = findValueLine(path, key, read, opened);
      // A file changed less than two seconds before it was read could change again without its
      // times moving (they advance in coarse steps): it is kept only once it is older.
      timespec wall{};
      ::clock_gettime(CLOCK_REALTIME, &wall);
      cache.valid = opened && status.st_ctim.tv_sec + 2 < wall.tv_sec && status.st_mtim.tv_sec + 2 < wall.tv_sec;
      if (!cache.valid) {
        if (found) value = read;
        return found;
      }
      cache.path = path;
      cache.missing = false;
      cache.status = status;
      cache.found = found;
      cache.value = std::move(read);
    }
    cache.checked = now;
  }
  if (cache.missing) {
    opened = false;
    return false;
  }
  opened = true;
  if (cache.found) value = cache.value;
  return cache.found;
}

void forgetValueLine(ValueLineCache& cache) {
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.valid = false;
}

ValueLineCache g_hostVersionFile;
ValueLineCache g_gpuModeFile;

// Random bytes for the records' identifiers, fetched from the kernel a block at a time instead of
// once per record. Bytes are handed out once and wiped; a child made by fork drops the block it
// inherited, so parent and child never hand out the same identifier.
class RandomBlock {
 public:
  static RandomBlock& instance() {
    static RandomBlock block;
    return block;
  }
  // False when the kernel gave no random bytes.
  bool take(std::uint8_t* out, std::size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_used + count > sizeof m_bytes && !refill()) return false;
    std::memcpy(out, m_bytes + m_used, count);
    std::memset(m_bytes + m_used, 0, count);
    m_used += count;
    return true;
  }

 private:
  RandomBlock() {
    ::pthread_atfork([] { instance().m_mutex.lock(); }, [] { instance().m_mutex.unlock(); },
                     [] {
                       RandomBlock& block = instance();
                       std::memset(block.m_bytes, 0, sizeof block.m_bytes);
                       block.m_used = sizeof block.m_bytes;
                       block.m_mutex.unlock();
                     });
  }
  bool refill() {
    std::size_t done = 0;
    while (done < sizeof m_bytes) {
      const ssize_t n = ::getrandom(m_bytes + done, sizeof m_bytes - done, 0);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EINTR)
        return false;
    }
    m_used = 0;
    return true;
  }

  std::mutex m_mutex;
  std::uint8_t m_bytes[512] = {};
  std::size_t m_used = sizeof m_bytes;
};

std::mutex g_systemIdMutex;
std::string g_systemId;
// The last lookup found no address, and when.
bool g_systemIdFailed = false;
std::chrono::steady_clock::time_point g_systemIdFailedAt;
PropertyProvider2::AddressSource g_addressSource;

}  // namespace

TQPEventInfoGenerator& TQPEventInfoGenerator::getInstance() {
  static TQPEventInfoGenerator instance;
  return instance;
}

std::string TQPEventInfoGenerator::getCryptUuid() {
  // Made once for each system identifier met (the empty one too), not at every event.
  const std::string id = PropertyProvider2::systemId();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_cryptUuidMade && m_cryptUuidOf == id) return m_cryptUuid;
  std::string reordered;
  if (id.size() == kDeviceIdPermutation.size())
    for (const int position : kDeviceIdPermutation) reordered.push_back(id[static_cast<std::size_t>(position)]);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(reordered.data(), reordered.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16)
    return {};
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text.push_back(kHexLower[digest[i] >> 4]);
    text.push_back(kHexLower[digest[i] & 0x0F]);
    if (i == 3 || i == 5 || i == 7 || i == 9) text.push_back('-');
  }
  m_cryptUuid = text;
  m_cryptUuidOf = id;
  m_cryptUuidMade = true;
  return text;
}

std::string TQPEventInfoGenerator::generateId() {
  std::uint8_t b[16];
  if (!RandomBlock::instance().take(b, sizeof b)) return KvGuidToStringA(KvSystem::CreateGUID());
  // A version 4 GUID of the RFC 4122 variant, as KvSystem::CreateGUID makes it.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  GUID g{};
  g.Data1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  g.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return KvGuidToStringA(g);
}

std::int64_t TQPEventInfoGenerator::generateCurrentUtcTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t TQPEventInfoGenerator::generateCurrentUtcTimeInMilliSec() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TQPEventInfoGenerator::getTimeZone() {
  // localtime_r converts with the zone loaded last; the zone is loaded again (tzset, which looks
  // at the zone file) when TZ changed, else at most once per second of steady time.
  {
    static std::mutex mutex;
    static bool loaded = false, hadZone = false;
    static std::string lastZone;
    static std::chrono::steady_clock::time_point loadedAt;
    std::lock_guard<std::mutex> lock(mutex);
    const char* zone = std::getenv("TZ");
    const auto now = std::chrono::steady_clock::now();
    if (!loaded || hadZone != (zone != nullptr) || (zone != nullptr && lastZone != zone) ||
        now - loadedAt >= std::chrono::seconds(1)) {
      ::tzset();
      loaded = true;
      hadZone = zone != nullptr;
      lastZone = zone != nullptr ? zone : "";
      loadedAt = now;
    }
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return {};
  char buffer[24] = {};
  if (std::strftime(buffer, sizeof buffer, "%z", &local) == 0) return {};
  return buffer;
}

void TQPEventInfoGenerator::getOsInfo(std::string& name, std::string& version) {
  // The system does not change while the process runs: its file is read once.
  static const std::pair<std::string, std::string> once = [] {
    std::pair<std::string, std::string> info;
    readOsInfo(info.first, info.second);
    return info;
  }();
  name = once.first;
  version = once.second;
}

void TQPEventInfoGenerator::readOsInfo(std::string& name, std::string& version) {
  name = "Linux";
  version.clear();
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    for (std::string line; std::getline(in, line);) {
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos || equals == 0) continue;
      const std::string key = line.substr(0, equals);
      if (key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        continue;
      if (key == "NAME")
        name = osReleaseValue(line.substr(equals + 1));
      else if (key == "VERSION_ID")
        version = osReleaseValue(line.substr(equals + 1));
    }
    return;
  }
}

std::string TQPEventInfoGenerator::installedBundlePath() {
  return KvWideToUtf8(KvPlatform::systemApplicationSupportFolder()) +
         "/Adobe/Common/Plug-ins/7.0/MediaCore/vireon_omnel_plugin/vireon_omnel_plugin_effect.plugin";
}

void TQPEventInfoGenerator::getFileTime(std::int64_t& changed, std::int64_t& modified) {
  changed = 0;
  modified = 0;
  struct stat status {};
  if (::stat(installedBundlePath().c_str(), &status) != 0) return;
  changed = static_cast<std::int64_t>(status.st_ctime);
  modified = static_cast<std::int64_t>(status.st_mtime);
}

std::string TQPEventInfoGenerator::countryOfLocaleIdentifier(const std::string& identifier) {
  const std::string name = identifier.substr(0, identifier.find_first_of(".@"));
  const std::size_t underscore = name.rfind('_');
  return underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
}

std::string TQPEventInfoGenerator::getTwoLetterCountryCode() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return countryOfLocaleIdentifier(value);
  }
  return {};
}

void TQPEventInfoGenerator::setHostVersion(int major, int minor, int patch) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hostMajor = major;
  m_hostMinor = minor;
  m_hostPatch = patch;
}

void TQPEventInfoGenerator::getHostVersion(int& major, int& minor, int& patch) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  major = m_hostMajor;
  minor = m_hostMinor;
  patch = m_hostPatch;
}

namespace {

// The host's preference folder and the paths of its two files.
struct HostPaths {
  std::string folder, versionFile, configFile;
};

// Made again only when HOME changed (an event looks at both files).
std::shared_ptr<const HostPaths> hostPaths() {
  static std::mutex mutex;
  static std::string lastHome;
  static std::shared_ptr<const HostPaths> last;
  const char* home = std::getenv("HOME");
  const bool keyed = home != nullptr && *home != '\0';
  if (keyed) {
    std::lock_guard<std::mutex> lock(mutex);
    if (last && lastHome == home) return last;
  }
  auto paths = std::make_shared<HostPaths>();
  paths->folder = TQPEventInfoGenerator::makeHostPreferenceFolder();
  if (!paths->folder.empty()) {
    paths->versionFile = paths->folder + "/.version";
    paths->configFile = paths->folder + "/config.dat";
  }
  if (keyed && !paths->folder.empty()) {
    std::lock_guard<std::mutex> lock(mutex);
    lastHome = home;
    last = paths;
  }
  return paths;
}

int hostVersionIn(const TQPEventInfoGenerator& info, const HostPaths& paths, std::string& text) {
  bool opened = false;
  std::string value;
  if (!paths.folder.empty() &&
      cachedValueLine(g_hostVersionFile, paths.versionFile, "Resolve.Version", value, opened)) {
    text = std::move(value);
  } else {
    int major = 0, minor = 0, patch = 0;
    info.getHostVersion(major, minor, patch);
    text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  }
  return opened ? 0 : -1;
}

int gpuInterfaceIn(const HostPaths& paths, std::string& text) {
  if (paths.folder.empty()) return -1;
  bool opened = false;
  std::string value;
  if (cachedValueLine(g_gpuModeFile, paths.configFile, "Local.GPU.Mode", value, opened)) text = trim(value);
  return opened ? 0 : -1;
}

}  // namespace

std::string TQPEventInfoGenerator::hostPreferenceFolder() { return hostPaths()->folder; }

std::string TQPEventInfoGenerator::makeHostPreferenceFolder() {
  _KvString<wchar_t> folder;
  if (KvFileSystem::getSysAppFolder(folder, KvFileSystem::ePreferences, L"Blackmagic Design/DaVinci Resolve", false,
                                    false, 0, 0, nullptr) != KV_OK)
    return {};
  return KvWideToUtf8(folder);
}

int TQPEventInfoGenerator::getHostVersion(std::string& text) const { return hostVersionIn(*this, *hostPaths(), text); }

int TQPEventInfoGenerator::getGpuInterface(std::string& text) { return gpuInterfaceIn(*hostPaths(), text); }

void TQPEventInfoGenerator::getHostValues(std::string& hostVersion, std::string& gpu) const {
  const std::shared_ptr<const HostPaths> paths = hostPaths();
  hostVersionIn(*this, *paths, hostVersion);
  gpuInterfaceIn(*paths, gpu);
}

void TQPEventInfoGenerator::GetCpuRAMInfo(std::uint64_t& processors, std::uint64_t& memoryMiB, std::string& machine) {
  // Processors, memory and machine do not change while the process runs: they are asked once.
  struct Machine {
    std::uint64_t processors = 0, memoryMiB = 0;
    std::string machine;
  };
  static const Machine once = [] {
    Machine m;
    readCpuRAMInfo(m.processors, m.memoryMiB, m.machine);
    return m;
  }();
  processors = once.processors;
  memoryMiB = once.memoryMiB;
  machine = once.machine;
}

void TQPEventInfoGenerator::readCpuRAMInfo(std::uint64_t& processors, std::uint64_t& memoryMiB, std::string& machine) {
  // Every configured processor, as the machine's processor count (online or not).
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  processors = configured > 0 ? static_cast<std::uint64_t>(configured) : 0;
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  memoryMiB =
      pages > 0 && pageSize > 0 ? (static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)) >> 20 : 0;
  struct utsname names {};
  machine = ::uname(&names) == 0 ? names.machine : "";
}

void TQPEventInfoGenerator::forgetHostFiles() {
  forgetValueLine(g_hostVersionFile);
  forgetValueLine(g_gpuModeFile);
}

void TQPEventInfoGenerator::resetForTest() {
  forgetHostFiles();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cryptUuid.clear();
  m_cryptUuidOf.clear();
  m_cryptUuidMade = false;
  m_hostMajor = m_hostMinor = m_hostPatch = 0;
}

// ---- system identifier ----

std::string PropertyProvider2::systemId() {
  std::lock_guard<std::mutex> lock(g_systemIdMutex);
  if (!g_systemId.empty()) return g_systemId;
  // A failed lookup is remembered too: without an interface every event would list the
  // interfaces again. An interface that comes up later is found at the next look.
  const auto now = std::chrono::steady_clock::now();
  if (g_systemIdFailed && now - g_systemIdFailedAt < kSystemIdRetryInterval) return g_systemId;
  KvDevice::MacAddress address{};
  KvResult result = KV_E_FAIL;
  try {
    result = g_addressSource ? g_addressSource(address) : KvDevice::getMacAddress(address);
  } catch (const std::exception&) {
    result = KV_E_FAIL;
  }
  if (result != KV_OK) {
    g_systemIdFailed = true;
    g_systemIdFailedAt = now;
    return g_systemId;
  }
  g_systemIdFailed = false;
  const std::uint8_t bytes[8] = {address[0], address[1], address[2], 0xFF, 0xFE, address[3], address[4], address[5]};
  std::string text;
  for (const std::uint8_t b : bytes) {
    text.push_back(kHexUpper[b >> 4]);
    text.push_back(kHexUpper[b & 0x0F]);
  }
  g_systemId = text;
  return text;
}

void PropertyProvider2::setAddressSource(AddressSource source) {
  std::lock_guard<std::mutex> lock(g_systemIdMutex);
  g_addressSource = std::move(source);
  g_systemId.clear();
  g_systemIdFailed = false;
}

}  // namespace zenoth::module
