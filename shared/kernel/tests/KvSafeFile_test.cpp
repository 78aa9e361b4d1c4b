#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DestinationKinds.h"
#include "TestSupport.h"
#include "kv/KvFileSystem.h"

namespace fs = std::filesystem;

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

class SafeFileTest : public ::testing::Test {
 protected:
  kvtest::ScratchFolder scratch;
};

}  // namespace

TEST_F(SafeFileTest, WriterHandlesEveryKindOfDestination) {
  for (const kvtest::Destination kind : kvtest::allDestinations()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    const fs::path path = scratch.path() / kvtest::destinationName(kind) / "file.txt";
    const kvtest::DestinationItem item(kind, path);
    ASSERT_TRUE(item.made());
    const KvResult written = KvFileSystem::writeFileAtomically(wide(path), "new content");
    if (kvtest::takesContent(kind)) {
      EXPECT_EQ(written, KV_OK);
      EXPECT_EQ(item.checkAfterWrite("new content"), "");
    } else {
      EXPECT_EQ(written, KV_E_CANT_CREATE);
      EXPECT_EQ(item.checkUnchanged(), "");
    }
    // No temporary file is left beside the destination, whatever the outcome.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "file.txt" || name == "file.txt.target") << name;
    }
  }
}

TEST_F(SafeFileTest, WriterFollowsChainsOfLinksAndMakesAMissingTarget) {
  const fs::path folder = scratch.path() / "chain";
  fs::create_directories(folder / "real");
  fs::create_symlink("real/missing.txt", folder / "second");
  fs::create_symlink(folder / "second", folder / "first");
  ASSERT_EQ(KvFileSystem::writeFileAtomically(wide(folder / "first"), "through", 0600), KV_OK);
  EXPECT_TRUE(fs::is_symlink(folder / "first"));
  EXPECT_TRUE(fs::is_symlink(folder / "second"));
  EXPECT_EQ(kvtest::DestinationItem::read(folder / "real" / "missing.txt"), "through");

  fs::create_symlink("loop-b", folder / "loop-a");
  fs::create_symlink("loop-a", folder / "loop-b");
  EXPECT_EQ(KvFileSystem::writeFileAtomically(wide(folder / "loop-a"), "x"), KV_E_CANT_CREATE);
  EXPECT_TRUE(fs::is_symlink(folder / "loop-a"));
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
    if (kind == kvtest::Destination::Missing) {
      EXPECT_EQ(read, KV_E_NOT_FOUND);
    } else if (kvtest::takesContent(kind)) {
      EXPECT_EQ(read, KV_OK);
      EXPECT_EQ(bytes, "content");
    } else {
      EXPECT_EQ(read, KV_E_CANT_OPEN);
      EXPECT_EQ(bytes, "unchanged");
    }
  }
}
