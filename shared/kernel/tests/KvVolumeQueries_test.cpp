/*
 * Tests the questions asked about a volume: its media, format, space, sub-volumes and update type,
 * besides URL shortening and transfers between servers. Three kinds of ground are used: a made-up
 * /sys tree in a scratch folder, the real /tmp compared with stat and df, and in-memory remote
 * file systems. Classifiers that work on plain facts are fed from tables. A remote is registered
 * under a volume prefix for the length of a test and answers for paths below it; the test keeps
 * its own pointer to it, so a changed setting shows in the next query.
 */
#include "kv/KvVolumeQueries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kv/KvFileSystemManager.h"
#include "kv/KvNetworkFileSystem.h"
#include "support/MemoryRemoteFileSystem.h"

namespace fs = std::filesystem;
using namespace KvFileSystem;
using kvtest::MemoryRemoteFileSystem;
using Paths = std::vector<_KvString<wchar_t>>;

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

void put(const fs::path& p, const std::string& text = "x") {
  // Parents are made first, because opening an output stream does not create folders. An existing
  // file is replaced.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  // A relative symlink is resolved from the folder that holds it, so the target is expressed from
  // there and not from the working directory.
  fs::create_symlink(fs::relative(target, at.parent_path()), at);
}

// Keeps a remote file system registered for the lifetime of the object. The registration outlives
// any one call, so without the destructor the volume would still be answered for in later tests.
struct Registered {
  Registered(const wchar_t* volume, std::shared_ptr<arvo::network::IFileSystem> fs) : volume_(volume) {
    EXPECT_EQ(addNetworkFileSystem(volume_, std::move(fs), true), KV_OK);
  }
  ~Registered() { removeMountPointContext(volume_); }
  _KvString<wchar_t> volume_;
};

