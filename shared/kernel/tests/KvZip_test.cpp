/*
 * Packs and unpacks small folder trees with the library and checks the outcome against an
 * independent reader and writer, Python's zipfile, so that a mistake shared by the library's two
 * directions still shows. Packing tests build a tree on disk, call zipFolder and compare what
 * Python lists. Unpacking tests mostly run the other way: Python writes archives with awkward
 * names or links, and the tests look at what unzipArchive leaves on disk. The fixture lays out a
 * new source tree before each of its tests, and the expected entry lists depend on exactly those
 * files. The last tests check the name rules, the listing check and the choice of unzip tool
 * without unpacking.
 */
#include "kv/KvZip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kv/KvCommon.h"
#include "TestSupport.h"
#include "kv/KvFolderListing.h"
#include "kv/KvProcess.h"

namespace fs = std::filesystem;
using namespace KvFileSystem;

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

// Makes the parent folders first, since an output stream does not create them. Existing content is
// replaced, and the temporary stream closes at the end of its statement, so the file is complete
// on return.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Archives as Python's zipfile reads them: per archive, each entry's name and its content
// ("<dir>" for a folder), and under the name "methods" the compression methods of its files.
// One interpreter reads them all.
std::vector<std::map<std::string, std::string>> readWithPython(const std::vector<fs::path>& archives) {
  // The output is line based: a line "archive" opens a new archive, then come lines of name, tab,
  // content. Entry contents must therefore be UTF-8 text without line breaks.
  static const char* kScript = R"(
import sys, zipfile
for path in sys.argv[1:]:
    print("archive")
    with zipfile.ZipFile(path) as z:
        kinds = set()
        for info in z.infolist():
            if info.is_dir():
                print(info.filename + "\t<dir>")
            else:
                print(info.filename + "\t" + z.read(info).decode())
                kinds.add(str(info.compress_type))
        print("methods\t" + ",".join(sorted(kinds)))
)";
  // With -c, Python puts the arguments after the script into sys.argv[1:], so the archives are
  // reported in the order given here.
  std::vector<std::string> argv{VOP_PYTHON3, "-c", kScript};
  for (const fs::path& archive : archives) argv.push_back(archive.string());
  const kvtest::RunResult run = kvtest::runProgram(argv);
  EXPECT_EQ(run.exitCode, 0);
  std::vector<std::map<std::string, std::string>> out;
  for (const std::string& line : kvtest::lines(run.out)) {
    if (line == "archive") {
      out.emplace_back();
      continue;
    }
    const std::size_t tab = line.find('\t');
    // Skips lines without a tab, and lines before the first "archive" marker, when there is no map
    // to fill yet.
    if (tab == std::string::npos || out.empty()) continue;
    // A repeated entry name keeps its last content. The methods line comes last for its archive,
    // so it would replace an entry that is itself called "methods".
    out.back()[line.substr(0, tab)] = line.substr(tab + 1);
  }
  EXPECT_EQ(out.size(), archives.size());
  // The expectations above do not stop the function, so a failed run could give too few maps. The
  // padding keeps the callers' read[i] within bounds; a missing archive then compares as an empty
  // map.
  out.resize(archives.size());
  return out;
}

using EntryList = std::vector<std::pair<std::string, std::string>>;

// Writes archives with Python's zipfile, entries given as name and content; a content that begins
// with "->" makes a symbolic link to the rest. One interpreter writes them all.
void writeWithPython(const std::vector<std::pair<fs::path, EntryList>>& archives) {
  // Names and contents are pasted unescaped into quoted Python literals, so they must hold no
  // single quote, and Python reads their backslashes once more. Two backslashes in the script text
  // become one in the entry name.
  std::string script = "import zipfile\n";
  for (const auto& [archive, entries] : archives) {
    script += "z = zipfile.ZipFile(r'" + archive.string() + "', 'w')\n";
    for (const auto& [name, content] : entries) {
      if (content.rfind("->", 0) == 0) {
        // The upper 16 bits of external_attr hold the Unix mode, here a symbolic link with mode
        // 0777, and create_system 3 marks the entry as made on Unix. The link's target is stored
        // as the entry's data: "->.." stores "..".
        script += "i = zipfile.ZipInfo('" + name +
                  "')\ni.create_system = 3\n"
                  "i.external_attr = 0o120777 << 16\nz.writestr(i, '" +
                  content.substr(2) + "')\n";
      } else {
        script += "z.writestr('" + name + "', '" + content + "')\n";
      }
    }
    // Closing writes the archive's central directory, without which a reader finds no entries.
    script += "z.close()\n";
  }
  // ASSERT_EQ returns from this helper alone; the calling test goes on.
  ASSERT_EQ(kvtest::runProgram({VOP_PYTHON3, "-c", script}).exitCode, 0);
}

