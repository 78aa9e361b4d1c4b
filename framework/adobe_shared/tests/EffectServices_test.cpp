// Both effect bundles in the command-line host against the local HTTPS test service: the account
// check at load and instance set-up (refresh, user information, the e-mail in the account rows), the
// environment file choosing the version and news addresses, a refresh without answer followed by the
// user information, the analytics queue posted in one batch with the user id, and Check Information
// returning before the news answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LocalHttpsServer.h"
#include "TestSupport.h"
#include "zenoth/module/AnalyticsTQPEvents.h"
#include "zenoth/module/TokenFiles.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Bundle {
  const char* name;
  const char* path;
  int signOutIndex;  // its name shows the account id text
  int checkInformationIndex;
};
const Bundle kBundles[] = {
    {"stabilisation", VOP_VELM_BUNDLE, 36, 43},
    {"colour", VOP_QUON_BUNDLE, 16, 23},
};

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
const std::string kVersionTarget = "/version/STG/?product=VireonOmnelPlugin";

std::int64_t nowMs() { return static_cast<std::int64_t>(std::time(nullptr)) * 1000; }

json answer(int status, const json& body, double delay = 0) {
  json a = {{"status", status}, {"body", body.is_string() ? body.get<std::string>() : body.dump()}};
  if (delay > 0) a["delay"] = delay;
  return a;
}

// A line of the host's output with the time it arrived.
struct Line {
  std::string text;
  Clock::time_point at;
};

class EffectServices : public ::testing::TestWithParam<Bundle> {
 protected:
  void SetUp() override {
    home_ = fs::path(std::getenv("HOME"));
    fs::remove_all(home_ / "Library");
    arvo_ = home_ / "Library/Application Support/Arvo";
    data_ = arvo_ / "nle_plugin";
    fs::create_directories(data_ / "3.0");
    server_ = std::make_unique<vopservicetest::LocalHttpsServer>(scratch_.path());
    settings_ = std::make_unique<vopservicetest::ServiceSettingsScope>(*server_, scratch_.path() / "settings.json");
    std::ofstream(arvo_ / "target_env.txt", std::ios::binary) << "STG";
    std::ofstream(data_ / "mixpanelActive", std::ios::binary) << "1";
    std::ofstream(data_ / "3.0/counter.txt", std::ios::binary) << "1";
  }

  // Runs the host on the bundle; each output line with its arrival time.
  std::vector<Line> run(const std::vector<std::string>& commands) {
    // The host flushes its output after each command.
    std::string command = "'" + std::string(VOP_HOST_CLI) + "' --bundle '" + GetParam().path + "'";
    for (const std::string& c : commands) command += " " + c;
    command += " 2>&1";
    std::vector<Line> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) lines.push_back({buffer, Clock::now()});
    ::pclose(pipe);
    return lines;
  }
  static const Line* find(const std::vector<Line>& lines, const std::string& what) {
    for (const Line& line : lines)
      if (line.text.find(what) != std::string::npos) return &line;
    return nullptr;
  }
  std::vector<vopservicetest::RecordedRequest> requestsTo(const std::string& prefix) const {
    std::vector<vopservicetest::RecordedRequest> out;
    for (auto& r : server_->requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  std::string queue() const { return kvtest::readFile(data_ / "dumped_events_TQP.dump"); }
  // The queue and the files a sender set aside.
  std::vector<fs::path> queueFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(data_))
      if (entry.path().filename().string().rfind("dumped_events_TQP.dump", 0) == 0) files.push_back(entry.path());
    return files;
  }
  // The plug-ins' day logs, as one text.
  std::string pluginLog() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(data_ / "3.0"))
      if (entry.path().extension() == ".log") text += kvtest::readFile(entry.path());
    return text;
  }
  // A session whose instance keeps it open while the sender posts (its account check waits for a
  // slow answer), with the usage-log service answering 200.
  std::vector<Line> runWhileTheSenderPosts() {
    zenoth::module::setRegistryParam("acc", nowMs() + kDayMs, "ref", nowMs() + 2 * kDayMs);
    json script = routes(refreshed(), answer(200, "{}"));
    script["routes"]["GET /imaging/STG/api/v1/user/me"]["delay"] = 1.5;
    server_->script(script);
    return run({"global-setup", "params-setup", "instance", "sequence-setup", "global-setdown"});
  }

  // The routes of a signed-in user whose access token has expired: refresh, user information,
  // version (no newer one), no news, and the usage-log service as given.
  json routes(const json& tokenAnswer, const json& logAnswer) const {
    return {{"routes",
             {{"POST /imaging/STG/api/v1/oauth2/token", tokenAnswer},
              {"GET /imaging/STG/api/v1/user/me", answer(200, {{"email", "user@example.com"}, {"user_id", "u-1"}})},
              {kVersionTarget, answer(200, {{"status", "ok"}, {"lastVersion", "3.0.2.697"}, {"minVersion", "1.0"}})},
              {"/version/STG/", answer(404, "")}}},
            {"default", logAnswer}};
  }
  json refreshed() const {
    return answer(200, {{"access_token", "new-acc"},
                        {"access_token_ttl", nowMs() + kDayMs},
                        {"refresh_token", "new-ref"},
                        {"refresh_token_ttl", nowMs() + 2 * kDayMs}});
  }

  kvtest::ScratchFolder scratch_;
  fs::path home_, arvo_, data_;
  std::unique_ptr<vopservicetest::LocalHttpsServer> server_;
  std::unique_ptr<vopservicetest::ServiceSettingsScope> settings_;
};

