// The rule every user file follows, through the stabilisation effect's bundle in the command-line
// host, the sign-in application it carries (headless) and the importer's bundle in the host: a file
// the user made read-only, another user's, one the system keeps immutable, or a link at the file's
// name (dangling or not: no writer follows it) is never replaced, moved aside or removed; it keeps
// its bytes, mode and owner, and one log line names it with 0x8004E01B. A file of the user's own is
// written. One table over the writers: the token set (a sign-in from the effect's panel against the
// local HTTPS service, then the next session's account check), the settings file and the sign-in
// application's user defaults (both malformed, so that a writer would move them aside), the clip's
// analysis data file (Analyze), the login item (the resident box of the settings screen), the set-
// aside of the user defaults and of the cookie file (never over what stands at the set-aside's
// name), and the importer's restore of a clip that has become read-only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "DestinationKinds.h"
#include "LocalHttpsServer.h"
#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "kv/KvProcess.h"
#include "kv/KvString.h"
#include "support/TestSupport.h"
#include "tamsa_ofx/TamsaDataFileManager.h"
#include "vop/platform/Limits.h"
#include "zenoth/module/TokenFiles.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kvtest::Destination;

constexpr int kSignInButton = 35;
constexpr int kAnalyzeButton = 2;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

std::int64_t nowMs() { return static_cast<std::int64_t>(std::time(nullptr)) * 1000; }

fs::path bundleApp(const char* name) {
  return fs::path(VOP_VELM_BUNDLE) / "Contents" / "MacOS" / "Resources" / (std::string(name) + ".app") / "Contents" /
         "MacOS" / name;
}

// Every file of a folder, joined ("" when there is none).
std::string filesOf(const fs::path& folder, const std::string& prefix = "") {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) text += kvtest::readFile(entry.path());
  }
  return text;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class UserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(std::getenv("HOME"));
    data_ = home_ / "Library" / "Application Support" / "Arvo" / "nle_plugin";
    fs::create_directories(data_ / "3.0");
    work_ = scratch_.path() / "work";
    fs::create_directories(work_);
  }

  // Runs the host on the bundle with these commands; its exit status.
  int host(const std::vector<std::string>& commands) {
    const fs::path script = work_ / "session.txt";
    {
      std::ofstream out(script, std::ios::trunc);
      for (const std::string& command : commands) out << command << "\n";
    }
    const KvProcess::RunResult run =
        KvProcess::run(VOP_HOST_CLI, {VOP_HOST_CLI, "--bundle", VOP_VELM_BUNDLE, "--script", script.string()}, 180000);
    hostOutput_ += run.output;
    return run.exited ? run.exitCode : -1;
  }
  std::string nleLog() const { return filesOf(data_ / "3.0", "velm_"); }
  std::string signinLog() const { return filesOf(data_ / "VopExternalTool"); }

  kvtest::ScratchFolder scratch_;
  fs::path home_, data_, work_;
  std::string hostOutput_;
};

// The sign-in application's user defaults after an accepted licence agreement: a run goes
// straight to the sign-in page.
void recordAgreement(const fs::path& home) {
  fs::create_directories(home / "Library" / "Preferences");
  std::ofstream(home / "Library" / "Preferences" / "com.arvo.VopExternalTool.plist", std::ios::trunc)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>DefaultsKey_eula_version</key>\n\t<string>1</string>\n"
         "\t<key>DefaultsKey_last_eula_country</key>\n\t<string>US</string>\n</dict>\n</plist>\n";
}

// The sign-in application run headless: its answers and what it shows in the work folder, the
// network mode given.
class HeadlessSignin {
 public:
  HeadlessSignin(const fs::path& work, const std::string& answers, const char* network)
      : script_("VOP_UI_SCRIPT", (work / "answers.txt").string()),
        record_("VOP_UI_RECORD", (work / "record.txt").string()),
        network_("VOP_TEST_NETWORK", std::string(network)) {
    std::ofstream(work / "answers.txt") << answers;
  }
  // One run of the application: it exits with 0.
  void run() const {
    const std::string signin = bundleApp("VopExternalTool").string();
    const KvProcess::RunResult result = KvProcess::run(signin, {signin, "--lang", "en"}, 60000);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  }

 private:
  kvtest::ScopedEnv script_, record_, network_;
};

const char* const kMalformed = "<malformed ";

