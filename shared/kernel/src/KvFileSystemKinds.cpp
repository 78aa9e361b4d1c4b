/*
 * Tests for the optical disc kinds and maps file system type names to EFileSystem values through a
 * fixed table, in which several names may share one kind.
 */
#include "kv/KvCommon.h"
#include "kv/KvFileSystemKinds.h"

#include <string_view>

namespace KvFileSystem {

bool isOpticalDiscFamily(EFileSystem kind) {
  return kind == FS_OPTICAL_DISC || kind == FS_OPTICAL_DISC_UDF || kind == FS_OPTICAL_DISC_16 ||
         kind == FS_OPTICAL_DISC_21;
}

EFileSystem fileSystemFromTypeName(const _KvString<wchar_t>& typeName) {
  static constexpr struct {
    std::wstring_view name;
    EFileSystem kind;
  } kTable[] = {
      {L"msdos", FS_FAT},
      {L"exfat", FS_EXFAT},
      {L"udf", FS_UDF},
      {L"hfs", FS_HFS},
      {L"smbfs", FS_SHARE},
      {L"afpfs", FS_SHARE},
      {L"nfs", FS_NFS},
      {L"ufs", FS_UFS},
      {L"OPTCART", FS_OPTICAL_DISC},
      {L"ocudf", FS_OPTICAL_DISC_UDF},
      {L"ocudfr", FS_OPTICAL_DISC_UDF},
      {L"kpwudf", FS_CARD_UDF},
      {L"tqfamfs", FS_MEMORY_FAM},
      {L"lqaudf", FS_ARCHIVE_UDF},
      {L"apfs", FS_APFS},
  };
  for (const auto& entry : kTable) {
    // The match is exact and case-sensitive: L"OPTCART" gives FS_OPTICAL_DISC, while L"optcart"
    // passes every entry and ends as FS_UNKNOWN.
    if (entry.name == std::wstring_view(typeName)) return entry.kind;
  }
  return FS_UNKNOWN;
}

}  // namespace KvFileSystem
