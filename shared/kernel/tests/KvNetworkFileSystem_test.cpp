/*
 * Checks how remote file systems are registered per volume and found by path, how folder creation
 * is repeated while the remote side is busy, and how the in-memory remote file system answers.
 * Registrations live in a list shared by the whole process, so the first test adds its volume
 * through a guard object that takes it out again. The other two tests call a local in-memory
 * instance directly and do not use that list. Failures are planted by method name before a call,
 * and the call counts then show how often the operation was tried.
 */
#include "kv/KvNetworkFileSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kv/KvFileSystemManager.h"
#include "support/MemoryRemoteFileSystem.h"

using kvtest::MemoryRemoteFileSystem;

namespace {

// Registers a remote file system for a volume for the object's lifetime.
struct Registered {
  explicit Registered(const wchar_t* volume, std::shared_ptr<arvo::network::IFileSystem> fs) : volume_(volume) {
    // EXPECT is needed here: the fatal ASSERT macros contain a return statement, which does not
    // compile in a constructor.
    EXPECT_EQ(KvFileSystem::addNetworkFileSystem(volume_, fs, false), KV_OK);
  }
  // The result is ignored, so a failed removal at the end of a test goes unreported.
  ~Registered() { KvFileSystem::removeMountPointContext(volume_); }
  _KvString<wchar_t> volume_;
};

}  // namespace

TEST(KvNetworkFileSystem, FoundForEveryPathOfItsVolume) {
  auto remote = std::make_shared<MemoryRemoteFileSystem>(L"mem://server/");
  Registered registration(L"mem://server/", remote);

  EXPECT_EQ(KvFileSystem::getNetworkFileSystem(L"mem://server/a/b.mxf"), remote);
  // The volume is found without its trailing separator, and on the next line also when written
  // with backslashes.
  EXPECT_EQ(KvFileSystem::getNetworkFileSystem(L"mem://server"), remote);
  EXPECT_EQ(KvFileSystem::getNetworkFileSystem(L"mem:\\\\server\\clip"), remote);
  EXPECT_EQ(KvFileSystem::getNetworkFileSystem(L"mem://other/a"), nullptr);
  EXPECT_EQ(KvFileSystem::getNetworkFileSystem(L"/tmp/a"), nullptr);
  EXPECT_EQ(KvFileSystem::getNetworkFileSystem(nullptr), nullptr);

  // A context of another kind is not a remote file system.
  ASSERT_EQ(KvFileSystem::addMountPointContext(L"ftp://host/", std::make_shared<int>(3), 3, false), KV_OK);
  EXPECT_EQ(KvFileSystem::getNetworkFileSystem(L"ftp://host/x"), nullptr);
  // A path below the volume is enough to remove it: x is not part of the registered name. This
  // keeps the foreign context out of the shared list for later tests.
  EXPECT_EQ(KvFileSystem::removeMountPointContext(L"ftp://host/x"), KV_OK);

  // The caller shares ownership: the object outlives its registration while used.
  auto held = KvFileSystem::getNetworkFileSystem(L"mem://server/a");
  EXPECT_EQ(KvFileSystem::removeMountPointContext(L"mem://server/"), KV_OK);
  EXPECT_EQ(KvFileSystem::getNetworkFileSystem(L"mem://server/a"), nullptr);
  ASSERT_TRUE(held);
  bool seekable = held->isSeekable();
  EXPECT_TRUE(seekable);
  EXPECT_EQ(KvFileSystem::addNetworkFileSystem(L"mem://server/", nullptr, false), KV_E_INVALIDARG);
  // A null file system was refused just above, so the volume is still free. Adding it again also
  // gives the guard's destructor something to remove.
  EXPECT_EQ(KvFileSystem::addNetworkFileSystem(L"mem://server/", remote, false), KV_OK);
}

TEST(KvNetworkFileSystem, CreateFolderRetriesWhileBusy) {
  MemoryRemoteFileSystem remote;
  // The three planted busy answers use up the first three attempts and the fourth succeeds, so 3 +
  // 1 = 4 calls are counted.
  remote.failNext("createFolder", KV_E_BUSY, 3);
  EXPECT_EQ(arvo::network::createFolderRetrying(remote, L"mem://server/a"), KV_OK);
  EXPECT_EQ(remote.callCount("createFolder"), 4);
  EXPECT_TRUE(remote.hasFolder(L"mem://server/a/"));

  remote.clearCalls();
  // More busy answers are planted than attempts are made, so the retries run out and the last busy
  // result reaches the caller.
  remote.failNext("createFolder", KV_E_BUSY, 20);
  EXPECT_EQ(arvo::network::createFolderRetrying(remote, L"mem://server/b"), KV_E_BUSY);
  EXPECT_EQ(remote.callCount("createFolder"), arvo::network::kCreateFolderAttempts);

  // Other failures are not repeated.
  remote.clearCalls();
  remote.failNext("createFolder", KV_E_FAIL, 5);
  EXPECT_EQ(arvo::network::createFolderRetrying(remote, L"mem://server/c"), KV_E_FAIL);
  EXPECT_EQ(remote.callCount("createFolder"), 1);

  // A lost volume is recognised through isVolumeLost instead of one fixed code, and an ordinary
  // failure must not pass that check.
  remote.loseVolume();
  const KvResult lost = arvo::network::createFolderRetrying(remote, L"mem://server/d");
  EXPECT_TRUE(arvo::network::isVolumeLost(lost));
  EXPECT_FALSE(arvo::network::isVolumeLost(KV_E_FAIL));
}

