/*
 * Checks the volume functions in three ways: fixed text rows for names and addresses, a
 * hand-written mount table with known answers, and the machine's own mounts. For the last, findmnt
 * and stat serve as the reference, and their output passes through the small parsing helpers below
 * before it is compared with what the library returns. The tests share no state, so they can run
 * in any order. The ones on real mounts need those two programs and a mounted /proc, and their
 * results depend on what the machine has mounted.
 */
#include "kv/KvVolume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kv/KvFileSystem.h"

using namespace KvFileSystem;

namespace {

std::wstring wide(const std::string& s) { return utf8ToWstring(s); }

// Undoes findmnt's \xHH escapes.
std::string unescapeHex(const std::string& text) {
  std::string out;
  // An escape takes four characters, so the bound i + 3 < size makes sure both digits exist before
  // they are read. After a match, i += 3 and the loop's own ++i step over all four: "a\x20b" gives
  // "a b". A backslash without a following x is copied as it stands.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// KEY="value" pairs of one line of findmnt -P.
std::map<std::string, std::string> pairs(const std::string& line) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  // Each round cuts one pair and resumes behind its closing quote. For TARGET="/a" FSTYPE="ext4"
  // the first round finds eq = 6 and end = 10 and goes on at 11, so the next key starts with a
  // blank, which is stripped. Values are unescaped after cutting, so an escaped quote cannot end a
  // value early. An unfinished pair ends the loop and keeps what was read.
  while (i < line.size()) {
    const std::size_t eq = line.find("=\"", i);
    if (eq == std::string::npos) break;
    const std::size_t end = line.find('"', eq + 2);
    if (end == std::string::npos) break;
    std::string key = line.substr(i, eq - i);
    key.erase(0, key.find_first_not_of(' '));
    out[key] = unescapeHex(line.substr(eq + 2, end - eq - 2));
    i = end + 1;
  }
  return out;
}

// Compares whole elements of a comma-separated list, so "ro" is not found in
// "rw,errors=remount-ro".
bool hasOption(const std::string& list, const std::string& option) {
  std::size_t i = 0;
  while (i <= list.size()) {
    // Without a further comma the element runs to the end of the text. Then i becomes size + 1 and
    // the loop ends before compare could be given a position out of range.
    const std::size_t comma = std::min(list.find(',', i), list.size());
    if (list.compare(i, comma - i, option) == 0 && comma - i == option.size()) return true;
    i = comma + 1;
  }
  return false;
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as no folder.
bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TEST(KvVolumeNames, RemoveLastSeparator) {
  // An ordinary path loses one separator, so "/a//" keeps its first. Roots keep theirs: "/", a
  // drive such as "C:/", a bare scheme and a server address. Extra separators behind a server
  // shrink to one, while a share below it is treated like an ordinary path.
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"/", L"/"},
      {L"a", L"a"},
      {L"", L""},
      {L"/a/b/", L"/a/b"},
      {L"/a//", L"/a/"},
      {L"/a/b", L"/a/b"},
      {L"smb://server/", L"smb://server/"},
      {L"C:/", L"C:/"},
      {L"file:///", L"file:///"},
      {L"smb://", L"smb://"},
      {L"smb://server/share/", L"smb://server/share"},
      {L"smb://server///", L"smb://server/"},
      {L"ab:/x/", L"ab:/x"},
      {L"http:x/", L"http:x"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(removeLastSeparator(in), out) << KvWideToUtf8(in);
}

TEST(KvVolumeNames, AddressesAndRelativePaths) {
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"smb://server/share/a.mxf", L"smb://server/"},
      {L"smb://server", L"smb://server/"},
      {L"smb://server/", L"smb://server/"},
      {L"ftp:\\\\host\\a\\b", L"ftp://host/"},
      // A two-letter scheme is no address: the volume root of the text itself.
      {L"ab://x/y", L"ab:/"},
      {L"relative/path", L"relative/"},
      {L"name", L""},
      {L"", L""},
  };
  for (const auto& [in, out] : rows) {
    // Starting from "old" shows that the function clears its output, which matters for the rows
    // that expect an empty name.
    _KvString<wchar_t> name = L"old";
    EXPECT_EQ(getVolumeName(in, name), KV_OK);
    EXPECT_EQ(name, out) << KvWideToUtf8(in);
  }
  _KvString<wchar_t> mountPoint;
  EXPECT_EQ(getVolumeMountPoint(L"smb://server/share/a.mxf", mountPoint), KV_OK);
  EXPECT_EQ(mountPoint, L"smb://server/");
  EXPECT_EQ(arvo::path::volumeName(L"ftp://host/a"), L"ftp://host/");
  EXPECT_EQ(arvo::path::volumeName(L"name"), L"");
  EXPECT_FALSE(_isUNCPath(L"\\\\server\\share"));
}

