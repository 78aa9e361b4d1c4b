// Questions about hardware: which card reader holds a volume, ejecting a volume, the machine's
// network hardware address and a few capability checks (processor, memory, disks, OpenCL).
// Every operation is static; KvDevice keeps no state. On this platform the descriptions of disks
// come from /sys, the network interfaces from getifaddrs, and ejecting goes through udisksctl or
// eject (started without a shell) or, without them, the kernel's unmount.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kv/KvFileSystemKinds.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"
#include "kv/KvVolume.h"

class KvDevice {
 public:
  using MacAddress = std::array<std::uint8_t, 6>;

  // The longest time one step of an eject (unmount, power-off) may take before it is given up.
  static constexpr int kEjectStepTimeoutMs = 30000;
  // The tools that ejecting starts, by absolute path.
  static constexpr const char* kUdisksctlPath = "/usr/bin/udisksctl";
  static constexpr const char* kEjectPath = "/usr/bin/eject";

  // What the system tells about the disk that holds a volume.
  struct DeviceDescription {
    bool hasVendor = false;
    std::string vendor;  // blanks trimmed
    std::string model;
    std::string protocol;              // "USB", "Secure Digital", "SATA", "PCI-Express", "Virtual Interface" or empty
    std::string mediaName;             // the card's own name (SD) or the model
    std::string devicePath;            // the disk's device in /sys (links resolved)
    std::vector<std::string> drivers;  // drivers bound along that path, nearest first
    std::string volumeNode;            // "/dev/sdb1": the block device of the volume
    std::string diskNode;              // "/dev/sdb": the whole disk
    bool removable = false;            // removable medium, or a disk on USB or an SD slot
    bool usb = false;
  };

  struct NetworkInterface {
    std::string name;
    unsigned int index = 0;
    MacAddress address{};
    bool physical = false;  // backed by a device (not a bridge, tunnel or other virtual link)
  };

  // ---- card readers and volumes ----

  // Sets media from the description of the disk that holds the volume (classifyCardReader).
  // Null or empty path: nothing is looked at. 0 when media is not 255 afterwards, else 0x80000008.
  static KvResult getUSBDeviceType(const wchar_t* volumePath, KvFileSystem::EVolumeMediaType& media);
  // MEDIA_READER_A for a disk on the maker's PCI storage driver while a medium of that reader is
  // present (classifyThunderbolt), else MEDIA_UNKNOWN.
  static KvFileSystem::EVolumeMediaType getThunderboltDeviceType(const wchar_t* volumePath);
  // Always 0x80000008; media is not touched.
  static KvResult getSATADeviceType(const wchar_t* volumePath, KvFileSystem::EVolumeMediaType& media);
  // A volume with a registered remote file system: disconnects it and removes its context (0).
  // Otherwise stops the folder watchers on the volume's mount point and ejects the volume that
  // holds the path, waiting for each step (at most kEjectStepTimeoutMs) and reporting the
  // outcome: 0 when done, 0x8004E00A when the volume is no removable device (nothing is done),
  // 0x8004E01C when the kernel's unmount finds it busy, 0x80000008 on any other failure (a tool
  // that fails or runs out of time) or an empty path.
  static KvResult ejectVolume(const _KvString<wchar_t>& volumePath);

  // Pure decisions behind the operations above.
  // Media kind of a description: the maker's readers by vendor "ARVO" and model prefix (both
  // without regard to case), then Secure Digital by protocol, model or media name. media is not
  // reset first. 0 when it is not 255 afterwards, else 0x80000008.
  static KvResult classifyCardReader(const DeviceDescription& description, KvFileSystem::EVolumeMediaType& media);
  // MEDIA_READER_A when the device path or a driver names the maker's PCI storage driver and one
  // of the media names holds "KpW"; else MEDIA_UNKNOWN.
  static KvFileSystem::EVolumeMediaType classifyThunderbolt(const DeviceDescription& description,
                                                            const std::vector<std::string>& mediaNames);
  // Describes the block device major:minor from a /sys tree (sysRoot is "/sys" outside tests).
  static bool describeBlockDevice(unsigned int major, unsigned int minor, const std::string& sysRoot,
                                  DeviceDescription& description);
  // The block device that holds a mounted volume; false for a network share or a volume without
  // a block device.
  static bool describeVolume(const _KvString<wchar_t>& volumePath, DeviceDescription& description,
                             std::string& mountPoint);
  // The models and card names of every block device in the /sys tree.
  static std::vector<std::string> mediaNames(const std::string& sysRoot);
  // The argument vectors that eject a removable volume with the tools present, in order; empty
  // when there is no tool (the kernel's unmount is used then) or the device is not removable.
  static std::vector<std::vector<std::string>> ejectCommands(const DeviceDescription& description, bool haveUdisksctl,
                                                             bool haveEject);

  // ---- network hardware address ----

  // The interfaces with a 6-byte Ethernet-type hardware address other than zero (loopback left
  // out), by interface index. Throws std::logic_error with the system's text when the interfaces
  // cannot be listed.
  static KvResult findNetworkInterfaces(std::vector<NetworkInterface>& interfaces);
  // The first physical Ethernet-type interface's address, else the first such interface's;
  // 0x80000008 with address untouched when there is none. The exception of
  // findNetworkInterfaces passes to the caller.
  static KvResult getMacAddress(MacAddress& address);

  // ---- formatting ----

