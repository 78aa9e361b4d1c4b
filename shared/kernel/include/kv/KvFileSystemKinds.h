// The two classifications of a volume: the file system it carries and the kind of medium it is.
// Every caller sets FS_UNKNOWN or MEDIA_UNKNOWN before asking, so a query that cannot decide
// leaves 255. Values not listed here never occur.
#pragma once

#include <cstdint>

#include "kv/KvString.h"

namespace KvFileSystem {

enum EFileSystem : std::int32_t {
  FS_FAT = 2,                  // "msdos"
  FS_EXFAT = 3,                // "exfat"
  FS_UDF = 6,                  // "udf"
  FS_HFS = 7,                  // "hfs"
  FS_SHARE = 9,                // SMB or AFP share: "smbfs", "afpfs"
  FS_NFS = 10,                 // "nfs"
  FS_NETWORK = 11,             // a remote file system registered for the volume
  FS_UFS = 12,                 // "ufs"
  FS_OPTICAL_DISC = 14,        // the maker's optical disc: "OPTCART"
  FS_OPTICAL_DISC_UDF = 15,    // the optical disc through its UDF drivers: "ocudf", "ocudfr"
  FS_OPTICAL_DISC_16 = 16,     // optical-disc family; no type name produces it
  FS_CARD_UDF = 17,            // the maker's memory card in its UDF format: "kpwudf"
  FS_MEMORY_FAM = 18,          // the maker's memory-card file system: "tqfamfs"
  FS_ARCHIVE_UDF = 19,         // the maker's optical-disc archive: "lqaudf"
  FS_DISC_STATION_SHARE = 20,  // an SMB share that is the maker's disc station
  FS_OPTICAL_DISC_21 = 21,     // optical-disc family; no type name produces it
  FS_APFS = 22,                // "apfs"
  FS_UNKNOWN = 255,
};

enum EVolumeMediaType : std::int32_t {
  MEDIA_EXTERNAL = 0,  // local, removable or ejectable, or not internal
  MEDIA_INTERNAL = 1,  // local, internal, neither removable nor ejectable
  MEDIA_REMOTE = 2,    // a volume the system reports as not local
  MEDIA_SD_CARD = 5,   // a Secure Digital card
  MEDIA_NETWORK = 6,   // a remote file system is registered for the volume
  MEDIA_READER_A = 7,  // the maker's card reader, first family
  MEDIA_READER_B = 8,  // second family
  MEDIA_READER_C = 9,  // third family
  MEDIA_UNKNOWN = 255,
};

// Members of the optical-disc family: 14, 15, 16 and 21.
bool isOpticalDiscFamily(EFileSystem kind);
// The kind that a volume type name (KvFileSystem::fileSystemTypeName, compared exactly) stands
// for; FS_UNKNOWN for any other name. "smbfs" gives FS_SHARE: telling a disc station apart is the
// volume queries' work, and FS_NETWORK depends on a registered remote file system, not a name.
EFileSystem fileSystemFromTypeName(const _KvString<wchar_t>& typeName);

}  // namespace KvFileSystem
