/*
 * Checks folder listing, name matching and clean-up of empty folders, first on a generated tree on
 * disk and then on an in-memory remote file system registered under a volume name. The path given
 * to a listing function decides which of the two it reaches, and the two differ in walking order,
 * in how names are joined and in pattern rules. Local results are mostly compared as sets, because
 * a directory promises no order. Some functions append to the caller's list and others clear it
 * first, so tests seed lists with a marker entry or clear them between calls.
 */
#include "kv/KvFolderListing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kv/KvFileSystem.h"
#include "kv/KvFileSystemManager.h"
#include "kv/KvNetworkFileSystem.h"
#include "support/MemoryRemoteFileSystem.h"

namespace fs = std::filesystem;
using namespace KvFileSystem;
using kvtest::MemoryRemoteFileSystem;
using Paths = std::vector<_KvString<wchar_t>>;

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

// Makes the parent folders too, so a nested file name is enough to build its branch of the tree.
void put(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sets drop the directory order but also hide duplicates, so a test that cares about repeated
// entries must check the list's size as well.
std::set<std::wstring> asSet(const Paths& paths) { return {paths.begin(), paths.end()}; }

// Ties a registration to a scope: the destructor removes the volume even when an ASSERT leaves the
// test early, so later tests don't see it. The volume name is kept because removal needs it again.
struct Registered {
  Registered(const wchar_t* volume, std::shared_ptr<arvo::network::IFileSystem> fs) : volume_(volume) {
    // EXPECT is used because the fatal ASSERT forms contain a return statement that a constructor
    // can't have.
    EXPECT_EQ(addNetworkFileSystem(volume_, std::move(fs), true), KV_OK);
  }
  ~Registered() { removeMountPointContext(volume_); }
  _KvString<wchar_t> volume_;
};

// A generated tree:
//   a.MXF b.txt .hidden.txt noext .profile lib.vomnellib LIB2.VOMNELLIB
//   sub/c.mxf sub/deep/d.mxf sub/deep/deeper/e.mxf sub/.hid/f.mxf
//   other/g.mxf empty1/empty2/
//   to-sub -> sub (a link to a folder), up -> . (a link back to the root), gone -> missing
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself lie behind a link. Some listings return resolved paths, and
    // those equal the expected text only if the root is resolved from the start.
    root = fs::canonical(scratch.path()) / "tree";
    for (const char* name : {"a.MXF", "b.txt", ".hidden.txt", "noext", ".profile", "lib.vomnellib", "LIB2.VOMNELLIB",
                             "sub/c.mxf", "sub/deep/d.mxf", "sub/deep/deeper/e.mxf", "sub/.hid/f.mxf", "other/g.mxf"}) {
      put(root / name);
    }
    fs::create_directories(root / "empty1" / "empty2");
    fs::create_directory_symlink(root / "sub", root / "to-sub");
    fs::create_directory_symlink(root, root / "up");
    fs::create_symlink(root / "missing", root / "gone");
  }
  // An empty name gives the root with a trailing '/'.
  _KvString<wchar_t> at(const std::string& relative) const { return wide(root / relative); }
  Paths atAll(std::initializer_list<const char*> names) const {
    Paths out;
    for (const char* name : names) out.push_back(at(name));
    return out;
  }

  kvtest::ScratchFolder scratch;
  fs::path root;
};

// In a depth-first listing the entries beneath any folder stand together.
void expectDepthFirst(const Paths& listing) {
  std::set<std::wstring> folders;
  for (const auto& path : listing) {
    // The search starts at 1 to pass over the leading '/'. Prefixes keep their closing '/', so
    // "sub/" can't match a sibling whose name merely begins with sub.
    for (std::size_t slash = path.find(L'/', 1); slash != std::wstring::npos; slash = path.find(L'/', slash + 1)) {
      folders.insert(path.substr(0, slash + 1));
    }
  }
  for (const auto& folder : folders) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < listing.size(); ++i) {
      if (listing[i].compare(0, folder.size(), folder) == 0) at.push_back(i);
    }
    // Positions 2, 3, 4 span 3 places for 3 entries, whereas 2, 3, 5 span 4 places for 3 entries
    // and fail. The list is never empty, since each folder was taken from an entry of the listing.
    EXPECT_EQ(at.back() - at.front() + 1, at.size()) << "entries beneath " << KvWideToUtf8(folder) << " are split";
  }
}

}  // namespace