// A read-only file, another user's (where the test may give a file away: as root), a link to the
// user's own file, a dangling link, and the user's own file.
std::vector<Destination> kinds() {
  std::vector<Destination> out = kvtest::writeProtectedDestinations();
  out.erase(std::remove(out.begin(), out.end(), Destination::LinkToReadOnly), out.end());
  out.push_back(Destination::LinkToRegular);
  out.push_back(Destination::DanglingLink);
  out.push_back(Destination::Regular);
  return out;
}

// The token set: a sign-in from the panel serves new tokens; the refused write leaves the stored
// set in force, for the account check that follows the sign-in and for the next session.
TEST_F(UserFiles, TheTokenSet) {
  fs::create_directories(scratch_.path() / "server");
  vopservicetest::LocalHttpsServer server(scratch_.path() / "server");
  vopservicetest::ServiceSettingsScope settings(server, scratch_.path() / "settings.json");
  const HeadlessSignin signin(work_, "window wait 60\n", "online");  // started by the host
  recordAgreement(home_);
  const std::string imaging = server.base() + "/imaging/PROD";
  const json tokens = {{"access_token", "new-acc"},
                       {"refresh_token", "new-ref"},
                       {"access_token_ttl", nowMs() + kDayMs},
                       {"refresh_token_ttl", nowMs() + 2 * kDayMs}};
  server.script({{"routes",
                  {{"GET /imaging/PROD/api/v1/oauth2/auth",
                    {{"status", 302},
                     {"headers", {{"Location", imaging + "/external/login_process.html?auth_code=AC-1&lang=en"}}}}},
                   {"GET /imaging/PROD/external/login_process.html", {{"status", 200}, {"body", "<html>ok</html>"}}},
                   {"POST /imaging/PROD/api/v1/oauth2/token", {{"status", 200}, {"body", tokens.dump()}}},
                   {"GET /imaging/PROD/api/v1/user/me",
                    {{"status", 200}, {"body", json{{"email", "user@example.com"}, {"user_id", "u-1"}}.dump()}}}}},
                 {"default", {{"status", 404}, {"body", ""}}}});
  // The bearer of every account check, in order.
  const auto bearers = [&] {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      if (request.path == "/imaging/PROD/api/v1/user/me") out.push_back(request.header("Authorization").value_or(""));
    }
    return out;
  };
  for (const Destination kind : kinds()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    fs::remove_all(data_ / "VopExternalTool");
    for (const char* name : {"rs.txt", "for.txt", "inf.txt"}) fs::remove(data_ / name);
    zenoth::module::setRegistryParam("old-acc", nowMs() + kDayMs, "old-ref", nowMs() + 2 * kDayMs);
    const fs::path iv = data_ / "for.txt";
    const std::string stored = kvtest::readFile(iv);
    fs::remove(iv);
    const kvtest::DestinationItem item(kind, iv, stored);
    ASSERT_TRUE(item.made());
    const bool refused = kvtest::refusedByRule(kind);
    // A dangling link leaves no stored set to fall back on: only the refusal is looked at then.
    const bool dangling = kind == Destination::DanglingLink;
    const std::string expected = refused ? "Bearer old-acc" : "Bearer new-acc";

    server.clearRequests();
    const std::string signIn = "change " + std::to_string(kSignInButton) + " 1";
    EXPECT_EQ(host({"global-setup", "params-setup", "instance", "sequence-setup", signIn, "global-setdown"}), 0)
        << hostOutput_;
    std::size_t exchanges = 0;
    for (const auto& request : server.requests()) exchanges += request.path == "/imaging/PROD/api/v1/oauth2/token";
    ASSERT_EQ(exchanges, 1u) << hostOutput_;
    if (!dangling) {
      ASSERT_FALSE(bearers().empty());
      EXPECT_EQ(bearers().back(), expected);  // the check right after the sign-in
    }
    EXPECT_FALSE(fs::exists(data_ / ".tokens-current"));

    // The next session.
    server.clearRequests();
    EXPECT_EQ(host({"global-setup", "params-setup", "instance", "sequence-setup", "global-setdown"}), 0);
    if (!dangling) {
      ASSERT_FALSE(bearers().empty());
      for (const std::string& bearer : bearers()) EXPECT_EQ(bearer, expected);
    }

    const std::string line = "token store not written: " + iv.string() + " may not be replaced (0x8004E01B)";
    if (refused) {
      EXPECT_EQ(item.checkUnchanged(), "");
      EXPECT_EQ(count(signinLog(), line), 1u) << signinLog();
    } else {
      EXPECT_NE(kvtest::readFile(iv), "");
      EXPECT_EQ(count(signinLog(), "may not be replaced"), 0u) << signinLog();
    }
    fs::remove(iv);
    fs::remove(kvtest::linkTargetOf(iv));
  }
}

