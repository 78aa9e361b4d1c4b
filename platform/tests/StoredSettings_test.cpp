// User defaults and the cookie file: a file that cannot be read is never replaced by an empty set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DestinationKinds.h"
#include "TestSupport.h"
#include "kv/KvFileSystem.h"
#include "vop/platform/HttpFetch.h"
#include "vop/platform/Limits.h"
#include "vop/platform/UserDefaults.h"

namespace fs = std::filesystem;
using namespace vop::platform;

namespace {

const char* const kPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>kept</key>"
    "<string>yes</string></dict></plist>\n";

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string bigFile(std::uint64_t limit) { return std::string(static_cast<std::size_t>(limit) + 1, '#'); }

TEST(StoredSettings, UserDefaultsThatCannotBeReadAreLeftOrKeptAside) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "app.plist";
  write(file, kPlist);
  {
    // Cannot be opened (mode 000 for another user; tests run as root, so through the seam).
    KvFileSystem::testing::failFileReads(1);
    UserDefaults defaults(file.string());
    EXPECT_FALSE(defaults.contains("kept"));
    defaults.setString("new", "1");
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(kvtest::readFile(file), kPlist);
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
  }
  {
    UserDefaults again(file.string());  // readable again: everything there
    EXPECT_EQ(again.string("kept"), "yes");
  }
  // Over the size limit: kept aside like a malformed file, then a new one.
  const std::string big = bigFile(kMaxPropertyListBytes);
  write(file, big);
  UserDefaults defaults(file.string());
  defaults.setString("new", "1");
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(fs::file_size(file.string() + ".corrupt"), big.size());
  EXPECT_EQ(UserDefaults(file.string()).string("new"), "1");
}

// User defaults the user may not replace (read-only, a link to one, another user's) are neither
// kept aside nor replaced, malformed, oversized or well-formed: the values stay in memory, and one
// line on standard error (the applications' log) names the file.
TEST(StoredSettings, UserDefaultsTheUserMayNotReplaceAreLeftAsTheyAre) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "prefs" / "app.plist";
  const std::pair<const char*, std::string> contents[] = {{"malformed", "<plist><dict><key>kept</key>"},
                                                          {"oversized", bigFile(kMaxPropertyListBytes)},
                                                          {"well-formed", kPlist}};
  for (const kvtest::Destination kind : kvtest::writeProtectedDestinations()) {
    for (const auto& [what, text] : contents) {
      SCOPED_TRACE(std::string(kvtest::destinationName(kind)) + ", " + what);
      fs::remove_all(file.parent_path());
      const kvtest::DestinationItem item(kind, file, text);
      ASSERT_TRUE(item.made());
      UserDefaults defaults(file.string());
      EXPECT_EQ(defaults.string("kept"), text == kPlist ? std::optional<std::string>("yes") : std::nullopt);
      ::testing::internal::CaptureStderr();
      defaults.setString("new", "1");
      EXPECT_FALSE(defaults.synchronize());
      defaults.setString("newer", "2");
      EXPECT_FALSE(defaults.synchronize());
      const std::string logged = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(defaults.string("newer"), "2");
      EXPECT_EQ(item.checkUnchanged(), "");
      EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
      EXPECT_EQ(logged, "user defaults " + file.string() + " may not be replaced (0x8004E01B): left as it is; " +
                            (text == kPlist ? "changes are kept in memory\n"
                                            : "it does not read, defaults are kept in memory\n"));
    }
  }
}

TEST(StoredSettings, CookiesThatCannotBeReadAreLeftOrKeptAside) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "Cookies" / "Cookies.txt";
  fs::create_directories(file.parent_path());
  const std::string old = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tTRUE\t0\told\tabc\n";
  const std::vector<std::string> fresh{"127.0.0.1\tFALSE\t/\tTRUE\t0\tnew\tdef"};
  write(file, old);
  KvFileSystem::testing::failFileReads(1);
  EXPECT_FALSE(http::storeCookieLines(file.string(), fresh));
  EXPECT_EQ(kvtest::readFile(file), old);
  // Readable: the new cookie joins the old one; one of the same name replaces it.
  EXPECT_TRUE(http::storeCookieLines(file.string(), fresh));
  EXPECT_EQ(kvtest::readFile(file), old + fresh[0] + "\n");
  EXPECT_TRUE(http::storeCookieLines(file.string(), {"127.0.0.1\tFALSE\t/\tTRUE\t0\tnew\tghi"}));
  EXPECT_EQ(kvtest::readFile(file), old + "127.0.0.1\tFALSE\t/\tTRUE\t0\tnew\tghi\n");
  // Over the size limit: kept aside, a new file begun.
  const std::string big = bigFile(kMaxCookieFileBytes);
  write(file, big);
  EXPECT_TRUE(http::storeCookieLines(file.string(), fresh));
  EXPECT_EQ(fs::file_size(file.string() + ".corrupt"), big.size());
  EXPECT_EQ(kvtest::readFile(file), "# Netscape HTTP Cookie File\n" + fresh[0] + "\n");
}

}  // namespace