  // What formatting asks of the system. Tests give their own (a fixture mount table, their own
  // device nodes, system folders and home), so that nothing real is looked at.
  struct FormatSystem {
    // The mount table; read before the unmount and again after it.
    std::function<std::vector<KvFileSystem::MountEntry>()> mountTable;
    // The device number of the block device at a node (a path without links); false when the node
    // is no block device.
    std::function<bool(const std::string& node, unsigned int& major, unsigned int& minor)> deviceNumber;
    // Folders of the running system ("/", "/home", "/usr", "/var", "/boot" ...) and the user's home:
    // a volume that is one of them, or the file system that holds one, is never formatted.
    std::vector<std::string> systemFolders;
    std::string home;
    // How long one step may take (a large card takes a while to format): sudo is then asked to
    // stop (SIGTERM, which it passes on to the tool), and killed when it has not within 2 s.
    int stepWaitMs = 10 * 60 * 1000;
  };
  // The running system: /proc/self/mountinfo, lstat, the usual system folders and $HOME (else the
  // user's home from the password database).
  static FormatSystem runningSystem();

  // Formats the mounted volume as exFAT (cluster 512 KiB, label: the volume's folder name) under
  // the current user's administrator rights and mounts it again. user must be $USER.
  // Only the whole file system of a block device can be formatted: the volume path must be the
  // mount point of a mount table entry whose root is "/" and whose source leads (through links
  // and folders that findTool would trust) to a block device node with the entry's major:minor,
  // the device mounted there only, and neither a system folder nor the file system that holds one
  // or the user's home; anything else is 0x80000003 before any tool runs, as is a label longer
  // than exFAT takes (11 UTF-16 units) or a password that is no single line of at most 255 bytes.
  // The node is found once and every step acts on it, only while the source still leads to it
  // and it is still that device.
  // Through "sudo -k -S" (sudo forgets a login it keeps and reads the password on its standard
  // input, never on a command line; the password is written only in answer to sudo's own prompt,
  // a fresh text each time, and the input then ends, so no tool under sudo receives it): ls as a
  // check of the password, umount of the node, mkfs.exfat (exfatprogs), mount of the node on the
  // volume path; every tool started directly, each value an argument of its own, by the path
  // findTool resolved once, and only while that path still leads to the same trusted files.
  // Nothing is formatted unless the mount table shows the device unmounted after the unmount (it
  // is mounted again when it is gone from its folder, unless a step ran out of time: its tool may
  // still be at work).
  // 0 when mkfs.exfat succeeded; 0x80000003 for an empty or relative volume path, an empty work
  // folder, a volume that may not be formatted, another user or a wrong password; 0x80000008 when
  // a tool is missing, untrusted or changed between steps, sudo asks no password (it cannot be
  // checked then), the source or node changed, the device stayed mounted, a step ran out of time,
  // or mkfs.exfat failed.
  // The work folder is not used here (the mount table is read directly).
  static KvResult format(const _KvString<wchar_t>& volumePath, const _KvString<wchar_t>& workFolder,
                         const _KvString<wchar_t>& user, const _KvString<wchar_t>& password);
  // The same with the system given (tests).
  static KvResult format(const _KvString<wchar_t>& volumePath, const _KvString<wchar_t>& workFolder,
                         const _KvString<wchar_t>& user, const _KvString<wchar_t>& password,
                         const FormatSystem& system);
  // The program of that name in the first absolute PATH folder (default "/usr/sbin:/usr/bin:
  // /sbin:/bin") where it is a trusted tool, as the path it resolves to. The path is walked one
  // name at a time from the root: every folder on the way must be owned by root or this user and
  // writable by neither group nor others (a folder others may write counts only with its sticky
  // bit, as /tmp, where nobody else can rename or remove what is not theirs), every link owned by
  // root or this user, and the file reached an executable regular file under the same rule; for a
  // script ("#!"), its interpreter must be a trusted tool too (at most 4 interpreters deep).
  // Empty when there is none. Tools run with the user's password are found only so, never in "",
  // "." or a folder others may change.
  static std::string findTool(const std::string& name);

  // ---- capability checks ----

  // flag: true for Apple Silicon, else whether the processor runs at 2 GHz or more.
  static KvResult checkProcessorSpeed(bool& flag);
  // flag: the processor's brand is "Apple M<n>" with n above 0.
  static KvResult isAppleM1OrLater(bool& flag);
  static KvResult getProcessorCoreCount(int& count);
  // Whole GiB of main memory.
  static KvResult getRamSize(int& gib);
  // flag: the disk ("sda" or "/dev/sda") is a solid-state disk or a software RAID.
  // 0x80000003 for a name that is no plain disk name.
  static KvResult findSSD_RAID(const std::string& disk, bool& flag);
  // flag: one of the machine's disks is a solid-state disk or a RAID.
  static KvResult is_SSD_RAID_Available(bool& flag);
  // flag: an OpenCL platform reports a version above 1.0. Always 0.
  static KvResult checkOpenCLVersion(bool& flag);
  // Always 0x80000008.
  static KvResult checkQuickSyncAndIceLake(bool flag);

  // Pure parts of the checks.
  // From a brand text: true and flag set as isAppleM1OrLater sets it.
  static void appleSiliconFromBrand(const std::string& brand, bool& flag);
  // An OpenCL platform version text ("OpenCL 1.2 ...") names a version above 1.0; a text without
  // a blank counts as 0.0.
  static bool openCLVersionAbove10(const std::string& versionText);
  static int bytesToGiB(std::uint64_t bytes) { return static_cast<int>(bytes >> 30); }
};