TEST(KvVolumeTable, ParsesTheKernelsFormat) {
  // The lines vary the number of optional fields before the lone dash (none, one or two) and use
  // the octal escapes \040 for a blank and \134 for a backslash. Three of the ten are dropped: the
  // garbage, the device number x:y and the relative mount point. The indexes used below therefore
  // count accepted lines, and the two mounts on /mnt/cards are 5 and 6.
  const std::string text =
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
      "28 27 8:17 / /media/user/CARD\\040A rw,nosuid shared:7 master:2 - vfat /dev/sdb1 rw,fmask=0022\n"
      "29 27 0:50 / /mnt/share rw - cifs //server/share rw,username=bob,vers=3.0\n"
      "30 27 0:51 / /mnt/nfs rw - nfs4 server:/export/films rw,vers=4.2\n"
      "31 27 0:52 /sub /mnt/bind\\134x rw - ext4 /dev/vda rw\n"
      "garbage line\n"
      "32 27 x:y / /bad rw - ext4 /dev/vda rw\n"
      "33 27 0:53 / relative rw - ext4 /dev/vda rw\n"
      "34 27 0:54 / /mnt/cards rw - tmpfs tmpfs rw\n"
      "35 27 0:55 / /mnt/cards rw - ext4 /dev/vdb rw\n";
  const std::vector<MountEntry> table = parseMountInfo(text);
  ASSERT_EQ(table.size(), 7u);
  EXPECT_EQ(table[1].mountPoint, "/media/user/CARD A");
  EXPECT_EQ(table[1].fsType, "vfat");
  EXPECT_EQ(table[1].source, "/dev/sdb1");
  EXPECT_EQ(table[1].major, 8u);
  EXPECT_EQ(table[1].minor, 17u);
  EXPECT_EQ(table[4].mountPoint, "/mnt/bind\\x");
  EXPECT_EQ(table[4].root, "/sub");

  const auto mountOf = [&](const std::string& path) {
    const MountEntry* entry = findMount(table, path);
    return entry ? entry->mountPoint + "|" + entry->fsType : std::string("-");
  };
  EXPECT_EQ(mountOf("/media/user/CARD A/CLIP/A001.MXF"), "/media/user/CARD A|vfat");
  EXPECT_EQ(mountOf("/media/user/CARD A"), "/media/user/CARD A|vfat");
  EXPECT_EQ(mountOf("/media/user/CARD AB"), "/|ext4");    // whole elements only
  EXPECT_EQ(mountOf("/mnt/cards/x"), "/mnt/cards|ext4");  // the top of two mounts
  EXPECT_EQ(mountOf("/"), "/|ext4");
  EXPECT_EQ(mountOf("relative"), "-");
  EXPECT_EQ(findMount({}, "/a"), nullptr);

  // Some kernel names are translated; names without a translation, such as ext4, come back
  // unchanged.
  EXPECT_EQ(fileSystemTypeName("vfat"), "msdos");
  EXPECT_EQ(fileSystemTypeName("cifs"), "smbfs");
  EXPECT_EQ(fileSystemTypeName("nfs4"), "nfs");
  EXPECT_EQ(fileSystemTypeName("hfsplus"), "hfs");
  EXPECT_EQ(fileSystemTypeName("exfat"), "exfat");
  EXPECT_EQ(fileSystemTypeName("ext4"), "ext4");

  // The user comes from the mount options, not from the source. For NFS the colon between server
  // and path disappears, and a local mount has no share address.
  EXPECT_EQ(shareAddressOfMount(table[2]), L"smb://bob@server/share");
  EXPECT_EQ(shareAddressOfMount(table[3]), L"nfs://server/export/films");
  EXPECT_EQ(shareAddressOfMount(table[0]), L"");
  EXPECT_FALSE(classifyMount(table[2]).local);
  EXPECT_FALSE(classifyMount(table[2]).internal);
  EXPECT_TRUE(classifyMount(table[5]).hidden);  // tmpfs

  _KvString<wchar_t> user = L"old";
  EXPECT_TRUE(userNameFromSharedVolume(L"smb://bob@server/share", user));
  EXPECT_EQ(user, L"bob");
  // Reset so that the two failing calls can show that they leave the output alone.
  user = L"old";
  EXPECT_FALSE(userNameFromSharedVolume(L"smb://server/share", user));
  EXPECT_FALSE(userNameFromSharedVolume(L"smb:", user));
  EXPECT_EQ(user, L"old");
}