TEST_F(Tree, FilesByExtensionWithAndWithoutCase) {
  Paths files;
  getFilesInFolder(wide(root).c_str(), L".MXF", true, files, true);
  // Links are followed (to-sub lists sub again); the link back up is not entered a second time.
  EXPECT_EQ(asSet(files), asSet(atAll({"a.MXF", "sub/c.mxf", "sub/deep/d.mxf", "sub/deep/deeper/e.mxf",
                                       "sub/.hid/f.mxf", "other/g.mxf", "to-sub/c.mxf", "to-sub/deep/d.mxf",
                                       "to-sub/deep/deeper/e.mxf", "to-sub/.hid/f.mxf"})));
  // Six files are reached directly and four more through to-sub. The set comparison alone would
  // not notice a file listed twice under the same path.
  EXPECT_EQ(files.size(), 10u);
  expectDepthFirst(files);

  files.clear();
  getFilesInFolder(wide(root).c_str(), L".MXF", true, files, false);
  // With case respected only a.MXF carries the upper-case extension; the other five real files end
  // in .mxf.
  EXPECT_EQ(files, atAll({"a.MXF"}));

  // Not recursive; the caller's folder text is kept, and a trailing '/' is not doubled.
  files = {L"kept"};
  getFilesInFolder((wide(root) + L"/").c_str(), L".mxf", false, files, true);
  EXPECT_EQ(files, (Paths{L"kept", at("a.MXF")}));

  // Null pattern: every regular file; empty pattern: the files without an extension (a name that
  // begins with its only dot is all extension).
  files.clear();
  getFilesInFolder(wide(root).c_str(), nullptr, false, files, false);
  EXPECT_EQ(asSet(files),
            asSet(atAll({"a.MXF", "b.txt", ".hidden.txt", "noext", ".profile", "lib.vomnellib", "LIB2.VOMNELLIB"})));
  files.clear();
  getFilesInFolder(wide(root).c_str(), L"", true, files, false);
  EXPECT_EQ(files, atAll({"noext"}));

  files.clear();
  // A missing folder and a null folder both add nothing and raise no error.
  getFilesInFolder(at("missing").c_str(), nullptr, true, files, false);
  getFilesInFolder(nullptr, nullptr, true, files, false);
  EXPECT_TRUE(files.empty());
}

TEST_F(Tree, FilesAndFoldersAndEverything) {
  Paths entries;
  // The pattern filters files only, so every direct sub folder is listed whatever its name. Links
  // to folders count as folders, while the dangling link is left out.
  getFilesAndFoldersInFolder(wide(root).c_str(), L".txt", entries, false);
  EXPECT_EQ(asSet(entries), asSet(atAll({"b.txt", ".hidden.txt", "sub", "other", "empty1", "to-sub", "up"})));

  Paths files, folders;
  getAllInFolder(wide(root).c_str(), files, folders);
  // The seven are the regular files directly in the root, hidden ones included. The dangling link
  // lands in neither list.
  EXPECT_EQ(files.size(), 7u);
  EXPECT_EQ(asSet(folders), asSet(atAll({"sub", "other", "empty1", "to-sub", "up"})));
}

TEST_F(Tree, SubFoldersComeAfterTheirDescendants) {
  Paths folders;
  getSubFolders(at("sub").c_str(), true, folders);
  EXPECT_EQ(asSet(folders), asSet(atAll({"sub/deep", "sub/deep/deeper", "sub/.hid"})));
  const auto position = [&](const char* name) {
    return std::find(folders.begin(), folders.end(), at(name)) - folders.begin();
  };
  // With descendants first, a caller can remove folders in list order. The set check above already
  // proved both names present, so neither position is the end marker.
  EXPECT_LT(position("sub/deep/deeper"), position("sub/deep"));

  // The library package with its exact extension counts as a folder and is never entered; the
  // upper-case one does not.
  folders.clear();
  getSubFolders(wide(root).c_str(), false, folders);
  // In this tree lib.vomnellib is a plain file, so it is listed as a folder on the strength of its
  // name.
  EXPECT_EQ(asSet(folders), asSet(atAll({"sub", "other", "empty1", "to-sub", "up", "lib.vomnellib"})));
}

