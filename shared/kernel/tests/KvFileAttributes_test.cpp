/*
 * Checks the queries and setters for file size, times, read-only and lock state, and names, on
 * local items and on items of a registered remote file system. Local cases build real files in a
 * scratch folder and compare against stat; remote ones mount an in-memory file system under a
 * volume, and the same free functions then reach it by path. Much of the checking is about output
 * values on failure, so variables are often seeded with odd values first to show whether a call
 * wrote them.
 */
#include "kv/KvFileAttributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "kv/KvFileSystem.h"
#include "kv/KvFileSystemManager.h"
#include "kv/KvNetworkFileSystem.h"
#include "support/MemoryRemoteFileSystem.h"

namespace fs = std::filesystem;
using namespace KvFileSystem;
using kvtest::MemoryRemoteFileSystem;

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

// The stream is a temporary that closes at the end of the statement, so the text has been handed
// to the system before the caller looks at the file.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Ties a mount to a scope. The mount table is shared by the whole process, so the destructor takes
// the volume out again, also when an ASSERT leaves the test early; otherwise later tests would
// still find it.
struct Registered {
  Registered(const wchar_t* volume, std::shared_ptr<arvo::network::IFileSystem> fs) : volume_(volume) {
    EXPECT_EQ(addNetworkFileSystem(volume_, std::move(fs), true), KV_OK);
  }
  ~Registered() { removeMountPointContext(volume_); }
  _KvString<wchar_t> volume_;
};

}  // namespace

TEST(KvFileAttributes, HiddenMeansADotName) {
  kvtest::ScratchFolder scratch;
  put(scratch.path() / ".cache", "x");
  put(scratch.path() / "shown", "x");
  EXPECT_TRUE(isHidden(L"/x/.cache"));  // decided by the name, nothing is looked up
  EXPECT_TRUE(isHidden(wide(scratch.path() / ".cache")));
  EXPECT_FALSE(isHidden(wide(scratch.path() / "shown")));
  // A dot inside the name does not count; it has to be the first character of the last path
  // element.
  EXPECT_FALSE(isHidden(L"/x/a.b"));
  EXPECT_TRUE(isHidden(L"C:\\x\\.git"));  // either separator splits the name

  tFileAtrribute attribute;
  EXPECT_EQ(getFileAttribute(wide(scratch.path() / ".cache"), attribute), KV_OK);
  EXPECT_TRUE(attribute.hidden);
  EXPECT_FALSE(attribute.folder);
}

TEST(KvFileAttributes, SizesTimesAndRecordsOfLocalFiles) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "clip.mxf";
  put(file, "12345");
  const fs::path folder = scratch.path() / "folder";
  fs::create_directories(folder);

  // Seeding with 7 before each call proves that the call writes the output in every outcome: -1
  // with an error for a folder or a missing file, but 0 with KV_OK for an http address, whose size
  // is thus not to be taken as real.
  std::int64_t size = 7;
  EXPECT_EQ(getFileSize(wide(file), size), KV_OK);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(getFileSize(wide(file)), 5);
  size = 7;
  EXPECT_EQ(getFileSize(wide(folder), size), KV_E_NOT_SUPPORTED);
  EXPECT_EQ(size, -1);
  size = 7;
  EXPECT_EQ(getFileSize(wide(scratch.path() / "missing"), size), KV_E_NOT_FOUND);
  EXPECT_EQ(size, -1);
  size = 7;
  EXPECT_EQ(getFileSize(L"http://server/clip.mxf", size), KV_OK);
  EXPECT_EQ(size, 0);

  // One value sets both times: the modification time is read back through the API and the access
  // time through stat.
  std::int64_t when = 1500000000;
  EXPECT_EQ(setFileTime(wide(file), when), KV_OK);
  tFileTime time;
  EXPECT_EQ(getLastModified(wide(file), time), KV_OK);
  EXPECT_EQ(time.time, 1500000000);
  EXPECT_EQ(getModifiedTime(wide(file)), 1500000000);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(setFileTime(wide(scratch.path() / "missing"), when), KV_E_SET_TIME);

  // A missing local file gives the smallest 64-bit value, not 0, since 0 is a valid time. The
  // remote branch differs and gives 0 in the same case.
  EXPECT_EQ(getLastModified(wide(scratch.path() / "missing"), time), KV_E_NOT_FOUND);
  EXPECT_EQ(time.time, std::numeric_limits<std::int64_t>::min());
  time.time = 5;
  EXPECT_EQ(getLastModified(L"http://server/clip.mxf", time), KV_OK);
  EXPECT_EQ(time.time, 0);

  // Touching moves the modification time to now and keeps the access time.
  const std::int64_t before = std::time(nullptr);
  EXPECT_EQ(touchLastModified(wide(file)), KV_OK);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_GE(info.st_mtim.tv_sec, before);
  EXPECT_EQ(info.st_atim.tv_sec, 1500000000);
  // A folder is refused with the same status as a missing item, so callers cannot tell the two
  // apart here.
  EXPECT_EQ(touchLastModified(wide(folder)), KV_E_NOT_FOUND);

  tFileAtrribute attribute;
  EXPECT_EQ(getFileAttribute(wide(file), attribute), KV_OK);
  EXPECT_EQ(attribute.size, 5);
  EXPECT_EQ(attribute.time, info.st_mtim.tv_sec);
  EXPECT_FALSE(attribute.hidden);
  EXPECT_FALSE(attribute.folder);
  EXPECT_EQ(getFileAttribute(wide(folder), attribute), KV_OK);
  EXPECT_TRUE(attribute.folder);
  // A record that cannot be filled is left as it was.
  attribute = tFileAtrribute{42, 43, true, false};
  EXPECT_EQ(getFileAttribute(wide(scratch.path() / "missing"), attribute), KV_E_NOT_FOUND);
  EXPECT_EQ(attribute.size, 42);
  EXPECT_EQ(attribute.time, 43);
  EXPECT_TRUE(attribute.hidden);
}