// The volume answers for the machine's own mounts agree with findmnt and stat -f.
TEST(KvVolumeLocal, AgreesWithFindmntAndStat) {
  kvtest::ScratchFolder scratch;
  const kvtest::RunResult listing = kvtest::runProgram({"findmnt", "-rn", "-o", "TARGET,FSTYPE"});
  ASSERT_EQ(listing.exitCode, 0);
  std::set<std::wstring> expected;
  std::vector<std::string> paths;
  for (const std::string& line : kvtest::lines(listing.out)) {
    // Blanks inside a target arrive escaped, so the last blank on the line separates target and
    // type.
    const std::size_t blank = line.rfind(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    const std::string target = unescapeHex(line.substr(0, blank));
    const std::string type = line.substr(blank + 1);
    // A set, because several mounts may be stacked on one target; the order of the volumes does
    // not count either.
    expected.insert(wide(target));
    // Mount points that are folders and can be asked without side effects (no automounts, no
    // network round trips).
    struct statvfs info {};
    // The order of the conditions matters: the type is tested first, so isFolder and statvfs never
    // touch an automount or a network mount. The final search keeps a stacked target from being
    // listed twice.
    if (type != "autofs" && !isNetworkFileSystem(type) && isFolder(target) && ::statvfs(target.c_str(), &info) == 0 &&
        std::find(paths.begin(), paths.end(), target) == paths.end()) {
      paths.push_back(target);
    }
  }
  std::vector<_KvString<wchar_t>> volumes;
  ASSERT_EQ(GetVolumes(volumes, kVolumesAll), KV_OK);
  EXPECT_EQ(std::set<std::wstring>(volumes.begin(), volumes.end()), expected);

  const std::filesystem::path nested = scratch.path() / "a b" / "c";
  std::filesystem::create_directories(nested);
  paths.push_back(nested.string());
  // Dots in the middle and at the end: this path names the folder "a b" and must get the same kind
  // of answers as a plain path.
  paths.push_back((scratch.path() / "a b").string() + "/./c/..");

  std::vector<std::string> statArgs = {"stat", "-f", "-c", "%S"};
  // One stat call covers all paths and prints one line for each in argument order, so
  // blockSizes[i] belongs to paths[i]. The size check below guards that pairing before the loop
  // indexes both.
  statArgs.insert(statArgs.end(), paths.begin(), paths.end());
  const kvtest::RunResult blocks = kvtest::runProgram(statArgs);
  ASSERT_EQ(blocks.exitCode, 0);
  const std::vector<std::string> blockSizes = kvtest::lines(blocks.out);
  ASSERT_EQ(blockSizes.size(), paths.size());

  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    SCOPED_TRACE(path);
    const kvtest::RunResult found =
        kvtest::runProgram({"findmnt", "-n", "-P", "-o", "TARGET,FSTYPE,VFS-OPTIONS,FS-OPTIONS", "-T", path});
    ASSERT_EQ(found.exitCode, 0);
    auto fields = pairs(kvtest::lines(found.out).at(0));

    _KvString<wchar_t> mountPoint, name, type;
    EXPECT_EQ(getVolumeMountPoint(wide(path), mountPoint), KV_OK);
    EXPECT_EQ(mountPoint, wide(fields["TARGET"]));
    EXPECT_EQ(arvo::path::volumeName(wide(path)), wide(fields["TARGET"]));
    getVolumeName(wide(path), name);
    // The volume name ends with a slash where the mount point has none: "/boot" becomes "/boot/".
    // The root already is a slash and must not become "//".
    EXPECT_EQ(name, wide(fields["TARGET"] == "/" ? "/" : fields["TARGET"] + "/"));

    EXPECT_EQ(_getFileSystemName(wide(path), type), KV_OK);
    EXPECT_EQ(type, wide(fileSystemTypeName(fields["FSTYPE"])));

    std::uint64_t size = 1;
    EXPECT_EQ(_getFileSystemClusterSize(wide(path), size), KV_OK);
    EXPECT_EQ(size, std::stoull(blockSizes[i]));

    bool writable = false;
    EXPECT_EQ(isVolumeWritable(wide(path), writable), KV_OK);
    // Read-only can be set on the mount or on the file system itself; either one makes the volume
    // not writable.
    EXPECT_EQ(writable, !hasOption(fields["VFS-OPTIONS"], "ro") && !hasOption(fields["FS-OPTIONS"], "ro"));

    _KvString<wchar_t> address = L"old";
    const bool share = mountableShareVolume(wide(path), address);
    // Whether a path lies on a share depends on the machine, so just the agreement is checked:
    // true comes with an address, false with "old" cleared.
    EXPECT_EQ(share, !address.empty());
  }

  // A path that does not exist yet lies on the volume of the folder that holds it.
  _KvString<wchar_t> missing, parent;
  getVolumeMountPoint(wide((nested / "not" / "yet").string()), missing);
  getVolumeMountPoint(wide(nested.string()), parent);
  EXPECT_EQ(missing, parent);
}

