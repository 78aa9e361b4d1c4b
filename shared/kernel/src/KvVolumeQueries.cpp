// Volume kinds and volume queries, local and remote.
#include "kv/KvCommon.h"
#include "kv/KvVolumeQueries.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "KvPathGuards.h"
#include "kv/KvFileSystem.h"
#include "kv/KvFileUrl.h"
#include "kv/KvFolderListing.h"
#include "kv/KvMutex.h"
#include "kv/KvNetworkFileSystem.h"
#include "kv/KvPath.h"

namespace KvFileSystem {
namespace {

namespace fs = std::filesystem;
using RemoteFileSystem = std::shared_ptr<arvo::network::IFileSystem>;

constexpr const char* kSysRoot = "/sys";
// Matched at the start of a path, so "ftps:" and "sftp:" do not count.
constexpr std::wstring_view kFtpScheme = L"ftp:";
constexpr std::wstring_view kEllipsis = L"...";
// Models of the maker's disc stations, looked for in the device file.
constexpr const char* kDiscStationModels[] = {"VQN-", "ZLR-", "HJT-"};
// Root entries of a disc-station share, by their number, each ending an entry in sorted order.
constexpr std::wstring_view kDiscStationRoots2[] = {L"MEMORY-A", L"MEMORY-B"};
constexpr std::wstring_view kDiscStationRoots3[] = {L"INTERNAL", L"MEMORY-A", L"MEMORY-B"};
constexpr std::wstring_view kDiscStationRoots4[] = {L"DISC", L"INTERNAL", L"MEMORY-A", L"MEMORY-B"};
constexpr std::wstring_view kDiscStationRoots5[] = {L"DISC", L"EXTERNAL", L"INTERNAL", L"MEMORY-A", L"MEMORY-B"};

using KvPathGuards::remoteOf;

bool holds(const _KvString<wchar_t>& text, std::wstring_view part) {
  return text.find(part) != _KvString<wchar_t>::npos;
}

bool endsWith(std::wstring_view text, std::wstring_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// substr stops at the end of the text, so a text shorter than head just compares unequal.
bool startsWith(std::wstring_view text, std::wstring_view head) { return text.substr(0, head.size()) == head; }

// The mount point of the path's volume; false when it cannot be found.
bool mountPointOf(const _KvString<wchar_t>& path, _KvString<wchar_t>& mountPoint) {
  // The empty check matters: getVolumeMountPoint reports success with an empty result for a
  // relative path without a '/'.
  return KvSucceeded(getVolumeMountPoint(path, mountPoint)) && !mountPoint.empty();
}

_KvString<wchar_t> combined(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& name) {
  try {
    // Combine may throw; callers get an empty path instead of an exception.
    return arvo::path::Combine(folder, name, false);
  } catch (...) {
    return {};
  }
}

// The middle of the text replaced by "...", length characters in all (length is at least 5).
_KvString<wchar_t> middleShortened(const _KvString<wchar_t>& text, std::size_t length) {
  // The odd character goes to the head: length 10 gives 4 + 3 + 3, and the smallest length, 5,
  // gives 1 + 3 + 1.
  const std::size_t head = (length - kEllipsis.size() + 1) / 2;
  const std::size_t tail = (length - kEllipsis.size()) / 2;
  _KvString<wchar_t> out = text.substr(0, head);
  out += kEllipsis;
  // The text must have at least tail characters, or the subtraction wraps round and substr throws.
  out += text.substr(text.size() - tail);
  return out;
}

// The path as the mount table names it: links resolved as far as it exists, no trailing '/'.
std::string resolvedNative(const _KvString<wchar_t>& path) {
  const std::string native = KvPathGuards::nativeOf(path);
  return native.empty() ? std::string() : KvPathGuards::resolvedPath(native);
}

// Answers are kept by root for the life of the process and are not renewed, so a share keeps its
// first answer even if its contents change. Take the lock for each access to answers.
struct CheckerCache {
  KvMutex lock{"ZLRCIFSTypeChecker"};
  std::unordered_map<_KvString<wchar_t>, bool> answers;
};

CheckerCache& checkerCache() {
  static CheckerCache cache;
  return cache;
}

bool isUpdateFolderPath(const _KvString<wchar_t>& path) {
  for (const std::wstring_view name : kKvUpdateFolderNames) {
    // The first empty name ends the list. Without this stop it would be found in any path.
    if (name.empty()) break;
    if (holds(path, name)) return true;
  }
  return false;
}

}  // namespace

// ---- disc-station shares ----

bool ZLRCIFSTypeChecker::acceptsEntries(std::vector<_KvString<wchar_t>> entries) {
  // Sorting makes the comparison by position possible, whatever order the listing came in. That is
  // why the entries are taken by value.
  std::sort(entries.begin(), entries.end());
  // Only the ends are compared, so entries may carry a folder in front. The roots passed must be
  // as many as the entries, which the switch below sees to, or the index would run past the array.
  const auto all = [&](const auto& roots) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!endsWith(entries[i], roots[i])) return false;
    }
    return true;
  };
  switch (entries.size()) {
    case 2: return all(kDiscStationRoots2);
    case 3: return all(kDiscStationRoots3);
    case 4: return all(kDiscStationRoots4);
    case 5: return all(kDiscStationRoots5);
    default: return false;
  }
}