// The in-memory remote file system itself, as later tests rely on it.
TEST(KvNetworkFileSystem, MemoryRemoteFileSystem) {
  MemoryRemoteFileSystem remote;
  // Adding the file also brings its folder CLIP into being, as the folder checks below show.
  remote.addFile(L"mem://server/CLIP/A001.MXF", "0123456789", true);
  remote.setProperty(L"NetName", L"Station");

  bool flag = false;
  EXPECT_EQ(remote.isFolder(L"mem://server/CLIP/", flag), KV_OK);
  EXPECT_TRUE(flag);
  arvo::network::NameList files, folders;
  EXPECT_EQ(remote.listFolder(L"mem://server/", L"", files, folders), KV_OK);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(folders, arvo::network::NameList{L"CLIP"});

  arvo::network::FileHandle handle = 0;
  std::int64_t reached = 0;
  // Starting at offset 4 of ten bytes leaves six, fewer than the 16 asked for. A short read still
  // answers KV_OK, so the count in read tells how much of the buffer is valid.
  ASSERT_EQ(remote.openFileAt(4, reached, L"mem://server/CLIP/A001.MXF", handle, false), KV_OK);
  EXPECT_EQ(reached, 4);
  char buffer[16] = {};
  std::uint64_t read = 0;
  EXPECT_EQ(remote.readFile(handle, buffer, sizeof buffer, read, true), KV_OK);
  EXPECT_EQ(std::string(buffer, read), "456789");
  // At the current end a growing read answers with the end code, yet the handle stays usable and
  // keeps its position: the two bytes appended next are exactly what the following read delivers.
  EXPECT_EQ(remote.readFile(handle, buffer, sizeof buffer, read, true), arvo::network::KV_S_GROWING_FILE_END);
  remote.append(L"mem://server/CLIP/A001.MXF", "AB");
  EXPECT_EQ(remote.readFile(handle, buffer, sizeof buffer, read, true), KV_OK);
  EXPECT_EQ(std::string(buffer, read), "AB");
  EXPECT_EQ(remote.closeFile(handle, false), KV_OK);
  EXPECT_EQ(remote.openHandles(), 0u);

  ASSERT_EQ(remote.createFile(L"mem://server/CLIP/new.xml", handle, false), KV_OK);
  std::uint64_t written = 0;
  EXPECT_EQ(remote.writeFile(handle, "<x/>", 4, written), KV_OK);
  EXPECT_EQ(written, 4u);
  remote.closeFile(handle, false);
  EXPECT_EQ(remote.content(L"mem://server/CLIP/new.xml"), "<x/>");
  // Renaming a folder takes its files along, and deleting it below succeeds although it still
  // holds files.
  EXPECT_EQ(remote.renameFile(L"mem://server/CLIP", L"mem://server/MOVED"), KV_OK);
  EXPECT_TRUE(remote.hasFile(L"mem://server/MOVED/new.xml"));
  EXPECT_FALSE(remote.hasFolder(L"mem://server/CLIP"));
  EXPECT_EQ(remote.deleteFolder(L"mem://server/MOVED/"), KV_OK);
  EXPECT_FALSE(remote.hasFile(L"mem://server/MOVED/new.xml"));

  std::shared_ptr<arvo::network::IPropertySet> info;
  ASSERT_EQ(remote.getDeviceInformation(info), KV_OK);
  // The starting values show that propertyText writes its output only when the property exists:
  // name is replaced, model stays as it was.
  _KvString<wchar_t> name = L"old", model = L"kept";
  EXPECT_TRUE(arvo::network::propertyText(*info, L"NetName", name));
  EXPECT_FALSE(arvo::network::propertyText(*info, L"NetModel", model));
  EXPECT_EQ(name, L"Station");
  EXPECT_EQ(model, L"kept");

  remote.failNext("getFileInfo", KV_E_REMOTE_GONE);
  arvo::network::FileInfo fileInfo;
  EXPECT_EQ(remote.getFileInfo(L"mem://server/x", fileInfo, false), KV_E_REMOTE_GONE);
  EXPECT_EQ(remote.getLastErrorMsgForFileOperation(), L"getFileInfo failed");
  const auto calls = remote.calls();
  EXPECT_EQ(calls.front(), "isFolder mem://server/CLIP/");
  EXPECT_EQ(remote.callCount("readFile"), 3);
}