TEST(KvFileAttributes, ReadOnlyAndLockedStateOfLocalItems) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "a.txt";
  put(file, "a");
  const fs::path folder = scratch.path() / "d";
  fs::create_directories(folder);

  EXPECT_FALSE(isFileReadonly(wide(file)));
  EXPECT_TRUE(setFileReadonly(wide(file), true));
  EXPECT_TRUE(isFileReadonly(wide(file)));
  EXPECT_TRUE(setFileReadonly(wide(file), false));
  EXPECT_FALSE(isFileReadonly(wide(file)));
  // Only regular files: a folder and a missing path are neither read-only nor made so.
  EXPECT_FALSE(isFileReadonly(wide(folder)));
  EXPECT_FALSE(setFileReadonly(wide(folder), true));
  EXPECT_FALSE(setFileReadonly(wide(scratch.path() / "missing"), true));
  EXPECT_FALSE(isFolderReadonly(wide(folder)));
  // A folder's state follows its write permission, here the owner's bit. The bit is put back
  // straight after the check, so the folder ends as it began.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_TRUE(isFolderReadonly(wide(folder)));
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  // A missing local folder counts as writable, while an unconfirmed remote one, tested further
  // down, counts as read-only. Code that uses the answer as an existence check would go wrong on
  // local paths.
  EXPECT_FALSE(isFolderReadonly(wide(scratch.path() / "missing")));

  EXPECT_FALSE(isFileLocked(wide(file)));
  EXPECT_FALSE(isFolderLocked(wide(folder)));
  EXPECT_FALSE(isFolderLocked(static_cast<const wchar_t*>(nullptr)));
  EXPECT_FALSE(isFolderLocked(wide(scratch.path() / "missing").c_str()));

  _KvString<wchar_t> name;
  EXPECT_TRUE(getStrictFileName(wide(file), name));
  EXPECT_EQ(name, L"a.txt");
}