// The settings file, malformed: a file of the user's own is moved aside and made anew; one that
// may not be replaced stays as it is and the effect runs on the defaults, saying so once.
TEST_F(UserFiles, TheSettingsFile) {
  const fs::path file = data_ / "3.0" / "metrics.xml";
  for (const Destination kind : kinds()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    fs::remove_all(data_ / "3.0");
    const kvtest::DestinationItem item(kind, file, kMalformed);
    ASSERT_TRUE(item.made());
    EXPECT_EQ(host({"global-setup", "params-setup", "instance", "sequence-setup", "update-ui", "sequence-setdown",
                    "global-setdown"}),
              0)
        << hostOutput_;
    const std::string line = "settings file " + file.string() + " may not be replaced (0x8004E01B)";
    if (kvtest::refusedByRule(kind)) {
      EXPECT_EQ(item.checkUnchanged(), "");
      EXPECT_FALSE(fs::exists(file.string() + ".bad"));
      EXPECT_EQ(count(nleLog(), line), 1u) << nleLog();
    } else {
      EXPECT_EQ(kvtest::readFile(file.string() + ".bad"), kMalformed);
      EXPECT_NE(kvtest::readFile(file).find("<nle_plugin"), std::string::npos);
      EXPECT_EQ(count(nleLog(), "may not be replaced"), 0u);
    }
  }
}

// The sign-in application's user defaults, malformed, as the effect starts the application.
TEST_F(UserFiles, TheUserDefaults) {
  const HeadlessSignin signin(work_, "window quit\n", "offline");
  const fs::path file = home_ / "Library" / "Preferences" / "com.arvo.VopExternalTool.plist";
  for (const Destination kind : kinds()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    fs::remove_all(file.parent_path());
    fs::remove_all(data_ / "VopExternalTool");
    const kvtest::DestinationItem item(kind, file, kMalformed);
    ASSERT_TRUE(item.made());
    signin.run();
    const std::string line = "user defaults " + file.string() + " may not be replaced (0x8004E01B)";
    if (kvtest::refusedByRule(kind)) {
      EXPECT_EQ(item.checkUnchanged(), "");
      EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
      EXPECT_EQ(count(signinLog(), line), 1u) << signinLog();
    } else {
      EXPECT_EQ(kvtest::readFile(file.string() + ".corrupt"), kMalformed);
      EXPECT_NE(kvtest::readFile(file).find("<plist"), std::string::npos);
      EXPECT_EQ(count(signinLog(), "may not be replaced"), 0u) << signinLog();
    }
  }
}

// The clip's analysis data file: Analyze replaces a file of the user's own with the new analysis;
// one that may not be replaced stays (the analysis holds for the session only), and the log says so.
TEST_F(UserFiles, TheAnalysisDataFile) {
  const std::string clip = (work_ / "shaky.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "6", "--roll", "sin:3:5", "--rotation", "none"});
  const fs::path file = data_ / "3.0" / "plugin_data" / KvWideToUtf8(tamsa_ofx::getDataFileName(clip));
  const std::string old = "an older analysis";
  for (const Destination kind : kinds()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    fs::remove_all(data_ / "3.0");
    const kvtest::DestinationItem item(kind, file, old);
    ASSERT_TRUE(item.made());
    const std::string analyze = "change " + std::to_string(kAnalyzeButton) + " 1";
    EXPECT_EQ(host({"global-setup", "params-setup", "instance " + clip, "sequence-setup", "update-ui", analyze,
                    "sequence-setdown", "global-setdown"}),
              0)
        << hostOutput_;
    const std::string line = "[WARN][CORE] analysis data file " + file.string() +
                             " may not be replaced (0x8004E01B): the analysis is not saved";
    if (kvtest::refusedByRule(kind)) {
      EXPECT_EQ(item.checkUnchanged(), "");
      EXPECT_EQ(count(nleLog(), line), 1u) << nleLog();
    } else {
      const std::string written = kvtest::readFile(file);
      EXPECT_NE(written, old);
      EXPECT_NE(written.find("VOPVELM1"), std::string::npos);
      EXPECT_EQ(count(nleLog(), "may not be replaced"), 0u) << nleLog();
    }
  }
}

// The sign-in application run headless with these answers (the licence agreement accepted before),
// against the local HTTPS service: its exit status is 0.
class SigninRun {
 public:
  SigninRun(const fs::path& scratch, const fs::path& work, const std::string& answers)
      : server_(made(scratch / "server")),
        settings_(server_, scratch / "settings.json"),
        headless_(work, answers, "online") {}
  vopservicetest::LocalHttpsServer& server() { return server_; }
  void run(const fs::path& home) const {
    recordAgreement(home);
    headless_.run();
  }

 private:
  static fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
  }
  vopservicetest::LocalHttpsServer server_;
  vopservicetest::ServiceSettingsScope settings_;
  HeadlessSignin headless_;
};

