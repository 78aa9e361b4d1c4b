// The rule every user file follows, through the stabilisation effect's bundle in the command-line
// host and the sign-in application it carries: a file the user made read-only, or another user's,
// is never replaced, moved aside or removed; it keeps its bytes, mode and owner, and a log line
// names it. A file of the user's own is written. One table over the writers: the token set (a
// sign-in from the effect's panel against the local HTTPS service, then the next session's
// account check), the settings file and the sign-in application's user defaults (both malformed,
// so that a writer would move them aside) and the clip's analysis data file (Analyze).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DestinationKinds.h"
#include "LocalHttpsServer.h"
#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "kv/KvProcess.h"
#include "kv/KvString.h"
#include "support/TestSupport.h"
#include "tamsa_ofx/TamsaDataFileManager.h"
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

const char* const kMalformed = "<malformed ";

// A read-only file, another user's (where the test may give a file away: as root) and the user's own.
std::vector<Destination> kinds() {
  std::vector<Destination> out = kvtest::writeProtectedDestinations();
  out.erase(std::remove(out.begin(), out.end(), Destination::LinkToReadOnly), out.end());
  out.push_back(Destination::Regular);
  return out;
}

// The token set: a sign-in from the panel serves new tokens; the refused write leaves the stored
// set in force, for the account check that follows the sign-in and for the next session.
TEST_F(UserFiles, TheTokenSet) {
  fs::create_directories(scratch_.path() / "server");
  vopservicetest::LocalHttpsServer server(scratch_.path() / "server");
  vopservicetest::ServiceSettingsScope settings(server, scratch_.path() / "settings.json");
  kvtest::ScopedEnv script("VOP_UI_SCRIPT", (work_ / "answers.txt").string());
  kvtest::ScopedEnv record("VOP_UI_RECORD", (work_ / "record.txt").string());
  kvtest::ScopedEnv network("VOP_TEST_NETWORK", std::string("online"));
  std::ofstream(work_ / "answers.txt") << "window wait 60\n";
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
    const kvtest::DestinationItem item(kind, iv, kvtest::readFile(iv));
    ASSERT_TRUE(item.made());
    const bool refused = kvtest::isWriteProtected(kind);
    const std::string expected = refused ? "Bearer old-acc" : "Bearer new-acc";

    server.clearRequests();
    const std::string signIn = "change " + std::to_string(kSignInButton) + " 1";
    EXPECT_EQ(host({"global-setup", "params-setup", "instance", "sequence-setup", signIn, "global-setdown"}), 0)
        << hostOutput_;
    std::size_t exchanges = 0;
    for (const auto& request : server.requests()) exchanges += request.path == "/imaging/PROD/api/v1/oauth2/token";
    ASSERT_EQ(exchanges, 1u) << hostOutput_;
    ASSERT_FALSE(bearers().empty());
    EXPECT_EQ(bearers().back(), expected);  // the check right after the sign-in
    EXPECT_FALSE(fs::exists(data_ / ".tokens-current"));

    // The next session.
    server.clearRequests();
    EXPECT_EQ(host({"global-setup", "params-setup", "instance", "sequence-setup", "global-setdown"}), 0);
    ASSERT_FALSE(bearers().empty());
    for (const std::string& bearer : bearers()) EXPECT_EQ(bearer, expected);

    const std::string line = "token store not written: " + iv.string() + " may not be replaced (0x8004E01B)";
    if (refused) {
      EXPECT_EQ(item.checkUnchanged(), "");
      EXPECT_EQ(count(signinLog(), line), 1u) << signinLog();
    } else {
      EXPECT_NE(kvtest::readFile(iv), "");
      EXPECT_EQ(count(signinLog(), "may not be replaced"), 0u) << signinLog();
    }
    fs::remove(iv);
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
    if (kvtest::isWriteProtected(kind)) {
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
  kvtest::ScopedEnv script("VOP_UI_SCRIPT", (work_ / "answers.txt").string());
  kvtest::ScopedEnv record("VOP_UI_RECORD", (work_ / "record.txt").string());
  kvtest::ScopedEnv network("VOP_TEST_NETWORK", std::string("offline"));
  std::ofstream(work_ / "answers.txt") << "window quit\n";
  const fs::path file = home_ / "Library" / "Preferences" / "com.arvo.VopExternalTool.plist";
  const std::string signin = bundleApp("VopExternalTool").string();
  for (const Destination kind : kinds()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    fs::remove_all(file.parent_path());
    fs::remove_all(data_ / "VopExternalTool");
    const kvtest::DestinationItem item(kind, file, kMalformed);
    ASSERT_TRUE(item.made());
    const KvProcess::RunResult run = KvProcess::run(signin, {signin, "--lang", "en"}, 60000);
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.output;
    const std::string line = "user defaults " + file.string() + " may not be replaced (0x8004E01B)";
    if (kvtest::isWriteProtected(kind)) {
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
    if (kvtest::isWriteProtected(kind)) {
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

}  // namespace
