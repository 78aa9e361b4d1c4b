#include "kv/KvDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "kv/KvFileSystemKinds.h"
#include "kv/KvFileSystemManager.h"
#include "kv/KvNetworkFileSystem.h"
#include "kv/KvProcess.h"
#include "kv/KvVolume.h"
#include "support/MemoryRemoteFileSystem.h"

namespace fs = std::filesystem;
using Description = KvDevice::DeviceDescription;
using namespace KvFileSystem;

namespace {

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(fs::relative(target, at.parent_path()), at);
}

// A /sys tree with a card reader on USB, an SD slot, an internal SATA disk, a disk on the maker's
// PCI storage driver and a loop device.
struct FakeSys {
  explicit FakeSys(const fs::path& root) : root(root) {
    const fs::path usbDevice = root / "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0";
    put(usbDevice / "vendor", "arvo    ");
    put(usbDevice / "model", "tq-r100         ");
    link(root / "bus/scsi/drivers/sd", usbDevice / "driver");
    link(root / "bus/usb/drivers/usb-storage", root / "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/driver");
    disk(usbDevice / "block/sdb", usbDevice, "sdb", "1", "8:16", "8:17");

    const fs::path mmcDevice = root / "devices/platform/soc/mmc_host/mmc0/mmc0:aaaa";
    put(mmcDevice / "type", "SD");
    put(mmcDevice / "name", "SC64G");
    disk(mmcDevice / "block/mmcblk0", mmcDevice, "mmcblk0", "0", "179:0", "179:1");

    const fs::path sataDevice = root / "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    put(sataDevice / "vendor", "ATA     ");
    put(sataDevice / "model", "WDC WD10EZEX");
    disk(sataDevice / "block/sda", sataDevice, "sda", "0", "8:0", "8:1");

    const fs::path pciDevice = root / "devices/pci0000:00/0000:00:1c.0/0000:05:00.0/tk0";
    link(root / "bus/pci/drivers/com_arvo_pci_TKStorage", root / "devices/pci0000:00/0000:00:1c.0/0000:05:00.0/driver");
    put(pciDevice / "model", "KpW Card");
    disk(pciDevice / "block/tka", pciDevice, "tka", "1", "250:0", "250:1");

    const fs::path loop = root / "devices/virtual/block/loop0";
    put(loop / "removable", "0");
    put(loop / "uevent", "MAJOR=7\nMINOR=0\nDEVNAME=loop0");
    link(loop, root / "dev/block/7:0");
  }
  // A disk with one partition, listed under dev/block and class/block.
  void disk(const fs::path& folder, const fs::path& device, const std::string& name, const std::string& removable,
            const std::string& diskNumbers, const std::string& partNumbers) {
    put(folder / "removable", removable);
    put(folder / "uevent", "DEVNAME=" + name);
    link(device, folder / "device");
    const std::string part = name + (name.back() >= '0' && name.back() <= '9' ? "p1" : "1");
    put(folder / part / "partition", "1");
    put(folder / part / "uevent", "DEVNAME=" + part);
    link(folder, root / "dev/block" / diskNumbers);
    link(folder / part, root / "dev/block" / partNumbers);
    link(folder, root / "class/block" / name);
  }
  Description describe(unsigned major, unsigned minor) const {
    Description d;
    EXPECT_TRUE(KvDevice::describeBlockDevice(major, minor, root.string(), d)) << major << ":" << minor;
    return d;
  }
  fs::path root;
};

Description description(bool hasVendor, const char* vendor, const char* model, const char* protocol = "",
                        const char* mediaName = "") {
  Description d;
  d.hasVendor = hasVendor;
  d.vendor = vendor;
  d.model = model;
  d.protocol = protocol;
  d.mediaName = mediaName;
  return d;
}

std::string readLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

TEST(KvDevice, CardReadersFromDescriptions) {
  const struct {
    const char* what;
    Description d;
    EVolumeMediaType before, after;
    KvResult result;
  } table[] = {
      {"maker's reader, lower case", description(true, "arvo", "tq-r100"), MEDIA_UNKNOWN, MEDIA_READER_B, KV_OK},
      {"second prefix", description(true, "ARVO", "LMB-KN2"), MEDIA_UNKNOWN, MEDIA_READER_C, KV_OK},
      {"third prefix", description(true, "ARVO", "WUTE-1"), MEDIA_UNKNOWN, MEDIA_READER_A, KV_OK},
      {"fourth prefix", description(true, "Arvo", "lmb-pw3"), MEDIA_UNKNOWN, MEDIA_READER_A, KV_OK},
      {"reader keeps its kind over SD", description(true, "ARVO", "TQ-R SD"), MEDIA_UNKNOWN, MEDIA_READER_B, KV_OK},
      {"no vendor, maker then LMBZ", description(false, "", "ARVO Reader LMBZ"), MEDIA_UNKNOWN, MEDIA_READER_C, KV_OK},
      {"no vendor, LMBZ then maker", description(false, "", "LMBZ ARVO"), MEDIA_UNKNOWN, MEDIA_UNKNOWN, KV_E_FAIL},
      {"no vendor, lmbz in lower case", description(false, "", "ARVO lmbz"), MEDIA_UNKNOWN, MEDIA_UNKNOWN, KV_E_FAIL},
      {"vendor named like the maker's prefix", description(true, "ARVOX", "TQ-R1"), MEDIA_UNKNOWN, MEDIA_UNKNOWN,
       KV_E_FAIL},
      {"maker, unknown model", description(true, "ARVO", "XYZ"), MEDIA_UNKNOWN, MEDIA_UNKNOWN, KV_E_FAIL},
      {"SD by protocol", description(true, "Generic", "Card Reader", "Secure Digital", "Media"), MEDIA_UNKNOWN,
       MEDIA_SD_CARD, KV_OK},
      {"SD by model", description(true, "Generic", "USB SD Reader"), MEDIA_UNKNOWN, MEDIA_SD_CARD, KV_OK},
      {"SD by media name", description(true, "Generic", "STORAGE", "USB", "SD Card"), MEDIA_UNKNOWN, MEDIA_SD_CARD,
       KV_OK},
      {"sd in lower case is not SD", description(true, "Generic", "usb sd reader"), MEDIA_UNKNOWN, MEDIA_UNKNOWN,
       KV_E_FAIL},
      {"plain stick", description(true, "SanDisk", "Cruzer", "USB"), MEDIA_UNKNOWN, MEDIA_UNKNOWN, KV_E_FAIL},
      {"plain stick, caller's 0 kept", description(true, "SanDisk", "Cruzer", "USB"), MEDIA_EXTERNAL, MEDIA_EXTERNAL,
       KV_OK},
      {"caller's 0 can become SD", description(true, "Generic", "SD"), MEDIA_EXTERNAL, MEDIA_SD_CARD, KV_OK},
      {"other starting kind stays", description(true, "Generic", "SD"), MEDIA_INTERNAL, MEDIA_INTERNAL, KV_OK},
  };
  for (const auto& row : table) {
    EVolumeMediaType media = row.before;
    EXPECT_EQ(KvDevice::classifyCardReader(row.d, media), row.result) << row.what;
    EXPECT_EQ(media, row.after) << row.what;
  }

  Description pci;
  pci.drivers = {"nvme", "com_arvo_pci_TKStorage"};
  EXPECT_EQ(KvDevice::classifyThunderbolt(pci, {"Samsung", "KpW Card"}), MEDIA_READER_A);
  EXPECT_EQ(KvDevice::classifyThunderbolt(pci, {"Samsung"}), MEDIA_UNKNOWN);
  Description byPath;
  byPath.devicePath = "/sys/devices/pci0000:00/com_arvo_pci_TKStorage/tk0";
  EXPECT_EQ(KvDevice::classifyThunderbolt(byPath, {"KpW"}), MEDIA_READER_A);
  EXPECT_EQ(KvDevice::classifyThunderbolt(Description{}, {"KpW Card"}), MEDIA_UNKNOWN);

  EVolumeMediaType media = MEDIA_UNKNOWN;
  EXPECT_EQ(KvDevice::getUSBDeviceType(nullptr, media), KV_E_FAIL);
  EXPECT_EQ(KvDevice::getUSBDeviceType(L"", media), KV_E_FAIL);
  EXPECT_EQ(media, MEDIA_UNKNOWN);
  EXPECT_EQ(KvDevice::getThunderboltDeviceType(nullptr), MEDIA_UNKNOWN);
  EXPECT_EQ(KvDevice::getSATADeviceType(L"/", media), KV_E_FAIL);
  EXPECT_EQ(media, MEDIA_UNKNOWN);
  // The machine's own root volume is no card reader of the maker.
  media = MEDIA_UNKNOWN;
  KvDevice::getUSBDeviceType(L"/", media);
  EXPECT_NE(media, MEDIA_READER_A);
  EXPECT_NE(media, MEDIA_READER_B);
}

