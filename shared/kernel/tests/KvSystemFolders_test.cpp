/*
 * Checks how folder kinds, application folders, locale variables and the running program's
 * location turn into paths and texts. The fixture's tests expect the home and system trees below
 * one scratch folder, so the paths are known in advance. The folder calls return a status and hand
 * the path out through their first argument, and both are compared. The locale test sets its
 * environment variables before each lookup. The last test runs a separate probe program and
 * compares its printed lines, since those answers depend on where the executable lies.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kv/KvFileSystem.h"

namespace fs = std::filesystem;
using namespace KvFileSystem;

namespace {

// The path's bytes must be valid UTF-8: utf8ToWstring gives an empty string for anything else,
// which would drop the scratch prefix from the expected paths.
std::wstring wide(const fs::path& p) { return utf8ToWstring(p.string()); }

using kvtest::ScopedEnv;

class SpecialFolders : public ::testing::Test {
 protected:
  std::wstring home() const { return wide(scratch.path() / "home"); }
  std::wstring root() const { return wide(scratch.path() / "system"); }
  // Must stay declared before systemRoot, whose initialiser calls scratch.path(). Destruction runs
  // in reverse, so the variable's scope ends before the folder object does.
  kvtest::ScratchFolder scratch;
  ScopedEnv systemRoot{"VOP_SYSTEM_LIBRARY_ROOT", (scratch.path() / "system").string()};
};

}  // namespace

TEST_F(SpecialFolders, EveryKindMapsOntoThisPlatform) {
  // The final slash is part of the contract: kinds 14, 16 and 17 come without one, the others with
  // one. Kinds 12 and 13 share the same root.
  const struct {
    int kind;
    std::wstring expected;
  } cases[] = {
      {1, home() + L"/Library/Application Support/"},
      {2, root() + L"/Application Support/"},
      {5, home() + L"/Documents/"},
      {7, home() + L"/Applications/"},
      {11, home() + L"/Library/"},
      {12, root() + L"/"},
      {13, root() + L"/"},
      {14, home() + L"/Library/Saved Application State"},
      {15, home() + L"/Library/Caches/"},
      {16, home() + L"/Library/Preferences"},
      {17, home()},
      {18, home() + L"/Movies/"},
      {19, home() + L"/Pictures/"},
      {20, home() + L"/Desktop/"},
  };
  for (const auto& c : cases) {
    _KvString<wchar_t> out;
    EXPECT_EQ(getSysFolder(out, static_cast<ESysFolder>(c.kind)), KV_OK) << c.kind;
    EXPECT_EQ(out, c.expected) << c.kind;
    EXPECT_TRUE(isSysFolderHiddenByDefault(static_cast<ESysFolder>(c.kind)));
  }
  // The gaps between the valid kinds and one value past either end. Rejection must leave the
  // caller's text alone, even when getSysAppFolder is asked to create.
  for (int kind : {0, 3, 4, 6, 8, 9, 10, 21, -1}) {
    _KvString<wchar_t> out = L"untouched";
    EXPECT_EQ(getSysFolder(out, static_cast<ESysFolder>(kind)), KV_E_INVALIDARG) << kind;
    EXPECT_EQ(getSysAppFolder(out, static_cast<ESysFolder>(kind), L"P", true, true, 1, 0, nullptr), KV_E_INVALIDARG);
    EXPECT_EQ(out, L"untouched");
  }
}

TEST_F(SpecialFolders, ApplicationFolders) {
  // With both of the first two flags set, the first one decides: the expected folder is Log_FTP,
  // and Log_Copy appears only when the second stands alone. The third flag adds no folder.
  EXTENSION_INFO bothLogs{true, true, false};
  EXTENSION_INFO copyLog{false, true, false};
  EXTENSION_INFO extra{false, false, true};
  // Kind 1 with P, version 3.0 and bothLogs appends the shared parent folder, then P/, 3.0/ and
  // Log_FTP/. Kind 5 leaves out the parent and the log folder, giving Documents/P/2.1/. Kind 14
  // turns P into P.savedState and kind 16 appends the product as it stands, slash included; both
  // ignore the version. A null product yields the bare base folder.
  const struct {
    int kind;
    const wchar_t* product;
    bool version;
    int major, minor;
    EXTENSION_INFO* extension;
    std::wstring expected;
  } cases[] = {
      {1, L"nle_plugin", true, 3, 0, nullptr, home() + L"/Library/Application Support/Arvo/nle_plugin/3.0/"},
      {1, L"P", false, 0, 0, nullptr, home() + L"/Library/Application Support/Arvo/P/"},
      {1, L"P", true, 3, 0, &bothLogs, home() + L"/Library/Application Support/Arvo/P/3.0/Log_FTP/"},
      {1, L"P", true, 3, 0, &copyLog, home() + L"/Library/Application Support/Arvo/P/3.0/Log_Copy/"},
      {1, L"P", true, 3, 0, &extra, home() + L"/Library/Application Support/Arvo/P/3.0/"},
      {2, L"P", false, 0, 0, nullptr, root() + L"/Application Support/Arvo/P/"},
      {15, L"P", false, 0, 0, nullptr, home() + L"/Library/Caches/Arvo/P/"},
      {5, L"P", true, 2, 1, &bothLogs, home() + L"/Documents/P/2.1/"},
      {17, L"P", false, 0, 0, nullptr, home() + L"/P/"},
      {14, L"P", true, 3, 0, &bothLogs, home() + L"/Library/Saved Application State/P.savedState"},
      {16, L"Blackmagic Design/DaVinci Resolve", true, 3, 0, nullptr,
       home() + L"/Library/Preferences/Blackmagic Design/DaVinci Resolve"},
      {1, nullptr, true, 3, 0, nullptr, home() + L"/Library/Application Support/"},
  };
  for (const auto& c : cases) {
    _KvString<wchar_t> out;
    EXPECT_EQ(getSysAppFolder(out, static_cast<ESysFolder>(c.kind), c.product, false, c.version, c.major, c.minor,
                              c.extension),
              KV_OK);
    EXPECT_EQ(out, c.expected) << c.kind;
  }
  // Has to run before the creating call below, which makes this very folder. The loop above passed
  // false for creation throughout.
  EXPECT_FALSE(fs::exists(scratch.path() / "home" / "Library"));  // nothing created without asking

  _KvString<wchar_t> out;
  ASSERT_EQ(getSysAppFolder(out, eUserApplicationSupport, L"nle_plugin", true, true, 3, 0, nullptr), KV_OK);
  // Library did not exist a moment ago, so the call must make the whole chain of parents, not just
  // the last level.
  EXPECT_TRUE(fs::is_directory(scratch.path() / "home/Library/Application Support/Arvo/nle_plugin/3.0"));
  // Kinds 14 and 16 and a null product create nothing even when asked.
  EXPECT_EQ(getSysAppFolder(out, eSavedApplicationState, L"P", true, true, 3, 0, nullptr), KV_OK);
  // Library itself exists by now, so the check has to name the deeper folder.
  EXPECT_FALSE(fs::exists(scratch.path() / "home/Library/Saved Application State"));
  EXPECT_EQ(getSysAppFolder(out, eUserDocuments, nullptr, true, true, 3, 0, nullptr), KV_OK);
  EXPECT_FALSE(fs::exists(scratch.path() / "home/Documents"));
  // A folder that cannot be made: its failure, with the full path handed out.
  std::ofstream(scratch.path() / "home" / "Movies") << "a file in the way";
  // Movies is now a regular file, so Movies/P cannot become a directory. The file could be written
  // because the first creating call had already made home.
  EXPECT_EQ(getSysAppFolder(out, eMovies, L"P", true, false, 0, 0, nullptr), KV_E_CANT_CREATE);
  EXPECT_EQ(out, home() + L"/Movies/P/");
}

TEST_F(SpecialFolders, WithoutAHomeFolder) {
  ScopedEnv noHome("HOME", std::nullopt);
  _KvString<wchar_t> out = L"untouched";
  // The password database still names one for the real user; the all-users root needs none.
  EXPECT_EQ(getSysFolder(out, eLocalLibrary), KV_OK);
  EXPECT_EQ(out, root() + L"/");
  // Unlike a rejected folder kind, this failure clears the text: out still held the system root
  // from the call before.
  EXPECT_EQ(getCountryOrRegion(out), KV_E_FAIL);
  EXPECT_TRUE(out.empty());
}

TEST_F(SpecialFolders, LanguagesAndLocaleFromTheEnvironment) {
  // LANGUAGE entries come first, then the locale from LC_ALL, LC_MESSAGES or LANG, in that order
  // of precedence. Underscores become hyphens, and the charset or modifier is dropped. In the
  // fourth row LC_ALL wins, so fr_FR@euro adds fr-FR after de-DE and fr. The locale text joins the
  // language of the first entry with the region of the winning variable, hence de_FR. With nothing
  // usable only the underscore remains.
  const struct {
    std::optional<std::string> language, lcAll, lcMessages, lang;
    std::vector<std::wstring> languages;
    std::wstring locale;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8", {L"en-US"}, L"en_US"},
      {"en", std::nullopt, std::nullopt, "en_GB.UTF-8", {L"en", L"en-GB"}, L"en_GB"},
      {"zh-Hans-CN:en", std::nullopt, std::nullopt, "zh_CN.UTF-8", {L"zh-Hans-CN", L"en", L"zh-CN"}, L"zh_CN"},
      {"de_DE:fr", "fr_FR@euro", "ja_JP.UTF-8", "en_US", {L"de-DE", L"fr", L"fr-FR"}, L"de_FR"},
      {std::nullopt, std::nullopt, "ja_JP", std::nullopt, {L"ja-JP"}, L"ja_JP"},
      {"de", "C.UTF-8", std::nullopt, "en_US", {}, L"_"},  // LANGUAGE does not count under "C"
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, L"_"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
    std::vector<_KvString<wchar_t>> languages{L"first", L"second"};
    getSysLocaleLanguages(languages);
    // Stops the test before begin() + 2 could step past the end of a shorter vector.
    ASSERT_GE(languages.size(), 2u);
    EXPECT_EQ(languages[0], L"first");  // entries already there stay first
    EXPECT_EQ(std::vector<std::wstring>(languages.begin() + 2, languages.end()), c.languages);
    _KvString<wchar_t> locale;
    getSysLocale(locale);
    EXPECT_EQ(locale, c.locale);
  }
}

TEST(ExecutableFolders, PlainProgramAndBundle) {
  // A program in no bundle names itself; its resource folder is its own folder.
  const fs::path probe = fs::canonical(VOP_KERNEL_FOLDERS_PROBE);
  // The probe prints four lines: the program's path, its parent folder with a final slash, its
  // name, and its resource folder without one.
  auto run = kvtest::runProgram({probe.string()});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(kvtest::lines(run.out),
            (std::vector<std::string>{probe.string(), probe.parent_path().string() + "/", probe.filename().string(),
                                      probe.parent_path().string()}));

  // Inside <X>.app/Contents/MacOS the bundle is the program.
  kvtest::ScratchFolder scratch;
  // Resolved first so that a symbolic link in the scratch path cannot make the expected text
  // differ from the path the probe reports.
  const fs::path bundle = fs::canonical(scratch.path()) / "Probe.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  // The target folder must exist before copying. Contents/Resources is deliberately absent from
  // the tree, yet the last expected line names it, so the resource path does not depend on the
  // folder existing.
  fs::copy_file(probe, bundle / "Contents" / "MacOS" / "Probe");
  run = kvtest::runProgram({(bundle / "Contents" / "MacOS" / "Probe").string()});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(kvtest::lines(run.out),
            (std::vector<std::string>{bundle.string(), bundle.parent_path().string() + "/", "Probe.app",
                                      (bundle / "Contents" / "Resources").string()}));
}
