// The core's service facade over a fake of the online services, with a stand-in program that
// records its argument vector in place of the companion applications and the desktop's opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "zenoth/core/ServiceHandleManager.h"

namespace {

namespace fs = std::filesystem;
using namespace zenoth::core;
using Args = std::vector<std::string>;

struct FakeServices : OfflineServiceHandler {
  VersionReply reply{"3.0.2.697", "1.0.0.0", "https://example.invalid/download", "200"};
  int notificationChecks = 0, clears = 0;
  VersionReply requestLatestVersion() override { return reply; }
  void checkNotification(bool& show) override {
    ++notificationChecks;
    show = true;
  }
  std::int32_t loadDetailButtonCount() override { return 3; }
  std::string getAccountPageUrl() override { return "https://account.example.invalid/?campaign=x"; }
  void ClearStatus() override { ++clears; }
};

struct ServiceTest : ::testing::Test {
  void SetUp() override {
    fake = std::make_shared<FakeServices>();
    previous = ServiceHandleManager::setServiceHandler(fake);
    setCompanionPrograms({VOP_ARGV_DUMP_EXECUTABLE, VOP_ARGV_DUMP_APP, VOP_ARGV_DUMP_EXECUTABLE});
  }
  void TearDown() override {
    ServiceHandleManager::setServiceHandler(previous);
    setCompanionPrograms({});
  }
  // The arguments (without argv[0]) of the last run of the stand-in, and forget them.
  Args received() {
    // If nothing was started the file does not exist, the stream yields nothing and the list stays
    // empty. The tests read that as "no program ran".
    std::ifstream in(dump, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Arguments are split at NUL bytes, which no argument can contain, so spaces and quotes inside
    // one survive.
    Args args;
    std::string arg;
    while (std::getline(bytes, arg, '\0')) args.push_back(arg);
    // Without this a later call would report the old run again. Removing a file that is not there
    // is no error.
    fs::remove(dump);
    if (!args.empty()) args.erase(args.begin());
    return args;
  }
  kvtest::ScratchFolder scratch;
  // The order of these members matters: the path needs the scratch folder, and the environment
  // entry below needs the path.
  fs::path dump = scratch.path() / "argv";
  kvtest::ScopedEnv dumpEnv{"VOP_ARGV_DUMP", dump.string()};
  // LC_ALL and LC_MESSAGES take precedence over LANG, so both are unset to let LANG alone decide.
  kvtest::ScopedEnv lcAll{"LC_ALL", std::nullopt};
  kvtest::ScopedEnv lcMessages{"LC_MESSAGES", std::nullopt};
  kvtest::ScopedEnv lang{"LANG", std::string("en_US.UTF-8")};
  std::shared_ptr<FakeServices> fake;
  std::shared_ptr<IServiceHandler> previous;
};

TEST(ServiceFacade, VersionsCompareByIntegerComponentsFromTheLeft) {
  const struct {
    const char *a, *b;
    int expected;
  } cases[] = {{"3.0.2.697", "3.0.2", 1},     {"3.0.2.697", "3.0.10", -1},
               {"3.0.2.697", "3.0.2.697", 0}, {"3.0.2", "3.0.2.0", 0},
               {"3.1", "3.0.9.9", 1},         {"3.0.2.697", "1.0.0.0", 1},
               {"10.0", "9.9.9", 1},          {"", "0", 0},
               {"3.0.2.697", "3.0.2.698", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersion(splitVersion(c.a), splitVersion(c.b)), c.expected);
  }
}

TEST_F(ServiceTest, TheDialogIsWantedOnlyForANewerVersionOfASuccessfulCheck) {
  const struct {
    const char* latest;
    const char* status;
    bool wanted;
  } cases[] = {{"3.0.10", "200", true}, {"3.0.2", "200", false}, {"3.0.2.697", "200", false}, {"4.0", "500", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latest);
    fake->reply.latest = c.latest;
    fake->reply.status = c.status;
    bool want = false;
    // The return value is the opposite of the out parameter: true means there is nothing to show.
    // Version 4.0 is newer, but its status of 500 still gives no dialog.
    EXPECT_EQ(ServiceHandleManager::checkVersion(want), !c.wanted);
    EXPECT_EQ(want, c.wanted);
    // Answers true for a status other than 200 and false for 200, so callers must read it as "the
    // check did not succeed".
    EXPECT_EQ(ServiceHandleManager::isNetworkEnabled(), std::string(c.status) != "200");
  }
}

TEST_F(ServiceTest, WithoutANetworkNoDialogAndNoNews) {
  // Null takes the fake out, and the answers below are those of the offline default.
  ServiceHandleManager::setServiceHandler(nullptr);
  bool want = false;
  EXPECT_TRUE(ServiceHandleManager::checkVersion(want));
  EXPECT_FALSE(want);
  EXPECT_TRUE(ServiceHandleManager::isNetworkEnabled());
  EXPECT_FALSE(ServiceHandleManager::checkNotification());
  EXPECT_EQ(ServiceHandleManager::loadDetailButtonCount(), 0);
}

TEST_F(ServiceTest, TheNotifierGetsItsArgumentsUnchangedAndTheNoticeIsSet) {
  // The address holds a space, quotes, a dollar sign and backticks, which a shell would split or
  // expand. Finding it whole at the other end shows that it travels as a single argument.
  fake->reply = {"3.0.10", "3.1", "https://dl.example.invalid/a b\"c'$HOME`id`;|&>x", "200"};
  bool want = false;
  ASSERT_FALSE(ServiceHandleManager::checkVersion(want));
  ServiceHandleManager::runVersionDialog();
  EXPECT_EQ(received(), (Args{"version", "en", "3.0.10", "true", "https://dl.example.invalid/a b\"c'$HOME`id`;|&>x"}));
  EXPECT_TRUE(fake->getNoticeFlg());
}

TEST_F(ServiceTest, SignInAndSignOutArgumentsFollowLanguageAndRegion) {
  ServiceHandleManager::signIn("fr_FR");
  EXPECT_EQ(received(), (Args{"--lang", "fr"}));
  ServiceHandleManager::signIn("ja_JP");
  EXPECT_EQ(received(), (Args{"--lang", "ja"}));
  ServiceHandleManager::signOut();
  EXPECT_EQ(received(), (Args{"--signout"}));
  EXPECT_EQ(fake->clears, 1);
  EXPECT_TRUE(ServiceHandleManager::checkNotification());
  EXPECT_EQ(fake->notificationChecks, 1);

  // The region comes from the environment and not from the locale given to signIn: signOut takes
  // no locale and still gains "--cn". The language is mapped too, from "zh_CN" to "zh-Hans".
  kvtest::ScopedEnv china("LANG", std::string("zh_CN.UTF-8"));
  EXPECT_TRUE(ServiceHandleManager::isChinaRegion());
  ServiceHandleManager::signIn("zh_CN");
  EXPECT_EQ(received(), (Args{"--lang", "zh-Hans", "--cn"}));
  ServiceHandleManager::signOut();
  EXPECT_EQ(received(), (Args{"--signout", "--cn"}));
  EXPECT_FALSE(ServiceHandleManager::checkNotification());
  EXPECT_EQ(fake->notificationChecks, 1);  // not asked
}

TEST_F(ServiceTest, OnlyWebPagesAndExistingDocumentsAreOpened) {
  EXPECT_TRUE(openWithDesktop("https://example.invalid/page?a=1&b=$x"));
  EXPECT_EQ(received(), (Args{"https://example.invalid/page?a=1&b=$x"}));
  // Covers other schemes, a text that a program could take for an option, a relative path, a
  // missing file, an address with a space and an empty text. Each must both answer false and start
  // nothing.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "--help", "relative/file.pdf",
                              "/no/such/file.pdf", "https://a b", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(openWithDesktop(refused));
    EXPECT_TRUE(received().empty());
  }
  ServiceHandleManager::openEULAFile();  // not installed: nothing opens
  EXPECT_TRUE(received().empty());
  const std::string folder = pluginDataFolder(false);
  // The folder ends in a slash, so file names can be appended directly, as done below.
  EXPECT_EQ(folder, (scratch.path() / "home/Library/Application Support/Arvo/nle_plugin/").string());
  EXPECT_EQ(pluginDataFolder(true), folder + "3.0/");
  fs::create_directories(folder);
  std::ofstream(folder + "vireon_pp.pdf") << "%PDF";
  ServiceHandleManager::openPrivacyPolicyFile();
  EXPECT_EQ(received(), (Args{folder + "vireon_pp.pdf"}));
  ServiceHandleManager::openAccountPage();
  EXPECT_EQ(received(), (Args{"https://account.example.invalid/?campaign=x"}));
  ServiceHandleManager::openHelpPage();
  const Args help = received();
  ASSERT_EQ(help.size(), 1u);
  // Only this part of the address is pinned; the host and the value of cid are left free.
  EXPECT_NE(help[0].find("/vireon/help/?cid="), std::string::npos);
}

}  // namespace