TEST(KvDevice, DescriptionsAndEjectCommandsFromSys) {
  kvtest::ScratchFolder scratch;
  const FakeSys sys(scratch.path() / "sys");

  const Description usb = sys.describe(8, 17);
  EXPECT_TRUE(usb.hasVendor);
  EXPECT_EQ(usb.vendor, "arvo");
  EXPECT_EQ(usb.model, "tq-r100");
  EXPECT_EQ(usb.protocol, "USB");
  EXPECT_EQ(usb.volumeNode, "/dev/sdb1");
  EXPECT_EQ(usb.diskNode, "/dev/sdb");
  EXPECT_TRUE(usb.usb);
  EXPECT_TRUE(usb.removable);
  EXPECT_EQ(usb.drivers, (std::vector<std::string>{"sd", "usb-storage"}));
  EVolumeMediaType media = MEDIA_UNKNOWN;
  EXPECT_EQ(KvDevice::classifyCardReader(usb, media), KV_OK);
  EXPECT_EQ(media, MEDIA_READER_B);

  const Description sd = sys.describe(179, 1);
  EXPECT_FALSE(sd.hasVendor);
  EXPECT_EQ(sd.protocol, "Secure Digital");
  EXPECT_EQ(sd.mediaName, "SC64G");
  EXPECT_EQ(sd.volumeNode, "/dev/mmcblk0p1");
  EXPECT_TRUE(sd.removable);
  EXPECT_FALSE(sd.usb);
  media = MEDIA_UNKNOWN;
  EXPECT_EQ(KvDevice::classifyCardReader(sd, media), KV_OK);
  EXPECT_EQ(media, MEDIA_SD_CARD);

  const Description sata = sys.describe(8, 1);
  EXPECT_EQ(sata.vendor, "ATA");
  EXPECT_EQ(sata.protocol, "SATA");
  EXPECT_FALSE(sata.removable);
  media = MEDIA_UNKNOWN;
  EXPECT_EQ(KvDevice::classifyCardReader(sata, media), KV_E_FAIL);

  const Description pci = sys.describe(250, 1);
  EXPECT_EQ(KvDevice::classifyThunderbolt(pci, KvDevice::mediaNames(sys.root.string())), MEDIA_READER_A);
  EXPECT_EQ(KvDevice::classifyThunderbolt(usb, KvDevice::mediaNames(sys.root.string())), MEDIA_UNKNOWN);

  const Description loop = sys.describe(7, 0);
  EXPECT_EQ(loop.volumeNode, "/dev/loop0");
  EXPECT_FALSE(loop.removable);
  Description none;
  EXPECT_FALSE(KvDevice::describeBlockDevice(9, 9, sys.root.string(), none));

  using Commands = std::vector<std::vector<std::string>>;
  EXPECT_EQ(KvDevice::ejectCommands(usb, true, true),
            (Commands{{"udisksctl", "unmount", "--block-device", "/dev/sdb1", "--no-user-interaction"},
                      {"udisksctl", "power-off", "--block-device", "/dev/sdb", "--no-user-interaction"}}));
  EXPECT_EQ(KvDevice::ejectCommands(sd, true, false),
            (Commands{{"udisksctl", "unmount", "--block-device", "/dev/mmcblk0p1", "--no-user-interaction"}}));
  EXPECT_EQ(KvDevice::ejectCommands(usb, false, true), (Commands{{"eject", "/dev/sdb1"}}));
  EXPECT_TRUE(KvDevice::ejectCommands(usb, false, false).empty());  // the kernel's unmount then
  // Nothing that is not removable.
  EXPECT_TRUE(KvDevice::ejectCommands(sata, true, true).empty());
  EXPECT_TRUE(KvDevice::ejectCommands(loop, true, true).empty());
}

TEST(KvDevice, EjectsOnlyWhatCanBeEjected) {
  kvtest::ScratchFolder scratch;
  EXPECT_EQ(KvDevice::ejectVolume(L""), KV_E_FAIL);
  EXPECT_EQ(KvDevice::ejectVolume(L"relative/path"), KV_E_NOT_SUPPORTED);
  EXPECT_EQ(KvDevice::ejectVolume(L"/"), KV_E_NOT_SUPPORTED);

  // A volume that is no removable device: nothing is done, its watchers keep running.
  const auto folder = utf8ToWstring(scratch.path().string());
  ConnectionHandle handle;
  ASSERT_EQ(addWatchFolder(
                folder, [](std::shared_ptr<IWatchFolder>, ChangeList) {}, handle),
            KV_OK);
  EXPECT_EQ(KvDevice::ejectVolume(folder), KV_E_NOT_SUPPORTED);
  EXPECT_TRUE(isWatchingFolder(handle));
  EXPECT_TRUE(fs::exists(scratch.path()));
  removeWatchFolder(handle);

  // A remote volume is disconnected and forgotten.
  auto remote = std::make_shared<kvtest::MemoryRemoteFileSystem>(L"mem://cards/");
  ASSERT_EQ(addNetworkFileSystem(L"mem://cards/", remote, true), KV_OK);
  EXPECT_EQ(KvDevice::ejectVolume(L"mem://cards/CLIP/A.MXF"), KV_OK);
  EXPECT_EQ(remote->callCount("disconnect"), 1);
  EXPECT_EQ(getNetworkFileSystem(L"mem://cards/"), nullptr);
}

