#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "DestinationKinds.h"
#include "TestSupport.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPropertyTree.h"

namespace fs = std::filesystem;

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

class SafeFileTest : public ::testing::Test {
 protected:
  kvtest::ScratchFolder scratch;
};

}  // namespace

TEST_F(SafeFileTest, WriterHandlesEveryKindOfDestination) {
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    const fs::path path = scratch.path() / kvtest::destinationName(kind) / "file.txt";
    const kvtest::DestinationItem item(kind, path);
    ASSERT_TRUE(item.made());
    const KvResult written = KvFileSystem::writeFileAtomically(wide(path), "new content");
    if (kvtest::takesContent(kind)) {
      EXPECT_EQ(written, KV_OK);
      EXPECT_EQ(item.checkAfterWrite("new content"), "");
    } else {
      EXPECT_EQ(written, kvtest::refusedByRule(kind) ? KV_E_READ_ONLY : KV_E_CANT_CREATE);
      EXPECT_EQ(item.checkUnchanged(), "");
    }
    // No temporary file is left beside the destination, whatever the outcome.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "file.txt" || name == "file.txt.target") << name;
    }
  }
}

// The one rule of every whole-file writer of the library: a file that the user could not write (its
// owner may not write it, or another user owns it) is refused with 0x8004E01B, or false, and kept
// as it was, mode and owner included; the same files are still read.
TEST_F(SafeFileTest, EveryWholeFileWriterRefusesAFileTheUserCouldNotWrite) {
  const fs::path source = scratch.path() / "source.txt";
  std::ofstream(source) << "copied";
  boost::property_tree::wptree wideTree;
  wideTree.put(L"root", L"new");
  boost::property_tree::ptree narrowTree;
  narrowTree.put("root", "new");
  struct Writer {
    const char* name;
    std::function<KvResult(const fs::path&)> write;
    KvResult refused;  // what the writer answers for such a file
  };
  // The tree functions answer true or false.
  const auto fromBool = [](bool ok) { return ok ? KV_OK : KV_E_FAIL; };
  const Writer writers[] = {
      {"writeFileAtomically", [](const fs::path& p) { return KvFileSystem::writeFileAtomically(wide(p), "new"); },
       KV_E_READ_ONLY},
      {"copyFile", [&](const fs::path& p) { return KvFileSystem::copyFile(wide(source), wide(p), false); },
       KV_E_READ_ONLY},
      {"save_xml", [&](const fs::path& p) { return fromBool(arvo::ptree::save_xml(wide(p), wideTree, 0600)); },
       KV_E_FAIL},
      {"save_json (wide)", [&](const fs::path& p) { return fromBool(arvo::ptree::save_json(wide(p), wideTree)); },
       KV_E_FAIL},
      {"save_json (narrow)", [&](const fs::path& p) { return fromBool(arvo::ptree::save_json(wide(p), narrowTree)); },
       KV_E_FAIL},
  };
  for (const Writer& writer : writers) {
    for (const kvtest::Destination kind : kvtest::writeProtectedDestinations()) {
      SCOPED_TRACE(std::string(writer.name) + " onto a " + kvtest::destinationName(kind));
      const fs::path path = scratch.path() / "protected" / writer.name / kvtest::destinationName(kind) / "file";
      const kvtest::DestinationItem item(kind, path, "kept");
      ASSERT_TRUE(item.made());
      EXPECT_EQ(writer.write(path), writer.refused);
      EXPECT_EQ(item.checkUnchanged(), "");
      std::string bytes;
      EXPECT_EQ(KvFileSystem::readWholeFile(wide(path), bytes, 100), KV_OK);
      EXPECT_EQ(bytes, "kept");
      for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "file" || name == "file.target") << name;
      }
    }
  }
  // The result code names the reason; the owner's write bit alone decides, other bits do not help.
  const fs::path groupWritable = scratch.path() / "group-writable";
  std::ofstream(groupWritable) << "kept";
  ::chmod(groupWritable.c_str(), 0466);
  EXPECT_EQ(KvFileSystem::writeFileAtomically(wide(groupWritable), "new"), KV_E_READ_ONLY);
  EXPECT_EQ(KvFileSystem::copyFile(wide(source), wide(groupWritable), false), KV_E_READ_ONLY);
  EXPECT_EQ(kvtest::DestinationItem::read(groupWritable), "kept");
  // Made writable again by its owner, the file is replaced as before.
  ::chmod(groupWritable.c_str(), 0644);
  EXPECT_EQ(KvFileSystem::writeFileAtomically(wide(groupWritable), "new"), KV_OK);
  EXPECT_EQ(kvtest::DestinationItem::read(groupWritable), "new");
}