// A /sys tree with an internal SATA disk (8:0), the maker's card reader on USB (8:16), a plain
// USB stick (8:32), an SD card in a slot (179:0), a disk with a removable medium (11:0) and a disk
// on the maker's PCI storage driver (250:0); each disk has one partition (minor + 1).
struct FakeSys {
  explicit FakeSys(const fs::path& root) : root(root) {
    const fs::path pci = root / "devices/pci0000:00";
    disk(pci / "0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "0", "8:0", "ATA", "WDC WD10EZEX");
    disk(pci / "0000:00:14.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0", "sdb", "1", "8:16", "ARVO", "TQ-R100");
    disk(pci / "0000:00:14.0/usb1/1-2/1-2:1.0/host3/target3:0:0/3:0:0:0", "sdc", "0", "8:32", "SanDisk", "Cruzer");
    const fs::path mmc = root / "devices/platform/soc/mmc_host/mmc0/mmc0:aaaa";
    // The SD card is described by "type" and "name" in place of "vendor" and "model"; the empty
    // strings passed below keep those two files from being written.
    put(mmc / "type", "SD\n");
    put(mmc / "name", "SC64G\n");
    disk(mmc, "mmcblk0", "0", "179:0", "", "");
    disk(pci / "0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "sr0", "1", "11:0", "HL-DT-ST", "DVDRAM");
    // The link's target folder is not created. The link dangles, and only its text carries the
    // driver's name.
    link(root / "bus/pci/drivers/com_arvo_pci_TKStorage", pci / "0000:00:1c.0/0000:05:00.0/driver");
    disk(pci / "0000:00:1c.0/0000:05:00.0/tk0", "tka", "1", "250:0", "", "KpW Card");
  }
  // Lays out one disk with one partition: the device folder, block/<name> below it, and links from
  // dev/block and class/block. A mount supplies only major:minor, so dev/block is the way in, and
  // the "device" link leads back from the disk to the hardware that describes it.
  void disk(const fs::path& device, const std::string& name, const std::string& removable, const std::string& numbers,
            const std::string& vendor, const std::string& model) {
    if (!vendor.empty()) put(device / "vendor", vendor + "\n");
    if (!model.empty()) put(device / "model", model + "\n");
    const fs::path folder = device / "block" / name;
    put(folder / "removable", removable + "\n");
    put(folder / "uevent", "DEVNAME=" + name + "\n");
    link(device, folder / "device");
    // Linux puts a "p" before the partition number when the disk name ends in a digit: sda gives
    // sda1, mmcblk0 gives mmcblk0p1.
    const std::string part = name + (name.back() >= '0' && name.back() <= '9' ? "p1" : "1");
    put(folder / part / "partition", "1\n");
    put(folder / part / "uevent", "DEVNAME=" + part + "\n");
    const std::size_t colon = numbers.find(':');
    // For "8:16" the colon is at 1 and the minor is 16, so the partition is linked as "8:17".
    const int minor = std::stoi(numbers.substr(colon + 1));
    link(folder, root / "dev/block" / numbers);
    link(folder / part, root / "dev/block" / (numbers.substr(0, colon) + ":" + std::to_string(minor + 1)));
    link(folder, root / "class/block" / name);
  }
  fs::path root;
};

// Builds the table entry only; nothing is mounted, and the device numbers together with the type
// are what vary between cases.
MountEntry mount(unsigned major, unsigned minor, const char* type = "ext4") {
  MountEntry entry;
  entry.major = major;
  entry.minor = minor;
  entry.mountPoint = "/media/volume";
  entry.fsType = type;
  entry.source = "none";  // not a device node of this machine: the numbers decide
  return entry;
}

// What `stat -f -c %T` calls a file system, as the volume queries name it.
std::set<std::string> namesForStatType(const std::string& statType) {
  static const std::map<std::string, std::set<std::string>> table = {
      {"ext2/ext3", {"ext2", "ext3", "ext4"}},
      {"overlayfs", {"overlay"}},
      {"msdos", {"msdos"}},
      {"smb2", {"smbfs"}},
      {"cifs", {"smbfs"}},
      {"nfs", {"nfs"}},
      {"fuseblk", {"fuseblk"}},
      {"hfs+", {"hfs"}},
  };
  const auto found = table.find(statType);
  return found == table.end() ? std::set<std::string>{statType} : found->second;
}

}  // namespace

TEST(KvVolumeQueries, MediaKindsFromSys) {
  kvtest::ScratchFolder scratch;
  const FakeSys sys(scratch.path() / "sys");
  const std::string root = sys.root.string();
  // The numbers are those of partitions, whose folders have no "removable" file, so the facts must
  // come from the disk above. The flag is not the whole answer either: the USB stick and the SD
  // card have "0" there and still count as removable.
  const struct {
    unsigned major, minor;
    EVolumeMediaType media;
    bool removable;
  } table[] = {
      {8, 1, MEDIA_INTERNAL, false},   // a fixed internal disk
      {8, 17, MEDIA_READER_B, true},   // the maker's reader on USB
      {8, 33, MEDIA_EXTERNAL, true},   // an ordinary USB stick
      {179, 1, MEDIA_SD_CARD, true},   // an SD card
      {11, 1, MEDIA_EXTERNAL, true},   // /sys/dev/block/11:0/removable says so
      {250, 1, MEDIA_READER_A, true},  // the maker's PCI storage driver with its card present
  };
  for (const auto& row : table) {
    const VolumeMediaFacts facts = describeVolumeMedia(mount(row.major, row.minor), root);
    EXPECT_TRUE(facts.known);
    EXPECT_TRUE(facts.hasDevice) << row.major << ":" << row.minor;
    EXPECT_EQ(facts.removable, row.removable) << row.major << ":" << row.minor;
    EVolumeMediaType media = MEDIA_UNKNOWN;
    EXPECT_EQ(classifyVolumeMedia(facts, media), KV_OK) << row.major << ":" << row.minor;
    EXPECT_EQ(media, row.media) << row.major << ":" << row.minor;
  }

  // No block device behind it (tmpfs, an overlay root): part of the machine.
  EVolumeMediaType media = MEDIA_UNKNOWN;
  // Linux gives file systems without a block device the major number 0, and the tree has no entry
  // for it.
  EXPECT_EQ(classifyVolumeMedia(describeVolumeMedia(mount(0, 42, "tmpfs"), root), media), KV_OK);
  EXPECT_EQ(media, MEDIA_INTERNAL);
  // A network share is not local.
  EXPECT_EQ(classifyVolumeMedia(describeVolumeMedia(mount(0, 50, "cifs"), root), media), KV_OK);
  EXPECT_EQ(media, MEDIA_REMOTE);
  // A device that /sys does not describe counts as internal.
  EXPECT_EQ(classifyVolumeMedia(describeVolumeMedia(mount(9, 9), root), media), KV_OK);
  EXPECT_EQ(media, MEDIA_INTERNAL);
  // Nothing known: failure and 255.
  media = MEDIA_INTERNAL;
  // media was set to a valid kind beforehand, so the check after this shows that a failure
  // overwrites it and does not leave an old answer standing.
  EXPECT_EQ(classifyVolumeMedia(VolumeMediaFacts{}, media), KV_E_FAIL);
  EXPECT_EQ(media, MEDIA_UNKNOWN);
}

TEST(KvVolumeQueries, TheMakersDevices) {
  // The format must be known, or the answer is no, even for a reader. A format of the maker's is
  // enough by itself, with the media unknown; for other formats the media must be known and be one
  // of the three readers.
  const struct {
    bool formatKnown;
    EFileSystem format;
    bool mediaKnown;
    EVolumeMediaType media;
    bool arvo;
  } table[] = {
      {false, FS_UNKNOWN, true, MEDIA_READER_A, false},  // the format query failed
      {true, FS_OPTICAL_DISC, false, MEDIA_UNKNOWN, true},
      {true, FS_OPTICAL_DISC_UDF, false, MEDIA_UNKNOWN, true},
      {true, FS_MEMORY_FAM, false, MEDIA_UNKNOWN, true},
      {true, FS_DISC_STATION_SHARE, false, MEDIA_UNKNOWN, true},
      {true, FS_OPTICAL_DISC_21, false, MEDIA_UNKNOWN, true},
      {true, FS_APFS, false, MEDIA_UNKNOWN, false},
      {true, FS_EXFAT, true, MEDIA_READER_A, true},  // a card in one of the maker's readers
      {true, FS_EXFAT, true, MEDIA_READER_B, true},
      {true, FS_UNKNOWN, true, MEDIA_READER_C, true},  // a type name missing from the table
      {true, FS_EXFAT, false, MEDIA_READER_C, false},  // the media query failed
      {true, FS_EXFAT, true, MEDIA_SD_CARD, false},
      {true, FS_FAT, true, MEDIA_EXTERNAL, false},
      {true, FS_SHARE, true, MEDIA_NETWORK, false},
  };
  for (const auto& row : table) {
    ArvoDeviceFacts facts;
    facts.formatKnown = row.formatKnown;
    facts.format = row.format;
    facts.mediaKnown = row.mediaKnown;
    facts.media = row.media;
    EXPECT_EQ(classifyArvoDevice(facts), row.arvo) << row.format << " " << row.media;
  }
}

TEST(KvVolumeQueries, DiscStationsByRootEntriesAndDeviceFile) {
  // The names must form exactly one of the accepted sets. Their order does not matter, as the
  // first row shows, but a single foreign name spoils an otherwise complete set.
  const struct {
    std::vector<const wchar_t*> entries;
    bool accepted;
  } entryTable[] = {
      {{L"/s/MEMORY-B", L"/s/MEMORY-A"}, true},
      {{L"/s/MEMORY-A", L"/s/INTERNAL", L"/s/MEMORY-B"}, true},
      {{L"/s/DISC", L"/s/INTERNAL", L"/s/MEMORY-A", L"/s/MEMORY-B"}, true},
      {{L"/s/DISC", L"/s/EXTERNAL", L"/s/INTERNAL", L"/s/MEMORY-A", L"/s/MEMORY-B"}, true},
      {{L"/s/INTERNAL", L"/s/MEMORY-A", L"/s/MEMORY-B", L"/s/Other"}, false},
      {{L"/s/memory-a", L"/s/memory-b"}, false},  // case counts
      {{L"/s/MEMORY-A"}, false},
      {{}, false},
  };
  for (const auto& row : entryTable) {
    EXPECT_EQ(ZLRCIFSTypeChecker::acceptsEntries(Paths(row.entries.begin(), row.entries.end())), row.accepted)
        << row.entries.size();
  }
  // The text is searched, not parsed as XML: a start of "<Device" must come first and a modelName
  // with an accepted beginning after it. That is why an unclosed element passes while a model in
  // front of the element does not.
  const struct {
    const char* text;
    bool accepted;
  } fileTable[] = {
      {"<?xml?><Device modelName=\"ZLR-2000\" serial=\"1\"/>", true},
      {"<Device a=\"b\"\n modelName=\"VQN-10\">", true},
      {"<Device modelName=\"HJT-5\"", true},                      // no closing '>'
      {"<Device modelName=\"XYZ-1\"> ZLR-", false},               // the model must stand before the '>'
      {"<Device name=\"x\"/><Other modelName=\"ZLR-1\">", true},  // any modelName after the element's start
      {"<Other modelName=\"ZLR-1\">", false},
      {"modelName=\"ZLR-1\" <Device>", false},
      {"<Dev", false},
      {"", false},
  };
  for (const auto& row : fileTable)
    EXPECT_EQ(ZLRCIFSTypeChecker::acceptsDeviceFile(row.text), row.accepted) << row.text;
  // The text ends at the first zero byte.
  EXPECT_FALSE(ZLRCIFSTypeChecker::acceptsDeviceFile(std::string("<Device \0modelName=\"ZLR-1\">", 26)));

  kvtest::ScratchFolder scratch;
  const fs::path three = scratch.path() / "three";
  for (const char* name : {"INTERNAL", "MEMORY-A", "MEMORY-B"}) fs::create_directories(three / name);
  EXPECT_TRUE(ZLRCIFSTypeChecker::check(wide(three)));
  // Answers are kept: a fourth folder later does not change it.
  fs::create_directories(three / "Other");
  // The folder now holds four entries with a foreign name among them, which a fresh look would
  // refuse. Since answers are kept by path, each case below needs a folder of its own.
  EXPECT_TRUE(ZLRCIFSTypeChecker::check(wide(three)));
  // From two to five entries the names alone decide, the device file is not read.
  const fs::path four = scratch.path() / "four";
  for (const char* name : {"INTERNAL", "MEMORY-A", "MEMORY-B"}) fs::create_directories(four / name);
  // The device file is itself the fourth entry. Its content would be accepted, but with four
  // entries its name is foreign to the sets, so the share is refused.
  put(four / "SYSPRO.XML", "<Device modelName=\"ZLR-1\"/>");
  EXPECT_FALSE(ZLRCIFSTypeChecker::check(wide(four)));
  // These shares fall outside two to five entries, so the file's text decides: alone it is one
  // entry, and with five folders beside it there are six.
  const struct {
    const char* folder;
    std::string file;
    int otherEntries;
    bool accepted;
  } shares[] = {
      {"single", "<Device modelName=\"ZLR-1\"/>", 0, true},
      {"six", "<Device modelName=\"VQN-1\"/>", 5, true},
      {"plain", "<Other modelName=\"ZLR-1\"/>", 0, false},
      {"late", std::string(2000, ' ') + "<Device modelName=\"ZLR-1\"/>", 0, false},  // past the bytes read
  };
  for (const auto& share : shares) {
    const fs::path root = scratch.path() / share.folder;
    put(root / "SYSPRO.XML", share.file);
    // The folder names F0 to F4 belong to no accepted set, so acceptance of "six" can come only
    // from the device file.
    for (int i = 0; i < share.otherEntries; ++i) fs::create_directories(root / ("F" + std::to_string(i)));
    EXPECT_EQ(ZLRCIFSTypeChecker::check(wide(root)), share.accepted) << share.folder;
  }
  const fs::path none = scratch.path() / "none";
  fs::create_directories(none);
  // With no entries and no device file there is nothing to accept.
  EXPECT_FALSE(ZLRCIFSTypeChecker::check(wide(none)));
}

TEST(KvVolumeQueries, TheTemporaryFolderAgreesWithTheSystemTools) {
  // %T is the type name and %S the block size. The expected values come from the machine the test
  // runs on, because /tmp may lie on any file system.
  const auto stat = kvtest::runProgram({"stat", "-f", "-c", "%T %S", "/tmp"});
  // Fatal, since the comparisons below would mean nothing without the tool's output.
  ASSERT_EQ(stat.exitCode, 0);
  std::istringstream statFields(stat.out);
  std::string statType;
  std::uint64_t statBlock = 0;
  statFields >> statType >> statBlock;

  _KvString<wchar_t> name;
  ASSERT_EQ(_getFileSystemName(L"/tmp", name), KV_OK);
  EXPECT_EQ(namesForStatType(statType).count(KvWideToUtf8(name)), 1u) << statType << " vs " << KvWideToUtf8(name);
  EFileSystem kind = FS_UNKNOWN;
  EXPECT_EQ(getFileSystemFormat(L"/tmp", kind), KV_OK);
  // No fixed kind can be expected here, so the two queries are checked against each other.
  EXPECT_EQ(kind, fileSystemFromTypeName(name));
  std::uint64_t cluster = 0;
  EXPECT_EQ(getFileSystemClusterSize(L"/tmp", cluster), KV_OK);
  EXPECT_EQ(cluster, statBlock);

  const auto df = kvtest::runProgram({"df", "-B1", "--output=size,avail", "/tmp"});
  ASSERT_EQ(df.exitCode, 0);
  // df prints a heading first, so reading starts after the first newline. -B1 asks for bytes,
  // which allows an exact comparison of the total size.
  std::istringstream dfFields(df.out.substr(df.out.find('\n') + 1));
  std::uint64_t dfSize = 0, dfAvail = 0;
  dfFields >> dfSize >> dfAvail;
  std::uint64_t total = 0, free = 0;
  EXPECT_EQ(getVolumeSpace(L"/tmp", total, free), KV_OK);
  EXPECT_EQ(total, dfSize);
  // A live file system: other programs write while the two are asked.
  const std::uint64_t drift = std::uint64_t{64} << 20;
  EXPECT_LE(free, dfAvail + drift);
  EXPECT_GE(free + drift, dfAvail);
  // The file is not created by the test: the question concerns the volume the path would lie on.
  EXPECT_GT(getFreeSpace(L"/tmp/some/file"), 0u);
  EXPECT_EQ(getFreeSpace(L"relative/path"), 0u);
  EXPECT_EQ(getVolumeSpace(L"relative/path", total, free), KV_E_FAIL);
  // Both still held the numbers of the successful call above, so a failure must reset them.
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free, 0u);

