// VopExternalTool's screens as a user reaches them, through the program and its headless UI: the
// licence agreement at a first start (accepted: the two keys stored, then the sign-in page under
// its loading screen; closed: nothing stored), later starts straight to the sign-in page, the
// agreement again in its long mode when the country changed, the settings screen from the menus
// with its resident box (the autostart entry written and removed), the privacy-policy screen from
// the menus, and a reopen that brings the main window to the front.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "AgreementDefaults.h"
#include "LocalHttpsServer.h"
#include "TestSupport.h"
#include "kv/KvProcess.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using nlohmann::json;

fs::path madeFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

class SigninRoutes : public ::testing::Test {
 protected:
  KvProcess::RunResult run(const Texts& arguments, const std::string& answers) {
    std::ofstream(script, std::ios::trunc) << answers;
    std::ofstream(record, std::ios::trunc);
    Texts argv{VOP_SIGNIN_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return KvProcess::run(VOP_SIGNIN_EXECUTABLE, argv, 90000);
  }
  Texts records() const { return kvtest::lines(kvtest::readFile(record)); }
  // The position of the first record at or after `from` that begins with the prefix; npos when none.
  std::size_t find(const std::string& prefix, std::size_t from = 0) const {
    const Texts all = records();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].rfind(prefix, 0) == 0) return i;
    }
    return std::string::npos;
  }
  bool has(const std::string& prefix) const { return find(prefix) != std::string::npos; }
  // The user defaults as JSON (python's plistlib reading the file); null when there is none.
  json defaults() const {
    if (!fs::exists(defaultsFile)) return nullptr;
    const kvtest::RunResult read = kvtest::runProgram(
        {VOP_PYTHON3, "-c",
         "import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), default=str))",
         defaultsFile.string()});
    return json::parse(read.out);
  }
  std::string value(const std::string& key) const {
    const json all = defaults();
    return all.is_object() && all.contains(key) ? all[key].dump() : std::string("none");
  }
  void serveASignInThatEndsWithTokens() {
    const std::string page = server.base() + "/imaging/PROD/external/login_process.html";
    server.script({{"routes",
                    {{"GET /imaging/PROD/api/v1/oauth2/auth",
                      {{"status", 302}, {"headers", {{"Location", page + "?auth_code=AC-1&lang=en"}}}}},
                     {"GET /imaging/PROD/external/login_process.html", {{"status", 200}, {"body", "<html>ok</html>"}}},
                     {"POST /imaging/PROD/api/v1/oauth2/token",
                      {{"status", 200},
                       {"body", json{{"access_token", "acc-1"},
                                     {"refresh_token", "ref-1"},
                                     {"access_token_ttl", 111},
                                     {"refresh_token_ttl", 222}}
                                    .dump()}}}}}});
  }
  std::size_t tokenExchanges() const {
    std::size_t count = 0;
    for (const auto& r : server.requests())
      count += r.method == "POST" && r.path == "/imaging/PROD/api/v1/oauth2/token";
    return count;
  }

  kvtest::ScratchFolder scratch;
  vopservicetest::LocalHttpsServer server{madeFolder(scratch.path() / "server")};
  vopservicetest::ServiceSettingsScope settings{server, scratch.path() / "settings.json"};
  const fs::path script = scratch.path() / "answers.txt", record = scratch.path() / "record.txt";
  const fs::path home = scratch.path() / "home";
  const fs::path defaultsFile = home / "Library" / "Preferences" / "com.arvo.VopExternalTool.plist";
  const fs::path autostartEntry = scratch.path() / "config" / "autostart" / "com.arvo.VopExternalTool.desktop";
  kvtest::ScopedEnv scriptVariable{"VOP_UI_SCRIPT", script.string()};
  kvtest::ScopedEnv recordVariable{"VOP_UI_RECORD", record.string()};
  kvtest::ScopedEnv config{"XDG_CONFIG_HOME", (scratch.path() / "config").string()};
  kvtest::ScopedEnv language{"LANGUAGE", std::nullopt};
  kvtest::ScopedEnv lcAll{"LC_ALL", std::nullopt};
  kvtest::ScopedEnv lcMessages{"LC_MESSAGES", std::nullopt};
  kvtest::ScopedEnv lang{"LANG", std::string("C")};
  kvtest::ScopedEnv network{"VOP_TEST_NETWORK", std::string("online")};
};

