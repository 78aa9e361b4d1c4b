/*
 * Checks that the user folders follow HOME and TMPDIR and that the system library root follows its
 * own variable, with a built-in default. The variables are read again at each call, so changes
 * made in the middle of a test take effect at once.
 */
#include "kv/KvPlatform.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "TestSupport.h"

using namespace KvPlatform;

TEST(KvPlatform, FoldersFollowTheEnvironment) {
  // This must come before the first lookup: the expected home and temporary folders lie inside the
  // scratch folder.
  kvtest::ScratchFolder scratch;
  const _KvString<wchar_t> home = utf8ToWstring((scratch.path() / "home").string());
  EXPECT_EQ(homeFolder(), home);
  EXPECT_EQ(userLibraryFolder(), home + L"/Library");
  EXPECT_EQ(applicationSupportFolder(), home + L"/Library/Application Support");
  EXPECT_EQ(preferencesFolder(), home + L"/Library/Preferences");
  EXPECT_EQ(cachesFolder(), home + L"/Library/Caches");
  EXPECT_EQ(logsFolder(), home + L"/Library/Logs");
  EXPECT_EQ(userFolder(EUserFolder::Desktop), home + L"/Desktop");
  EXPECT_EQ(userFolder(EUserFolder::Documents), home + L"/Documents");
  EXPECT_EQ(userFolder(EUserFolder::Downloads), home + L"/Downloads");
  EXPECT_EQ(userFolder(EUserFolder::Movies), home + L"/Movies");
  EXPECT_EQ(userFolder(EUserFolder::Music), home + L"/Music");
  EXPECT_EQ(userFolder(EUserFolder::Pictures), home + L"/Pictures");
  EXPECT_EQ(tempFolder(), utf8ToWstring((scratch.path() / "tmp").string()));

  setenv("HOME", "/h/\xC3\xA9/", 1);  // UTF-8, trailing separator dropped
  EXPECT_EQ(homeFolder(), L"/h/\u00e9");
  // An empty TMPDIR is treated like a missing one.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(tempFolder(), L"/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(tempFolder(), L"/tmp");
  unsetenv("HOME");
  // Without HOME the account entry of the current user decides, and with no entry the result is
  // empty.
  const passwd* entry = getpwuid(getuid());
  EXPECT_EQ(homeFolder(), entry && entry->pw_dir ? utf8ToWstring(entry->pw_dir) : L"");
}

TEST(KvPlatform, SystemLibraryRoot) {
  kvtest::ScratchFolder scratch;
  // A value inherited from outside would hide the default.
  unsetenv(kSystemLibraryRootVariable);
  EXPECT_EQ(systemLibraryRoot(), utf8ToWstring(VOP_SYSTEM_LIBRARY_ROOT_DEFAULT));
  const std::string root = (scratch.path() / "all-users").string();
  setenv(kSystemLibraryRootVariable, root.c_str(), 1);
  EXPECT_EQ(systemLibraryRoot(), utf8ToWstring(root));
  EXPECT_EQ(systemApplicationSupportFolder(), utf8ToWstring(root) + L"/Application Support");
  // The environment belongs to the whole process, so later tests would otherwise see this root.
  unsetenv(kSystemLibraryRootVariable);
}