  // An ordinary volume: known media, no sub-volumes, no optical disc, ordinary updates.
  EVolumeMediaType media = MEDIA_UNKNOWN;
  EXPECT_EQ(getVolumeMediaType(L"/tmp", media), KV_OK);
  EXPECT_NE(media, MEDIA_UNKNOWN);
  EXPECT_NE(media, MEDIA_NETWORK);
  // The old entry shows that the list is replaced and not appended to; the FS_FAT below does the
  // same for the kind.
  Paths volumes{L"stale"};
  EFileSystem subKind = FS_FAT;
  // False means there are no sub-volumes, yet the list is filled: it then holds the volume's own
  // mount point.
  EXPECT_FALSE(getSubVolumes(L"/tmp", volumes, &subKind));
  _KvString<wchar_t> mountPoint;
  getVolumeMountPoint(L"/tmp", mountPoint);
  EXPECT_EQ(volumes, Paths{mountPoint});
  EXPECT_EQ(subKind, kind);
  EXPECT_EQ(getUpdateType(L"/tmp"), UPDATE_ORDINARY);
  EXPECT_FALSE(isOptCart(L"/tmp", kind));
  EXPECT_FALSE(isSeekLimitedVolume(L"/tmp"));
  EXPECT_TRUE(isSeekableVolume(L"/tmp"));
  EXPECT_FALSE(isSeekableVolume(L""));
  EXPECT_EQ(getUpdateType(L"relative"), UPDATE_UNCLASSIFIED);
}