// Every path beneath the folder, relative to it.
std::vector<std::string> contentsOf(const fs::path& folder) {
  // The iterator does not enter linked folders, so a link appears by its own name without what
  // lies behind it. Sorting is needed because directory order is unspecified.
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) out.push_back(fs::relative(entry.path(), folder));
  std::sort(out.begin(), out.end());
  return out;
}

using Entries = std::map<std::string, std::string>;

// The entries of an archive without the methods line.
Entries withoutMethods(Entries entries) {
  entries.erase("methods");
  return entries;
}

// A folder F holding a.txt, sub/b.txt and a link to a file outside it.
class ZipTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::canonical(scratch.path());
    folder = base / "work" / "F";
    put(folder / "a.txt", "alpha");
    put(folder / "sub" / "b.txt", "beta");
    put(base / "outside.txt", "linked");
    // The link's target lies outside F, so an entry link.txt with the content "linked" proves that
    // packing followed the link.
    fs::create_symlink(base / "outside.txt", folder / "link.txt");
  }
  // Nothing is left in the temporary folder (TMPDIR points into the scratch folder).
  void expectNoStaging() const { EXPECT_TRUE(fs::is_empty(base / "tmp")) << contentsOf(base / "tmp").size(); }

  kvtest::ScratchFolder scratch;
  fs::path base, folder;
};

}  // namespace

TEST(KvProcess, RunsInTheWorkingFolderItIsGiven) {
  kvtest::ScratchFolder scratch;
  const auto pwd = KvProcess::run("/bin/pwd", {"pwd"}, 5000, scratch.path().string());
  EXPECT_EQ(pwd.exitCode, 0);
  // The expected text is the path with links resolved, as the scratch path itself may run through
  // one.
  EXPECT_EQ(pwd.output, fs::canonical(scratch.path()).string() + "\n");
  // A missing working folder must stop the start, not let the program run in the caller's folder.
  EXPECT_FALSE(KvProcess::run("/bin/pwd", {"pwd"}, 5000, (scratch.path() / "missing").string()).started);
}

TEST_F(ZipTree, DirectPackingKeepsTheFolderName) {
  const fs::path archive = base / "out.zip";
  // The three flags are, in order: junk paths, recursive, staged.
  EXPECT_EQ(zipFolder(wide(folder), wide(archive), false, true, false), KV_OK);
  EXPECT_TRUE(isArchive(wide(archive)));
  // Junk paths: the file names alone. Not recursive: the folder's own entry only.
  const fs::path flat = base / "flat.zip";
  EXPECT_EQ(zipFolder(wide(folder), wide(flat), true, true, false), KV_OK);
  const fs::path shallow = base / "shallow.zip";
  // The trailing slash must not change the result: the entry is still named "F/".
  EXPECT_EQ(zipFolder(wide(folder) + L"/", wide(shallow), false, false, false), KV_OK);
  // An existing archive is updated.
  const fs::path updated = base / "updated.zip";
  fs::copy_file(archive, updated);
  // Added after the flat and shallow archives are made, so it belongs in the updated one alone.
  put(folder / "c.txt", "gamma");
  EXPECT_EQ(zipFolder(wide(folder), wide(updated), false, true, false), KV_OK);

  const auto read = readWithPython({archive, flat, shallow, updated});
  EXPECT_EQ(read[0], (Entries{{"F/", "<dir>"},
                              {"F/a.txt", "alpha"},
                              {"F/sub/", "<dir>"},
                              {"F/sub/b.txt", "beta"},
                              {"F/link.txt", "linked"},
                              {"methods", "0"}}));  // stored, not compressed
  EXPECT_EQ(withoutMethods(read[1]), (Entries{{"a.txt", "alpha"}, {"b.txt", "beta"}, {"link.txt", "linked"}}));
  EXPECT_EQ(withoutMethods(read[2]), (Entries{{"F/", "<dir>"}}));
  // The five entries copied from the first archive plus F/c.txt make six.
  EXPECT_EQ(withoutMethods(read[3]).size(), 6u);
  EXPECT_EQ(read[3].at("F/c.txt"), "gamma");
}

