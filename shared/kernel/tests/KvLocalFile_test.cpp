/*
 * Exercises the KvFileSystem helpers on real files: presence, read-only state, the immutable flag,
 * names, creation time and the trash. Each test works in its own ScratchFolder and compares the
 * helpers' answers with what std::filesystem, lsattr or stat report. Unlock and DataHome undo in
 * their destructors what a test changed, so they work on early returns too. Checks that need root,
 * the immutable flag or a second volume are left out where the system lacks them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "kv/KvFileSystem.h"

namespace fs = std::filesystem;
using namespace KvFileSystem;

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

// Replaces existing content. The temporary stream closes at the end of the statement, so the text
// is in the file when put returns.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Clears the immutable flag of what a test locked, so that the scratch folder can go.
struct Unlock {
  explicit Unlock(fs::path p) : path(std::move(p)) {}
  ~Unlock() { _setLockFile(wide(path), false); }
  fs::path path;
};

// Sets XDG_DATA_HOME for the object's lifetime (unset for an empty value).
struct DataHome {
  explicit DataHome(const std::string& value) {
    // The value is copied because a later setenv may invalidate the pointer from getenv. The had
    // flag tells a variable that was unset from one that was set but empty.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old, had = true;
    if (value.empty())
      unsetenv("XDG_DATA_HOME");
    else
      setenv("XDG_DATA_HOME", value.c_str(), 1);
  }
  // Objects in one scope are destroyed in reverse order, so a nested DataHome first restores the
  // outer one's setting, and the outer one then restores the original.
  ~DataHome() {
    if (had)
      setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  std::string saved;
  bool had = false;
};

}  // namespace

TEST(KvLocalFile, PresenceAndReadOnlyState) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "f.txt", folder = scratch.path() / "d";
  put(file, "x");
  fs::create_directories(folder);
  EXPECT_TRUE(_isFilePresent(wide(file)));
  EXPECT_FALSE(_isFilePresent(wide(folder)));
  EXPECT_TRUE(_isFolderPresent(wide(folder)));
  EXPECT_TRUE(_isFolderPresent(wide(file)));  // any entry
  EXPECT_FALSE(_isFolderPresent(wide(scratch.path() / "none")));
  // The link exists but its target does not, so the answer must come from following the link.
  fs::create_symlink(scratch.path() / "none", scratch.path() / "dangling");
  EXPECT_FALSE(_isFolderPresent(wide(scratch.path() / "dangling")));

  const struct {
    fs::path path;
    fs::perms mode;
    bool readOnly;
  } table[] = {
      {file, fs::perms(0444), true},   {file, fs::perms(0644), false},
      {file, fs::perms(0200), false},  // only the owner's write bit counts for files
      {folder, fs::perms(0555), true}, {folder, fs::perms(0755), false},
  };
  for (const auto& row : table) {
    fs::permissions(row.path, row.mode);
    EXPECT_EQ(_isFileReadonly(wide(row.path)), row.readOnly) << row.path << " " << static_cast<int>(row.mode);
    // Both functions are asked about files and folders alike and must agree: the owner's write bit
    // decides, not the type of the entry.
    EXPECT_EQ(_isFolderReadonly(wide(row.path)), row.readOnly);
  }
  EXPECT_FALSE(_isFileReadonly(wide(scratch.path() / "none")));
  // Only root may give a file to another user, so other users skip this part.
  if (::geteuid() == 0) {
    // Owned by another user with the owner's write bit set: not read-only, whoever we are.
    ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
    fs::permissions(file, fs::perms(0644));
    EXPECT_FALSE(_isFileReadonly(wide(file)));
  }

  fs::permissions(file, fs::perms(0644));
  EXPECT_TRUE(_setFileReadonly(wide(file), true));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0444));
  // Only the owner gets the write bit back: 0644 becomes 0444 and then 0644 again, not 0666.
  EXPECT_TRUE(_setFileReadonly(wide(file), false));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  EXPECT_FALSE(_setFileReadonly(wide(scratch.path() / "none"), true));
}

TEST(KvLocalFile, LockedIsTheImmutableFlag) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "locked.txt", folder = scratch.path() / "d";
  put(file, "x");
  fs::create_directories(folder);
  EXPECT_FALSE(_isFileLocked(wide(file)));
  EXPECT_FALSE(_isFileLocked(wide(scratch.path() / "none")));
  EXPECT_FALSE(_setLockFile(wide(scratch.path() / "none"), true));

  // Declared after scratch, so destroyed before it: the flag is cleared before the scratch folder
  // is removed, also when the test skips or fails halfway.
  Unlock unlockFile(file), unlockFolder(folder);
  if (!_setLockFile(wide(file), true)) {
    GTEST_SKIP() << "this process may not set the immutable flag here (needs CAP_LINUX_IMMUTABLE and a file "
                    "system with the flag); only the unlocked answers were checked";
  }
  EXPECT_TRUE(_isFileLocked(wide(file)));
  const auto lsattr = kvtest::runProgram({"lsattr", "-d", file.string()});
  // lsattr may not be installed, so its view is only an extra check. The flag column ends at the
  // first space; cutting there keeps an "i" in the path from matching.
  if (lsattr.exitCode == 0) {
    EXPECT_EQ(lsattr.out.substr(0, lsattr.out.find(' ')).find('i'), 4u) << lsattr.out;
  }
  // The system refuses to change a locked file.
  EXPECT_FALSE(std::ofstream(file, std::ios::app) << "y");
  EXPECT_TRUE(_setLockFile(wide(file), true));  // already locked: nothing to change
  const auto flagsBefore = kvtest::runProgram({"lsattr", "-d", file.string()}).out;
  EXPECT_TRUE(_setLockFile(wide(file), false));
  EXPECT_FALSE(_isFileLocked(wide(file)));
  const auto flagsAfter = kvtest::runProgram({"lsattr", "-d", file.string()}).out;
  // Only the immutable flag changed.
  std::string expected = flagsBefore;
  // The expected line is the old one with position 4 cleared. Comparing whole lines catches a
  // helper that rewrites all flags instead of changing one. The size test keeps the index valid
  // for short output.
  if (expected.size() > 4 && expected[4] == 'i') expected[4] = '-';
  EXPECT_EQ(flagsAfter, expected);

  EXPECT_TRUE(_setLockFile(wide(folder), true));
  EXPECT_TRUE(_isFolderLocked(wide(folder)));
  EXPECT_TRUE(_setLockFile(wide(folder), false));
  EXPECT_FALSE(_isFolderLocked(wide(folder)));
}

TEST(KvLocalFile, StrictFileNameAndCreationTime) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "ReadMe.txt";
  put(file, "x");
  // A failed lookup must leave the caller's string as it was.
  _KvString<wchar_t> name = L"untouched";
  EXPECT_FALSE(_getStrictFileName(wide(scratch.path() / "none"), name));
  EXPECT_EQ(name, L"untouched");
  ASSERT_TRUE(_getStrictFileName(wide(file), name));
  EXPECT_EQ(name, L"ReadMe.txt");
  // A second name of the same file is answered as asked, not as the first name found.
  fs::create_hard_link(file, scratch.path() / "Other.txt");
  ASSERT_TRUE(_getStrictFileName(wide(scratch.path() / "Other.txt"), name));
  EXPECT_EQ(name, L"Other.txt");
  fs::create_directories(scratch.path() / "Folder");
  // The trailing slash must be dropped first, or the last path component would be empty.
  ASSERT_TRUE(_getStrictFileName(wide(scratch.path() / "Folder/"), name));
  EXPECT_EQ(name, L"Folder");

  // The birth time as stat(1) reports it; where the file system keeps none, the earlier of the
  // change and modification times.
  const auto stat = kvtest::runProgram({"stat", "-c", "%W %Y %Z", file.string()});
  ASSERT_EQ(stat.exitCode, 0);
  long long birth = 0, modified = 0, changed = 0;
  std::istringstream(stat.out) >> birth >> modified >> changed;
  const long long expected = birth != 0 ? birth : std::min(modified, changed);
  EXPECT_EQ(getCreationTime(wide(file)), expected);
  EXPECT_EQ(getCreationTime(wide(scratch.path() / "none")), 0);
}

TEST(KvLocalFile, MovesItemsToTheTrash) {
  kvtest::ScratchFolder scratch;
  // Without XDG_DATA_HOME the trash falls back to .local/share under the home folder, which here
  // has to lie inside the scratch folder.
  DataHome unset("");
  const fs::path trash = scratch.path() / "home" / ".local" / "share" / "Trash";
  EXPECT_EQ(homeTrashFolder(), wide(trash));

  const fs::path file = scratch.path() / "work" / "clip one é.mxf";
  put(file, "first");
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(moveFileToTrash(wide(file)), KV_OK);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(slurp(trash / "files" / "clip one é.mxf"), "first");
  const std::string info = slurp(trash / "info" / "clip one é.mxf.trashinfo");
  // A space becomes %20 and the two UTF-8 bytes of é become %C3%A9, while slashes stay. The folder
  // part is inserted unencoded, so the scratch path may hold no character that needs encoding.
  const std::string encoded = (scratch.path() / "work").string() + "/clip%20one%20%C3%A9.mxf";
  // rfind with position 0 tests only the start of the text, which also fixes the order of the
  // lines.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + encoded + "\nDeletionDate=", 0), 0u) << info;
  std::tm date{};
  ASSERT_NE(strptime(info.substr(info.find("DeletionDate=") + 13).c_str(), "%Y-%m-%dT%H:%M:%S", &date), nullptr);
  // The record holds local time without a zone. With -1 mktime works out daylight saving itself; 0
  // would be an hour off in summer and miss the five-second margin.
  date.tm_isdst = -1;
  EXPECT_LE(std::abs(std::mktime(&date) - before), 5);
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);

  // The same name again gets a name of its own; folders go the same way.
  put(file, "second");
  ASSERT_EQ(moveFileToTrash(wide(file)), KV_OK);
  // The number goes before the extension, and the record in info takes the same name as the item
  // in files.
  EXPECT_EQ(slurp(trash / "files" / "clip one é.2.mxf"), "second");
  EXPECT_TRUE(fs::exists(trash / "info" / "clip one é.2.mxf.trashinfo"));
  put(scratch.path() / "work" / "folder" / "inside.txt", "in");
  ASSERT_EQ(moveFolderToTrash(wide(scratch.path() / "work" / "folder/")), KV_OK);
  EXPECT_EQ(slurp(trash / "files" / "folder" / "inside.txt"), "in");

  EXPECT_EQ(moveFileToTrash(wide(scratch.path() / "none")), KV_E_FAIL);
  EXPECT_EQ(moveFileToTrash(L""), KV_E_FAIL);
  // The trash itself cannot go into the trash; its record is taken back.
  EXPECT_EQ(moveFolderToTrash(wide(trash)), KV_E_FAIL);
  EXPECT_FALSE(fs::exists(trash / "info" / "Trash.trashinfo"));

  DataHome elsewhere((scratch.path() / "data").string());
  EXPECT_EQ(homeTrashFolder(), wide(scratch.path() / "data" / "Trash"));
  put(file, "third");
  ASSERT_EQ(moveFileToTrash(wide(file)), KV_OK);
  // This trash is new, so the file keeps its plain name instead of getting a number.
  EXPECT_EQ(slurp(scratch.path() / "data" / "Trash" / "files" / "clip one é.mxf"), "third");
}

// An item on another file system than the home trash goes to the trash at the top of its volume.
TEST(KvLocalFile, TrashOnAnotherVolume) {
  kvtest::ScratchFolder scratch;
  struct stat shm {
  }, home{};
  // Differing device numbers prove that /dev/shm is a separate volume; on the same one the item
  // would go to the home trash and the test would prove nothing.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch.path().c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on a file system of its own";
  }
  // Borrowing the scratch folder's name keeps the work folder apart from those of other runs in
  // the shared /dev/shm.
  const fs::path work = fs::path("/dev/shm") / scratch.path().filename();
  const fs::path trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::geteuid()));
  // Must be read before the move, which may create the trash. It decides whether the cleanup
  // removes the whole trash or just this test's two entries.
  const bool trashExisted = fs::exists(trash);
  put(work / "card.mxf", "data");
  // The result is only stored here, since an ASSERT would return at once and leave files behind in
  // /dev/shm.
  const KvResult result = moveFileToTrash(wide(work / "card.mxf"));
  const std::string moved = slurp(trash / "files" / "card.mxf");
  const std::string info = slurp(trash / "info" / "card.mxf.trashinfo");
  // Clean up before judging.
  fs::remove_all(work);
  if (trashExisted) {
    fs::remove(trash / "files" / "card.mxf");
    fs::remove(trash / "info" / "card.mxf.trashinfo");
  } else {
    fs::remove_all(trash);
  }
  ASSERT_EQ(result, KV_OK);
  EXPECT_EQ(moved, "data");
  // Relative to the top of the volume.
  EXPECT_NE(info.find("\nPath=" + scratch.path().filename().string() + "/card.mxf\n"), std::string::npos) << info;
}
