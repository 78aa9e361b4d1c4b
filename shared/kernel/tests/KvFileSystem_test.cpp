#include "kv/KvFileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kv/KvFileSystemManager.h"
#include "kv/KvNetStream.h"
#include "kv/KvNetworkFileSystem.h"
#include "support/MemoryRemoteFileSystem.h"

namespace fs = std::filesystem;
using namespace KvFileSystem;
using kvtest::MemoryRemoteFileSystem;

namespace {

// The path's narrow text is read as UTF-8 here, while the library calls take wide strings.
_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

// A file that cannot be opened gives "" just as an empty file does, so a test that must tell the
// two apart also asks fs::exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are made first and old content is replaced. The temporary stream is
// closed at the end of its statement, so the text is in the file when this returns.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A small tree: a.txt, b.txt, dir/x.txt, dir/sub/y.txt, empty/.
class FileTree : public ::testing::Test {
 protected:
  // Each file holds its own letter, so after a copy or rename the content tells which file ended
  // up under a name. The table test also calls this by hand after deleting root, which works
  // because put makes the folders again.
  void SetUp() override {
    root = scratch.path() / "tree";
    put(root / "a.txt", "A");
    put(root / "b.txt", "B");
    put(root / "dir" / "x.txt", "X");
    put(root / "dir" / "sub" / "y.txt", "Y");
    fs::create_directories(root / "empty");
  }
  // No temporary file of a copy is left anywhere in the tree.
  bool noLeftovers() const {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test. The
    // iterator does not enter folder links, so a link that loops back cannot trap it.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path().filename().string().rfind(".kvcopy-", 0) == 0) return false;
    }
    return true;
  }
  _KvString<wchar_t> at(const char* name) const { return wide(root / name); }

  kvtest::ScratchFolder scratch;
  // Test files all go below this folder and not beside it, so removing it clears the traces of one
  // table row before the next.
  fs::path root;
};

// Registers a remote file system for the lifetime of the object.
struct Registered {
  // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
  // does not allow. The caller keeps its own shared pointer and can go on inspecting the file
  // system after handing this one over.
  Registered(const wchar_t* volume, std::shared_ptr<arvo::network::IFileSystem> fs) : volume_(volume) {
    EXPECT_EQ(addNetworkFileSystem(volume_, std::move(fs), true), KV_OK);
  }
  // Runs on an early return from a failed ASSERT too, so a volume does not stay registered for the
  // next test. After a row that ejected the volume it runs when the file system is already no
  // longer found.
  ~Registered() { removeMountPointContext(volume_); }
  _KvString<wchar_t> volume_;
};

}  // namespace