// The ownership rule as one check: only a missing file or a regular file the user owns and may
// write passes; everything else is refused and left as it is.
TEST_F(SafeFileTest, OwnershipRuleTakesOnlyTheUsersOwnWritableRegularFile) {
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    const fs::path path = scratch.path() / "rule" / kvtest::destinationName(kind) / "file";
    const kvtest::DestinationItem item(kind, path, "kept");
    ASSERT_TRUE(item.made());
    EXPECT_EQ(KvFileSystem::checkUserFile(path.string()), kvtest::takesContent(kind) ? KV_OK : KV_E_READ_ONLY);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const bool regularOwn = kind == kvtest::Destination::Regular || kind == kvtest::Destination::LinkToRegular;
      EXPECT_EQ(KvFileSystem::checkUserFile(fd), regularOwn ? KV_OK : KV_E_READ_ONLY);
      ::close(fd);
    }
    if (kind == kvtest::Destination::Missing) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    } else {
      EXPECT_EQ(item.checkUnchanged(), "");
    }
  }
  EXPECT_EQ(KvFileSystem::checkUserFile(-1), KV_E_READ_ONLY);
}

// No writer follows a link at the name it writes: a chain of links to a missing file, a loop, a
// link to the user's own file are all refused, and nothing is made or changed through them.
TEST_F(SafeFileTest, WriterRefusesLinksAtTheNameAndMakesNothingThroughThem) {
  const fs::path folder = scratch.path() / "chain";
  fs::create_directories(folder / "real");
  fs::create_symlink("real/missing.txt", folder / "second");
  fs::create_symlink(folder / "second", folder / "first");
  EXPECT_EQ(KvFileSystem::writeFileAtomically(wide(folder / "first"), "through", 0600), KV_E_READ_ONLY);
  EXPECT_TRUE(fs::is_symlink(folder / "first"));
  EXPECT_TRUE(fs::is_symlink(folder / "second"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "real" / "missing.txt")));

  fs::create_symlink("loop-b", folder / "loop-a");
  fs::create_symlink("loop-a", folder / "loop-b");
  EXPECT_EQ(KvFileSystem::writeFileAtomically(wide(folder / "loop-a"), "x"), KV_E_READ_ONLY);
  EXPECT_TRUE(fs::is_symlink(folder / "loop-a"));
  EXPECT_EQ(KvFileSystem::checkUserFile((folder / "loop-a").string()), KV_E_READ_ONLY);
  EXPECT_EQ(KvFileSystem::removeUserFile((folder / "loop-a").string()), KV_E_READ_ONLY);
  EXPECT_TRUE(fs::is_symlink(folder / "loop-a"));
}