std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> out;
  for (const std::string& line : kvtest::lines(text))
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

TEST_P(EffectServices, AccountCheckEnvironmentAndAnalyticsThroughTheHost) {
  const Bundle& b = GetParam();
  zenoth::module::setRegistryParam("old-acc", nowMs() + 30000, "old-ref", nowMs() + kDayMs);
  // The usage-log service refuses: the session's events stay queued.
  server_->script(routes(refreshed(), answer(503, "busy")));
  const auto lines = run({"global-setup", "params-setup", "instance", "sequence-setup", "params", "global-setdown"});
  const std::string out = [&] {
    std::string all;
    for (const Line& l : lines) all += l.text;
    return all;
  }();

  // Load refreshes the expired access token, writes the store and asks for the user; the
  // instance's own check asks again with the new token.
  const auto imaging = requestsTo("/imaging/");
  ASSERT_EQ(imaging.size(), 3u) << out;
  EXPECT_EQ(imaging[0].method, "POST");
  EXPECT_EQ(imaging[0].path, "/imaging/STG/api/v1/oauth2/token");
  EXPECT_NE(imaging[0].body.find("\"refresh_token\": \"old-ref\""), std::string::npos);
  EXPECT_EQ(imaging[1].header("Authorization"), "Bearer new-acc");
  EXPECT_EQ(imaging[2].header("Authorization"), "Bearer new-acc");
  std::string access, refresh;
  std::uint64_t accessExpiry = 0, refreshExpiry = 0;
  zenoth::module::getRegistryParam(access, accessExpiry, refresh, refreshExpiry);
  EXPECT_EQ(access, "new-acc");
  EXPECT_EQ(refresh, "new-ref");

  // The account rows show the e-mail.
  const std::string row = "[" + std::to_string(b.signOutIndex) + "]";
  const Line* signOut = find(lines, row);
  ASSERT_NE(signOut, nullptr) << out;
  EXPECT_NE(signOut->text.find("name \"user@example.com\""), std::string::npos) << signOut->text;

  // The environment file's STG sends version and news to the staging addresses, none to production.
  const auto versionNews = requestsTo("/version/");
  ASSERT_EQ(versionNews.size(), 2u) << out;
  EXPECT_EQ(versionNews[0].path, kVersionTarget);
  EXPECT_EQ(versionNews[1].path.rfind("/version/STG/?product=VireonOmnelPlugin&lang=", 0), 0u) << versionNews[1].path;
  EXPECT_TRUE(requestsTo("/version/PROD").empty());

  // Start-up events (37100, 37101) and the stored click replayed as a link event, each with the
  // user id; the counter is cleared.
  const std::string queued = queue();
  const auto events = jsonLines(queued);
  ASSERT_EQ(events.size(), 3u) << queued;
  std::vector<int> kinds;
  for (const json& e : events) {
    kinds.push_back(e.at("actionTypeId").get<int>());
    EXPECT_EQ(e.at("serviceInfo").at("profileUserId"), "u-1") << e.dump();
  }
  // A batch the refusing service did not take goes back to the queue: the order may change.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<int>{37100, 37101, 37110}));
  EXPECT_EQ(kvtest::readFile(data_ / "3.0/counter.txt"), "0");

  // The next session's sender posts the three queued lines in one batch.
  server_->clearRequests();
  // The sender stops at set-down before its next batch: the instance's account check keeps the
  // session open while it posts.
  json second = routes(refreshed(), answer(200, "{}"));
  second["routes"]["GET /imaging/STG/api/v1/user/me"]["delay"] = 1.5;
  server_->script(second);
  run({"global-setup", "params-setup", "instance", "sequence-setup", "global-setdown"});
  const auto posts = requestsTo("/log");
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].method, "POST");
  for (const std::string& line : kvtest::lines(queued)) {
    if (!line.empty()) {
      EXPECT_NE(posts[0].body.find(line), std::string::npos) << line;
    }
  }
}