// Stand-ins for the tools that formatting runs, alone on PATH: each records its name and its
// arguments (one field each) in a log, and anything it finds on its standard input (a line
// "NAME-stdin"), then runs the hook file of its name when a case wrote one. sudo behaves as the
// real one: it keeps a login while the file "cached" exists (unless told -k), asks no password
// while "nopasswd" or "nopasswd-TOOL" exists, and otherwise writes its prompt (-p) on standard
// error, reads and records one line ("stdin"), refuses any password but "secret" (one more try)
// and then runs the command after "--"; without -S it fails (the real one would read the
// terminal). The mount table is a fixture file that the stand-in
// umount edits as the kernel would (unless told the volume is busy); device nodes are files
// holding their major:minor; the system folders and the home are the fixture's own.
class FormatTools : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(scratch.path());
    bin = root / "bin";
    log = root / "calls.log";
    mountTable = root / "mountinfo";
    volume = root / "CARD";
    node = root / "dev" / "sdz1";
    source = root / "dev" / "disk" / "by-label" / "CARD";
    fs::create_directories(bin);
    fs::permissions(bin, kToolMode);
    makeTools(bin);
    put(node, "8:17");
    put(root / "dev" / "vda1", "254:1");
    put(root / "dev" / "vda2", "254:2");
    fs::create_directories(source.parent_path());
    fs::create_symlink("../../sdz1", source);
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    savedUser = std::getenv("USER") ? std::getenv("USER") : "";
    setenv("PATH", (":.:relative:" + bin.string()).c_str(), 1);  // only absolute folders count
    setenv("USER", "tester", 1);
    mounts({card(volume.string(), source.string())});
    system.mountTable = [table = mountTable] { return parseMountInfo(kvtest::readFile(table)); };
    system.deviceNumber = [](const std::string& path, unsigned int& major, unsigned int& minor) {
      struct stat info {};
      return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
             std::sscanf(kvtest::readFile(path).c_str(), "%u:%u", &major, &minor) == 2;
    };
    system.systemFolders = {"/home", "/usr", "/var", "/boot"};  // "/" is always kept
    system.home = "/home/tester";
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    setenv("USER", savedUser.c_str(), 1);
  }
  // A fresh fixture in the same scratch folder (its home and temporary folders kept).
  void reset() {
    TearDown();
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().filename() != "home" && entry.path().filename() != "tmp") fs::remove_all(entry.path());
    }
    SetUp();
  }

  static constexpr fs::perms kToolMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec;
  // Another user: an id that no account has. Only root can give a file away.
  static constexpr uid_t kOtherUser = 4242;
  static bool canGiveAway() { return ::geteuid() == 0; }
  static void giveAway(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path; }

  std::string record(bool readsInput = true) const {
    const std::string to = " >> '" + log.string() + "'\n";
    std::string text =
        "#!/bin/sh\nPATH=/usr/bin:/bin\n{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '\\t%s' "
        "\"$a\"; done; printf '\\n'; }" +
        to;
    if (readsInput) {
      text +=
          "input=$(dd iflag=nonblock status=none 2>/dev/null)\n[ -z \"$input\" ] || printf '%s-stdin\\t%s\\n' "
          "\"${0##*/}\" \"$input\"" +
          to + "hook='" + (root / "hooks").string() + "/'\"${0##*/}\"\n[ ! -e \"$hook\" ] || . \"$hook\"\n";
    }
    return text;
  }
  std::string sudoScript() const {
    const std::string at = "'" + root.string() + "/";
    const std::string keep = "printf 'stdin\\t%s\\n' \"$password\" >> '" + log.string() + "'\n";
    return record(false) +
           "ignore=; prompt=; fromInput=\nwhile [ \"$#\" -gt 0 ] && [ \"$1\" != -- ]; do\n"
           "  case \"$1\" in -k) ignore=1 ;; -S) fromInput=1 ;; -p) shift; prompt=$1 ;; esac\n  shift\ndone\n"
           "[ \"$1\" = -- ] && shift || exit 1\n"
           "if [ -e " +
           at + "nopasswd' ] || [ -e " + at + "nopasswd-'\"${1##*/}\" ] || { [ -e " + at +
           "cached' ] && [ -z \"$ignore\" ]; }; then exec \"$@\"; fi\n"
           "[ -n \"$fromInput\" ] || exit 1\nprintf '%s' \"$prompt\" >&2\nIFS= read -r password || exit 1\n" +
           keep +
           "if [ \"$password\" != secret ]; then\n  printf 'Sorry, try again.\\n%s' \"$prompt\" >&2\n"
           "  IFS= read -r password || exit 1\n  " +
           keep +
           "  [ \"$password\" = secret ] || exit 1\nfi\n"
           "exec \"$@\"\n";
  }
  // A program that must never run: it marks that it ran and keeps what it is given.
  std::string foreignSudo() const { return "#!/bin/sh\ncat > '" + (root / "foreign-ran").string() + "'\n"; }
  void tool(const fs::path& folder, const std::string& name, const std::string& script) const {
    std::ofstream(folder / name) << script;
    fs::permissions(folder / name, kToolMode);
  }
  // A shell command that a stand-in runs after it recorded its call.
  void hook(const std::string& name, const std::string& command) const {
    fs::create_directories(root / "hooks");
    std::ofstream(root / "hooks" / name) << command << "\n";
  }
  void makeTools(const fs::path& folder) const {
    tool(folder, "sudo", sudoScript());
    // ls, the password check, puts the file "swap" (when there is one) in the place of sudo.
    const std::string swap = (root / "swap").string(), next = (bin / "sudo.new").string();
    tool(folder, "ls",
         record() + "if [ -e '" + swap + "' ]; then cp '" + swap + "' '" + next + "'; chmod 755 '" + next + "'; mv '" +
             next + "' '" + (bin / "sudo").string() + "'; fi\nexit 0\n");
    // umount takes the device's line (8:17) out of the table, unless it is busy or only says so;
    // or the device turns up at another folder.
    const std::string table = mountTable.string();
    const auto marker = [&](const char* name) { return "[ -e '" + (root / name).string() + "' ]"; };
    tool(folder, "umount",
         record() + marker("busy") + " && exit 32\n" + marker("stays") + " && exit 0\n" + marker("elsewhere") +
             " && move='/media/other/CARD'\nawk -v move=\"$move\" "
             "'index($0, \" 8:17 \") { if (move == \"\") next; $5 = move } { print }' '" +
             table + "' > '" + table + ".new'\nmv '" + table + ".new' '" + table + "'\n");
    tool(folder, "mount", record() + "exit 0\n");
    tool(folder, "mkfs.exfat", record() + "[ -e '" + (root / "fail").string() + "' ] && exit 3\nexit 0\n");
  }
  // A mount table line: a whole exFAT file system of source (device number 8:17) at mountPoint.
  static std::string card(const std::string& mountPoint, const std::string& source, const std::string& folder = "/",
                          const std::string& id = "40") {
    return id + " 24 8:17 " + folder + " " + mountPoint + " rw,nosuid,nodev,relatime shared:7 - exfat " + source +
           " rw,iocharset=utf8";
  }
  // The fixture table: "/" and "/home" on a system disk, then the lines given.
  void mounts(const std::vector<std::string>& lines) const {
    std::ofstream out(mountTable);
    out << "24 1 254:1 / / rw,relatime shared:1 - ext4 " << (root / "dev" / "vda1").string() << " rw\n"
        << "25 24 254:2 / /home rw,relatime shared:2 - ext4 " << (root / "dev" / "vda2").string() << " rw\n";
    for (const std::string& line : lines) out << line << "\n";
  }
  KvResult format(const _KvString<wchar_t>& user = L"tester", const _KvString<wchar_t>& password = L"secret") {
    return KvDevice::format(utf8ToWstring(volume.string()), utf8ToWstring(root.string()) + L"/", user, password,
                            system);
  }
  // The log's lines, each prompt that sudo was given (it differs every call) shown as "PROMPT".
  std::vector<std::string> calls(std::vector<std::string>* prompts = nullptr) const {
    std::vector<std::string> lines;
    std::istringstream in(kvtest::readFile(log));
    for (std::string line; std::getline(in, line);) {
      const std::string flag = "\t-p\t";
      const std::size_t at = line.rfind("sudo\t", 0) == 0 ? line.find(flag) : std::string::npos;
      const std::size_t end = at == std::string::npos ? at : line.find('\t', at + flag.size());
      if (end != std::string::npos && end > at + flag.size()) {
        if (prompts != nullptr) prompts->push_back(line.substr(at + flag.size(), end - at - flag.size()));
        line.replace(at + flag.size(), end - at - flag.size(), "PROMPT");
      }
      lines.push_back(line);
    }
    return lines;
  }
  std::string sudo(const std::string& command) const {
    return "sudo\t-k\t-S\t-p\tPROMPT\t--\t" + (bin / command).string();
  }
  // The file at path, written at once with the mode given (one change time for both).
  static void writeFile(const fs::path& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  kvtest::ScratchFolder scratch;
  fs::path root, bin, log, mountTable, volume, node, source;
  std::string savedPath, savedUser;
  KvDevice::FormatSystem system;
};