// Files the system will not let change, whatever their mode (immutable, append-only): the rule
// refuses them, so every writer, remover and set-aside leaves them as they are.
TEST_F(SafeFileTest, RuleRefusesImmutableAndAppendOnlyFiles) {
  for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    SCOPED_TRACE(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only");
    const fs::path file = scratch.path() / (flag == FS_IMMUTABLE_FL ? "immutable" : "append-only") / "file";
    const kvtest::DestinationItem item(kvtest::Destination::Regular, file, "kept");
    ASSERT_TRUE(item.made());
    const kvtest::ScopedInodeFlag flagged(file, flag);
    if (!flagged.made()) GTEST_SKIP() << "the file system or the user cannot set inode flags here";
    EXPECT_EQ(KvFileSystem::checkUserFile(file.string()), KV_E_READ_ONLY);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(KvFileSystem::checkUserFile(fd), KV_E_READ_ONLY);
    ::close(fd);
    EXPECT_EQ(KvFileSystem::writeFileAtomically(wide(file), "new"), KV_E_READ_ONLY);
    EXPECT_EQ(KvFileSystem::removeUserFile(file.string()), KV_E_READ_ONLY);
    std::string aside;
    EXPECT_EQ(KvFileSystem::setAsideUserFile(file.string(), ".bad", aside), KV_E_READ_ONLY);
    EXPECT_EQ(aside, "");
    EXPECT_EQ(item.checkUnchanged(), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  }
}

// A set-aside never replaces what stands at its name: it takes the first free name of a few, and
// when it cannot move the file, the file stays where it was, untouched.
TEST_F(SafeFileTest, SetAsideTakesAFreshNameAndNeverReplaces) {
  const fs::path folder = scratch.path() / "aside";
  const fs::path file = folder / "prefs.plist";
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(std::string("at the first name: ") + kvtest::destinationName(kind));
    fs::remove_all(folder);
    const kvtest::DestinationItem there(kind, folder / "prefs.plist.corrupt", "earlier");
    ASSERT_TRUE(there.made());
    std::ofstream(file) << "<malformed";
    std::string aside;
    ASSERT_EQ(KvFileSystem::setAsideUserFile(file.string(), ".corrupt", aside), KV_OK);
    const std::string expected =
        (folder / "prefs.plist.corrupt").string() + (kind == kvtest::Destination::Missing ? "" : ".2");
    EXPECT_EQ(aside, expected);
    EXPECT_EQ(kvtest::DestinationItem::read(aside), "<malformed");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    if (kind != kvtest::Destination::Missing) {
      EXPECT_EQ(there.checkUnchanged(), "");
    }
  }
  // Every name taken: the file stays.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(file) << "<malformed";
  std::ofstream(folder / "prefs.plist.corrupt") << "1";
  for (int n = 2; n <= 9; ++n) std::ofstream(folder / ("prefs.plist.corrupt." + std::to_string(n))) << n;
  std::string aside = "x";
  EXPECT_EQ(KvFileSystem::setAsideUserFile(file.string(), ".corrupt", aside), KV_E_EXISTS);
  EXPECT_EQ(aside, "");
  EXPECT_EQ(kvtest::DestinationItem::read(file), "<malformed");
  // What the rule refuses is not set aside.
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    if (kvtest::takesContent(kind)) continue;
    SCOPED_TRACE(std::string("the file: ") + kvtest::destinationName(kind));
    const fs::path path = scratch.path() / "refused" / kvtest::destinationName(kind) / "file";
    const kvtest::DestinationItem item(kind, path, "kept");
    ASSERT_TRUE(item.made());
    EXPECT_EQ(KvFileSystem::setAsideUserFile(path.string(), ".bad", aside), KV_E_READ_ONLY);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".bad")));
    EXPECT_EQ(item.checkUnchanged(), "");
  }
}

// Removal under the rule: the user's own file goes; anything the rule refuses stays.
TEST_F(SafeFileTest, RemovalTakesOnlyWhatTheRuleAllows) {
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    const fs::path path = scratch.path() / "remove" / kvtest::destinationName(kind) / "file";
    const kvtest::DestinationItem item(kind, path, "kept");
    ASSERT_TRUE(item.made());
    if (kvtest::takesContent(kind)) {
      EXPECT_EQ(KvFileSystem::removeUserFile(path.string()), KV_OK);
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    } else {
      EXPECT_EQ(KvFileSystem::removeUserFile(path.string()), KV_E_READ_ONLY);
      EXPECT_EQ(item.checkUnchanged(), "");
    }
  }
}

TEST_F(SafeFileTest, NewFileModeAppliesOnlyToANewFileAndTheUmaskStillHolds) {
  const fs::path folder = scratch.path() / "modes";
  fs::create_directories(folder);
  const mode_t old = ::umask(022);
  const KvResult made = KvFileSystem::writeFileAtomically(wide(folder / "private"), "a", 0600);
  const KvResult plain = KvFileSystem::writeFileAtomically(wide(folder / "plain"), "a");
  const KvResult masked = KvFileSystem::writeFileAtomically(wide(folder / "masked"), "a", 0666);
  ::umask(old);
  ASSERT_EQ(made, KV_OK);
  ASSERT_EQ(plain, KV_OK);
  ASSERT_EQ(masked, KV_OK);
  const auto mode = [](const fs::path& p) {
    struct stat info {};
    ::stat(p.c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(folder / "private"), 0600u);
  EXPECT_EQ(mode(folder / "plain"), 0644u);
  EXPECT_EQ(mode(folder / "masked"), 0644u);
  // An existing file keeps its own mode whatever the new-file mode says.
  ::chmod((folder / "plain").c_str(), 0664);
  ASSERT_EQ(KvFileSystem::writeFileAtomically(wide(folder / "plain"), "b", 0600), KV_OK);
  EXPECT_EQ(mode(folder / "plain"), 0664u);
}

TEST_F(SafeFileTest, LeftoversOfAKilledWriteGoAtTheNextWriteButALiveWritersStay) {
  const fs::path folder = scratch.path() / "leftovers";
  fs::create_directories(folder);
  const fs::path file = folder / "data.dat";
  ASSERT_EQ(KvFileSystem::writeFileAtomically(wide(file), "first"), KV_OK);

  // A writer killed between creating and renaming its temporary file.
  const fs::path killed = folder / ".data.dat.0123456789abcdef.tmp";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(killed.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ::flock(fd, LOCK_EX);
    ::write(fd, "partial", 7);
    ::pause();
    ::_exit(0);
  }
  while (!fs::exists(killed)) ::usleep(1000);
  ::usleep(20000);
  // While that writer lives, its file stays.
  ASSERT_EQ(KvFileSystem::writeFileAtomically(wide(file), "second"), KV_OK);
  EXPECT_TRUE(fs::exists(killed));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  // Names of other files, and names that only look alike, are left alone.
  const fs::path otherFile = folder / ".other.dat.0123456789abcdef.tmp";
  const fs::path notOurs = folder / ".data.dat.notahexnumber000.tmp";
  std::ofstream(otherFile) << "x";
  std::ofstream(notOurs) << "x";
  ASSERT_EQ(KvFileSystem::writeFileAtomically(wide(file), "third"), KV_OK);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(otherFile));
  EXPECT_TRUE(fs::exists(notOurs));
  EXPECT_EQ(kvtest::DestinationItem::read(file), "third");
}