// A plain text search instead of a parser: first the Device element, then modelName behind it,
// then a known model within the same tag. modelName="ZLR-10" is accepted because it contains
// "ZLR-".
bool ZLRCIFSTypeChecker::acceptsDeviceFile(const std::string& file) {
  // Cuts at the first NUL; without one, find gives npos and the whole text is kept.
  const std::string text = file.substr(0, file.find('\0'));
  if (text.size() <= 6) return false;
  const std::size_t device = text.find("<Device");
  if (device == std::string::npos) return false;
  const std::size_t model = text.find("modelName", device);
  if (model == std::string::npos) return false;
  const std::size_t close = text.find('>', model);
  // A tag without its closing bracket, as when the buffer ends inside it, is searched to the end
  // of the text.
  const std::string attribute = text.substr(model, close == std::string::npos ? std::string::npos : close - model);
  for (const char* name : kDiscStationModels) {
    if (attribute.find(name) != std::string::npos) return true;
  }
  return false;
}

// The lock is released while the share is read, so slow network access does not hold up other
// roots. Two threads may therefore examine the same root at once.
bool ZLRCIFSTypeChecker::check(const _KvString<wchar_t>& root) {
  CheckerCache& cache = checkerCache();
  {
    std::lock_guard<KvMutex> hold(cache.lock);
    const auto found = cache.answers.find(root);
    if (found != cache.answers.end()) return found->second;
  }
  std::vector<_KvString<wchar_t>> entries;
  getFilesAndFoldersInFolder(root.c_str(), nullptr, entries, false);
  bool accepted = false;
  // With two to five entries the names alone decide, and a mismatch is final. The device file is
  // read only for other counts.
  if (entries.size() >= 2 && entries.size() <= 5) {
    accepted = acceptsEntries(entries);
  } else {
    const std::shared_ptr<std::istream> in = openInputStream(combined(root, _KvString<wchar_t>(kDiscStationFileName)));
    if (in && in->good()) {
      std::string buffer(kDiscStationFileBytes, '\0');
      in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      // A file shorter than the buffer sets the stream's fail bit but not its bad bit, so the
      // number of bytes read decides.
      if (!in->bad() && in->gcount() > 0) {
        buffer.resize(static_cast<std::size_t>(in->gcount()));
        accepted = acceptsDeviceFile(buffer);
      }
    }
  }
  std::lock_guard<KvMutex> hold(cache.lock);
  // emplace keeps an answer that another thread stored meanwhile, and that one is returned, so
  // callers agree.
  return cache.answers.emplace(root, accepted).first->second;
}

// ---- media kinds ----