TEST_F(FormatTools, FormatsThroughSudoWithThePasswordOnlyInAnswerToItsPrompt) {
  EXPECT_EQ(format(), KV_OK);
  // Every step acts on the node that the source link leads to, never on the link.
  const std::string n = node.string(), v = volume.string();
  const std::vector<std::string> expected = {
      sudo("ls") + "\t/",
      "stdin\tsecret",
      "ls\t/",
      sudo("umount") + "\t--\t" + n,
      "stdin\tsecret",
      "umount\t--\t" + n,
      sudo("mkfs.exfat") + "\t-c\t524288\t-L\tCARD\t--\t" + n,
      "stdin\tsecret",
      "mkfs.exfat\t-c\t524288\t-L\tCARD\t--\t" + n,
      sudo("mount") + "\t--\t" + n + "\t" + v,
      "stdin\tsecret",
      "mount\t--\t" + n + "\t" + v,
  };
  std::vector<std::string> prompts;
  EXPECT_EQ(calls(&prompts), expected);
  // A fresh prompt each call, so that nothing else can ask for the password with it.
  ASSERT_EQ(prompts.size(), 4u);
  std::sort(prompts.begin(), prompts.end());
  EXPECT_EQ(std::unique(prompts.begin(), prompts.end()), prompts.end());

  // A rule that asks no password for umount and mount: they run without one, and what they find
  // on their standard input is empty (no "-stdin" line), as for every tool; umount even asks for
  // a password on its error stream and waits a second for one ("umount-got" would show it).
  reset();
  std::ofstream(root / "nopasswd-umount").close();
  std::ofstream(root / "nopasswd-mount").close();
  hook("umount",
       "printf 'Password: ' >&2\nanswer=$(timeout 1 head -c 64)\n[ -z \"$answer\" ] || printf 'umount-got\\t%s\\n' "
       "\"$answer\" >> '" +
           log.string() + "'");
  EXPECT_EQ(format(), KV_OK);
  const std::vector<std::string> withoutPassword = {
      sudo("ls") + "\t/",
      "stdin\tsecret",
      "ls\t/",
      sudo("umount") + "\t--\t" + n,
      "umount\t--\t" + n,
      sudo("mkfs.exfat") + "\t-c\t524288\t-L\tCARD\t--\t" + n,
      "stdin\tsecret",
      "mkfs.exfat\t-c\t524288\t-L\tCARD\t--\t" + n,
      sudo("mount") + "\t--\t" + n + "\t" + v,
      "mount\t--\t" + n + "\t" + v,
  };
  EXPECT_EQ(calls(), withoutPassword);
}