// Real calls that fail, each in its own way: the system's own text names the failure, and the
// result says the same in the library's terms.
TEST(KvFileSystem, FailedSystemCallsMapToTheirResults) {
  kvtest::ScratchFolder scratch;
  const std::filesystem::path dir = scratch.path();
  // The inner folder serves two rows: it makes "full" impossible to remove with rmdir, and it is
  // the place below itself that "full" is renamed into.
  std::filesystem::create_directories(dir / "full" / "inner");
  std::ofstream(dir / "file") << "x";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The errno a call left, or 0 when it succeeded.
  auto failure = [](bool failed) { return failed ? errno : 0; };
  // The calls are stored here and run in the loop below, so the order of the rows is the order in
  // which the system calls happen.
  const struct {
    const char* what;
    std::function<int()> call;
    const char* text;  // strerror's text for the failure
    KvResult result;
  } rows[] = {
      {"open a missing file", [&] { return failure(::open((dir / "missing").c_str(), O_RDONLY) < 0); },
       "No such file or directory", KV_E_NOT_FOUND},
      {"open a FIFO for writing without a reader",
       [&] { return failure(::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK) < 0); }, "No such device or address",
       KV_E_NOT_FOUND},
      {"map a pipe",
       [&] {
         int ends[2];
         // No error has the number -1, so a pipe that cannot be made shows up as a wrong text and
         // not as a pass.
         if (::pipe(ends) != 0) return -1;
         const bool failed = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, ends[0], 0) == MAP_FAILED;
         // Saved before the two closes, since either of them may overwrite errno.
         const int error = errno;
         ::close(ends[0]);
         ::close(ends[1]);
         return failed ? error : 0;
       },
       "No such device", KV_E_NOT_FOUND},
      {"make a folder that exists", [&] { return failure(::mkdir((dir / "full").c_str(), 0700) != 0); }, "File exists",
       KV_E_EXISTS},
      {"move a folder into itself",
       [&] { return failure(::rename((dir / "full").c_str(), (dir / "full" / "inner" / "x").c_str()) != 0); },
       "Invalid argument", KV_E_INVALID_SYSARG},
      {"open a name longer than a name may be",
       [&] { return failure(::open((dir / std::string(300, 'n')).c_str(), O_RDONLY) < 0); }, "File name too long",
       KV_E_NAME_TOO_LONG},
      {"open a stream socket with a datagram protocol",
       [&] {
         const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_UDP);
         // Closes only a socket that was opened against expectation. When the call fails, nothing
         // runs between it and the reading of errno.
         if (fd >= 0) ::close(fd);
         return failure(fd < 0);
       },
       "Protocol not supported", KV_E_NOT_SUPPORTED},
      {"listen on a datagram socket",
       [&] {
         const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
         // If the socket itself could not be made, fd is -1 and listen fails with a bad
         // descriptor, whose text does not match the row.
         const bool failed = ::listen(fd, 1) != 0;
         const int error = errno;
         ::close(fd);
         return failed ? error : 0;
       },
       "Operation not supported", KV_E_NOT_SUPPORTED},
      {"call a system call that does not exist", [&] { return failure(::syscall(-1) < 0); }, "Function not implemented",
       KV_E_NOT_SUPPORTED},
      {"remove a folder that is not empty", [&] { return failure(::rmdir((dir / "full").c_str()) != 0); },
       "Directory not empty", KV_E_FAIL},
      {"link a folder", [&] { return failure(::link((dir / "full").c_str(), (dir / "link").c_str()) != 0); },
       "Operation not permitted", KV_E_FAIL},
      {"read a file that is there", [&] { return failure(::access((dir / "file").c_str(), R_OK) != 0); }, "Success",
       KV_OK},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears what an earlier row left, so a number read after this belongs to the row's own call.
    errno = 0;
    const int error = row.call();
    // The texts are the ones glibc gives in English, where 0 reads "Success". Checking them first
    // proves that the call failed in the intended way before the mapping is judged.
    EXPECT_STREQ(std::strerror(error), row.text);
    // Several errors share one result: ENOENT, ENXIO and ENODEV all become KV_E_NOT_FOUND, while
    // ENOTEMPTY and EPERM become the general KV_E_FAIL.
    EXPECT_EQ(resultFromErrorCode(error), row.result);
  }
}