TEST_F(ZipTree, DirectPackingRefusesTheSharedFolderAndOddInput) {
  // The refusal must hold with and without the trailing slash, and must leave no archive behind.
  EXPECT_EQ(zipFolder(L"/Users/Shared/", wide(base / "shared.zip"), false, true, false), KV_E_FAIL);
  EXPECT_EQ(zipFolder(L"/Users/Shared", wide(base / "shared.zip"), false, true, false), KV_E_FAIL);
  EXPECT_FALSE(fs::exists(base / "shared.zip"));
  EXPECT_EQ(zipFolder(L"", wide(base / "x.zip"), false, true, false), KV_E_FAIL);
  EXPECT_EQ(zipFolder(L"/", wide(base / "x.zip"), false, true, false), KV_E_FAIL);
  // A source that does not exist gives another code than the refused names above.
  EXPECT_EQ(zipFolder(wide(base / "missing"), wide(base / "x.zip"), false, true, false), KV_E_CANT_CREATE);
  EXPECT_FALSE(fs::exists(base / "x.zip"));

  // A folder whose name looks like an option is still packed as a folder.
  put(base / "work" / "-r" / "x.txt", "x");
  EXPECT_EQ(zipFolder(wide(base / "work" / "-r"), wide(base / "dash.zip"), false, true, false), KV_OK);
  EXPECT_EQ(withoutMethods(readWithPython({base / "dash.zip"})[0]), (Entries{{"-r/", "<dir>"}, {"-r/x.txt", "x"}}));

  // A relative archive path is the caller's, not the tool's.
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the check. The call
  // in between uses EXPECT, which lets the test reach that step even on failure.
  fs::current_path(base);
  EXPECT_EQ(zipFolder(wide(folder), L"relative.zip", true, true, false), KV_OK);
  fs::current_path(previous);
  EXPECT_TRUE(isArchive(wide(base / "relative.zip")));
}

TEST_F(ZipTree, StagedPackingPutsTheContentsUnderOneTopFolder) {
  const fs::path flat = base / "staged-flat.zip";
  EXPECT_EQ(zipFolder(wide(folder), wide(flat), true, false, true), KV_OK);
  expectNoStaging();
  const fs::path tree = base / "staged-tree.zip";
  EXPECT_EQ(zipFolder(wide(folder), wide(tree), false, true, true), KV_OK);
  expectNoStaging();

  // Staged archives have "Arvo/" as their top folder in place of the source's own name F.
  const auto read = readWithPython({flat, tree});
  // The regular files directly in the folder (the link followed); sub folders left out.
  EXPECT_EQ(withoutMethods(read[0]),
            (Entries{{"Arvo/", "<dir>"}, {"Arvo/a.txt", "alpha"}, {"Arvo/link.txt", "linked"}}));
  // The whole tree.
  EXPECT_EQ(withoutMethods(read[1]), (Entries{{"Arvo/", "<dir>"},
                                              {"Arvo/a.txt", "alpha"},
                                              {"Arvo/sub/", "<dir>"},
                                              {"Arvo/sub/b.txt", "beta"},
                                              {"Arvo/link.txt", "linked"}}));

  // A staging step that fails still leaves nothing behind.
  EXPECT_EQ(zipFolder(wide(base / "missing"), wide(base / "none.zip"), false, true, true), KV_E_CANT_CREATE);
  EXPECT_FALSE(fs::exists(base / "none.zip"));
  expectNoStaging();
}