// Every case that must not format: its result, how far it went (lines in the log), and never a
// formatter started nor the password anywhere but on sudo's standard input.
TEST_F(FormatTools, EachFailureHasItsResultAndStopsWhereItShould) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    KvResult expected;
    std::size_t calls;
    _KvString<wchar_t> user = L"tester", password = L"secret";
    bool givesAway = false;  // gives a file to another user (only root can)
  };
  const auto useVolume = [&](const fs::path& at) {
    volume = at;
    mounts({card(at.string(), source.string())});
  };
  const auto repoint = "ln -sfn ../../vda1 '" + source.string() + "'";
  // sudo through `link` (put in place of bin/sudo), which leads to the real sudo moved to real/.
  const auto sudoThrough = [&](const fs::path& link) {
    fs::create_directories(root / "real");
    fs::permissions(root / "real", kToolMode);
    fs::rename(bin / "sudo", root / "real" / "sudo");
    fs::create_symlink(root / "real" / "sudo", link);
    fs::create_symlink(link, bin / "sudo");
  };
  // sudo a script run by the interpreter at `interpreter` (a copy of the system's shell).
  const auto sudoRunBy = [&](const fs::path& interpreter) {
    fs::create_directories(interpreter.parent_path());
    fs::copy_file(fs::canonical("/bin/sh"), interpreter);
    fs::remove(bin / "sudo");
    tool(bin, "sudo", "#!" + interpreter.string() + sudoScript().substr(sudoScript().find('\n')));
  };
  const Case cases[] = {
      // Arguments and the user.
      {"a wrong password: only the check ran", [] {}, KV_E_INVALIDARG, 2, L"tester", L"wrong"},
      {"another user (a prefix of the login)", [] {}, KV_E_INVALIDARG, 0, L"test"},
      {"a password of two lines: the second would reach the tool", [] {}, KV_E_INVALIDARG, 0, L"tester",
       L"secret\nsecret"},
      {"a password longer than sudo reads", [] {}, KV_E_INVALIDARG, 0, L"tester", std::wstring(256, L'x')},
      {"no mount point", [&] { volume = root; }, KV_E_INVALIDARG, 0},
      {"a folder on the card, not its mount point", [&] { volume = volume / "DCIM"; }, KV_E_INVALIDARG, 0},
      {"a relative volume path", [&] { volume = "CARD"; }, KV_E_INVALIDARG, 0},
      {"no mount table to read", [&] { system.mountTable = nullptr; }, KV_E_INVALIDARG, 0},
      {"an empty mount table", [&] { system.mountTable = [] { return std::vector<MountEntry>{}; }; }, KV_E_INVALIDARG,
       0},
      {"a 12-character label", [&] { useVolume(root / "ABCDEFGHIJKL"); }, KV_E_INVALIDARG, 0},
      {"11 characters, one beyond 16 bits: 12 units", [&] { useVolume(root / "ABCDEFGHIJ\xF0\x9F\x98\x80"); },
       KV_E_INVALIDARG, 0},
      // Volumes that are not a whole card mounted once.
      {"a bind mount of a folder of the card", [&] { mounts({card(volume.string(), source.string(), "/DCIM")}); },
       KV_E_INVALIDARG, 0},
      {"a device mounted twice",
       [&] {
         mounts({card(volume.string(), source.string()), card("/media/other/CARD", node.string(), "/", "41")});
       },
       KV_E_INVALIDARG, 0},
      {"a file path as the source",
       [&] {
         std::ofstream(root / "card.img").close();
         mounts({card(volume.string(), (root / "card.img").string())});
         system.deviceNumber = KvDevice::runningSystem().deviceNumber;
       },
       KV_E_INVALIDARG, 0},
      {"a node of another partition of the disk (8:18)", [&] { put(node, "8:18"); }, KV_E_INVALIDARG, 0},
      {"a node of another disk's partition of that number (9:17)", [&] { put(node, "9:17"); }, KV_E_INVALIDARG, 0},
      {"no way to learn device numbers", [&] { system.deviceNumber = nullptr; }, KV_E_INVALIDARG, 0},
      {"the same source mounted twice under two numbers",
       [&] {
         mounts({card(volume.string(), source.string()),
                 "41 24 0:55 / /media/other/CARD rw shared:8 - exfat " + source.string() + " rw"});
       },
       KV_E_INVALIDARG, 0},
      {"a file as the source of an entry without a device number",
       [&] {
         std::ofstream(root / "card.img").close();
         mounts({"40 24 0:0 / " + volume.string() + " rw shared:7 - exfat " + (root / "card.img").string() + " rw"});
         system.deviceNumber = KvDevice::runningSystem().deviceNumber;
       },
       KV_E_INVALIDARG, 0},
      {"a source leading to another device than the entry's",
       [&] {
         fs::remove(source);
         fs::create_symlink("../../vda1", source);
       },
       KV_E_INVALIDARG, 0},
      {"a source link in a folder others may write", [&] { fs::permissions(source.parent_path(), fs::perms::all); },
       KV_E_INVALIDARG, 0},
      {"the root volume, whatever system folders are given",
       [&] {
         volume = "/";
         system.systemFolders.clear();
         system.home.clear();
       },
       KV_E_INVALIDARG, 0},
      {"/home", [&] { volume = "/home"; }, KV_E_INVALIDARG, 0},
      {"a card mounted on a system folder", [&] { useVolume("/usr"); }, KV_E_INVALIDARG, 0},
      {"the file system of the user's home", [&] { system.home = (volume / "tester").string(); }, KV_E_INVALIDARG, 0},
      // sudo's own rules.
      {"sudo with a cached login and a wrong password: asked all the same",
       [&] { std::ofstream(root / "cached").close(); }, KV_E_INVALIDARG, 2, L"tester", L"wrong"},
      {"sudo asking no password: it cannot be checked", [&] { std::ofstream(root / "nopasswd").close(); }, KV_E_FAIL, 2,
       L"tester", L"wrong"},
      {"sudo failing without asking: no wrong password",
       [&] {
         std::ofstream(root / "nopasswd").close();
         hook("ls", "exit 1");
       },
       KV_E_FAIL, 2},
      // Tools that others could change.
      {"sudo a link into a folder others may write",
       [&] {
         fs::create_directories(root / "open");
         fs::permissions(root / "open", fs::perms::all);
         tool(root / "open", "sudo", foreignSudo());
         fs::remove(bin / "sudo");
         fs::create_symlink(root / "open" / "sudo", bin / "sudo");
       },
       KV_E_FAIL, 0},
      {"sudo through a link in a folder others may write, to a root file",
       [&] {
         fs::create_directories(root / "open");
         fs::permissions(root / "open", fs::perms::all);
         sudoThrough(root / "open" / "sudo");
       },
       KV_E_FAIL, 0},
      {"sudo through a link in another user's folder, to a root file",
       [&] {
         fs::create_directories(root / "theirs");
         giveAway(root / "theirs");
         sudoThrough(root / "theirs" / "sudo");
       },
       KV_E_FAIL, 0, L"tester", L"secret", true},
      {"sudo through another user's link in a sticky folder",
       [&] {
         fs::create_directories(root / "sticky");
         fs::permissions(root / "sticky", fs::perms::all | fs::perms::sticky_bit);
         sudoThrough(root / "sticky" / "sudo");
         giveAway(root / "sticky" / "sudo");
       },
       KV_E_FAIL, 0, L"tester", L"secret", true},
      {"a script sudo whose interpreter is another user's",
       [&] {
         sudoRunBy(root / "interpreters" / "sh");
         giveAway(root / "interpreters" / "sh");
       },
       KV_E_FAIL, 0, L"tester", L"secret", true},
      {"a script sudo whose interpreter's interpreter is another user's",
       [&] {
         sudoRunBy(root / "interpreters" / "sh");
         tool(root / "interpreters", "wrapper", "#!" + (root / "interpreters" / "sh").string() + "\n");
         giveAway(root / "interpreters" / "sh");
         fs::remove(bin / "sudo");
         tool(bin, "sudo", "#!" + (root / "interpreters" / "wrapper").string() + "\n");
       },
       KV_E_FAIL, 0, L"tester", L"secret", true},
      {"a script sudo whose interpreter lies in a folder others may write",
       [&] {
         sudoRunBy(root / "open" / "sh");
         fs::permissions(root / "open", fs::perms::all);
       },
       KV_E_FAIL, 0},
      {"tools in a folder whose parent is another user's",
       [&] {
         fs::create_directories(root / "theirs");
         fs::rename(bin, root / "theirs" / "bin");
         giveAway(root / "theirs");
         setenv("PATH", (root / "theirs" / "bin").c_str(), 1);
       },
       KV_E_FAIL, 0, L"tester", L"secret", true},
      {"a folder others may write", [&] { fs::permissions(bin, fs::perms::all); }, KV_E_FAIL, 0},
      {"no formatter", [&] { fs::remove(bin / "mkfs.exfat"); }, KV_E_FAIL, 0},
      // Tools changed between calls.
      {"sudo swapped between calls: the other file never runs", [&] { std::ofstream(root / "swap") << foreignSudo(); },
       KV_E_FAIL, 3},
      {"sudo rewritten in place between calls",
       [&] { hook("ls", "printf '%s' '" + foreignSudo() + "' > '" + (bin / "sudo").string() + "'"); }, KV_E_FAIL, 3},
      {"the formatter rewritten in place between calls: never run, the card mounted back",
       [&] { hook("ls", "printf '%s' '" + foreignSudo() + "' > '" + (bin / "mkfs.exfat").string() + "'"); }, KV_E_FAIL,
       9},
      {"sudo's interpreter rewritten in place between calls",
       [&] {
         sudoRunBy(root / "interpreters" / "sh");
         hook("ls", "printf '%s' '" + foreignSudo() + "' > '" + (root / "interpreters" / "sh").string() + "'");
       },
       KV_E_FAIL, 3},
      // The device.
      {"the source re-pointed during the check: nothing unmounted", [&] { hook("ls", repoint); }, KV_E_FAIL, 3},
      {"the source re-pointed between unmount and format: mounted back", [&] { hook("umount", repoint); }, KV_E_FAIL,
       9},
      {"the source re-pointed to another node of the same device: mounted back",
       [&] {
         put(root / "dev" / "sdz1-alias", "8:17");
         hook("umount", "ln -sfn ../../sdz1-alias '" + source.string() + "'");
       },
       KV_E_FAIL, 9},
      {"the node another device after the unmount: not mounted back",
       [&] { hook("umount", "echo 254:1 > '" + node.string() + "'"); }, KV_E_FAIL, 6},
      // The unmount.
      {"a busy unmount: still mounted, left so", [&] { std::ofstream(root / "busy"); }, KV_E_FAIL, 6},
      {"an unmount that says done but leaves it mounted", [&] { std::ofstream(root / "stays"); }, KV_E_FAIL, 6},
      {"unmounted here but mounted elsewhere: mounted back", [&] { std::ofstream(root / "elsewhere"); }, KV_E_FAIL, 9},
      {"a mount table that reads empty after the unmount", [&] { hook("umount", ": > '" + mountTable.string() + "'"); },
       KV_E_FAIL, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.givesAway && !canGiveAway()) continue;
    reset();
    c.arrange();
    EXPECT_EQ(format(c.user, c.password), c.expected);
    const std::vector<std::string> lines = calls();
    EXPECT_EQ(lines.size(), c.calls);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("mkfs.exfat"), std::string::npos) << line;
      EXPECT_EQ(line.find("-stdin\t"), std::string::npos) << line;
      if (line.rfind("stdin\t", 0) != 0) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
      }
    }
    EXPECT_FALSE(fs::exists(root / "foreign-ran"));
    if (c.calls == 9 && !lines.empty()) {
      EXPECT_EQ(lines.back(), "mount\t--\t" + node.string() + "\t" + volume.string());
    }
  }

  // The formatter fails: the card is mounted again all the same.
  reset();
  std::ofstream(root / "fail");
  EXPECT_EQ(format(), KV_E_FAIL);
  ASSERT_EQ(calls().size(), 12u);
  EXPECT_EQ(calls().back(), "mount\t--\t" + node.string() + "\t" + volume.string());
  // The node turns into another device while it is formatted: it is not mounted back.
  reset();
  hook("mkfs.exfat", "echo 254:1 > '" + node.string() + "'");
  EXPECT_EQ(format(), KV_OK);
  EXPECT_EQ(calls().size(), 9u);
  // A formatter still at work at the step's deadline is asked to stop (sudo passes SIGTERM on),
  // and the card is not mounted back under it.
  reset();
  system.stepWaitMs = 3000;
  hook("mkfs.exfat",
       "trap \"kill \\$!; : > '" + (root / "stopped").string() + "'; exit 1\" TERM\nsleep 30 &\nwait \"$!\"");
  EXPECT_EQ(format(), KV_E_FAIL);
  EXPECT_TRUE(fs::exists(root / "stopped"));
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().back().rfind("mkfs.exfat\t", 0), 0u) << calls().back();
  // The longest label exFAT takes is formatted.
  reset();
  volume = root / "ABCDEFGHIJK";
  mounts({card(volume.string(), source.string())});
  EXPECT_EQ(format(), KV_OK);
  ASSERT_GE(calls().size(), 9u);
  EXPECT_EQ(calls()[8], "mkfs.exfat\t-c\t524288\t-L\tABCDEFGHIJK\t--\t" + node.string());

  EXPECT_EQ(KvDevice::format(L"", L"/tmp/", L"tester", L"secret"), KV_E_INVALIDARG);
  EXPECT_EQ(KvDevice::format(L"/media/card", L"", L"tester", L"secret"), KV_E_INVALIDARG);
  // An empty work folder, an empty login name, no login name: nothing runs.
  reset();
  EXPECT_EQ(KvDevice::format(utf8ToWstring(volume.string()), L"", L"tester", L"secret", system), KV_E_INVALIDARG);
  setenv("USER", "", 1);
  EXPECT_EQ(format(L""), KV_E_INVALIDARG);
  unsetenv("USER");
  EXPECT_EQ(format(), KV_E_INVALIDARG);
  EXPECT_TRUE(calls().empty());
}