TEST_F(Tree, DeletingEmptyFolders) {
  put(root / "other" / "keep" / "file");
  // Only b is empty at first. Removing it empties a, and removing a empties hollow, so the whole
  // chain goes only if folders are handled from the bottom up.
  fs::create_directories(root / "other" / "hollow" / "a" / "b");
  deleteEmptyFolders(at("other").c_str(), true);
  EXPECT_FALSE(fs::exists(root / "other" / "hollow"));
  EXPECT_TRUE(fs::exists(root / "other" / "keep" / "file"));
  EXPECT_TRUE(fs::exists(root / "other"));  // not empty

  // The flag says whether the start folder itself may go once it is empty. With false, empty1
  // outlives its child; the call with true then removes it.
  deleteEmptyFolders(at("empty1").c_str(), false);
  EXPECT_FALSE(fs::exists(root / "empty1" / "empty2"));
  EXPECT_TRUE(fs::exists(root / "empty1"));
  deleteEmptyFolders(at("empty1").c_str(), true);
  EXPECT_FALSE(fs::exists(root / "empty1"));
}

TEST_F(Tree, DeletingEmptyFoldersStaysInTheTree) {
  // Empty folders outside the tree, reached through links inside it, are left alone.
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside / "empty" / "inner");
  fs::create_directories(root / "walk" / "hollow");
  // Following out would delete folders under outside, and following loop would lead back into walk
  // again. Both links must also survive themselves.
  fs::create_directory_symlink(outside, root / "walk" / "out");
  fs::create_directory_symlink(root / "walk", root / "walk" / "loop");
  deleteEmptyFolders(at("walk").c_str(), false);
  EXPECT_TRUE(fs::exists(outside / "empty" / "inner"));
  EXPECT_FALSE(fs::exists(root / "walk" / "hollow"));
  EXPECT_TRUE(fs::is_symlink(root / "walk" / "out"));
  EXPECT_TRUE(fs::is_symlink(root / "walk" / "loop"));
}