TEST_F(ZipTree, UnpackingKeepsExistingFiles) {
  const fs::path archive = base / "out.zip";
  ASSERT_EQ(zipFolder(wide(folder), wide(archive), false, true, false), KV_OK);
  const fs::path target = base / "target";
  // This one file exists beforehand with other content. Keeping it counts as success, and the two
  // files beside it are still unpacked.
  put(target / "F" / "a.txt", "mine");
  EXPECT_EQ(unzipArchive(wide(archive), wide(target), false), KV_OK);
  EXPECT_EQ(slurp(target / "F" / "a.txt"), "mine");
  EXPECT_EQ(slurp(target / "F" / "sub" / "b.txt"), "beta");
  EXPECT_EQ(slurp(target / "F" / "link.txt"), "linked");

  const fs::path junk = base / "junk";
  // The target must exist before the call; unzipArchive does not make it, as the last check of
  // this test shows.
  fs::create_directories(junk);
  EXPECT_EQ(unzipArchive(wide(archive), wide(junk), true), KV_OK);
  EXPECT_EQ(contentsOf(junk), (std::vector<std::string>{"a.txt", "b.txt", "link.txt"}));

  EXPECT_EQ(unzipArchive(wide(base / "missing.zip"), wide(junk), false), KV_E_CANT_OPEN);
  put(base / "text.zip", "not an archive");
  EXPECT_EQ(unzipArchive(wide(base / "text.zip"), wide(junk), false), KV_E_CANT_OPEN);
  EXPECT_EQ(unzipArchive(wide(archive), wide(base / "no-such-folder"), false), KV_E_CANT_OPEN);
  EXPECT_FALSE(fs::exists(base / "no-such-folder"));
}

TEST_F(ZipTree, UnpackingRefusesEntriesThatLeaveTheTarget) {
  // Each archive starts with a harmless entry, so an empty target afterwards proves that the whole
  // archive was refused before that entry was written. For example, a/../../evil.txt goes into a,
  // back to the target, then to its parent. The "up" row needs its link unpacked first for the
  // next entry to pass through it.
  const std::vector<EntryList> evil = {
      {{"ok.txt", "fine"}, {"../evil.txt", "evil"}},
      {{"ok.txt", "fine"}, {"a/../../evil.txt", "evil"}},
      {{"ok.txt", "fine"}, {"/tmp/evil.txt", "evil"}},
      {{"ok.txt", "fine"}, {"..\\\\evil.txt", "evil"}},
      {{"ok.txt", "fine"}, {"up", "->.."}, {"up/evil.txt", "evil"}},
      {{"ok.txt", "fine"}, {"inner", "->ok.txt"}},  // any link is refused
  };
  const fs::path archives = base / "archives";
  std::vector<std::pair<fs::path, EntryList>> written;
  for (std::size_t i = 0; i < evil.size(); ++i)
    written.emplace_back(archives / ("evil" + std::to_string(i) + ".zip"), evil[i]);
  // Names that only look odd are fine.
  written.emplace_back(archives / "fine.zip", EntryList{{"..a/b..c.txt", "dots"}, {"x/.../y.txt", "three"}});
  fs::create_directories(archives);
  writeWithPython(written);

  // The extra level keeps escapes visible: "../evil.txt" would land in base/nest, which the
  // listing of base covers.
  const fs::path target = base / "nest" / "target";
  fs::create_directories(target);
  // Taken once the archives and the target exist, so a later difference can come from unpacking
  // alone.
  const std::vector<std::string> before = contentsOf(base);
  for (std::size_t i = 0; i < evil.size(); ++i) {
    EXPECT_EQ(unzipArchive(wide(written[i].first), wide(target), false), KV_E_CANT_OPEN) << evil[i].back().first;
    EXPECT_TRUE(fs::is_empty(target)) << evil[i].back().first;
  }
  EXPECT_EQ(contentsOf(base), before);  // nothing written anywhere
  // The absolute name points outside base, where the comparison above does not look.
  EXPECT_FALSE(fs::exists("/tmp/evil.txt"));

  EXPECT_EQ(unzipArchive(wide(written.back().first), wide(target), false), KV_OK);
  EXPECT_EQ(slurp(target / "..a" / "b..c.txt"), "dots");
  EXPECT_EQ(slurp(target / "x" / "..." / "y.txt"), "three");
}