TEST(KvVolumeQueries, ShorterUrls) {
  // Three characters go to the dots and the front gets the odd one: a limit of 10 leaves 7, split
  // into 4 and 3, and 11 leaves 8, split into 4 and 4. In a path the file name stays whole and
  // only the folder part is shortened, so "/Vol...LIP/A001.MXF" has 19 characters for a limit of
  // 20.
  const struct {
    const wchar_t* text;
    std::uint32_t max;
    KvResult result;
    const wchar_t* out;  // null: left untouched
  } table[] = {
      {L"abcdefghijklmnopqrst", 10, KV_OK, L"abcd...rst"},
      {L"abcdefghijklmnopqrst", 11, KV_OK, L"abcd...qrst"},
      {L"abcdefghijklmnopqrst", 20, KV_OK, L"abcdefghi...mnopqrst"},  // exactly max is shortened too
      {L"abcdefghijklmnopqrst", 21, KV_OK, L"abcdefghijklmnopqrst"},
      {L"abcdefghijklmnopqrst", 4, KV_E_FAIL, nullptr},
      {L"/Volumes/CARD/PRIVATE/CLIP/A001.MXF", 20, KV_OK, L"/Vol...LIP/A001.MXF"},
      {L"/Volumes/CARD/PRIVATE/CLIP/A001.MXF", 35, KV_OK, L"/Volumes/CAR...IVATE/CLIP/A001.MXF"},
      // The file name leaves no room for a shortened folder: nothing to show is a failure.
      {L"/a/very-long-file-name.mxf", 20, KV_E_FAIL, nullptr},
      {L"/ab/cdefghijklmnop.mxf", 22, KV_E_FAIL, nullptr},
  };
  for (const auto& row : table) {
    // Preset so that a failing call can be shown to leave the caller's text alone.
    _KvString<wchar_t> out = L"untouched";
    EXPECT_EQ(getShorterUrl(row.text, out, row.max), row.result) << KvWideToUtf8(row.text) << " " << row.max;
    EXPECT_EQ(out, row.out != nullptr ? row.out : L"untouched") << KvWideToUtf8(row.text) << " " << row.max;
    if (row.out != nullptr && row.result == KV_OK) {
      EXPECT_LE(out.size(), row.max);
    }
  }
}