TEST(KvFileAttributes, RemoteFilesAnswerThroughTheirFileSystem) {
  auto remote = std::make_shared<MemoryRemoteFileSystem>();
  remote->addFile(L"mem://server/clips/a.mxf", "0123456789", false, 1600000000);
  remote->addFolder(L"mem://server/clips/sub");
  remote->setProperty(L"NetName", L"Studio Station");
  remote->setProperty(L"NetModel", L"ZLR-100");
  // From here on, paths that begin with this volume are answered by the in-memory file system. It
  // is set up through the shared pointer, which the test keeps so that it can inject failures
  // later.
  Registered registered(L"mem://server/", remote);

  std::int64_t size = 0;
  EXPECT_EQ(getFileSize(L"mem://server/clips/a.mxf", size), KV_OK);
  EXPECT_EQ(size, 10);
  tFileTime time;
  EXPECT_EQ(getLastModified(L"mem://server/clips/a.mxf", time), KV_OK);
  EXPECT_EQ(time.time, 1600000000);
  EXPECT_EQ(getLastModified(L"mem://server/clips/none.mxf", time), KV_E_NOT_FOUND);
  EXPECT_EQ(time.time, 0);

  // The four fields start out wrong on purpose, so a field that the call leaves unset fails its
  // check.
  tFileAtrribute attribute{1, 2, true, true};
  EXPECT_EQ(getFileAttribute(L"mem://server/clips/a.mxf", attribute), KV_OK);
  EXPECT_EQ(attribute.size, 10);
  EXPECT_EQ(attribute.time, 1600000000);
  EXPECT_FALSE(attribute.hidden);
  EXPECT_FALSE(attribute.folder);
  EXPECT_EQ(getFileAttribute(L"mem://server/clips/none.mxf", attribute), KV_E_NOT_FOUND);

  // Never read-only or locked; a folder that the file system confirms is writable, anything else
  // is not.
  EXPECT_FALSE(isFileReadonly(L"mem://server/clips/a.mxf"));
  EXPECT_FALSE(isFileLocked(L"mem://server/clips/a.mxf"));
  EXPECT_FALSE(isFolderReadonly(L"mem://server/clips/sub"));
  EXPECT_TRUE(isFolderReadonly(L"mem://server/clips/nothing"));

  _KvString<wchar_t> name, model;
  EXPECT_TRUE(getStrictFileName(L"mem://server/clips/a.mxf", name));
  EXPECT_EQ(name, L"a.mxf");
  EXPECT_EQ(getUserDefinedName(L"mem://server/clips", name, model), KV_OK);
  EXPECT_EQ(name, L"Studio Station");
  EXPECT_EQ(model, L"ZLR-100");
  EXPECT_EQ(getDisplayName(L"mem://server/clips", name), KV_OK);
  EXPECT_EQ(name, L"Studio Station");

  // The failure is meant for the next call of that name, which is why it is armed again before
  // getDisplayName. Seeding both strings with "old" shows that a failed lookup empties them and
  // leaves no stale name behind.
  remote->failNext("getDeviceInformation", KV_E_FAIL);
  name = L"old";
  model = L"old";
  EXPECT_EQ(getUserDefinedName(L"mem://server/clips", name, model), KV_E_FAIL);
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(model.empty());
  // Without a device name the volume names the item.
  remote->failNext("getDeviceInformation", KV_E_FAIL);
  EXPECT_EQ(getDisplayName(L"mem://server/clips", name), KV_OK);
  EXPECT_EQ(name, L"mem://server/");
}

TEST(KvFileAttributes, DisplayNamesOfLocalItems) {
  kvtest::ScratchFolder scratch;
  put(scratch.path() / "Clip 01.mxf", "x");
  _KvString<wchar_t> name;
  EXPECT_EQ(getDisplayName(wide(scratch.path() / "Clip 01.mxf"), name), KV_OK);
  EXPECT_EQ(name, L"Clip 01.mxf");
  // The trailing separator must not lead to an empty last element: the folder's own name is still
  // returned.
  EXPECT_EQ(getDisplayName(wide(scratch.path()) + L"/", name), KV_OK);
  EXPECT_EQ(name, wide(scratch.path().filename()));
  // A missing item is named by its volume; a local path without a remote device has no name.
  EXPECT_EQ(getDisplayName(wide(scratch.path() / "missing"), name), KV_OK);
  _KvString<wchar_t> volume;
  getVolumeName(wide(scratch.path() / "missing"), volume);
  EXPECT_EQ(name, volume);
  _KvString<wchar_t> model;
  EXPECT_EQ(getUserDefinedName(wide(scratch.path()), name, model), KV_E_FAIL);

  // Labels come from the label folder's links, escapes undone.
  const fs::path device = scratch.path() / "dev" / "sdz1";
  // An ordinary file stands for the device, because the lookup goes by where a link points and
  // needs no real block device.
  put(device, "");
  const fs::path labels = scratch.path() / "by-label";
  fs::create_directories(labels);
  // The link name holds the four characters \x20, a hex escape for 0x20, the space; undone, it
  // reads "My Card".
  fs::create_symlink(device, labels / "My\\x20Card");
  // This link's target is never created, and folder order is unspecified, so a dangling entry met
  // first must not end the search.
  fs::create_symlink(scratch.path() / "dev" / "other", labels / "Other");
  EXPECT_EQ(volumeLabel(device.string(), labels.string()), L"My Card");
  EXPECT_EQ(volumeLabel((scratch.path() / "dev" / "none").string(), labels.string()), L"");
  EXPECT_EQ(volumeLabel(device.string(), (scratch.path() / "missing").string()), L"");
}
