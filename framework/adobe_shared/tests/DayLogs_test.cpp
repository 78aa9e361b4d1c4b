// The day logs of a whole session with an item at each log's name that the programs must not take:
// both effect bundles in the command-line host, then the sign-in application and the notifier
// from the bundle, headless. With a FIFO or a dangling link at every day log name each program
// ends as usual (within its run's time limit), the item stays as it was, nothing is made through a
// link, and nothing the session made is open to others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LocalHttpsServer.h"
#include "TestSupport.h"
#include "kv/KvProcess.h"

namespace {

namespace fs = std::filesystem;

struct Bundle {
  const char* name;
  const char* path;
  const char* logPrefix;
};
const Bundle kBundles[] = {
    {"stabilisation", VOP_VELM_BUNDLE, "velm"},
    {"colour", VOP_QUON_BUNDLE, "quon"},
};

enum class Item { Fifo, DanglingLink };

std::string localDate(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16] = {};
  std::strftime(text, sizeof text, format, &local);
  return text;
}

std::string bundleApp(const char* name) {
  return (fs::path(VOP_VELM_BUNDLE) / "Contents" / "MacOS" / "Resources" / (std::string(name) + ".app") / "Contents" /
          "MacOS" / name)
      .string();
}

class DayLogs : public ::testing::TestWithParam<Item> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<vopservicetest::LocalHttpsServer>(scratch_.path());
    settings_ = std::make_unique<vopservicetest::ServiceSettingsScope>(*server_, scratch_.path() / "settings.json");
    server_->script({{"routes", nlohmann::json::object()}, {"default", {{"status", 404}, {"body", ""}}}});
  }

  // Puts the item at a log's name (the folder made first); a link points at a file beside home.
  void place(const fs::path& log) {
    fs::create_directories(log.parent_path());
    if (GetParam() == Item::Fifo) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    } else {
      const fs::path target = scratch_.path() / ("through-" + log.filename().string());
      targets_.push_back(target);
      fs::create_symlink(target, log);
    }
    logs_.push_back(log);
  }

  void expectItemsKept() const {
    for (const fs::path& log : logs_) {
      EXPECT_EQ(fs::symlink_status(log).type(), GetParam() == Item::Fifo ? fs::file_type::fifo : fs::file_type::symlink)
          << log;
    }
    for (const fs::path& target : targets_) EXPECT_FALSE(fs::exists(target)) << "made through the link: " << target;
  }

  kvtest::ScratchFolder scratch_;
  std::unique_ptr<vopservicetest::LocalHttpsServer> server_;
  std::unique_ptr<vopservicetest::ServiceSettingsScope> settings_;
  std::vector<fs::path> logs_, targets_;
};

TEST_P(DayLogs, ASessionWithAnItemAtEveryDayLogNameEndsAndTakesNone) {
  const fs::path home = scratch_.path() / "home";  // the programs' HOME (the scratch folder's)
  const fs::path plugin = home / "Library" / "Application Support" / "Arvo" / "nle_plugin";
  for (const Bundle& b : kBundles)
    place(plugin / "3.0" / (std::string(b.logPrefix) + "_" + localDate("%Y%m%d") + ".log"));
  place(plugin / "VopExternalTool" / (localDate("%Y%d%m") + ".log"));
  const auto before = kvtest::modesUnder(home);

  for (const Bundle& b : kBundles) {
    SCOPED_TRACE(b.name);
    const KvProcess::RunResult run =
        KvProcess::run(VOP_HOST_CLI,
                       {VOP_HOST_CLI, "--bundle", b.path, "global-setup", "params-setup", "instance", "sequence-setup",
                        "sequence-setdown", "global-setdown"},
                       120000);
    EXPECT_TRUE(run.exited) << "still running after its time limit";
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("loaded "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("(global set-down): result 0"), std::string::npos) << run.output;
  }

  // The applications, headless, as the effect starts them.
  kvtest::ScopedEnv answers("VOP_UI_SCRIPT", (scratch_.path() / "answers.txt").string());
  kvtest::ScopedEnv record("VOP_UI_RECORD", (scratch_.path() / "record.txt").string());
  kvtest::ScopedEnv network("VOP_TEST_NETWORK", std::string("offline"));
  std::ofstream(scratch_.path() / "answers.txt") << "window quit\n";
  const std::string signin = bundleApp("VopExternalTool");
  KvProcess::RunResult run = KvProcess::run(signin, {signin, "--lang", "en"}, 60000);
  EXPECT_TRUE(run.exited) << "sign-in still running after its time limit";
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::ofstream(scratch_.path() / "answers.txt") << "window click Details\n";
  const std::string notifier = bundleApp("VopNotifier");
  run = KvProcess::run(notifier,
                       {notifier, "infomation", "en", "17/12/2026", "Title", "Text", "https://example.invalid/news/1",
                        (plugin / "3.0").string()},
                       60000);
  EXPECT_TRUE(run.exited) << "notifier still running after its time limit";
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(kvtest::readFile(plugin / "3.0" / "counter.txt"), "1");

  expectItemsKept();
  const std::vector<std::string> open = kvtest::newEntriesNotPrivate(before, home);
  EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
}

INSTANTIATE_TEST_SUITE_P(Items, DayLogs, ::testing::Values(Item::Fifo, Item::DanglingLink),
                         [](const ::testing::TestParamInfo<Item>& info) {
                           return info.param == Item::Fifo ? std::string("Fifo") : std::string("DanglingLink");
                         });

}  // namespace