VolumeMediaFacts describeVolumeMedia(const MountEntry& entry, const std::string& sysRoot) {
  // Collects the facts and leaves the verdict to classifyVolumeMedia. facts.known is set even when
  // no device is found; hasDevice tells the two cases apart.
  VolumeMediaFacts facts;
  facts.known = true;
  if (isNetworkFileSystem(entry.fsType)) {
    facts.local = false;
    facts.ejectable = true;
    return facts;
  }
  unsigned int major = entry.major, minor = entry.minor;
  struct stat source {};
  // The mount table's number is the fallback. A source that is itself a block device gives the
  // better one, above all where the table shows major 0.
  if (entry.source.rfind("/dev/", 0) == 0 && ::stat(entry.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) {
    major = ::major(source.st_rdev);
    minor = ::minor(source.st_rdev);
  }
  facts.internal = true;
  if (major == 0) return facts;  // no block device: part of the system (tmpfs, an overlay root)
  // A device that cannot be described leaves the volume internal, with hasDevice unset.
  if (!KvDevice::describeBlockDevice(major, minor, sysRoot, facts.device)) return facts;
  facts.hasDevice = true;
  facts.removable = facts.device.removable;
  // Loop devices, that is mounted images, count as ejectable and so as external.
  facts.ejectable = facts.removable || facts.device.usb || facts.device.diskNode.rfind("/dev/loop", 0) == 0;
  facts.internal = !facts.ejectable;
  facts.mediaNames = KvDevice::mediaNames(sysRoot);
  return facts;
}

// Remote and internal volumes are settled at once. An external one is refined in two steps, card
// reader first and then Thunderbolt, and stays MEDIA_EXTERNAL or what the first step made of it if
// neither knows better.
KvResult classifyVolumeMedia(const VolumeMediaFacts& facts, EVolumeMediaType& media) {
  media = MEDIA_UNKNOWN;
  if (!facts.known) return KV_E_FAIL;
  if (!facts.local) {
    media = MEDIA_REMOTE;
  } else if (facts.removable || facts.ejectable || !facts.internal) {
    media = MEDIA_EXTERNAL;
  } else {
    media = MEDIA_INTERNAL;
  }
  KvResult result = KV_OK;
  if (media != MEDIA_EXTERNAL) return result;
  if (facts.hasDevice) result = KvDevice::classifyCardReader(facts.device, media);
  // A definite reader kind is final; unknown or still external goes on to the Thunderbolt test.
  if (media != MEDIA_UNKNOWN && media != MEDIA_EXTERNAL) return result;
  if (facts.hasDevice) {
    const EVolumeMediaType reader = KvDevice::classifyThunderbolt(facts.device, facts.mediaNames);
    // An unknown answer must not wipe out what is already in media. The result code stays that of
    // the card reader step.
    if (reader != MEDIA_UNKNOWN) media = reader;
  }
  return result;
}

KvResult _getVolumeMediaType(const _KvString<wchar_t>& path, EVolumeMediaType& media) {
  media = MEDIA_UNKNOWN;
  const std::string native = resolvedNative(path);
  const std::vector<MountEntry> table = readMountTable();
  // An empty path, from one that has no native form, finds no entry and so ends in KV_E_FAIL. The
  // entry points into table, which must live until the return.
  const MountEntry* entry = findMount(table, native);
  if (entry == nullptr) return KV_E_FAIL;
  return classifyVolumeMedia(describeVolumeMedia(*entry, kSysRoot), media);
}

// An optical format is enough by itself; any other needs a known reader kind.
bool classifyArvoDevice(const ArvoDeviceFacts& facts) {
  if (!facts.formatKnown) return false;
  // Relies on the enumerators from FS_OPTICAL_DISC to FS_OPTICAL_DISC_21 lying next to each other,
  // with no foreign format between them.
  if (facts.format >= FS_OPTICAL_DISC && facts.format <= FS_OPTICAL_DISC_21) return true;
  return facts.mediaKnown &&
         (facts.media == MEDIA_READER_A || facts.media == MEDIA_READER_B || facts.media == MEDIA_READER_C);
}

// ---- classification ----

KvResult getFileSystemFormat(const _KvString<wchar_t>& path, EFileSystem& fs) {
  _KvString<wchar_t> name;
  const KvResult result = _getFileSystemName(path, name);
  // The mount table is asked first; a path it cannot name is still a network one if a remote file
  // system answers for it.
  if (KvFailed(result)) {
    if (remoteOf(path)) {
      fs = FS_NETWORK;
      return KV_OK;
    }
    return result;
  }
  const EFileSystem found = fileSystemFromTypeName(name);
  // An unknown type name succeeds but leaves fs as the caller set it, so callers should start from
  // FS_UNKNOWN.
  if (found != FS_UNKNOWN) fs = found;
  // check treats the path as the share's root and lists it, so pass the mount point, as the
  // callers here do. It comes last because only SMB shares are worth the network access.
  if (name == L"smbfs" && ZLRCIFSTypeChecker::check(path)) fs = FS_DISC_STATION_SHARE;
  return result;
}

KvResult getVolumeMediaType(const _KvString<wchar_t>& path, EVolumeMediaType& media) {
  if (remoteOf(path)) {
    media = MEDIA_NETWORK;
    return KV_OK;
  }
  return _getVolumeMediaType(path, media);
}

// A remote file system answers for itself; for a local path the facts are gathered and
// classifyArvoDevice decides. fs may be null, and stays FS_UNKNOWN when the format cannot be
// found.
bool isArvoDevice(const _KvString<wchar_t>& path, EFileSystem* fs) {
  if (fs != nullptr) *fs = FS_UNKNOWN;
  _KvString<wchar_t> mountPoint;
  if (!mountPointOf(path, mountPoint)) return false;
  if (const RemoteFileSystem remote = remoteOf(path)) {
    if (fs != nullptr) *fs = FS_NETWORK;
    bool arvo = false;
    return KvSucceeded(remote->isArvoDevice(arvo)) && arvo;
  }
  ArvoDeviceFacts facts;
  if (KvFailed(getFileSystemFormat(mountPoint, facts.format))) return false;
  facts.formatKnown = true;
  // The media kind is looked up only when the format has not settled the matter. If that fails,
  // mediaKnown stays false and the answer is no.
  if (!(facts.format >= FS_OPTICAL_DISC && facts.format <= FS_OPTICAL_DISC_21)) {
    facts.mediaKnown = KvSucceeded(getVolumeMediaType(mountPoint, facts.media));
  }
  if (fs != nullptr) *fs = facts.format;
  return classifyArvoDevice(facts);
}

// The return value says whether the volume is of a kind with sub-volumes. Once the mount point is
// known, out has at least one entry, so a caller can walk it without looking at the result.
bool getSubVolumes(const _KvString<wchar_t>& path, std::vector<_KvString<wchar_t>>& out, EFileSystem* fs) {
  out.clear();
  if (fs != nullptr) *fs = FS_UNKNOWN;
  bool found = false;
  _KvString<wchar_t> mountPoint;
  if (!mountPointOf(path, mountPoint)) return false;
  if (const RemoteFileSystem remote = remoteOf(path)) {
    arvo::network::NameList names;
    remote->getSubVolumes(found, names);
    for (const auto& name : names) {
      // The name "/" stands for the whole volume and maps to the mount point itself.
      const _KvString<wchar_t> volume = name == L"/" ? mountPoint : combined(mountPoint, name);
      out.push_back(arvo::path::MakePreferredPath(volume));
    }
    if (fs != nullptr) *fs = FS_NETWORK;
  } else {
    EFileSystem format = FS_UNKNOWN;
    if (KvSucceeded(getFileSystemFormat(mountPoint, format))) {
      // An optical disc adds no folder of its own, so the fallback at the end gives its mount
      // point as the single volume.
      if (isOpticalDiscFamily(format)) found = true;
      if (format == FS_DISC_STATION_SHARE) {
        found = true;
        std::vector<_KvString<wchar_t>> folders;
        getBrowsableSubFolders(mountPoint.c_str(), folders);
        for (const auto& folder : folders) {
          // Other folders of the share are left out. If none matches, found is still true and the
          // mount point is given.
          if (holds(folder, kKvDiscFolderName) || holds(folder, kKvSubVolumeInternal) ||
              holds(folder, kKvSubVolumeExternal) || holds(folder, kKvSubVolumeMemoryPrefix)) {
            out.push_back(combined(mountPoint, folder));
          }
        }
      }
      if (fs != nullptr) *fs = format;
    }
  }
  if (out.empty()) out.push_back(mountPoint);
  return found;
}

// Decides by the sub-volumes that exist on the device and by which of them the path names. Names
// are matched anywhere in the text, not element by element.
std::int32_t getSubVolumeUpdateType(const _KvString<wchar_t>& path, const _KvString<wchar_t>& mountPoint) {
  std::vector<_KvString<wchar_t>> volumes;
  if (!getSubVolumes(path, volumes)) return UPDATE_ORDINARY;
  // A single volume that is the mount point itself means an undivided disc.
  if (volumes.size() == 1 && volumes.front() == mountPoint) return UPDATE_DISC;
  bool inside = false, anyInternal = false, anyUsb = false;
  for (const auto& volume : volumes) {
    inside = inside || holds(path, volume);
    anyInternal = anyInternal || holds(volume, kKvSubVolumeInternal);
    anyUsb = anyUsb || holds(volume, kKvSubVolumeUsbPrefix);
  }
  if (!inside) return UPDATE_ORDINARY;
  const bool memory = holds(path, kKvSubVolumeMemoryPrefix);
  const bool internal = holds(path, kKvSubVolumeInternal);
  const bool usb = holds(path, kKvSubVolumeUsbPrefix);
  // A memory folder on a device without an internal volume is treated as a card.
  if (!anyInternal && memory) return UPDATE_CARD;
  if (anyInternal && anyUsb) {
    if (internal) return UPDATE_DISC;
    // Past this line the path is on USB or memory, which the choice of marker below depends on.
    if (!usb && !memory) return UPDATE_ORDINARY;
    // The clip-folder test on the upper-cased path: the folder and name that hold the clip.
    _KvString<wchar_t> upper = path;
    upperCaseInPlace(upper);
    arvo::path::Facets facets;
    try {
      facets = arvo::path::SplitFacets(upper);
      const bool plainName = facets.name != L"." && facets.name != L"\\" && facets.name != L"/";
      // A last element with an extension, or one that is no plain name, cannot be the clip's
      // folder, so the folder above it is split instead.
      if (!facets.extension.empty() || !plainName) facets = arvo::path::SplitFacets(facets.folder);
    } catch (...) {
      // A path that cannot be split is treated like one without the clip mark.
      return UPDATE_MEMORY_SLOT;
    }
    const _KvString<wchar_t> marker(memory ? kKvSubVolumeMemoryPrefix : kKvSubVolumeUsbPrefix);
    return isMarkedClipPath(facets.folder, facets.name, marker) ? UPDATE_DISC : UPDATE_MEMORY_SLOT;
  }
  // Internal storage without USB: memory folders are slots, and whatever else lies in a sub-volume
  // counts as disc.
  if (anyInternal) return memory ? UPDATE_MEMORY_SLOT : UPDATE_DISC;
  return UPDATE_ORDINARY;
}

// Finds the media kind first and then, where that is not enough, the format or the sub-volumes.
// UPDATE_UNCLASSIFIED means that a lookup failed, not that the volume is ordinary.
std::int32_t getUpdateType(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> mountPoint;
  if (!mountPointOf(path, mountPoint)) return UPDATE_UNCLASSIFIED;
  EVolumeMediaType media = MEDIA_UNKNOWN;
  // Remote paths must be caught here, as _getVolumeMediaType knows only the mount table.
  if (remoteOf(mountPoint)) {
    media = MEDIA_NETWORK;
  } else if (KvFailed(_getVolumeMediaType(mountPoint, media))) {
    return UPDATE_UNCLASSIFIED;
  }
  std::int32_t type = UPDATE_ORDINARY;
  if (media == MEDIA_NETWORK) {
    // Reached by paths with a remote file system. A share mounted by the kernel is MEDIA_REMOTE
    // and takes the last branch, where FS_DISC_STATION_SHARE leads to the same function.
    type = getSubVolumeUpdateType(path, mountPoint);
  } else if (media == MEDIA_READER_A) {
    _KvString<wchar_t> again;
    EFileSystem format = FS_UNKNOWN;
    if (!mountPointOf(path, again) || KvFailed(getFileSystemFormat(again, format))) {
      // In this reader an unreadable format still counts as a card, whereas the branch below gives
      // up as unclassified.
      type = UPDATE_CARD;
    } else {
      const bool card = format == FS_NETWORK || format == FS_CARD_UDF || format == FS_DISC_STATION_SHARE ||
                        format == FS_OPTICAL_DISC_21;
      type = card ? UPDATE_CARD : UPDATE_ORDINARY;
    }
  } else {
    EFileSystem format = FS_UNKNOWN;
    if (KvFailed(getFileSystemFormat(mountPoint, format))) return UPDATE_UNCLASSIFIED;
    switch (format) {
      case FS_OPTICAL_DISC:
      case FS_OPTICAL_DISC_UDF:
      case FS_OPTICAL_DISC_21: type = UPDATE_DISC; break;
      case FS_OPTICAL_DISC_16: type = UPDATE_MEMORY_SLOT; break;
      case FS_DISC_STATION_SHARE: type = getSubVolumeUpdateType(path, mountPoint); break;
      default: type = UPDATE_ORDINARY; break;
    }
  }
  // Comes last so that it overrides each way of reaching card or disc. Memory slots and
  // unclassified paths keep their type.
  if ((type == UPDATE_CARD || type == UPDATE_DISC) && isUpdateFolderPath(path)) type = UPDATE_ORDINARY;
  return type;
}

// ---- transfers, seeking, space ----

bool isFxpAllowed(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target, bool requireBoth) {
  if (!startsWith(source, kFtpScheme) || !startsWith(target, kFtpScheme)) return false;
  if (arvo::path::volumeName(source) == arvo::path::volumeName(target)) return false;
  if (isSecureConnection(source) || isSecureConnection(target)) return false;
  const bool a = isArvoDevice(source);
  if (requireBoth) return a && isArvoDevice(target);
  // The target is asked only when the source is no such device.
  return a || isArvoDevice(target);
}

// A local path counts as seekable without being looked at, so true does not mean that it exists.
bool isSeekableVolume(const _KvString<wchar_t>& path) {
  if (path.empty()) return false;
  if (const RemoteFileSystem remote = remoteOf(path)) return remote->isSeekable();
  return true;
}

bool isSeekLimitedVolume(const _KvString<wchar_t>& path) {
  // FTP is settled by the text alone, even when no mount point can be found.
  if (startsWith(path, kFtpScheme)) return true;
  _KvString<wchar_t> mountPoint;
  if (!mountPointOf(path, mountPoint)) return false;
  EFileSystem format = FS_UNKNOWN;
  return KvSucceeded(getFileSystemFormat(mountPoint, format)) && format == FS_ARCHIVE_UDF;
}

KvResult getVolumeSpace(const _KvString<wchar_t>& path, std::uint64_t& total, std::uint64_t& free) {
  // A remote file system gets the outputs as the caller left them; they are zeroed only for local
  // paths.
  if (const RemoteFileSystem remote = remoteOf(path)) return remote->getVolumeSpace(path, total, free);
  total = 0;
  free = 0;
  _KvString<wchar_t> mountPoint;
  KvResult result = getVolumeMountPoint(path, mountPoint);
  if (KvFailed(result)) return result;
  // A mount point that is no folder (a relative path's first element) cannot be measured.
  if (!isFolder(mountPoint)) return KV_E_FAIL;
  std::error_code error;
  const fs::space_info space = fs::space(fs::path(KvWideToUtf8(mountPoint)), error);
  if (error) return resultFromErrorCode(error.value());
  total = space.capacity;
  // What an ordinary user may still write, which can be less than all free blocks.
  free = space.available;
  // Both figures at zero mean that the file system reports no sizes. A full volume has a total
  // above zero and so succeeds.
  return total == 0 && free == 0 ? KV_E_FAIL : KV_OK;
}

// A failed query and a full volume both give 0; call getVolumeSpace to tell them apart.
std::uint64_t getFreeSpace(const _KvString<wchar_t>& path) {
  std::uint64_t total = 0, free = 0;
  return KvFailed(getVolumeSpace(path, total, free)) ? 0 : free;
}

KvResult getFileSystemClusterSize(const _KvString<wchar_t>& path, std::uint64_t& size) {
  if (remoteOf(path)) {
    size = 0;
    return KV_E_FAIL;
  }
  return _getFileSystemClusterSize(path, size);
}

// Keeps the file name whole and shortens the folder. With max 20 and an 8-character name the
// folder gets 20 - 8 - 1 = 11 characters, the 1 being the separator.
KvResult getShorterUrl(const _KvString<wchar_t>& text, _KvString<wchar_t>& out, std::uint32_t max) {
  // Five is the least that middleShortened can work with: one character on each side of the dots.
  if (max < 5) return KV_E_FAIL;
  // Only a text below max passes unchanged; one of exactly max characters is shortened too.
  if (text.size() < max) {
    out = text;
    return KV_OK;
  }
  if (text.find_first_of(L"/\\") == _KvString<wchar_t>::npos) {
    out = middleShortened(text, max);
    return KV_OK;
  }
  _KvString<wchar_t> folder, name;
  splitFileURL(text, folder, name);
  // The name alone leaves no room for a shortened folder: nothing to show.
  if (name.size() + 5 >= max) return KV_E_FAIL;
  const _KvString<wchar_t> shortFolder = middleShortened(folder, max - name.size() - 1);
  buildFileURL(out, shortFolder.c_str(), name);
  return KV_OK;
}

// ---- remote pass-throughs ----

bool isSecureConnection(const _KvString<wchar_t>& path) {
  const RemoteFileSystem remote = remoteOf(path);
  _KvString<wchar_t> mountPoint;
  if (!remote || !mountPointOf(path, mountPoint)) return false;
  bool secure = false;
  return KvSucceeded(remote->isSecureConnection(secure)) && secure;
}

bool isStreamChaseSupportArvoDevice(const _KvString<wchar_t>& path) {
  const RemoteFileSystem remote = remoteOf(path);
  _KvString<wchar_t> mountPoint;
  if (!remote || !mountPointOf(path, mountPoint)) return false;
  bool supported = false;
  return KvSucceeded(remote->isStreamChaseSupportArvoDevice(supported)) && supported;
}

KvResult updateNetworkFileCash(const _KvString<wchar_t>& path) {
  if (const RemoteFileSystem remote = remoteOf(path)) return remote->updateNetworkFileCash(path);
  return KV_E_FAIL;
}

// Does nothing for a local path or when the mount point cannot be found.
void suspendDirAutoUpdate(const _KvString<wchar_t>& path, bool suspend) {
  const RemoteFileSystem remote = remoteOf(path);
  _KvString<wchar_t> mountPoint;
  if (remote && mountPointOf(path, mountPoint)) remote->suspendDirAutoUpdate(suspend);
}

// True only when there is a message to show. For a local path out is left as it was.
bool getLastErrorMsgForFileOperation(const _KvString<wchar_t>& path, _KvString<wchar_t>& out) {
  const RemoteFileSystem remote = remoteOf(path);
  _KvString<wchar_t> mountPoint;
  if (!remote || !mountPointOf(path, mountPoint)) return false;
  out = remote->getLastErrorMsgForFileOperation();
  return !out.empty();
}

void clearLastErrorMsgForFileOperation(const _KvString<wchar_t>& path) {
  const RemoteFileSystem remote = remoteOf(path);
  _KvString<wchar_t> mountPoint;
  if (remote && mountPointOf(path, mountPoint)) remote->clearLastErrorMsgForFileOperation();
}

// ---- optical discs ----

bool isOptCart(const _KvString<wchar_t>& path, EFileSystem& kind) {
  kind = FS_UNKNOWN;
  if (const RemoteFileSystem remote = remoteOf(path)) {
    kind = FS_NETWORK;
    bool optCart = false;
    // The result code is not looked at; optCart starts as false, so a call that leaves it alone
    // means no.
    remote->isOptCart(path, optCart);
    return optCart;
  }
  _KvString<wchar_t> mountPoint;
  if (!mountPointOf(path, mountPoint) || KvFailed(getFileSystemFormat(mountPoint, kind))) return false;
  if (isOpticalDiscFamily(kind)) return true;
  if (kind != FS_DISC_STATION_SHARE) return false;
  // A clip folder at the share's root makes any path on it count. Without one, only paths that
  // contain the share's disc folder do.
  if (isFolder(combined(mountPoint, _KvString<wchar_t>(kDiscStationClipFolder)))) return true;
  return holds(path, combined(mountPoint, _KvString<wchar_t>(kKvDiscFolderName)));
}

bool isOptCart(const _KvString<wchar_t>& path) {
  EFileSystem kind = FS_UNKNOWN;
  return isOptCart(path, kind);
}

}  // namespace KvFileSystem