TEST(KvFolderListing, NamePatterns) {
  const struct {
    const wchar_t* name;
    const wchar_t* pattern;
    bool match;
  } table[] = {
      {L"CLIP.XML", L"*.xml", true},
      {L"clip.xml", L"*.XML", true},
      {L"CLIP.XML", L"?LIP.xml", true},
      {L"CLIP.XML", L"C*P.X?L", true},
      {L"CLIP.XML", L"*", true},
      {L"", L"*", true},
      {L"CLIP.XMLS", L"*.xml", false},
      {L"CLIP.XML", L"??.xml", false},
      {L"a.b.c", L"*.*.*", true},
      {L"[C]LIP.XML", L"[C]LIP.XML", true},
      {L"CLIP.XML", L"[C]LIP.XML", false},  // brackets are plain characters
      {L"a\\b", L"a\\b", true},
      {L"ab", L"a\\b", false},
      {L"ÄBC.mxf", L"äbc.MXF", true},
      {L"aaaaaaaaab", L"*a*a*a*b", true},
      {L"aaaaaaaaaa", L"*a*a*a*b", false},
      {L"x", L"", false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(matchesNamePattern(row.name, row.pattern), row.match)
        << KvWideToUtf8(row.name) << " ~ " << KvWideToUtf8(row.pattern);
  }
}

TEST_F(Tree, MatchingFilesExist) {
  put(root / "clips" / "CLIP.XML");
  put(root / "clips" / ".secret");
  // One matching pattern is enough. An empty pattern list and a missing folder both give false,
  // and "CLIP" fails because a local pattern must cover the whole name.
  EXPECT_TRUE(isMatchFileExists(at("clips"), {L"*.mxf", L"*.xml"}));
  EXPECT_TRUE(isMatchFileExists(at("clips"), {L".*"}));  // hidden names are listed too
  EXPECT_FALSE(isMatchFileExists(at("clips"), {L"*.mxf", L"CLIP"}));
  EXPECT_FALSE(isMatchFileExists(at("missing"), {L"*"}));
  EXPECT_FALSE(isMatchFileExists(at("clips"), {}));
}

TEST_F(Tree, BrowsableListings) {
  fs::create_directories(root / "Viewer.app" / "Contents");  // a package
  fs::create_directories(root / "AVCHD");
  fs::create_directories(root / "PRIVATE");
  fs::create_symlink(root / "b.txt", root / "to-file");

  Paths files{L"stale"};
  getBrowsableFilesInFolder(wide(root).c_str(), files);
  // The stale entry is gone, so the list is cleared first. The link to-file is left out although
  // its target is a regular file, and hidden names are dropped.
  EXPECT_EQ(asSet(files), asSet(atAll({"a.MXF", "b.txt", "noext", "lib.vomnellib", "LIB2.VOMNELLIB"})));

  Paths folders{L"stale"};
  _getBrowsableSubFolders(wide(root).c_str(), folders);
  // Folders, links whose target exists, and the regular files the delegate takes (the default
  // one takes the library extension in any case); no hidden entries, no packages, no dangling link.
  EXPECT_EQ(asSet(folders), asSet(atAll({"sub", "other", "empty1", "to-sub", "up", "to-file", "lib.vomnellib",
                                         "LIB2.VOMNELLIB", "AVCHD", "PRIVATE"})));
  folders = {L"kept"};
  getBrowsableSubFolders(wide(root).c_str(), folders);  // the local form clears first
  EXPECT_EQ(folders.size(), 10u);

  // Links in the folder path are resolved first.
  files.clear();
  getBrowsableFilesInFolder(at("to-sub").c_str(), files);
  // The returned path runs through sub, the link's target, not through to-sub as it was asked for.
  EXPECT_EQ(files, atAll({"sub/c.mxf"}));

  if (::geteuid() != 0) {  // root reads everything
    put(root / "locked" / "z.mxf");
    // A file that can't be read is left out of the browsable list. Root ignores permission bits,
    // hence the guard around this part.
    fs::permissions(root / "locked" / "z.mxf", fs::perms::none);
    files.clear();
    getBrowsableFilesInFolder(at("locked").c_str(), files);
    EXPECT_TRUE(files.empty());
    fs::permissions(root / "locked" / "z.mxf", fs::perms::owner_all);
  }

  folders.clear();
  getBrowsableSubFoldersNative(wide(root).c_str(), folders);
  // The native form differs from the one above in both directions: the package Viewer.app is
  // listed, and the links to-sub, up and to-file are not.
  EXPECT_EQ(
      asSet(folders),
      asSet(atAll({"sub", "other", "empty1", "lib.vomnellib", "LIB2.VOMNELLIB", "Viewer.app", "AVCHD", "PRIVATE"})));

  // Another delegate, then the default again.
  setBrowsableFolderDelegate([](const wchar_t* path) { return std::wstring_view(path).ends_with(L"noext"); });
  folders.clear();
  // The trailing '/' of at("") isn't doubled in the results, or the counts below would not find
  // their paths.
  getBrowsableSubFoldersNative(at("").c_str(), folders);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), at("noext")), 1);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), at("lib.vomnellib")), 0);
  // The delegate is shared by later listings, so the default has to be put back before the test
  // ends.
  setBrowsableFolderDelegate(defaultBrowsableDelegate);
}