TEST_F(SafeFileTest, ReaderRefusesWhatIsNotARegularFileWithoutWaiting) {
  for (const kvtest::Destination kind : kvtest::allDestinations()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    const fs::path path = scratch.path() / "read" / kvtest::destinationName(kind) / "file.txt";
    const kvtest::DestinationItem item(kind, path, "content");
    ASSERT_TRUE(item.made());
    std::string bytes = "unchanged";
    const KvResult read = KvFileSystem::readWholeFile(wide(path), bytes, 1 << 20);
    if (kind == kvtest::Destination::Missing || kind == kvtest::Destination::DanglingLink) {
      EXPECT_EQ(read, KV_E_NOT_FOUND);
    } else if (kvtest::readsContent(kind)) {
      EXPECT_EQ(read, KV_OK);
      EXPECT_EQ(bytes, "content");
    } else {
      EXPECT_EQ(read, KV_E_CANT_OPEN);
      EXPECT_EQ(bytes, "unchanged");
    }
  }
}

// Log files are opened as the user's private files: a FIFO is refused at once (never waited on), a
// link (dangling or not) is refused and nothing is made through it, and so is anything but a
// regular file with one name that the user owns and may write; what is taken is made 0600.
TEST_F(SafeFileTest, LogFilesOpenOnlyAsPrivateRegularFilesWithoutWaiting) {
  const fs::path folder = scratch.path() / "logs";
  fs::create_directories(folder);
  const auto mode = [](const fs::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool taken;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, true},
      {"the user's file, 0644",
       [](const fs::path& p) {
         std::ofstream(p) << "old\n";
         ::chmod(p.c_str(), 0644);
       },
       true},
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, false},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".made", p); }, false},
      {"link to a regular file",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".made") << "old\n";
         fs::create_symlink(p.string() + ".made", p);
       },
       false},
      {"second name of a file",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".made") << "old\n";
         fs::create_hard_link(p.string() + ".made", p);
       },
       false},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, false},
      {"read-only file",
       [](const fs::path& p) {
         std::ofstream(p) << "old\n";
         ::chmod(p.c_str(), 0444);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / (std::string(c.name) + ".log");
    c.make(path);
    const mode_t before = mode(path);
    const fs::path linked = path.string() + ".made";
    const bool linkedBefore = fs::exists(linked);
    const int fd = KvFileSystem::openPrivateLogFile(path.string());
    if (!c.taken) {
      EXPECT_LT(fd, 0);
      if (fd >= 0) ::close(fd);
      EXPECT_EQ(mode(path), before);
      EXPECT_EQ(fs::exists(linked), linkedBefore) << "made through the link";
      if (linkedBefore) {
        EXPECT_EQ(kvtest::DestinationItem::read(linked), "old\n");
      }
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "a blocking descriptor";
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(::write(fd, "line\n", 5), 5);
    ::close(fd);
    EXPECT_EQ(mode(path), 0600u);
    const std::string text = kvtest::DestinationItem::read(path);
    EXPECT_EQ(text, before == 0 ? "line\n" : "old\nline\n");  // appended
  }
  if (::geteuid() == 0) {
    // Another user's file is neither taken nor changed.
    const fs::path other = folder / "other.log";
    std::ofstream(other) << "old\n";
    ASSERT_EQ(::chown(other.c_str(), kvtest::kOtherUser, kvtest::kOtherGroup), 0);
    ::chmod(other.c_str(), 0644);
    EXPECT_LT(KvFileSystem::openPrivateLogFile(other.string()), 0);
    EXPECT_EQ(mode(other), 0644u);
    EXPECT_EQ(kvtest::DestinationItem::read(other), "old\n");
  }
}