// The login item: the settings screen's resident box, cleared and ticked again, removes the entry
// and writes it anew. An entry the rule refuses stays as it is, with one line for the removal and
// one for the write.
TEST_F(UserFiles, TheLoginItem) {
  kvtest::ScopedEnv config("XDG_CONFIG_HOME", (work_ / "config").string());
  SigninRun signin(scratch_.path(), work_,
                   "window wait 4\nmenu wait 1\nmenu click menuSettings\nwindow click residentBtn\n"
                   "window click residentBtn\nwindow close\nwindow quit\n");
  signin.server().script({{"default", {{"status", 200}, {"body", "<html></html>"}}}});
  const fs::path entry = work_ / "config" / "autostart" / "com.arvo.VopExternalTool.desktop";
  const std::string old = "[Desktop Entry]\nType=Application\nName=Another\nExec=/bin/true\n";
  for (const Destination kind : kinds()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    fs::remove_all(entry.parent_path());
    fs::remove_all(data_ / "VopExternalTool");
    const kvtest::DestinationItem item(kind, entry, old);
    ASSERT_TRUE(item.made());
    signin.run(home_);
    const std::string removed = "login item " + entry.string() + " may not be removed (0x8004E01B): left as it is";
    const std::string replaced = "login item " + entry.string() + " may not be replaced (0x8004E01B): left as it is";
    if (kvtest::refusedByRule(kind)) {
      EXPECT_EQ(item.checkUnchanged(), "");
      EXPECT_EQ(count(signinLog(), removed), 1u) << signinLog();
      EXPECT_EQ(count(signinLog(), replaced), 1u) << signinLog();
    } else {
      EXPECT_NE(kvtest::readFile(entry).find("--launched-as-login-item"), std::string::npos);
      EXPECT_EQ(count(signinLog(), "may not be"), 0u) << signinLog();
    }
  }
}

// The user defaults' set-aside: a malformed file of the user's own is kept aside under a name
// nothing stands at (".corrupt", else ".corrupt.2"), never over what is there. When it cannot be
// moved (its folder made immutable), it stays where it is, untouched, and the application runs on
// the defaults in memory, saying so once.
TEST_F(UserFiles, TheUserDefaultsSetAside) {
  const HeadlessSignin signin(work_, "window quit\n", "offline");
  const fs::path file = home_ / "Library" / "Preferences" / "com.arvo.VopExternalTool.plist";
  for (const Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(std::string("at the set-aside's name: ") + kvtest::destinationName(kind));
    fs::remove_all(file.parent_path());
    fs::remove_all(data_ / "VopExternalTool");
    const kvtest::DestinationItem there(kind, file.string() + ".corrupt", "earlier");
    ASSERT_TRUE(there.made());
    std::ofstream(file) << kMalformed;
    signin.run();
    const std::string aside = file.string() + (kind == Destination::Missing ? ".corrupt" : ".corrupt.2");
    EXPECT_EQ(kvtest::readFile(aside), kMalformed);
    EXPECT_NE(kvtest::readFile(file).find("<plist"), std::string::npos);
    if (kind != Destination::Missing) {
      EXPECT_EQ(there.checkUnchanged(), "");
    }
    EXPECT_EQ(count(signinLog(), "user defaults " + file.string() + " did not read: set aside as " + aside), 1u)
        << signinLog();
  }
  fs::remove_all(file.parent_path());
  fs::remove_all(data_ / "VopExternalTool");
  fs::create_directories(file.parent_path());
  std::ofstream(file) << kMalformed;
  const kvtest::ScopedInodeFlag frozen(file.parent_path(), FS_IMMUTABLE_FL);
  if (!frozen.made()) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
  signin.run();
  EXPECT_EQ(kvtest::readFile(file), kMalformed);
  EXPECT_EQ(count(signinLog(), "user defaults " + file.string() + " could not be set aside (0x"), 1u) << signinLog();
}