TEST_P(EffectServices, RefreshWithoutAnswerIsFollowedByUserInformation) {
  zenoth::module::setRegistryParam("old-acc", nowMs() + 30000, "old-ref", nowMs() + kDayMs);
  server_->script(routes(json{{"close", true}}, answer(200, "{}")));
  run({"global-setup", "params-setup", "instance", "sequence-setup", "global-setdown"});
  const auto imaging = requestsTo("/imaging/");
  ASSERT_GE(imaging.size(), 2u);
  EXPECT_EQ(imaging[0].path, "/imaging/STG/api/v1/oauth2/token");
  EXPECT_EQ(imaging[1].path, "/imaging/STG/api/v1/user/me");
  EXPECT_EQ(imaging[1].header("Authorization"), "Bearer old-acc");
  std::string access, refresh;
  std::uint64_t accessExpiry = 0, refreshExpiry = 0;
  zenoth::module::getRegistryParam(access, accessExpiry, refresh, refreshExpiry);
  EXPECT_EQ(access, "old-acc");
}

TEST_P(EffectServices, CheckInformationReturnsBeforeTheNewsAnswer) {
  const Bundle& b = GetParam();
  // Start-up's news check is answered at once, the re-shown news three seconds later.
  json script = routes(refreshed(), answer(503, "busy"));
  script["routes"]["/version/STG/"] = json::array({answer(404, ""), answer(404, "", 3.0)});
  server_->script(script);
  const std::string change = "change " + std::to_string(b.checkInformationIndex) + " 1";
  const auto lines = run({"global-setup", "params-setup", "instance", "sequence-setup", change, "global-setdown"});
  const Line* pressed = find(lines, "cmd 13");
  const Line* setdown = find(lines, "cmd 3 ");
  ASSERT_NE(pressed, nullptr);
  ASSERT_NE(setdown, nullptr);
  // The command came back while the news request was still waiting for its answer (set-down waits
  // for the dialog thread).
  EXPECT_GE(setdown->at - pressed->at, std::chrono::milliseconds(2000));
  // The view event was queued and the stored click replayed and cleared.
  const std::string queued = queue();
  EXPECT_NE(queued.find("\"Notification\""), std::string::npos) << queued;
  EXPECT_EQ(kvtest::readFile(data_ / "3.0/counter.txt"), "0");
}