TEST_F(Tree, BrowsableFilesWithAttributes) {
  put(root / "other" / "big.mxf", std::string(1000, 'x'));
  std::vector<std::pair<_KvString<wchar_t>, tFileAtrribute>> files;
  // The filter receives the bare file name, not the path, and only files it accepts are returned.
  EXPECT_EQ(getBrowsableFilesWithAttribute(wide(root).c_str(), files,
                                           [](const wchar_t* name) { return std::wstring_view(name) != L"b.txt"; }),
            KV_OK);
  std::map<std::wstring, tFileAtrribute> byPath(files.begin(), files.end());
  EXPECT_EQ(byPath.size(), 4u);  // a.MXF noext lib.vomnellib LIB2.VOMNELLIB: not b.txt, hidden names, links
  EXPECT_EQ(byPath.count(at("b.txt")), 0u);
  EXPECT_EQ(byPath.count(at("a.MXF")), 1u);
  files.clear();
  EXPECT_EQ(getBrowsableFilesWithAttribute(at("other").c_str(), files, [](const wchar_t*) { return true; }), KV_OK);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& [path, attribute] : files) {
    struct stat info {};
    ASSERT_EQ(::stat(KvWideToUtf8(path).c_str(), &info), 0);
    EXPECT_EQ(attribute.size, info.st_size);
    // The attribute holds whole seconds, so the nanosecond part of the modification time is not
    // compared.
    EXPECT_EQ(attribute.time, info.st_mtim.tv_sec);
    EXPECT_FALSE(attribute.hidden);
    EXPECT_FALSE(attribute.folder);
  }

  files.clear();
  // A missing folder is reported as an error here, while getFilesInFolder passes over it silently.
  EXPECT_EQ(getBrowsableFilesWithAttribute(at("missing").c_str(), files, [](const wchar_t*) { return true; }),
            KV_E_NOT_FOUND);
  EXPECT_TRUE(files.empty());
  // The exception comes from calling an empty std::function, so it needs a folder holding at least
  // one file to filter.
  EXPECT_THROW(getBrowsableFilesWithAttribute(wide(root).c_str(), files, {}), std::bad_function_call);
}

TEST(KvFolderListing, ArchivesByTheirFirstBytes) {
  kvtest::ScratchFolder scratch;
  // Every name ends in .zip, so only the content can decide. A zip file opens with a local file
  // header, or with the end-of-directory record when it holds nothing; the signature of a central
  // directory entry is not accepted at the start. Fewer than four bytes is never an archive.
  const struct {
    const char* name;
    std::string bytes;
    bool archive;
  } table[] = {
      {"local.zip", std::string("PK\x03\x04rest", 8), true},
      {"empty.zip", std::string("PK\x05\x06", 4), true},
      {"central.zip", std::string("PK\x01\x02", 4), false},
      {"short.zip", "PK", false},
      {"nothing.zip", "", false},
      {"text.zip", "hello", false},
  };
  for (const auto& row : table) {
    put(scratch.path() / row.name, row.bytes);
    EXPECT_EQ(isArchive(wide(scratch.path() / row.name)), row.archive) << row.name;
  }
  EXPECT_FALSE(isArchive(wide(scratch.path() / "missing.zip")));
  // A folder is not an archive, and asking about one is no error.
  EXPECT_FALSE(isArchive(wide(scratch.path())));
  EXPECT_EQ(registerVolume(L"/Volumes/X"), L"/Volumes/X");
}