// The cookie file over its size limit, when the sign-in page sets a cookie: a file of the user's
// own is set aside under a name nothing stands at and a new one begun; one the rule refuses stays
// as it is, with one line.
TEST_F(UserFiles, TheCookieFileSetAside) {
  SigninRun signin(scratch_.path(), work_, "window wait 3\nwindow quit\n");
  signin.server().script(
      {{"default", {{"status", 200}, {"headers", {{"Set-Cookie", "sid=s-1; Path=/"}}}, {"body", "<html></html>"}}}});
  const fs::path file = home_ / "Library" / "Cookies" / "Cookies.txt";
  const std::string oversized(static_cast<std::size_t>(vop::platform::kMaxCookieFileBytes) + 1, '#');
  for (const Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(std::string("at the set-aside's name: ") + kvtest::destinationName(kind));
    fs::remove_all(file.parent_path());
    fs::remove_all(data_ / "VopExternalTool");
    const kvtest::DestinationItem there(kind, file.string() + ".corrupt", "earlier");
    ASSERT_TRUE(there.made());
    std::ofstream(file) << oversized;
    signin.run(home_);
    const std::string aside = file.string() + (kind == Destination::Missing ? ".corrupt" : ".corrupt.2");
    EXPECT_EQ(fs::file_size(aside), oversized.size());
    EXPECT_NE(kvtest::readFile(file).find("sid"), std::string::npos);
    if (kind != Destination::Missing) {
      EXPECT_EQ(there.checkUnchanged(), "");
    }
    EXPECT_EQ(count(signinLog(), "cookie file " + file.string() + " is too large: set aside as " + aside), 1u)
        << signinLog();
  }
  for (const Destination kind : kinds()) {
    if (!kvtest::refusedByRule(kind)) continue;
    SCOPED_TRACE(std::string("the cookie file: ") + kvtest::destinationName(kind));
    fs::remove_all(file.parent_path());
    fs::remove_all(data_ / "VopExternalTool");
    const kvtest::DestinationItem item(kind, file, oversized);
    ASSERT_TRUE(item.made());
    signin.run(home_);
    EXPECT_EQ(item.checkUnchanged(), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".corrupt")));
    // A dangling link reads as no file: it is the write that is refused.
    const std::string line = "cookie file " + file.string() +
                             (kind == Destination::DanglingLink ? " may not be replaced" : " may not be set aside") +
                             " (0x8004E01B): left as it is";
    EXPECT_EQ(count(signinLog(), line), 1u) << signinLog();
  }
}