// ---- the agreement and the sign-in page ----

TEST_F(SigninRoutes, AFirstStartShowsTheAgreementAndLaterStartsTheSignInPage) {
  serveASignInThatEndsWithTokens();
  KvProcess::RunResult result = run({"--lang", "en"}, "window click acceptBtn\nwindow wait 60\n");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("[EulaView] viewDidDisappear\n"), std::string::npos) << result.output;
  // The agreement in its short mode first; nothing of the sign-in page loads before it is accepted.
  const std::size_t agreement = find("window MainWindowController content eulaViewController");
  const std::size_t accepted = find("button acceptBtn click");
  ASSERT_NE(agreement, std::string::npos);
  ASSERT_NE(accepted, std::string::npos);
  EXPECT_LT(agreement, accepted);
  EXPECT_LT(find("text label2 hidden"), accepted);
  EXPECT_GT(find("web load"), accepted);
  // Then the sign-in page in the same window, covered by the loading screen until its page loaded.
  const std::size_t page = find("window MainWindowController content mainViewController", accepted);
  const std::size_t loadingShown = find("view loadingViewController shown", accepted);
  const std::size_t finished = find("web finish", accepted);
  const std::size_t loadingHidden = find("view loadingViewController hidden", accepted);
  ASSERT_NE(page, std::string::npos);
  ASSERT_NE(loadingShown, std::string::npos);
  ASSERT_NE(loadingHidden, std::string::npos);
  EXPECT_LT(loadingShown, find("web load", accepted));
  EXPECT_LT(finished, loadingHidden);
  EXPECT_NE(find("indicator indicator stop", loadingHidden), std::string::npos);  // the loading screen's spinner
  EXPECT_EQ(tokenExchanges(), 1u);
  EXPECT_EQ(value("DefaultsKey_eula_version"), "\"1\"");
  EXPECT_EQ(value("DefaultsKey_last_eula_country"), "\"US\"");  // the C locale has no country

  // A later start goes straight to the sign-in page.
  result = run({"--lang", "en"}, "window wait 60\n");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(has("window MainWindowController content mainViewController"));
  EXPECT_FALSE(has("window MainWindowController content eulaViewController"));
  EXPECT_EQ(result.output.find("[EulaView]"), std::string::npos);
  EXPECT_EQ(tokenExchanges(), 2u);

  // In another country the agreement comes back in its long mode (the line on the changed region
  // shown); closing it ends the run and keeps what was stored.
  kvtest::ScopedEnv german("LANG", std::string("de_DE.UTF-8"));
  result = run({"--lang", "en"}, "window close\n");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(has("window MainWindowController content eulaViewController"));
  EXPECT_FALSE(has("text label2 hidden"));
  EXPECT_FALSE(has("web load"));
  EXPECT_EQ(value("DefaultsKey_last_eula_country"), "\"US\"");
}

TEST_F(SigninRoutes, ClosingTheAgreementEndsTheRunWithoutStoringIt) {
  const KvProcess::RunResult result = run({"--lang", "en"}, "window close\n");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("[EulaView] viewDidDisappear\n"), std::string::npos);
  EXPECT_TRUE(has("window MainWindowController close"));
  EXPECT_FALSE(has("web load"));
  EXPECT_EQ(value("DefaultsKey_eula_version"), "none");
  EXPECT_EQ(value("DefaultsKey_last_eula_country"), "none");
  EXPECT_EQ(server.requests().size(), 0u);
}

// ---- the settings and privacy-policy screens ----