// A sign-out through the panel's button: the events queued after it carry no user id.
TEST_P(EffectServices, EventsAfterASignOutCarryNoUserId) {
  const Bundle& b = GetParam();
  zenoth::module::setRegistryParam("acc", nowMs() + kDayMs, "ref", nowMs() + 2 * kDayMs);
  std::ofstream(data_ / "3.0/counter.txt", std::ios::binary | std::ios::trunc) << "0";
  server_->script(routes(refreshed(), answer(503, "busy")));
  const std::string signOut = "change " + std::to_string(b.signOutIndex) + " 1";
  const std::string check = "change " + std::to_string(b.checkInformationIndex) + " 1";
  run({"global-setup", "params-setup", "instance", "sequence-setup", signOut, check, "global-setdown"});
  const std::string queued = queue();
  std::vector<std::string> before, after;
  for (const json& e : jsonLines(queued)) {
    const std::string id = e.at("serviceInfo").at("profileUserId");
    (e.dump().find("\"Notification\"") != std::string::npos ? after : before).push_back(id);
  }
  EXPECT_EQ(before, (std::vector<std::string>{"u-1", "u-1"})) << queued;
  EXPECT_EQ(after, std::vector<std::string>{""}) << queued;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A file that a killed pass set aside and the queue, which fit one batch: the next start posts
// them in one request, the set-aside lines first, and removes both.
TEST_P(EffectServices, ASetAsideFileAndTheQueueGoInOneRequest) {
  std::ofstream(data_ / "3.0/counter.txt", std::ios::binary | std::ios::trunc) << "0";
  const std::string setAside = zenoth::module::LinkTQPEvent("set aside").toJson();
  const std::string first = zenoth::module::LinkTQPEvent("queued first").toJson();
  const std::string second = zenoth::module::LinkTQPEvent("queued second").toJson();
  const fs::path aside = data_ / "dumped_events_TQP.dump.sending-00000000000000a1";
  std::ofstream(aside, std::ios::binary) << setAside << "\n";
  std::ofstream(data_ / "dumped_events_TQP.dump", std::ios::binary) << first << "\n" << second << "\n";
  runWhileTheSenderPosts();
  const auto posts = requestsTo("/log");
  ASSERT_EQ(posts.size(), 1u);
  // The session's own start-up events may follow, when they were queued before the pass began.
  const std::vector<std::string> lines = kvtest::lines(posts[0].body);
  ASSERT_GE(lines.size(), 3u) << posts[0].body;
  EXPECT_EQ(lines[0], setAside);
  EXPECT_EQ(lines[1], first);
  EXPECT_EQ(lines[2], second);
  EXPECT_EQ(posts[0].body.size(), [&] {
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 1;
    return size;
  }());
  for (const auto& entry : fs::directory_iterator(data_))
    EXPECT_EQ(entry.path().filename().string().find(".sending-"), std::string::npos) << entry.path();
  EXPECT_EQ(queue().find("queued first"), std::string::npos);
}

// The ownership rule on the analytics queue: a queue that is read-only or another user's (given
// away as root) is not sent, not removed and not written (the session's events are not queued
// into it), and stays byte for byte and mode for mode, with one log line naming it; the user's own
// queue is sent and removed.
TEST_P(EffectServices, AQueueTheUserCouldNotWriteIsNeitherSentNorReplaced) {
  struct Case {
    const char* name;
    mode_t mode;
    bool otherUser;
    bool sent;
  };
  const Case cases[] = {
      {"own", 0600, false, true}, {"read-only", 0444, false, false}, {"another user's", 0644, true, false}};
  const fs::path file = data_ / "dumped_events_TQP.dump";
  const std::string kept = zenoth::module::LinkTQPEvent("kept").toJson() + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherUser && ::geteuid() != 0) continue;  // only root may give a file away
    fs::remove(file);
    server_->clearRequests();
    std::ofstream(file, std::ios::binary) << kept;
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.otherUser) {
      ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
    }
    const std::size_t linesBefore = countOf(pluginLog(), file.string());
    runWhileTheSenderPosts();
    const auto posts = requestsTo("/log");
    const std::size_t named = countOf(pluginLog(), file.string()) - linesBefore;
    if (c.sent) {
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(posts[0].body.rfind(kept, 0), 0u) << posts[0].body;
      EXPECT_EQ(queue().find("\"kept\""), std::string::npos);
      EXPECT_EQ(named, 0u);
      continue;
    }
    EXPECT_TRUE(posts.empty());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(kvtest::readFile(file), kept);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(info.st_uid, c.otherUser ? 12345u : ::geteuid());
    EXPECT_EQ(named, 1u) << pluginLog();
    fs::remove(file);
  }
}

// The stored clicks through the bundle: only a count in the notifier's own form is replayed; any
// other text counts as none and is cleared with one log line; a counter that cannot be reset is
// left as it is and counts as none.
TEST_P(EffectServices, OnlyACanonicalClickCountIsReplayed) {
  struct Case {
    std::string content;
    mode_t mode;
    int links;
    std::string left;
    std::size_t lines;
  };
  const Case cases[] = {{"2\n", 0600, 2, "0", 0},
                        {"0x10", 0600, 0, "0", 1},
                        {"-0", 0600, 0, "0", 1},
                        {"+1", 0600, 0, "0", 1},
                        {"3", 0444, 0, "3", 1}};
  const fs::path counter = data_ / "3.0/counter.txt";
  server_->script(routes(refreshed(), answer(503, "busy")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    fs::remove(counter);
    for (const fs::path& file : queueFiles()) fs::remove(file);
    std::ofstream(counter, std::ios::binary) << c.content;
    ASSERT_EQ(::chmod(counter.c_str(), c.mode), 0);
    const std::size_t linesBefore = countOf(pluginLog(), counter.string());
    run({"global-setup", "params-setup", "instance", "sequence-setup", "global-setdown"});
    // The session's events are in the queue, or set aside by a pass that set-down ended first.
    int links = 0;
    for (const fs::path& file : queueFiles())
      for (const json& e : jsonLines(kvtest::readFile(file))) links += e.at("actionTypeId").get<int>() == 37110;
    EXPECT_EQ(links, c.links);
    EXPECT_EQ(kvtest::readFile(counter), c.left);
    struct stat info {};
    ASSERT_EQ(::stat(counter.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode == 0444 ? 0444u : 0600u);
    EXPECT_EQ(countOf(pluginLog(), counter.string()) - linesBefore, c.lines) << pluginLog();
  }
}

INSTANTIATE_TEST_SUITE_P(BothBundles, EffectServices, ::testing::ValuesIn(kBundles),
                         [](const ::testing::TestParamInfo<Bundle>& info) { return std::string(info.param.name); });

}  // namespace