// Files the system will not let change (immutable) are refused by the rule itself, with its line,
// like a read-only file: the settings file and the user defaults (both malformed) and the clip's
// analysis data file.
TEST_F(UserFiles, AnImmutableFile) {
  const HeadlessSignin signin(work_, "window quit\n", "offline");
  const std::string clip = (work_ / "shaky.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "6", "--roll", "sin:3:5", "--rotation", "none"});
  const std::string analyze = "change " + std::to_string(kAnalyzeButton) + " 1";
  struct Writer {
    std::string name;
    fs::path file;
    std::function<void()> run;
    std::function<std::string()> log;
    std::string line;
    std::string content = kMalformed;
  };
  const fs::path settingsFile = data_ / "3.0" / "metrics.xml";
  const fs::path defaults = home_ / "Library" / "Preferences" / "com.arvo.VopExternalTool.plist";
  const fs::path dataFile = data_ / "3.0" / "plugin_data" / KvWideToUtf8(tamsa_ofx::getDataFileName(clip));
  const Writer writers[] = {
      {"the settings file", settingsFile,
       [&] {
         EXPECT_EQ(host({"global-setup", "params-setup", "instance", "sequence-setup", "update-ui", "sequence-setdown",
                         "global-setdown"}),
                   0)
             << hostOutput_;
       },
       [&] { return nleLog(); }, "settings file " + settingsFile.string() + " may not be replaced (0x8004E01B)"},
      {"the user defaults", defaults, [&] { signin.run(); }, [&] { return signinLog(); },
       "user defaults " + defaults.string() + " may not be replaced (0x8004E01B)"},
      {"the analysis data file", dataFile,
       [&] {
         EXPECT_EQ(host({"global-setup", "params-setup", "instance " + clip, "sequence-setup", "update-ui", analyze,
                         "sequence-setdown", "global-setdown"}),
                   0)
             << hostOutput_;
       },
       [&] { return nleLog(); },
       "analysis data file " + dataFile.string() + " may not be replaced (0x8004E01B): the analysis is not saved",
       "an older analysis"},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    fs::remove_all(data_ / "3.0");
    fs::remove_all(data_ / "VopExternalTool");
    fs::remove_all(defaults.parent_path());
    const kvtest::DestinationItem item(Destination::Regular, writer.file, writer.content);
    ASSERT_TRUE(item.made());
    {
      const kvtest::ScopedInodeFlag frozen(writer.file, FS_IMMUTABLE_FL);
      if (!frozen.made()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
      writer.run();
    }
    EXPECT_EQ(item.checkUnchanged(), "");
    EXPECT_EQ(count(writer.log(), writer.line), 1u) << writer.log();
    EXPECT_EQ(count(writer.log(), "cannot write"), 0u) << writer.log();
  }
}

// The importer's restore: an import cut short after it wrote the clip leaves the clip's safety
// copy. When the clip has been made read-only since (or immutable), the next import, as root too,
// restores nothing: the clip and its copy stay as they are and the answer (5) names the rule.
// Writable again, the next import restores the clip, says so in one line, and completes (23).
TEST_F(UserFiles, TheImportersRestoreOfAReadOnlyClip) {
  const fs::path clip = work_ / "clip.mp4";
  vop::fixtures::runClipTool(
      {"clip", clip.string(), "--fps", "25", "--frames", "10", "--clip-status", "NG", "--marks", "3:A"},
      (work_ / "clip-tool.log").string());
  // One import through the host: its exit status, selector 39's result and what it said.
  struct Import {
    int status = -1;
    int result = 0;
    std::string output;
  };
  const auto import = [&] {
    const KvProcess::RunResult run = KvProcess::run(
        "/bin/sh",
        {"sh", "-c", "exec \"$0\" --importer \"$1\" \"$2\" 2>&1", VOP_HOST_CLI, VOP_IMPORTER_BUNDLE, clip.string()},
        120000);
    Import out;
    out.status = run.exited ? run.exitCode : -1;
    out.output = run.output;
    std::smatch found;
    if (std::regex_search(out.output, found, std::regex("selector 39 .*: result (-?[0-9]+)")))
      out.result = std::stoi(found[1]);
    return out;
  };
  {
    kvtest::ScopedEnv exitAt("VOP_TEST_IMPORTER_EXIT_AT", std::string("4"));  // after the clip is written
    ASSERT_EQ(import().status, 86);
  }
  struct stat info {};
  ASSERT_EQ(::stat(clip.c_str(), &info), 0);
  char inode[32];
  std::snprintf(inode, sizeof inode, "%llx", static_cast<unsigned long long>(info.st_ino));
  const fs::path copy = work_ / ("." + clip.filename().string() + "." + inode + ".import-backup");
  ASSERT_TRUE(fs::exists(copy));
  const std::string clipBefore = kvtest::readFile(clip), copyBefore = kvtest::readFile(copy);
  const std::string restored = "importer: restored " + clip.string() + " from its safety copy";

  ::chmod(clip.c_str(), 0444);
  Import refused = import();
  EXPECT_EQ(refused.result, 5) << refused.output;
  EXPECT_NE(refused.output.find("the clip is read-only (0x8004E01B)"), std::string::npos) << refused.output;
  EXPECT_EQ(count(refused.output, restored), 0u);
  EXPECT_TRUE(kvtest::readFile(clip) == clipBefore) << "the clip was changed";
  EXPECT_TRUE(kvtest::readFile(copy) == copyBefore) << "the safety copy was changed";
  ::chmod(clip.c_str(), 0644);
  {
    const kvtest::ScopedInodeFlag frozen(clip, FS_IMMUTABLE_FL);
    if (frozen.made()) {
      refused = import();
      EXPECT_EQ(refused.result, 5) << refused.output;
      EXPECT_NE(refused.output.find("(0x8004E01B)"), std::string::npos) << refused.output;
      EXPECT_EQ(count(refused.output, restored), 0u);
    }
  }
  EXPECT_TRUE(kvtest::readFile(clip) == clipBefore) << "the clip was changed";
  EXPECT_TRUE(kvtest::readFile(copy) == copyBefore) << "the safety copy was changed";

  const Import done = import();
  EXPECT_EQ(done.result, 23) << done.output;
  EXPECT_EQ(count(done.output, restored), 1u) << done.output;
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