TEST_F(SigninRoutes, SettingsFromTheMenusRegisterAndRemoveTheLoginItem) {
  recordAgreement(home);
  server.script({{"default", {{"status", 200}, {"body", "<html></html>"}}}});
  // From the application menu: the box of a fresh installation is ticked; cleared, then ticked
  // again, the login item is written.
  KvProcess::RunResult result = run({"--lang", "en"},
                                    "window wait 4\nmenu wait 1\nmenu click menuSettings\n"
                                    "window click residentBtn\nwindow click residentBtn\nwindow close\nwindow quit\n");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(has("menu menuSettings title Settings…"));
  const std::size_t shown = find("window settingsViewController show");
  ASSERT_NE(shown, std::string::npos);
  EXPECT_LT(find("menu menuSettings click"), shown);
  const std::size_t off = find("button residentBtn state off", shown);
  ASSERT_NE(off, std::string::npos);
  EXPECT_NE(find("button residentBtn state on", off), std::string::npos);
  EXPECT_NE(find("window settingsViewController close", off), std::string::npos);
  ASSERT_TRUE(fs::exists(autostartEntry));
  const kvtest::RunResult valid = kvtest::runProgram({"desktop-file-validate", autostartEntry.string()});
  EXPECT_EQ(valid.exitCode, 0) << valid.out;
  const std::string entry = kvtest::readFile(autostartEntry);
  EXPECT_NE(entry.find("/VopExternalTool.app/Contents/MacOS/VopExternalTool\" --launched-as-login-item"),
            std::string::npos)
      << entry;
  EXPECT_EQ(value("DefaultsKey_settings_resident"), "true");

  // From the status menu, in German: the box is ticked as stored; cleared, the entry goes.
  result = run({"--lang", "de"},
               "window wait 4\nmenu wait 1\nmenu click statusSettings\nwindow click residentBtn\nwindow close\n"
               "window quit\n");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(has("menu statusSettings title Einstellungen…"));
  EXPECT_TRUE(has("button residentBtn title Im Hintergrund weiterlaufen"));
  EXPECT_NE(find("button residentBtn state off", find("window settingsViewController show")), std::string::npos);
  EXPECT_FALSE(fs::exists(autostartEntry));
  EXPECT_EQ(value("DefaultsKey_settings_resident"), "false");
}

TEST_F(SigninRoutes, ThePrivacyPolicyScreenFromTheMenusLoadsThePolicyPage) {
  recordAgreement(home);
  server.script({{"default", {{"status", 200}, {"body", "<html></html>"}}}});
  for (const char* item : {"menuPrivacyPolicy", "statusPrivacyPolicy"}) {
    const KvProcess::RunResult result =
        run({"--lang", "en"}, std::string("window wait 4\nmenu wait 1\nmenu click ") + item +
                                  "\nwindow wait 1\nwindow close\nwindow quit\n");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(has(std::string("menu ") + item + " title Privacy Policy")) << item;
    const std::size_t shown = find("window ppViewController show");
    ASSERT_NE(shown, std::string::npos) << item;
    EXPECT_LT(find(std::string("menu ") + item + " click"), shown);
    EXPECT_LT(find("web load " VOP_SUPPORT_SITE_URL "/pp/qv/"), shown) << item;
    EXPECT_NE(find("window ppViewController close", shown), std::string::npos) << item;
    // The main window stays until the user quits.
    EXPECT_FALSE(has("window MainWindowController close"));
  }
}

// ---- reopening ----

TEST_F(SigninRoutes, AReopenBringsTheMainWindowToTheFront) {
  recordAgreement(home);
  server.script({{"default", {{"status", 200}, {"body", "<html></html>"}}}});
  // The settings window is in front when the user reopens the application.
  KvProcess::RunResult result = run({"--lang", "en"},
                                    "window wait 4\nmenu wait 0.5\nmenu click menuSettings\nwindow wait 3\n"
                                    "application wait 1.5\napplication reopen\nwindow quit\n");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const std::size_t settingsShown = find("window settingsViewController show");
  const std::size_t reopen = find("application reopen visible");
  ASSERT_NE(settingsShown, std::string::npos);
  ASSERT_NE(reopen, std::string::npos);
  EXPECT_LT(settingsShown, reopen);
  const Texts all = records();
  const Texts after(all.begin() + static_cast<long>(reopen), all.end());
  for (const char* expected : {"application activate ignoring-other-apps", "window MainWindowController front",
                               "notification WindowDidShow"}) {
    EXPECT_NE(std::find(after.begin(), after.end(), expected), after.end()) << expected;
  }
  EXPECT_EQ(value("LoggingKey_Window_Open"), "2");  // the start and the reopen

  // A start as a login item has no window: a reopen changes nothing.
  result =
      run({"--lang", "en", "--launched-as-login-item"}, "application reopen\nmenu wait 1\nmenu click statusExit\n");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(has("application reopen none"));
  EXPECT_FALSE(has("window MainWindowController"));
  EXPECT_EQ(value("LoggingKey_Window_Open"), "2");
}

}  // namespace
