// Volume queries of the file-system layer: for any path, the volume that holds it is classified
// by file system (EFileSystem) and medium (EVolumeMediaType), recognised as one of the maker's
// devices or optical discs, split into sub-volumes, given an update type, and measured. A volume
// with a registered remote file system is asked through that file system; any other through the
// mount table, statfs and /sys (kv/KvVolume.h, kv/KvDevice.h).
//
// Queries that answer bool turn every failure into false; the others pass on the failure of the
// lookup they rely on, or give 0x80000008.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv/KvDevice.h"
#include "kv/KvFileSystemKinds.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"
#include "kv/KvVolume.h"

namespace KvFileSystem {

// How a folder on a volume is brought up to date.
enum EUpdateType : std::int32_t {
  UPDATE_UNCLASSIFIED = 0,  // no mount point, or the media or format query failed
  UPDATE_MEMORY_SLOT = 1,   // optical-disc kind 16, or a memory slot of a volume with sub-volumes
  UPDATE_ORDINARY = 2,      // an ordinary volume, and every path in a "UserData" or "General" folder
  UPDATE_CARD =
      3,  // the maker's first-family card reader with a card file system, or a memory slot without an internal store
  UPDATE_DISC = 4,  // optical disc, a volume that is its own only sub-volume, or an internal store
};

// The file of a disc-station share that names the device, and how much of it is read.
inline constexpr std::wstring_view kDiscStationFileName = L"SYSPRO.XML";
inline constexpr std::size_t kDiscStationFileBytes = 1024;
// A disc station's sub folder that holds clips.
inline constexpr std::wstring_view kDiscStationClipFolder = L"Clip";

// Recognises the maker's disc station behind an SMB share from the entries of its root folder or,
// failing that, from the model named in its SYSPRO.XML. Every answer is kept for the life of the
// process under the root text as given.
class ZLRCIFSTypeChecker {
 public:
  static bool check(const _KvString<wchar_t>& root);
  // The decisions behind check, on the root's entry names (any order) and the start of the file.
  static bool acceptsEntries(std::vector<_KvString<wchar_t>> entries);
  static bool acceptsDeviceFile(const std::string& text);
};

// What the local media-kind query knows of a volume.
struct VolumeMediaFacts {
  bool known = false;      // the volume was found in the mount table
  bool local = true;       // not a network file system
  bool internal = false;   // neither removable nor ejectable
  bool removable = false;  // /sys/dev/block/<major>:<minor>/removable (of the whole disk), or USB or SD
  bool ejectable = false;  // removable, on USB, or a loop image
  bool hasDevice = false;  // a block device is behind it; device then describes it
  KvDevice::DeviceDescription device;
  std::vector<std::string> mediaNames;  // models and card names of every block device
};

// Reads the facts of the volume that holds the mount-table entry from a /sys tree (sysRoot is
// "/sys" outside tests).
VolumeMediaFacts describeVolumeMedia(const MountEntry& entry, const std::string& sysRoot);
// The media kind of those facts: remote (2), external (0) or internal (1); an external volume may
// be the maker's card reader on USB (7, 8, 9), an SD card (5), or the first-family reader on the
// maker's PCI storage driver (7). 0 with media set, or 0x80000008 and 255 when nothing is known.
KvResult classifyVolumeMedia(const VolumeMediaFacts& facts, EVolumeMediaType& media);
// The local media-kind query: the facts of the path's volume, classified.
KvResult _getVolumeMediaType(const _KvString<wchar_t>& path, EVolumeMediaType& media);

// What the maker's-device test knows of a volume.
struct ArvoDeviceFacts {
  bool formatKnown = false;  // the format query succeeded (format may still be 255)
  EFileSystem format = FS_UNKNOWN;
  bool mediaKnown = false;
  EVolumeMediaType media = MEDIA_UNKNOWN;
};
// A format of the maker's (14 to 21), or any other known format on one of the maker's card
// readers (media 7, 8, 9). A failed format query answers false.
bool classifyArvoDevice(const ArvoDeviceFacts& facts);

// The type name of the volume looked up in the name table; "smbfs" becomes 20 when the disc-station
// check accepts the path. Without a type name: 11 and 0 when a remote file system answers, else
// the failure (fs untouched). A name missing from the table leaves fs untouched.
KvResult getFileSystemFormat(const _KvString<wchar_t>& path, EFileSystem& fs);
// Remote: 6 and 0. Local: _getVolumeMediaType.
KvResult getVolumeMediaType(const _KvString<wchar_t>& path, EVolumeMediaType& media);
// The volume is one of the maker's devices; fs (when given) receives its format (255 first).
bool isArvoDevice(const _KvString<wchar_t>& path, EFileSystem* fs = nullptr);
// out is emptied and filled with the volume's sub-volumes, or with its mount point alone when it
// has none (the answer is then false). fs (when given) receives the format (255 first).
bool getSubVolumes(const _KvString<wchar_t>& path, std::vector<_KvString<wchar_t>>& out, EFileSystem* fs = nullptr);
std::int32_t getUpdateType(const _KvString<wchar_t>& path);
// The update type of a path on a volume with sub-volumes (disc station, remote volume).
std::int32_t getSubVolumeUpdateType(const _KvString<wchar_t>& path, const _KvString<wchar_t>& mountPoint);
// A server-to-server FTP transfer may be used between the two addresses.
bool isFxpAllowed(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target, bool requireBoth);
// Empty: false; remote: its answer; local: true.
bool isSeekableVolume(const _KvString<wchar_t>& path);
// An "ftp:" address, or a volume of format 19.
bool isSeekLimitedVolume(const _KvString<wchar_t>& path);
// Capacity and the space available to the caller. Local: both 0 first; the mount point's failure,
// the space query's error as a result code, or 0x80000008 when the mount point is no folder or
// both values are 0.
KvResult getVolumeSpace(const _KvString<wchar_t>& path, std::uint64_t& total, std::uint64_t& free);
// Free bytes, 0 on failure.
std::uint64_t getFreeSpace(const _KvString<wchar_t>& path);
// Remote: 0 and 0x80000008. Local: _getFileSystemClusterSize.
KvResult getFileSystemClusterSize(const _KvString<wchar_t>& path, std::uint64_t& size);
// Shortens a path or address for display to at most max characters, the middle of a text (or of
// the folder part of a path) replaced by "...". 0x80000008 with out untouched when max is below 5
// or when the file name alone leaves no room for a shortened folder.
KvResult getShorterUrl(const _KvString<wchar_t>& text, _KvString<wchar_t>& out, std::uint32_t max);

// Remote pass-throughs. Without a remote file system (or, where marked, without a mount point):
// false, 0x80000008, or nothing.
bool isSecureConnection(const _KvString<wchar_t>& path);              // needs the mount point
bool isStreamChaseSupportArvoDevice(const _KvString<wchar_t>& path);  // needs the mount point
KvResult updateNetworkFileCash(const _KvString<wchar_t>& path);
void suspendDirAutoUpdate(const _KvString<wchar_t>& path, bool suspend);  // needs the mount point
// True when a text was delivered (out replaced); out untouched otherwise.
bool getLastErrorMsgForFileOperation(const _KvString<wchar_t>& path, _KvString<wchar_t>& out);
void clearLastErrorMsgForFileOperation(const _KvString<wchar_t>& path);

// The optical-disc test: kind is 255 first. Remote: 11 and its answer. Local: the optical-disc
// family (14, 15, 16, 21); a disc-station share (20) with a "Clip" folder at its root, or a path
// inside its "DISC" folder.
bool isOptCart(const _KvString<wchar_t>& path, EFileSystem& kind);
bool isOptCart(const _KvString<wchar_t>& path);

}  // namespace KvFileSystem