TEST(KvVolumeQueries, RemoteVolumesAnswerThroughTheirFileSystem) {
  auto remote = std::make_shared<MemoryRemoteFileSystem>();
  // The file added next has 10 bytes, which gives the 990 free bytes expected further down.
  remote->setCapacity(1000);
  remote->addFile(L"mem://server/INTERNAL/a.mxf", "0123456789");
  remote->setFlags(false, false, true, true);
  Registered registered(L"mem://server/", remote);

  EFileSystem kind = FS_UNKNOWN;
  EXPECT_EQ(getFileSystemFormat(L"mem://server/INTERNAL", kind), KV_OK);
  EXPECT_EQ(kind, FS_NETWORK);
  EVolumeMediaType media = MEDIA_UNKNOWN;
  EXPECT_EQ(getVolumeMediaType(L"mem://server/INTERNAL", media), KV_OK);
  EXPECT_EQ(media, MEDIA_NETWORK);
  kind = FS_UNKNOWN;
  // kind was reset just before, so the value checked next was written by this call.
  EXPECT_TRUE(isArvoDevice(L"mem://server/x", &kind));
  EXPECT_EQ(kind, FS_NETWORK);
  remote->failNext("isArvoDevice", KV_E_FAIL);
  // A remote that fails the question counts as no device of the maker's. The second argument may
  // be left out.
  EXPECT_FALSE(isArvoDevice(L"mem://server/x"));
  EXPECT_FALSE(isSeekableVolume(L"mem://server/x"));
  EXPECT_TRUE(isStreamChaseSupportArvoDevice(L"mem://server/x"));
  EXPECT_FALSE(isSecureConnection(L"mem://server/x"));

  std::uint64_t total = 0, free = 0, cluster = 7;
  EXPECT_EQ(getVolumeSpace(L"mem://server/x", total, free), KV_OK);
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(free, 990u);
  EXPECT_EQ(getFreeSpace(L"mem://server/x"), 990u);
  // A remote volume has no cluster size to give; the preset 7 shows that the failure writes 0.
  EXPECT_EQ(getFileSystemClusterSize(L"mem://server/x", cluster), KV_E_FAIL);
  EXPECT_EQ(cluster, 0u);

  // Sub-volumes: "/" stands for the volume itself.
  remote->setSubVolumes({L"/", L"MEMORY-A"});
  Paths volumes;
  EXPECT_TRUE(getSubVolumes(L"mem://server/x", volumes, &kind));
  EXPECT_EQ(volumes, (Paths{L"mem://server/", L"mem://server/MEMORY-A"}));
  EXPECT_EQ(kind, FS_NETWORK);

  // The answer depends on the whole set of sub-volumes as well as on the one holding the path: a
  // memory card counts as a slot when INTERNAL is beside it, but as a card when there are only
  // cards. Folders such as UserData, General and KRROOT then change the result within a
  // sub-volume.
  const struct {
    std::vector<_KvString<wchar_t>> subVolumes;
    const wchar_t* path;
    std::int32_t type;
  } table[] = {
      {{}, L"mem://server/a.mxf", UPDATE_ORDINARY},  // no sub-volumes
      {{L"/"}, L"mem://server/a.mxf", UPDATE_DISC},  // its own single sub-volume
      {{L"/"}, L"mem://server/UserData/a.mxf", UPDATE_ORDINARY},
      {{L"INTERNAL", L"MEMORY-A"}, L"mem://server/MEMORY-A/a.mxf", UPDATE_MEMORY_SLOT},
      {{L"INTERNAL", L"MEMORY-A"}, L"mem://server/INTERNAL/a.mxf", UPDATE_DISC},
      {{L"INTERNAL", L"MEMORY-A"}, L"mem://server/INTERNAL/General/a.mxf", UPDATE_ORDINARY},
      {{L"INTERNAL", L"MEMORY-A"}, L"mem://server/other/a.mxf", UPDATE_ORDINARY},  // inside none
      {{L"MEMORY-A", L"MEMORY-B"}, L"mem://server/MEMORY-B/a.mxf", UPDATE_CARD},
      {{L"INTERNAL", L"USB-1"}, L"mem://server/INTERNAL/a.mxf", UPDATE_DISC},
      {{L"INTERNAL", L"USB-1"}, L"mem://server/USB-1/KRROOT/CLIP/a.mxf", UPDATE_DISC},
      {{L"INTERNAL", L"USB-1"}, L"mem://server/USB-1/KRROOT/CLIP", UPDATE_DISC},
      {{L"INTERNAL", L"USB-1"}, L"mem://server/USB-1/other/a.mxf", UPDATE_MEMORY_SLOT},
      {{L"INTERNAL", L"USB-1", L"MEMORY-A"}, L"mem://server/MEMORY-A/KRROOT", UPDATE_DISC},
      {{L"INTERNAL", L"USB-1"}, L"mem://server/INTERNAL2/a.mxf", UPDATE_DISC},
  };
  for (const auto& row : table) {
    // The remote is changed between queries, so each row also shows that the sub-volumes are asked
    // for again and not remembered.
    remote->setSubVolumes(row.subVolumes);
    EXPECT_EQ(getUpdateType(row.path), row.type) << KvWideToUtf8(row.path);
  }

  // Pass-throughs.
  EXPECT_EQ(updateNetworkFileCash(L"mem://server/x"), KV_OK);
  // A local path has no remote behind it to pass the call on to.
  EXPECT_EQ(updateNetworkFileCash(L"/tmp"), KV_E_FAIL);
  suspendDirAutoUpdate(L"mem://server/x", true);
  EXPECT_EQ(remote->callCount("suspendDirAutoUpdate on"), 1);
  _KvString<wchar_t> message = L"untouched";
  // Cleared first, so that a failure provoked earlier in this test cannot supply the message.
  clearLastErrorMsgForFileOperation(L"mem://server/x");
  EXPECT_FALSE(getLastErrorMsgForFileOperation(L"mem://server/x", message));
  remote->failNext("updateNetworkFileCash", KV_E_FAIL);
  EXPECT_EQ(updateNetworkFileCash(L"mem://server/x"), KV_E_FAIL);
  EXPECT_TRUE(getLastErrorMsgForFileOperation(L"mem://server/x", message));
  EXPECT_EQ(message, L"updateNetworkFileCash failed");
  // The message stays readable until it is cleared; reading it does not remove it.
  clearLastErrorMsgForFileOperation(L"mem://server/x");
  EXPECT_FALSE(getLastErrorMsgForFileOperation(L"mem://server/x", message));
  message = L"untouched";
  EXPECT_FALSE(getLastErrorMsgForFileOperation(L"/tmp", message));
  EXPECT_EQ(message, L"untouched");

  kind = FS_UNKNOWN;
  EXPECT_FALSE(isOptCart(L"mem://server/x", kind));
  // The kind is filled in although the answer is no.
  EXPECT_EQ(kind, FS_NETWORK);
  // The remote itself was asked, and just once.
  EXPECT_EQ(remote->callCount("isOptCart"), 1);
}