// A file renamed in has another inode, but it may have the very change time of the file it
// replaces (the file system stamps with a clock that moves in ticks): sudo swapped, together with
// its folder, for such a file never runs.
TEST_F(FormatTools, AToolSwappedForAnotherFileOfTheSameChangeTimeNeverRuns) {
  const fs::path spare = root / "spare";
  fs::create_directories(spare);
  fs::permissions(spare, kToolMode);
  for (const char* name : {"ls", "umount", "mount", "mkfs.exfat"}) fs::create_hard_link(bin / name, spare / name);
  bool sameTime = false;
  for (int attempt = 0; attempt < 500 && !sameTime; ++attempt) {
    fs::remove(bin / "sudo");
    fs::remove(spare / "sudo");
    writeFile(bin / "sudo", sudoScript(), 0755);
    writeFile(spare / "sudo", foreignSudo(), 0755);
    struct stat ours {
    }, other{};
    ASSERT_EQ(::lstat((bin / "sudo").c_str(), &ours), 0);
    ASSERT_EQ(::lstat((spare / "sudo").c_str(), &other), 0);
    sameTime = ours.st_ctim.tv_sec == other.st_ctim.tv_sec && ours.st_ctim.tv_nsec == other.st_ctim.tv_nsec;
  }
  if (!sameTime) GTEST_SKIP() << "no two files with one change time here";
  hook("ls",
       "mv '" + bin.string() + "' '" + bin.string() + ".old' && mv '" + spare.string() + "' '" + bin.string() + "'");
  EXPECT_EQ(format(), KV_E_FAIL);
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_FALSE(fs::exists(root / "foreign-ran"));
}