TEST(KvFolderListing, ClipFolderTest) {
  // Two cases are told apart by the name. For KRROOT the marker must be in the folder text once
  // its extension is cut: MEMORY-A.DIR leaves MEMORY-A and passes, X.MEMORY-A leaves X and fails.
  // For CLIP the folder's own name must carry KRROOT, and the marker may stand higher up in the
  // path.
  const struct {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* marker;
    bool marked;
  } table[] = {
      {L"/V/MEMORY-A", L"KRROOT", L"MEMORY-", true},
      {L"/V/MEMORY-A/KRROOT", L"CLIP", L"MEMORY-", true},
      {L"/V/USB-1/KRROOT", L"CLIP", L"USB-", true},
      {L"/V/MEMORY-A/KRROOT", L"CLIP", L"USB-", false},       // the marker is nowhere in the folder
      {L"/V/MEMORY-A/OTHER", L"CLIP", L"MEMORY-", false},     // the folder's own name lacks KRROOT
      {L"/V/MEMORY-A/KRROOT.X", L"CLIP", L"MEMORY-", false},  // nor may it have an extension
      {L"/V/MEMORY-A", L"NAME", L"MEMORY-", false},
      {L"/V/ANY", L"KRROOT", L"", true},                  // an empty marker is found everywhere
      {L"/V/MEMORY-A.DIR", L"KRROOT", L"MEMORY-", true},  // the extension is cut off first
      {L"/V/X.MEMORY-A", L"KRROOT", L"MEMORY-", false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(isMarkedClipPath(row.folder, row.name, row.marker), row.marked)
        << KvWideToUtf8(row.folder) << " " << KvWideToUtf8(row.name);
  }
  _KvString<wchar_t> text = L"/v/memory-a/äb.mxf";
  upperCaseInPlace(text);
  EXPECT_EQ(text, L"/V/MEMORY-A/ÄB.MXF");
}

TEST(KvFolderListing, RemoteFoldersAreWalkedBreadthFirst) {
  auto remote = std::make_shared<MemoryRemoteFileSystem>();
  remote->addFile(L"mem://server/a.mxf", "a");
  remote->addFile(L"mem://server/b.txt", "b");
  remote->addFile(L"mem://server/d1/c.MXF", "c");
  remote->addFolder(L"mem://server/d1/d2");
  remote->addFile(L"mem://server/names/CLIP.XML", "x");
  // Registered under a name with a closing '/', the volume is also found when a path comes without
  // it or ends in a backslash.
  Registered registered(L"mem://server/", remote);

  Paths files;
  getFilesInFolder(L"mem://server", L".mxf", false, files, true);
  EXPECT_EQ(files, (Paths{L"mem://server/a.mxf"}));
  files.clear();
  getFilesInFolder(L"mem://server\\", L".mxf", true, files, true);
  // Sub folders are listed after their parent, names joined to the start folder.
  EXPECT_EQ(files, (Paths{L"mem://server/a.mxf", L"mem://server/c.MXF"}));
  // The first call was not recursive and never entered d1, so the single listing belongs to the
  // recursive call.
  EXPECT_EQ(remote->callCount("listFolder mem://server/d1"), 1);

  Paths folders;
  getSubFolders(L"mem://server/", false, folders);
  EXPECT_EQ(asSet(folders), (std::set<std::wstring>{L"mem://server/d1", L"mem://server/names"}));

  Paths all, allFolders;
  getAllInFolder(L"mem://server", all, allFolders);
  EXPECT_EQ(asSet(all), (std::set<std::wstring>{L"mem://server/a.mxf", L"mem://server/b.txt"}));
  EXPECT_EQ(allFolders.size(), 2u);

  folders = {L"kept"};
  getBrowsableSubFolders(L"mem://server", folders);  // the remote form appends
  // The kept entry plus d1 and names make three.
  EXPECT_EQ(folders.size(), 3u);

  std::vector<std::pair<_KvString<wchar_t>, tFileAtrribute>> withAttributes;
  EXPECT_EQ(getBrowsableFilesWithAttribute(L"mem://server", withAttributes,
                                           [](const wchar_t* name) { return std::wstring_view(name) == L"a.mxf"; }),
            KV_OK);
  ASSERT_EQ(withAttributes.size(), 1u);
  EXPECT_EQ(withAttributes[0].first, L"mem://server/a.mxf");
  EXPECT_EQ(withAttributes[0].second.size, 1);
  EXPECT_EQ(withAttributes[0].second.time, MemoryRemoteFileSystem::kDefaultTime);

  // The remote pattern test drops every '*' and compares the end without regard to case.
  EXPECT_TRUE(isMatchFileExists(L"mem://server/names", {L"*.xml"}));
  // Without the star the pattern is "LIP.xml", which the end of CLIP.XML equals when case is
  // ignored. The local matcher would refuse it, because the leading C is not covered.
  EXPECT_TRUE(isMatchFileExists(L"mem://server/names", {L"LIP.x*ml"}));
  EXPECT_FALSE(isMatchFileExists(L"mem://server/names", {L"*.mxf"}));
  // A failing listing counts as no match, although the same pattern matched just before.
  remote->failNext("listNames", KV_E_FAIL);
  EXPECT_FALSE(isMatchFileExists(L"mem://server/names", {L"*.xml"}));
}
