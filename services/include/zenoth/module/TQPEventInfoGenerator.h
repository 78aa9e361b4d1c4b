// The machine values of every analytics record: the hashed device identifier, time and time zone,
// country, operating system, host application version, GPU mode, processors, memory and machine.
// Everything comes from local sources (the locale environment, /etc/os-release, sysconf, uname,
// the network interfaces and two preference files of the host); nothing talks to the network and
// no program is started.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kv/KvDevice.h"
#include "kv/KvResult.h"

namespace zenoth::module {

class TQPEventInfoGenerator {
 public:
  static TQPEventInfoGenerator& getInstance();

  // 36 characters, 8-4-4-4-12 lower-case hexadecimal digits: SHA-256 of the rearranged system
  // identifier, version nibble 4. Computed once for each system identifier met (the empty one
  // when there is no interface), then kept.
  std::string getCryptUuid();
  // A new random GUID text.
  static std::string generateId();
  static std::int64_t generateCurrentUtcTime();
  static std::int64_t generateCurrentUtcTimeInMilliSec();
  // The local offset from UTC as strftime's "%z" gives it ("+0530"). A change of TZ shows at once,
  // a change of the system's zone file within a second.
  static std::string getTimeZone();
  // NAME and VERSION_ID of /etc/os-release (else /usr/lib/os-release); name "Linux" and an empty
  // version when the file or the key is missing. Read once a process (readOsInfo reads it).
  static void getOsInfo(std::string& name, std::string& version);
  static void readOsInfo(std::string& name, std::string& version);
  // Status-change and modification times (seconds since 1970) of the effect plug-in's installed
  // bundle under the all-users root; both 0 when it cannot be read.
  static void getFileTime(std::int64_t& changed, std::int64_t& modified);
  // The region part of the locale identifier (the first non-empty of LC_ALL, LC_MESSAGES, LANG).
  static std::string getTwoLetterCountryCode();
  // The region part of one locale identifier: after its last "_", up to "." or "@"; empty when it
  // has no "_" ("en_US.UTF-8" gives "US", "zh-Hans_CN" gives "CN", "en" gives "").
  static std::string countryOfLocaleIdentifier(const std::string& identifier);

  void setHostVersion(int major, int minor, int patch);
  void getHostVersion(int& major, int& minor, int& patch) const;
  // "major.minor.patch", or the value of the host's "Resolve.Version" line in its ".version"
  // preference file; -1 when that file cannot be opened, else 0. The file's line is kept and the
  // file read again only when its status changed, which is looked at most once per second while a
  // kept line or the file's absence answers (so for getGpuInterface's file); a file changed in
  // the last two seconds is read every time.
  int getHostVersion(std::string& text) const;
  // The value of the "Local.GPU.Mode" line of the host's "config.dat", blanks trimmed; -1 (text
  // untouched) when the file cannot be opened, else 0.
  static int getGpuInterface(std::string& text);
  // Both, as getHostVersion and getGpuInterface give them, with one look at the folder.
  void getHostValues(std::string& hostVersion, std::string& gpu) const;
  // Configured processors, physical memory in MiB and uname's machine field; asked once a process
  // (readCpuRAMInfo asks).
  static void GetCpuRAMInfo(std::uint64_t& processors, std::uint64_t& memoryMiB, std::string& machine);
  static void readCpuRAMInfo(std::uint64_t& processors, std::uint64_t& memoryMiB, std::string& machine);

  // The host's preference folder ($HOME/Library/Preferences/Blackmagic Design/DaVinci Resolve).
  static std::string hostPreferenceFolder();
  static std::string makeHostPreferenceFolder();
  // The installed effect bundle whose times getFileTime reads.
  static std::string installedBundlePath();

  // The host's two files are looked at again at the next call (their status is otherwise looked
  // at most once per second).
  static void forgetHostFiles();
  // Forgets the computed device identifier, the host version and the host files' status (tests).
  void resetForTest();

 private:
  TQPEventInfoGenerator() = default;

  mutable std::mutex m_mutex;
  // The device identifier and the system identifier it was made from.
  std::string m_cryptUuid, m_cryptUuidOf;
  bool m_cryptUuidMade = false;
  int m_hostMajor = 0, m_hostMinor = 0, m_hostPatch = 0;
};

// The hardware-derived system identifier: the EUI-64 form (bytes b0 b1 b2 FF FE b3 b4 b5) of the
// network hardware address as 16 upper-case hexadecimal digits, found once a process; empty while
// no address can be read (looked for again at most once a second).
class PropertyProvider2 {
 public:
  using AddressSource = std::function<KvResult(KvDevice::MacAddress&)>;

  static std::string systemId();
  // Replaces KvDevice::getMacAddress as the address source (null restores it) and forgets the
  // cached identifier (tests).
  static void setAddressSource(AddressSource source);
};

}  // namespace zenoth::module