TEST_F(FormatTools, ToolsComeOnlyFromTrustedFoldersAsTheFilesTheyResolveTo) {
  EXPECT_EQ(KvDevice::findTool("sudo"), (bin / "sudo").string());
  EXPECT_EQ(KvDevice::findTool("nothing-of-that-name"), "");
  // A link is followed to the file it names, which is what runs.
  fs::create_directories(root / "real");
  fs::permissions(root / "real", kToolMode);
  fs::rename(bin / "ls", root / "real" / "ls");
  fs::create_symlink("../real/ls", bin / "ls");
  EXPECT_EQ(KvDevice::findTool("ls"), (root / "real" / "ls").string());
  // A root-owned link in a sticky folder open to all (as /tmp) is as good as one in a closed folder.
  fs::create_directories(root / "sticky");
  fs::permissions(root / "sticky", fs::perms::all | fs::perms::sticky_bit);
  fs::create_symlink(root / "real" / "ls", root / "sticky" / "ls");
  fs::remove(bin / "ls");
  fs::create_symlink(root / "sticky" / "ls", bin / "ls");
  EXPECT_EQ(KvDevice::findTool("ls"), (root / "real" / "ls").string());
  fs::permissions(root / "real", fs::perms::all);  // the folder it resolves to, open to others
  EXPECT_EQ(KvDevice::findTool("ls"), "");
  // Links that lead nowhere for good: a loop, or into a file as if it were a folder.
  // (The loop is looked up on a thread of its own: a walk that never ends fails the wait.)
  fs::create_symlink("loop", bin / "loop");
  const auto loop = std::make_shared<std::promise<std::string>>();
  std::future<std::string> found = loop->get_future();
  std::thread([loop] { loop->set_value(KvDevice::findTool("loop")); }).detach();
  ASSERT_EQ(found.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(found.get(), "");
  fs::create_symlink("sudo/../sudo", bin / "through-a-file");
  EXPECT_EQ(KvDevice::findTool("through-a-file"), "");

  // Scripts: their interpreters are tools under the same rule, up to four deep; a relative
  // interpreter, one beyond what the kernel reads, or a script that runs itself is none.
  const auto script = [&](const std::string& name, const std::string& interpreter) {
    tool(bin, name, "#!" + interpreter + "\n");
    return KvDevice::findTool(name);
  };
  EXPECT_EQ(script("plain", " /bin/sh -e"), (bin / "plain").string());
  EXPECT_EQ(script("relative", "sh"), "");
  EXPECT_EQ(script("empty", ""), "");
  // 254 bytes of the interpreter fit: cut there, this one would read "/.../bin/sh".
  EXPECT_EQ(script("long", std::string(248, '/') + "bin/sh-not-there"), "");
  EXPECT_EQ(script("itself", (bin / "itself").string()), "");
  EXPECT_EQ(script("missing", (bin / "nothing-of-that-name").string()), "");
  EXPECT_EQ(script("depth1", "/bin/sh"), (bin / "depth1").string());
  for (int depth = 2; depth <= 5; ++depth) {
    script("depth" + std::to_string(depth), (bin / ("depth" + std::to_string(depth - 1))).string());
  }
  EXPECT_EQ(KvDevice::findTool("depth4"), (bin / "depth4").string());  // four interpreters: depth3 .. 1, sh
  EXPECT_EQ(KvDevice::findTool("depth5"), "");
  fs::permissions(bin / "depth1", fs::perms::owner_read | fs::perms::owner_write);  // no longer executable
  EXPECT_EQ(KvDevice::findTool("depth2"), "");

  fs::permissions(bin, fs::perms::all);  // writable by anyone: passed over
  EXPECT_EQ(KvDevice::findTool("sudo"), "");
  fs::permissions(bin, fs::perms::owner_all);
  fs::permissions(bin / "sudo", fs::perms::owner_all | fs::perms::group_write);
  EXPECT_EQ(KvDevice::findTool("sudo"), "");
}

TEST_F(FormatTools, MakesARealExfatVolumeOnAnImageFile) {
  const fs::path real = "/usr/sbin/mkfs.exfat";
  if (!fs::exists(real)) GTEST_SKIP() << "exfatprogs is not installed";
  fs::remove(bin / "mkfs.exfat");
  fs::create_symlink(real, bin / "mkfs.exfat");
  // An image file stands for the card's device node: nothing is mounted or unmounted for real.
  const fs::path image = root / "card.img";
  std::ofstream(image).close();
  fs::resize_file(image, 64u << 20);
  mounts({card(volume.string(), image.string())});
  system.deviceNumber = [image](const std::string& path, unsigned int& major, unsigned int& minor) {
    if (path != image.string()) return false;
    major = 8;
    minor = 17;
    return true;
  };
  ASSERT_EQ(format(), KV_OK);
  const std::string boot = kvtest::readFile(image).substr(0, 512);
  EXPECT_EQ(boot.substr(3, 8), "EXFAT   ");
  EXPECT_EQ(static_cast<int>(boot[108]), 9);   // 512-byte sectors
  EXPECT_EQ(static_cast<int>(boot[109]), 10);  // 1,024 sectors a cluster: 512 KiB
  const KvProcess::RunResult check =
      KvProcess::run("/usr/sbin/fsck.exfat", {"fsck.exfat", "-n", image.string()}, 60000);
  EXPECT_TRUE(check.exited && check.exitCode == 0) << check.output;
  if (fs::exists("/usr/sbin/exfatlabel")) {
    const KvProcess::RunResult label = KvProcess::run("/usr/sbin/exfatlabel", {"exfatlabel", image.string()}, 60000);
    EXPECT_NE(label.output.find("CARD"), std::string::npos) << label.output;
  }
}

// The address is that of the first Ethernet-type interface in /sys/class/net, taking interfaces
// backed by a device before virtual ones.
TEST(KvDevice, MacAddressOfTheFirstEthernetInterface) {
  struct Candidate {
    int index;
    bool physical;
    std::string address;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    const fs::path p = entry.path();
    const std::string address = readLine(p / "address");
    const int flags = std::stoi(readLine(p / "flags"), nullptr, 16);
    if (readLine(p / "type") != "1" || address.size() != 17 || address == "00:00:00:00:00:00" || (flags & 0x8) != 0) {
      continue;
    }
    candidates.push_back({std::stoi(readLine(p / "ifindex")), fs::exists(p / "device"), address});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.physical != b.physical ? a.physical : a.index < b.index;
  });

  KvDevice::MacAddress address{1, 2, 3, 4, 5, 6};
  const KvResult result = KvDevice::getMacAddress(address);
  if (candidates.empty()) {
    std::cout << "This machine has no Ethernet-type interface with an address; checking the 'none' answer.\n";
    EXPECT_EQ(result, KV_E_FAIL);
    EXPECT_EQ(address, (KvDevice::MacAddress{1, 2, 3, 4, 5, 6}));
    return;
  }
  ASSERT_EQ(result, KV_OK);
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2], address[3],
                address[4], address[5]);
  EXPECT_EQ(text, candidates.front().address);
  std::vector<KvDevice::NetworkInterface> interfaces;
  EXPECT_EQ(KvDevice::findNetworkInterfaces(interfaces), KV_OK);
  EXPECT_EQ(interfaces.size(), candidates.size());
}