TEST(KvVolumeLocal, SelectionsAndFailures) {
  std::vector<_KvString<wchar_t>> all, internal, internalHidden, network, removable;
  GetVolumes(all, kVolumesAll);
  GetVolumes(internal, kVolumesInternal);
  GetVolumes(internalHidden, kVolumesInternal | kVolumesHidden);
  GetVolumes(network, kVolumesNetwork);
  GetVolumes(removable, kVolumesRemovable);
  const std::set<std::wstring> allSet(all.begin(), all.end());
  const std::set<std::wstring> hiddenSet(internalHidden.begin(), internalHidden.end());
  // Each selection must be a subset of all volumes, and adding the hidden flag may widen the
  // internal list but not lose an entry.
  for (const auto* list : {&internal, &network, &removable}) {
    for (const auto& v : *list) EXPECT_EQ(allSet.count(v), 1u) << KvWideToUtf8(v);
  }
  for (const auto& v : internal) EXPECT_EQ(hiddenSet.count(v), 1u) << KvWideToUtf8(v);
  EXPECT_NE(std::find(internal.begin(), internal.end(), L"/"), internal.end());
  EXPECT_EQ(std::find(internal.begin(), internal.end(), L"/proc"), internal.end());  // hidden
  EXPECT_NE(std::find(internalHidden.begin(), internalHidden.end(), L"/proc"), internalHidden.end());

  // Every network volume has a network file system.
  const std::vector<MountEntry> table = readMountTable();
  for (const auto& v : network) {
    const MountEntry* entry = findMount(table, KvWideToUtf8(v));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(isNetworkFileSystem(entry->fsType)) << entry->fsType;
  }
  // Selecting nothing must still empty the list, so old entries do not survive a call.
  all.assign(3, L"x");
  GetVolumes(all, 0);
  EXPECT_TRUE(all.empty());

  kvtest::ScratchFolder scratch;
  const std::wstring missing = wide((scratch.path() / "missing").string());
  _KvString<wchar_t> type = L"old";
  std::uint64_t size = 7;
  bool writable = false;
  // Unlike the mount point lookup, which answers for a path that does not exist yet, these queries
  // fail on one. The seeded values show that type and size are reset on failure.
  EXPECT_EQ(_getFileSystemName(missing, type), KV_E_FAIL);
  EXPECT_EQ(type, L"");
  EXPECT_EQ(_getFileSystemClusterSize(missing, size), KV_E_FAIL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(isVolumeWritable(missing, writable), KV_E_FAIL);
  // The explicit length 4 keeps the zero character inside the string. As a C string it would end
  // at "/a", so the call must refuse it rather than answer for another path.
  EXPECT_EQ(isVolumeWritable(std::wstring(L"/a\0b", 4), writable), KV_E_FAIL);
  _KvString<wchar_t> address = L"old";
  EXPECT_FALSE(mountableShareVolume(missing, address));
  EXPECT_EQ(address, L"");
}