TEST_F(ZipTree, UnpackingNeverWritesThroughALinkInTheTarget) {
  const fs::path archive = base / "plain.zip";
  writeWithPython({{archive, EntryList{{"ok.txt", "fine"}, {"sub/evil.txt", "evil"}, {"file/x.txt", "x"}}}});
  const fs::path target = base / "target";
  const fs::path outside = base / "outside";
  fs::create_directories(target);
  fs::create_directories(outside);
  // A relative link counts from its own folder, so this leads to base/outside.
  fs::create_directory_symlink("../outside", target / "sub");     // a folder link out of the target
  // victim.txt does not exist, so writing through this link would create it and the folder outside
  // would no longer be empty.
  fs::create_symlink(outside / "victim.txt", target / "ok.txt");  // a file link: never replaced
  // The archive itself is harmless, so it is not refused as a whole: the call reports failure, yet
  // entries clear of the links are unpacked.
  EXPECT_EQ(unzipArchive(wide(archive), wide(target), false), KV_E_CANT_OPEN);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_symlink(target / "sub"));
  EXPECT_TRUE(fs::is_symlink(target / "ok.txt"));
  EXPECT_EQ(slurp(target / "file" / "x.txt"), "x");  // the rest is unpacked
  // Nothing of the unpacking stage is left behind.
  for (const auto& entry : fs::directory_iterator(target))
    EXPECT_NE(entry.path().filename().string().rfind(".unzip-", 0), 0u) << entry.path();
}

TEST(KvZip, ArchiveListingChecks) {
  // A component counts as a step up when it is exactly "..", with either slash as separator, so
  // "..a" and "..." pass while "a/.." is refused. ".^J./a" and "^A../a" both read "../a" once the
  // caret pair is dropped, and are refused too.
  const struct {
    const char* name;
    bool safe;
  } names[] = {
      {"a.txt", true},   {"dir/", true},         {"..a", true},     {"a..", true},
      {"x/.../y", true}, {"../a", false},        {"..", false},     {"a/..", false},
      {"a/../b", false}, {"/etc/passwd", false}, {"..\\a", false},  {"a\\..\\..\\b", false},
      {"\\a", false},    {".^J./a", false},      {"^A../a", false}, {"", true},
  };
  for (const auto& row : names) EXPECT_EQ(isSafeArchiveName(row.name), row.safe) << row.name;

  // The first text lists one name per line; the second is the long listing, whose lines begin with
  // the mode.
  EXPECT_TRUE(archiveListingIsSafe("a.txt\nsub/b.txt\n",
                                   "Archive:  x.zip\n-rw-r--r--  3.0 unx        3 bx stor 24-Jan-01 00:00 a.txt\n"
                                   "drwxr-xr-x  3.0 unx        0 bx stor 24-Jan-01 00:00 sub/\n1 file\n"));
  EXPECT_FALSE(archiveListingIsSafe("a.txt\n../b\n", ""));
  // The name is harmless here; the leading 'l' of the mode column is what makes the listing fail.
  EXPECT_FALSE(
      archiveListingIsSafe("link\n", "Archive:  x.zip\nlrwxrwxrwx  3.0 unx        4 bx stor 24-Jan-01 00:00 link\n"));
  // A name that merely begins with 'l' is no link.
  EXPECT_TRUE(archiveListingIsSafe("list\n", "list of things\nlrwx\n"));
}

TEST(KvZip, TheUnzipToolForLargeArchives) {
  kvtest::ScratchFolder scratch;
  const fs::path small = scratch.path() / "small.zip";
  put(small, "PK");
  const fs::path large = scratch.path() / "large.zip";
  put(large, "");
  // The size is exactly the limit, so the limit itself already counts as large. Size alone
  // decides, as neither file is a real archive.
  fs::resize_file(large, kLargeArchiveBytes);  // sparse: nothing is written
  const fs::path bundle = scratch.path() / "Host.app";
  put(bundle / "Contents" / "unzip64" / "unzip", "");

  const std::string bundled = bundle.string() + "/Contents/unzip64/unzip";
  EXPECT_EQ(_getUnzipUrl(wide(small), bundle.string()), kUnzipToolPath);
  EXPECT_EQ(_getUnzipUrl(wide(large), bundle.string()), bundled);
  EXPECT_EQ(_getUnzipUrl(wide(large), bundle.string() + "/"), bundled);
  // A bundle without the tool inside falls back to the system's tool, as does an empty bundle
  // path.
  EXPECT_EQ(_getUnzipUrl(wide(large), (scratch.path() / "Other.app").string()), kUnzipToolPath);
  EXPECT_EQ(_getUnzipUrl(wide(large), ""), kUnzipToolPath);
  // The tests do not run inside a bundle.
  EXPECT_EQ(mainBundleFolder(), "");
  EXPECT_EQ(_getUnzipUrl(wide(large)), kUnzipToolPath);
}