TEST(KvDevice, CapabilityChecks) {
  const struct {
    const char* brand;
    bool flag;
  } brands[] = {
      {"Apple M2 Pro", true},
      {"Apple M1", true},
      {"Apple M", false},
      {"Apple M0", false},
      {"Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz", false},
      {"AMD EPYC", false},
  };
  for (const auto& b : brands) {
    bool flag = !b.flag;
    KvDevice::appleSiliconFromBrand(b.brand, flag);
    EXPECT_EQ(flag, b.flag) << b.brand;
  }
  const struct {
    const char* text;
    bool above;
  } versions[] = {
      {"OpenCL 1.2 (Oct  1 2023 10:00:00)", true},
      {"OpenCL 1.0", false},
      {"OpenCL 3.0 PoCL 3.1", true},
      {"OpenCL 2.1", true},
      {"OpenCL1.2", false},
      {"OpenCL x", false},
      {"", false},
  };
  for (const auto& v : versions) EXPECT_EQ(KvDevice::openCLVersionAbove10(v.text), v.above) << v.text;
  EXPECT_EQ(KvDevice::bytesToGiB(17179869184ull), 16);
  EXPECT_EQ(KvDevice::bytesToGiB(17179869183ull), 15);

  // Memory as /proc/meminfo reports it.
  int gib = -1;
  ASSERT_EQ(KvDevice::getRamSize(gib), KV_OK);
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kib = 0;
  meminfo >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  EXPECT_EQ(gib, static_cast<int>(kib >> 20));

  int cores = 0;
  ASSERT_EQ(KvDevice::getProcessorCoreCount(cores), KV_OK);
  EXPECT_GE(cores, 1);
  EXPECT_LE(static_cast<unsigned>(cores), std::max(1u, std::thread::hardware_concurrency()));

  // An OpenCL platform is installed (PoCL implements 1.2 and later) exactly when an ICD is listed.
  bool openCL = false;
  EXPECT_EQ(KvDevice::checkOpenCLVersion(openCL), KV_OK);
  bool icd = false;
  std::error_code error;
  for (fs::directory_iterator it("/etc/OpenCL/vendors", error), end; !error && it != end; it.increment(error)) {
    icd = icd || it->path().extension() == ".icd";
  }
  EXPECT_EQ(openCL, icd);

  bool flag = true;
  EXPECT_EQ(KvDevice::checkQuickSyncAndIceLake(flag), KV_E_FAIL);
  EXPECT_EQ(KvDevice::findSSD_RAID("../sda", flag), KV_E_INVALIDARG);
  EXPECT_EQ(KvDevice::findSSD_RAID("/dev/..", flag), KV_E_INVALIDARG);
  EXPECT_EQ(KvDevice::findSSD_RAID("", flag), KV_E_INVALIDARG);
  EXPECT_EQ(KvDevice::findSSD_RAID("nosuchdisk0", flag), KV_OK);
  EXPECT_FALSE(flag);
  EXPECT_EQ(KvDevice::is_SSD_RAID_Available(flag), KV_OK);

  // Where the processor's brand is known, the checks answer.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string text((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
  if (text.find("model name") != std::string::npos) {
    bool apple = true;
    EXPECT_EQ(KvDevice::isAppleM1OrLater(apple), KV_OK);
    EXPECT_EQ(apple, text.find("model name\t: Apple M") != std::string::npos);
  }
}

TEST(KvProcess, RunsProgramsWithABoundedWait) {
  const auto echo = KvProcess::run("/bin/echo", {"echo", "a b", "$HOME"}, 5000);
  EXPECT_TRUE(echo.started);
  EXPECT_TRUE(echo.exited);
  EXPECT_EQ(echo.exitCode, 0);
  EXPECT_EQ(echo.output, "a b $HOME\n");  // arguments reach the program as they are, no shell

  EXPECT_EQ(KvProcess::run("/bin/false", {}, 5000).exitCode, 1);
  EXPECT_FALSE(KvProcess::run("true", {"true"}, 5000).started);  // only absolute paths
  EXPECT_FALSE(KvProcess::run("/nonexistent/tool", {}, 5000).started);

  const auto sleeper = KvProcess::run("/bin/sleep", {"sleep", "30"}, 200);
  EXPECT_TRUE(sleeper.started);
  EXPECT_TRUE(sleeper.timedOut);
  EXPECT_FALSE(sleeper.exited);

  // Large output is read to its end and kept up to the limit.
  const auto big = KvProcess::run("/usr/bin/head", {"head", "-c", "3000000", "/dev/zero"}, 10000);
  EXPECT_EQ(big.exitCode, 0);
  EXPECT_EQ(big.output.size(), KvProcess::kMaxCapturedOutput);

  EXPECT_TRUE(KvProcess::isExecutable("/bin/sh"));
  EXPECT_FALSE(KvProcess::isExecutable("/etc/passwd"));
  EXPECT_FALSE(KvProcess::isExecutable("/bin"));
}

// The kind of file system a clip's volume has, from a machine's mount table (a fixture of a
// machine with card readers, a disc drive and shares): the kernel's name of each mount's file
// system through the volume's type name to its kind, as the clip's path finds its mount.
TEST(KvFileSystemKinds, KindsOfTheVolumesInAMountTable) {
  std::ifstream in(std::string(VOP_KERNEL_TEST_DATA) + "/mountinfo_cards.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<MountEntry> table = parseMountInfo(text.str());
  ASSERT_EQ(table.size(), 10u);
  const struct {
    const char* clip;
    EFileSystem kind;
  } rows[] = {
      {"/media/editor/SDCARD/PRIVATE/M4ROOT/CLIP/C0001.MP4", FS_FAT},  // vfat
      {"/media/editor/CFEXPRESS/XDROOT/Clip/A001C001.MXF", FS_EXFAT},  // exfat
      {"/media/editor/MACDISK/Footage/A001C002.MXF", FS_HFS},          // hfsplus
      {"/media/editor/DISC/Clip/C0001.MXF", FS_UDF},                   // udf
      {"/mnt/studio/day1/A001C003.MXF", FS_SHARE},                     // cifs
      {"/mnt/archive/2024/A001C004.MXF", FS_NFS},                      // nfs4
      {"/media/editor/XDCAM/Clip/C0002.MXF", FS_OPTICAL_DISC_UDF},     // the maker's disc driver
      {"/media/editor/MEMCARD/Clip/C0003.MXF", FS_CARD_UDF},           // the maker's card driver
      {"/home/editor/Movies/A001C005.MXF", FS_UNKNOWN},                // ext4
      {"/run/user/1000/A001C006.MXF", FS_UNKNOWN},                     // tmpfs
  };
  for (const auto& row : rows) {
    const MountEntry* mount = findMount(table, row.clip);
    ASSERT_NE(mount, nullptr) << row.clip;
    EXPECT_EQ(fileSystemFromTypeName(utf8ToWstring(fileSystemTypeName(mount->fsType))), row.kind)
        << row.clip << " on " << mount->fsType;
  }
}

TEST(KvFileSystemKinds, TheOpticalDiscFamily) {
  for (EFileSystem kind : {FS_OPTICAL_DISC, FS_OPTICAL_DISC_UDF, FS_OPTICAL_DISC_16, FS_OPTICAL_DISC_21}) {
    EXPECT_TRUE(isOpticalDiscFamily(kind)) << kind;
  }
  for (EFileSystem kind : {FS_UDF, FS_CARD_UDF, FS_ARCHIVE_UDF, FS_UNKNOWN})
    EXPECT_FALSE(isOpticalDiscFamily(kind)) << kind;
  EXPECT_EQ(static_cast<int>(MEDIA_UNKNOWN), 255);
  EXPECT_EQ(static_cast<int>(FS_UNKNOWN), 255);
}