TEST(KvVolumeQueries, ServerToServerTransfers) {
  auto a = std::make_shared<MemoryRemoteFileSystem>(L"ftp://a/");
  // Two servers with different roots are needed, because a transfer within one server is refused.
  auto b = std::make_shared<MemoryRemoteFileSystem>(L"ftp://b/");
  a->setFlags(true, false, true, false);
  b->setFlags(true, false, false, false);
  Registered ra(L"ftp://a/", a);
  Registered rb(L"ftp://b/", b);

  EXPECT_TRUE(isFxpAllowed(L"ftp://a/x.mxf", L"ftp://b/y.mxf", false));
  // The third flag is the only difference between the two servers here. With true as the last
  // argument the target needs it as well: refused while b lacks it, allowed once it is set below.
  EXPECT_FALSE(isFxpAllowed(L"ftp://a/x.mxf", L"ftp://b/y.mxf", true));
  EXPECT_TRUE(isFxpAllowed(L"ftp://b/x.mxf", L"ftp://a/y.mxf", false));
  b->setFlags(true, false, true, false);
  EXPECT_TRUE(isFxpAllowed(L"ftp://a/x.mxf", L"ftp://b/y.mxf", true));
  // The same server, a secure connection or an address of another kind: never.
  EXPECT_FALSE(isFxpAllowed(L"ftp://a/x.mxf", L"ftp://a/y.mxf", false));
  EXPECT_FALSE(isFxpAllowed(L"ftp://a/x.mxf", L"/tmp/y.mxf", false));
  // Too short to hold a scheme and a server, so there is no source to ask.
  EXPECT_FALSE(isFxpAllowed(L"ftp", L"ftp://b/y.mxf", false));
  // Only the second flag, the one for a secure connection, changes from the allowed case above, so
  // it alone causes the refusal.
  b->setFlags(true, true, true, false);
  EXPECT_FALSE(isFxpAllowed(L"ftp://a/x.mxf", L"ftp://b/y.mxf", false));

  EXPECT_TRUE(isSeekLimitedVolume(L"ftp://a/x.mxf"));
  // The scheme is compared with case: the same address in capitals does not count.
  EXPECT_FALSE(isSeekLimitedVolume(L"FTP://a/x.mxf"));
}