TEST_F(FileTree, RenameRacesOntoOneNameOneWins) {
  // Two processes rename their own file onto one name at the same moment, many times over.
  for (int round = 0; round < 100; ++round) {
    // A new name each round, so the winner of an earlier round cannot already be standing there
    // and make both children lose.
    const fs::path target = root / ("race" + std::to_string(round));
    put(root / "one", "1");
    put(root / "two", "2");
    // The pipe is a starting gate. Nothing is ever written to it: a child's read returns only at
    // end of file, once every copy of the write end is closed. The first child is therefore also
    // held until the second has closed the copy it inherited.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    const char* names[2] = {"one", "two"};
    for (int k = 0; k < 2; ++k) {
      children[k] = ::fork();
      ASSERT_GE(children[k], 0);
      // The child closes its own write end, or its read would wait for itself forever. It leaves
      // through _exit, so neither the test framework nor the scratch folder's destructor runs a
      // second time in the child.
      if (children[k] == 0) {
        ::close(gate[1]);
        char byte;
        // End of file gives 0 and ends the loop; only a read interrupted by a signal is tried
        // again.
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {}
        // With true as the last argument an existing target must be refused. The exit code carries
        // the outcome to the parent: 0 for the win, 1 for KV_E_EXISTS, 2 for anything else.
        const KvResult result = renameFile(wide(root / names[k]), wide(target), true);
        ::_exit(result == KV_OK ? 0 : result == KV_E_EXISTS ? 1 : 2);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);  // both start now
    int codes[2];
    for (int k = 0; k < 2; ++k) {
      int status = 0;
      ASSERT_EQ(::waitpid(children[k], &status, 0), children[k]);
      // A child killed by a signal has no exit code, so this has to hold before the code is read.
      ASSERT_TRUE(WIFEXITED(status));
      codes[k] = WEXITSTATUS(status);
    }
    // Only one win and one KV_E_EXISTS add up to 1. Two wins give 0, two refusals give 2, and any
    // other error adds 2 by itself.
    ASSERT_EQ(codes[0] + codes[1], 1) << "round " << round << ": " << codes[0] << " " << codes[1];
    const int winner = codes[0] == 0 ? 0 : 1;
    EXPECT_EQ(slurp(target), winner == 0 ? "1" : "2");
    EXPECT_FALSE(fs::exists(root / names[winner]));
    EXPECT_EQ(slurp(root / names[1 - winner]), winner == 0 ? "2" : "1");  // the loser's file stays
    // The winner's file has moved away and the loser's is removed here, so the next round writes
    // both afresh.
    fs::remove(root / names[1 - winner]);
  }
}

TEST_F(FileTree, CopyMoveRenameAndDeleteTable) {
  struct Case {
    const char* what;
    std::function<KvResult()> run;
    // The result alone does not always tell what happened: deleting a full folder "only when
    // empty" returns KV_OK and leaves the folder in place. That is why each row also has a check.
    KvResult expected;
    std::function<void()> check;
  };
  // Similar refusals differ by operation: an existing target gives KV_E_FAIL from copyFile but
  // KV_E_EXISTS from renameFile and linkFile. A missing source gives KV_E_CANT_CREATE from
  // copyFile but KV_E_NOT_FOUND from renameFile, moveFile and copyFolder. Deleting something that
  // is not there counts as success.
  const Case cases[] = {
      {"copy to a new file", [&] { return copyFile(at("a.txt"), at("new.txt"), false); }, KV_OK,
       [&] { EXPECT_EQ(slurp(root / "new.txt"), "A"); }},
      {"copy onto a file, fail if exists", [&] { return copyFile(at("a.txt"), at("b.txt"), true); }, KV_E_FAIL,
       [&] { EXPECT_EQ(slurp(root / "b.txt"), "B"); }},
      {"copy over a file", [&] { return copyFile(at("a.txt"), at("b.txt"), false); }, KV_OK,
       [&] { EXPECT_EQ(slurp(root / "b.txt"), "A"); }},
      {"copy a file onto itself", [&] { return copyFile(at("a.txt"), at("a.txt"), false); }, KV_OK,
       [&] { EXPECT_EQ(slurp(root / "a.txt"), "A"); }},
      {"copy a missing file", [&] { return copyFile(at("none.txt"), at("c.txt"), false); }, KV_E_CANT_CREATE,
       [&] { EXPECT_FALSE(fs::exists(root / "c.txt")); }},
      {"copy a folder over a file", [&] { return copyFile(at("dir"), at("b.txt"), false); }, KV_E_CANT_CREATE,
       [&] { EXPECT_EQ(slurp(root / "b.txt"), "B"); }},
      {"copy into a missing folder", [&] { return copyFile(at("a.txt"), at("no/c.txt"), false); }, KV_E_CANT_CREATE,
       [&] { EXPECT_FALSE(fs::exists(root / "no")); }},
      {"rename onto a file, fail if exists", [&] { return renameFile(at("a.txt"), at("b.txt"), true); }, KV_E_EXISTS,
       [&] { EXPECT_EQ(slurp(root / "b.txt"), "B"); }},
      {"rename over a file", [&] { return renameFile(at("a.txt"), at("b.txt"), false); }, KV_OK,
       [&] {
         EXPECT_EQ(slurp(root / "b.txt"), "A");
         EXPECT_FALSE(fs::exists(root / "a.txt"));
       }},
      {"rename a missing file", [&] { return renameFile(at("none.txt"), at("c.txt"), false); }, KV_E_NOT_FOUND, [] {}},
      {"rename into a missing folder", [&] { return renameFile(at("a.txt"), at("no/c.txt"), false); }, KV_E_NOT_FOUND,
       [&] { EXPECT_TRUE(fs::exists(root / "a.txt")); }},
      {"rename a file over a full folder", [&] { return renameFile(at("a.txt"), at("dir"), false); }, KV_E_FAIL,
       [&] { EXPECT_TRUE(fs::exists(root / "dir" / "x.txt")); }},
      {"rename a folder", [&] { return renameFile(at("dir"), at("moved"), false); }, KV_OK,
       [&] { EXPECT_EQ(slurp(root / "moved" / "sub" / "y.txt"), "Y"); }},
      {"move on one volume", [&] { return moveFile(at("a.txt"), at("empty/a.txt")); }, KV_OK,
       [&] {
         EXPECT_EQ(slurp(root / "empty" / "a.txt"), "A");
         EXPECT_FALSE(fs::exists(root / "a.txt"));
       }},
      {"move a missing file", [&] { return moveFile(at("none.txt"), at("c.txt")); }, KV_E_NOT_FOUND, [] {}},
      {"delete a file", [&] { return deleteFile(at("a.txt")); }, KV_OK,
       [&] { EXPECT_FALSE(fs::exists(root / "a.txt")); }},
      {"delete a missing file", [&] { return deleteFile(at("none.txt")); }, KV_OK, [] {}},
      {"delete an empty folder as a file", [&] { return deleteFile(at("empty")); }, KV_OK,
       [&] { EXPECT_FALSE(fs::exists(root / "empty")); }},
      {"delete a full folder as a file", [&] { return deleteFile(at("dir")); }, KV_E_FAIL,
       [&] { EXPECT_TRUE(fs::exists(root / "dir" / "x.txt")); }},
      {"delete a full folder only when empty", [&] { return deleteFolder(at("dir"), true); }, KV_OK,
       [&] { EXPECT_TRUE(fs::exists(root / "dir" / "x.txt")); }},
      {"delete a full folder", [&] { return deleteFolder(at("dir"), false); }, KV_OK,
       [&] { EXPECT_FALSE(fs::exists(root / "dir")); }},
      {"delete an empty folder only when empty", [&] { return deleteFolder(at("empty"), true); }, KV_OK,
       [&] { EXPECT_FALSE(fs::exists(root / "empty")); }},
      {"delete a missing folder", [&] { return deleteFolder(at("none"), false); }, KV_OK, [] {}},
      {"link onto an existing file", [&] { return linkFile(at("a.txt"), at("b.txt"), true); }, KV_E_EXISTS,
       [&] { EXPECT_FALSE(fs::is_symlink(root / "b.txt")); }},
      {"symbolic link", [&] { return linkFile(at("a.txt"), at("l.txt"), true); }, KV_OK,
       [&] { EXPECT_EQ(fs::read_symlink(root / "l.txt"), root / "a.txt"); }},
      {"hard link", [&] { return linkFile(at("a.txt"), at("h.txt"), false); }, KV_OK,
       [&] { EXPECT_TRUE(fs::equivalent(root / "a.txt", root / "h.txt")); }},
      {"hard link to a missing file", [&] { return linkFile(at("none.txt"), at("h.txt"), false); }, KV_E_CANT_CREATE,
       [] {}},
      {"copy a missing folder", [&] { return copyFolder(at("none"), at("copy"), kCopyMerge); }, KV_E_NOT_FOUND,
       [&] { EXPECT_FALSE(fs::exists(root / "copy")); }},
      {"copy a folder", [&] { return copyFolder(at("dir"), at("copy"), kCopyFailIfExists); }, KV_OK,
       [&] { EXPECT_EQ(slurp(root / "copy" / "sub" / "y.txt"), "Y"); }},
      {"copy a folder onto one, fail if exists", [&] { return copyFolder(at("dir"), at("empty"), kCopyFailIfExists); },
       KV_E_FAIL, [&] { EXPECT_TRUE(fs::is_empty(root / "empty")); }},
      {"copy a folder into itself", [&] { return copyFolder(at("dir"), at("dir/sub/copy"), kCopyMerge); },
       KV_E_INVALIDARG, [&] { EXPECT_FALSE(fs::exists(root / "dir" / "sub" / "copy")); }},
      // Links in the destination are never written through: a folder link where a folder goes
      // fails the copy, a file link (even one leading nowhere) is kept or replaced, never followed.
      {"copy a folder into one holding a folder link",
       [&] {
         fs::create_directories(root / "outside");
         fs::create_directories(root / "dest");
         // The source has a real folder "sub", so the copy meets this link exactly where it needs
         // a folder of its own.
         fs::create_directory_symlink(root / "outside", root / "dest" / "sub");
         return copyFolder(at("dir"), at("dest"), kCopyMerge);
       },
       KV_E_CANT_CREATE,
       [&] {
         // Had the link been followed, y.txt would have landed here.
         EXPECT_TRUE(fs::is_empty(root / "outside"));
         EXPECT_TRUE(fs::is_symlink(root / "dest" / "sub"));
       }},
      {"copy a folder into one holding file links",
       [&] {
         fs::create_directories(root / "outside");
         put(root / "outside" / "kept.txt", "kept");
         fs::create_directories(root / "dest" / "sub");
         // The link's target does not exist, so writing through it would create new.txt outside
         // the destination.
         fs::create_symlink(root / "outside" / "new.txt", root / "dest" / "x.txt");
         // This one leads to an existing file, whose text would change if the copy wrote through
         // the link.
         fs::create_symlink(root / "outside" / "kept.txt", root / "dest" / "sub" / "y.txt");
         return copyFolder(at("dir"), at("dest"), kCopyMerge);
       },
       KV_OK,
       [&] {
         EXPECT_FALSE(fs::exists(root / "outside" / "new.txt"));
         EXPECT_EQ(slurp(root / "outside" / "kept.txt"), "kept");
         EXPECT_EQ(slurp(root / "dest" / "x.txt"), "X");
         // With the content check above, this shows that the dangling link gave way to a regular
         // file, although the merge keeps an ordinary file it finds.
         EXPECT_FALSE(fs::is_symlink(root / "dest" / "x.txt"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp rewrites only its own files, so without this a row would still see such things as
    // new.txt or dest from the rows before it. Links are removed as links, and their targets are
    // not followed.
    fs::remove_all(root);
    SetUp();
    EXPECT_EQ(c.run(), c.expected);
    c.check();
    // Asked after failing rows as well: a copy that gives up has to clear away its temporary file
    // too.
    EXPECT_TRUE(noLeftovers());
  }
}

TEST_F(FileTree, CopyFolderKeepsWhatTheDestinationHolds) {
  // dir also has an x.txt, with "X" in it. A merge must leave this older file alone and still
  // bring in sub/y.txt, which is missing here.
  put(root / "dest" / "x.txt", "old");
  EXPECT_EQ(copyFolder(at("dir"), at("dest"), kCopyMerge), KV_OK);
  EXPECT_EQ(slurp(root / "dest" / "x.txt"), "old");
  EXPECT_EQ(slurp(root / "dest" / "sub" / "y.txt"), "Y");
  // With no file to carry over, the folder itself must still be made.
  EXPECT_EQ(copyFolder(at("empty"), at("dest2"), kCopyMerge), KV_OK);
  EXPECT_TRUE(fs::is_directory(root / "dest2"));
  // Links are copied as links: a loop is not gone round, a link out of the tree is not followed.
  fs::create_directories(root / "looped" / "in");
  put(root / "looped" / "in" / "f.txt", "f");
  // Read from inside "in", ".." is "looped" again, so a copy that followed it would never reach an
  // end.
  fs::create_directory_symlink("..", root / "looped" / "in" / "up");
  fs::create_directory_symlink(root / "dir", root / "looped" / "out");
  EXPECT_EQ(copyFolder(at("looped"), at("looped-copy"), kCopyMerge), KV_OK);
  EXPECT_EQ(kvtest::readFile(root / "looped-copy" / "in" / "f.txt"), "f");
  // The link text is carried over unchanged. The relative one now leads to the copy's own parent
  // folder, while the absolute one below still names the original dir.
  EXPECT_EQ(fs::read_symlink(root / "looped-copy" / "in" / "up"), fs::path(".."));
  EXPECT_EQ(fs::read_symlink(root / "looped-copy" / "out"), root / "dir");
}

TEST_F(FileTree, PresenceAndFolders) {
  // Web addresses count as present although this test registers no file system for them.
  EXPECT_TRUE(isFilePresent(L"https://example.com/clip.mxf", true));
  EXPECT_TRUE(isFolderPresent(L"http://example.com/"));
  EXPECT_FALSE(isFilePresent(L"", true));
  EXPECT_FALSE(isFolderPresent(L""));
  // The two exists functions are not mirror images: the file one refuses a folder, while the
  // directory one accepts a plain file. Use isFolder where the kind of entry matters.
  EXPECT_FALSE(arvo::file::exists(at("dir")));
  EXPECT_TRUE(arvo::file::exists(at("a.txt")));
  EXPECT_TRUE(arvo::directory::exists(at("a.txt")));  // any entry counts
  EXPECT_FALSE(arvo::directory::exists(at("none")));
  EXPECT_TRUE(isFolder(at("dir")));
  EXPECT_FALSE(isFolder(at("a.txt")));
  EXPECT_TRUE(changeFolder(at("dir")));
  // Appending an empty name leaves a separator at the end of root, so the 300 letters form a
  // single name inside the tree. That is over the usual limit of 255 bytes, and the failed lookup
  // must read as "not present".
  const _KvString<wchar_t> longName = at("") + _KvString<wchar_t>(300, L'n');
  EXPECT_FALSE(isFilePresent(longName, true));

  // None of the three levels exists yet; the missing parents are made as well.
  EXPECT_EQ(createFolder(at("new/deeper/still")), KV_OK);
  EXPECT_TRUE(fs::is_directory(root / "new" / "deeper" / "still"));
  EXPECT_EQ(createFolder(at("dir")), KV_OK);
  EXPECT_EQ(createFolder(at("a.txt")), KV_E_CANT_CREATE);  // a file is no folder
  EXPECT_EQ(createFolder(at("a.txt/inner")), KV_E_CANT_CREATE);

  // isFolderEmpty also accepts a file and then goes by its size: zero bytes count as empty, the
  // one byte of a.txt does not. A missing entry is not empty either.
  put(root / "zero.bin", "");
  EXPECT_TRUE(isFolderEmpty(at("empty")));
  EXPECT_TRUE(isFolderEmpty(at("zero.bin")));
  EXPECT_FALSE(isFolderEmpty(at("dir")));
  EXPECT_FALSE(isFolderEmpty(at("a.txt")));
  EXPECT_FALSE(isFolderEmpty(at("none")));

  _KvString<wchar_t> folder;
  // Backslashes become slashes and a closing slash is added unless there is one. Empty input stays
  // empty, since adding a slash would turn it into the root folder.
  makeFolderPath(folder, L"a\\b");
  EXPECT_EQ(folder, L"a/b/");
  makeFolderPath(folder, L"/x/");
  EXPECT_EQ(folder, L"/x/");
  makeFolderPath(folder, L"");
  EXPECT_EQ(folder, L"");

  // Letter case does not matter, but the dot does: the bare extension ".vomnellib" passes and the
  // same word without its dot fails. A null name is answered with false.
  EXPECT_TRUE(defaultBrowsableDelegate(L"/plugins/Engine.VOMNELLIB"));
  EXPECT_TRUE(defaultBrowsableDelegate(L".vomnellib"));
  EXPECT_FALSE(defaultBrowsableDelegate(L"vomnellib"));
  EXPECT_FALSE(defaultBrowsableDelegate(nullptr));

  auto out = openOutputStream(at("s.bin"));
  *out << "stream";
  // Destroying the stream pushes out what it still buffers; the file is opened for reading right
  // after.
  out.reset();
  auto in = openInputStream(at("s.bin"));
  std::string text;
  *in >> text;
  EXPECT_EQ(text, "stream");
  // A failed open still returns a stream object, not null, so callers have to ask good().
  EXPECT_FALSE(openInputStream(at("none"))->good());
  EXPECT_FALSE(openOutputStream(at("no/such/folder/x"))->good());
}

// Remote branches over the in-memory remote file system.
TEST_F(FileTree, RemoteFilesAndStreams) {
  auto remote = std::make_shared<MemoryRemoteFileSystem>(L"mem://server/");
  remote->setCapacity(1 << 20);
  remote->addFile(L"mem://server/CLIP/A.MXF", "remote data");
  remote->addFile(L"mem://server/CLIP/EMPTY.XML", "");
  // The last argument sets this file apart from A.MXF: it is the one that opens as a growing
  // stream further down.
  remote->addFile(L"mem://server/CLIP/LIVE.MXF", "live", true);
  Registered registration(L"mem://server/", remote);

  EXPECT_TRUE(isFolderPresent(L"mem://server/"));  // the volume itself, without asking
  EXPECT_TRUE(isFolderPresent(L"mem://server/CLIP"));
  EXPECT_FALSE(isFilePresent(L"mem://server/", true));
  EXPECT_TRUE(isFilePresent(L"mem://server/CLIP/A.MXF", true));
  EXPECT_TRUE(isFilePresent(L"mem://server/CLIP/EMPTY.XML", true));
  EXPECT_FALSE(isFilePresent(L"mem://server/CLIP/EMPTY.XML", false));  // without exact: a size above 0

  // Local to remote, remote to local, remote to remote.
  EXPECT_EQ(copyFile(at("a.txt"), L"mem://server/CLIP/a.txt", false), KV_OK);
  // Looks straight into the remote object, so the copy is not judged by the library's own reading
  // calls.
  EXPECT_EQ(remote->content(L"mem://server/CLIP/a.txt"), "A");
  EXPECT_EQ(copyFile(L"mem://server/CLIP/A.MXF", at("from-remote.mxf"), false), KV_OK);
  EXPECT_EQ(slurp(root / "from-remote.mxf"), "remote data");
  EXPECT_EQ(copyFile(L"mem://server/CLIP/EMPTY.XML", at("empty.xml"), false), KV_OK);
  // An empty copy cannot be told from a missing one by content, so existence is checked.
  EXPECT_TRUE(fs::exists(root / "empty.xml"));
  // Replaces the "A" copied earlier. The failed write below relies on finding this text unchanged.
  EXPECT_EQ(copyFile(L"mem://server/CLIP/A.MXF", L"mem://server/CLIP/a.txt", false), KV_OK);
  EXPECT_EQ(remote->content(L"mem://server/CLIP/a.txt"), "remote data");
  // A missing remote source gives KV_E_NOT_FOUND, whereas a missing local one gives
  // KV_E_CANT_CREATE in the table above.
  EXPECT_EQ(copyFile(L"mem://server/CLIP/NONE", at("none.mxf"), false), KV_E_NOT_FOUND);
  EXPECT_FALSE(fs::exists(root / "none.mxf"));

  // A failed copy leaves the target as it was, locally and remotely.
  put(root / "target.mxf", "keep me");
  // The arranged error does not come through as it is. A failing read of the source is reported as
  // KV_E_NOT_FOUND, and the failing write below as KV_E_CANT_CREATE although KV_E_NO_SPACE was
  // arranged.
  remote->failNext("readFile", KV_E_FAIL);
  EXPECT_EQ(copyFile(L"mem://server/CLIP/A.MXF", at("target.mxf"), false), KV_E_NOT_FOUND);
  EXPECT_EQ(slurp(root / "target.mxf"), "keep me");
  remote->failNext("writeFile", KV_E_NO_SPACE);
  EXPECT_EQ(copyFile(at("b.txt"), L"mem://server/CLIP/a.txt", false), KV_E_CANT_CREATE);
  EXPECT_EQ(remote->content(L"mem://server/CLIP/a.txt"), "remote data");
  arvo::network::NameList files, folders;
  remote->listFolder(L"mem://server/CLIP/", L"", files, folders);
  // Any position but 0 passes, including "not found", so only a name that begins with the prefix
  // fails.
  for (const auto& name : files) EXPECT_NE(name.find(L".kvcopy-"), 0u) << KvWideToUtf8(name);
  EXPECT_TRUE(noLeftovers());

  // Leaves b.txt behind as the existing target that the next rename must refuse.
  EXPECT_EQ(renameFile(L"mem://server/CLIP/a.txt", L"mem://server/CLIP/b.txt", false), KV_OK);
  EXPECT_EQ(renameFile(L"mem://server/CLIP/A.MXF", L"mem://server/CLIP/b.txt", true), KV_E_EXISTS);
  // One side is local and the other remote, so the text has to arrive there and the source has to
  // disappear here.
  EXPECT_EQ(moveFile(at("a.txt"), L"mem://server/CLIP/moved.txt"), KV_OK);  // across volumes
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  EXPECT_EQ(remote->content(L"mem://server/CLIP/moved.txt"), "A");

  // An empty remote file is deleted too.
  EXPECT_EQ(deleteFile(L"mem://server/CLIP/EMPTY.XML"), KV_OK);
  EXPECT_FALSE(remote->hasFile(L"mem://server/CLIP/EMPTY.XML"));
  EXPECT_EQ(deleteFile(L"mem://server/CLIP/NONE"), KV_OK);

  EXPECT_EQ(createFolder(L"mem://server/NEW"), KV_OK);
  EXPECT_TRUE(remote->hasFolder(L"mem://server/NEW"));
  EXPECT_TRUE(isFolderEmpty(L"mem://server/NEW"));
  EXPECT_FALSE(isFolderEmpty(L"mem://server/CLIP"));
  EXPECT_EQ(deleteFolder(L"mem://server/NEW", false), KV_OK);
  EXPECT_FALSE(remote->hasFolder(L"mem://server/NEW"));

  // Input streams: a growing file is chased only where the file system supports it.
  EXPECT_NE(dynamic_cast<arvo::network::KvNetStream*>(openInputStream(L"mem://server/CLIP/LIVE.MXF").get()), nullptr);
  // From here on the same live file opens as a KvNetGrowingStream, while A.MXF still gives a
  // KvNetStream: both the file and the file system have a say.
  remote->setFlags(true, false, false, true);
  EXPECT_NE(dynamic_cast<arvo::network::KvNetGrowingStream*>(openInputStream(L"mem://server/CLIP/LIVE.MXF").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<arvo::network::KvNetStream*>(openInputStream(L"mem://server/CLIP/A.MXF").get()), nullptr);
  auto out = openOutputStream(L"mem://server/CLIP/out.txt");
  EXPECT_NE(dynamic_cast<arvo::network::KvNetOStream*>(out.get()), nullptr);
  *out << "written";
  // The remote content is compared only after the stream is gone, as in the local case.
  out.reset();
  EXPECT_EQ(remote->content(L"mem://server/CLIP/out.txt"), "written");
}

// A remote volume that is gone is ejected by the operations that say so: its file system is
// disconnected and no longer found.
TEST_F(FileTree, LostRemoteVolumeIsEjected) {
  const struct {
    const char* what;
    std::function<void()> run;
    // True when the call must drop the volume. deleteFile is the one row that leaves it
    // registered, and it still returns KV_OK.
    bool ejects;
  } cases[] = {
      {"isFilePresent", [] { EXPECT_FALSE(isFilePresent(L"mem://server/a", true)); }, true},
      {"isFilePresent by size", [] { EXPECT_FALSE(isFilePresent(L"mem://server/a", false)); }, true},
      {"isFolderPresent", [] { EXPECT_FALSE(isFolderPresent(L"mem://server/a")); }, true},
      {"isFolder", [] { EXPECT_FALSE(isFolder(L"mem://server/a")); }, true},
      {"changeFolder", [] { EXPECT_FALSE(changeFolder(L"mem://server/a")); }, true},
      {"createFolder", [] { EXPECT_EQ(createFolder(L"mem://server/a"), KV_E_REMOTE_GONE); }, true},
      {"renameFile", [] { EXPECT_EQ(renameFile(L"mem://server/a", L"mem://server/b", false), KV_E_REMOTE_GONE); },
       true},
      {"deleteFile", [] { EXPECT_EQ(deleteFile(L"mem://server/a"), KV_OK); }, false},
      // Its presence test meets the loss first and ejects; nothing is left to delete.
      {"deleteFolder", [] { EXPECT_EQ(deleteFolder(L"mem://server/a", false), KV_OK); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new remote for each row, because losing and ejecting the volume would spoil it for the
    // next one.
    auto remote = std::make_shared<MemoryRemoteFileSystem>(L"mem://server/");
    // The file does exist, so an answer of "not present" can come only from the lost volume.
    remote->addFile(L"mem://server/a", "x");
    Registered registration(L"mem://server/", remote);
    // Comes after registration, so the volume is known and in order before it goes away.
    remote->loseVolume();
    c.run();
    // Exactly one disconnect: a call that meets the loss more than once must not eject twice.
    EXPECT_EQ(remote->callCount("disconnect"), c.ejects ? 1 : 0);
    EXPECT_EQ(getNetworkFileSystem(L"mem://server/a") == nullptr, c.ejects);
  }
}

// ---- plain path texts ----

TEST(PathTexts, AppendPath) {
  // A slash is added only when both parts have text and neither brings one. None is ever taken
  // away, so "/a/" and "/b" give "/a//b".
  struct Case {
    std::string left, right, joined;
  } cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/b", "/a/b"},
      {"", "b", "b"},      {"/a", "", "/a"},     {"/a/", "/b", "/a//b"},
  };
  for (const Case& c : cases) EXPECT_EQ(appendPath(c.left, c.right), c.joined);
}

TEST(PathTexts, DotElements) {
  // Only a whole element of "." or ".." counts. Names that merely contain dots, such as "..a",
  // "b..", ".c" and "...", do not, and neither does the empty element in "/x//y".
  struct Case {
    std::string path;
    bool dotted;
  } cases[] = {
      {"/x/../../tmp", true}, {"/x/./y", true}, {"/x/..", true},        {"./a", true},       {"..", true}, {".", true},
      {"/x/y/", false},       {"/x//y", false}, {"/..a/b../.c", false}, {"/x/.../y", false}, {"", false},  {"/", false},
      {"lib..dots", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasDotElement(c.path), c.dotted) << c.path;
}

TEST(PathTexts, BundleOfAPath) {
  // A relative object path is completed with the current folder, so that row's expected text has
  // to be built at run time.
  const std::string cwd = fs::current_path().string();
  // The bundle is the folder above Contents/MacOS/name, found after dot elements are resolved:
  // "Contents/Resources/../MacOS/P" becomes "Contents/MacOS/P". The answer is empty when another
  // folder stands in place of MacOS, when no name follows it, or when nothing stands above
  // Contents.
  struct Case {
    std::string object, bundle;
  } cases[] = {
      {"/X/P.plugin/Contents/MacOS/P", "/X/P.plugin"},
      {"/X/./P.plugin/Contents/Resources/../MacOS/P", "/X/P.plugin"},
      {"/X/Notifier.app/Contents/MacOS/Notifier", "/X/Notifier.app"},
      {"P.plugin/Contents/MacOS/P", cwd + "/P.plugin"},
      {"/usr/bin/editor", ""},
      {"/X/P.plugin/Contents/Resources/P", ""},
      {"/X/P.plugin/Contents/MacOS/", ""},
      {"/Contents/MacOS/P", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bundleOfPath(c.object), c.bundle) << c.object;
}
