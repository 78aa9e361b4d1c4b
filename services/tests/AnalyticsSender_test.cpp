// The analytics sender against the local HTTPS server: batches, headers, the signature recomputed
// by Python, what is kept after each kind of answer, environments, and release while a request
// hangs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "ServicesTestSupport.h"
#include "zenoth/module/AnalyticsTQPEvents.h"
#include "zenoth/module/TQPHandler.h"

namespace {

using namespace zenoth::module;
using nlohmann::json;
using vopservicetest::RecordedRequest;

constexpr const char* kPostPath = "v1/direct/02117656962969D3/logak?strict=0";

class AnalyticsSenderTest : public vopservicetest::ServicesTest {
 protected:
  void TearDown() override {
    TQPHandler::release();
    ServicesTest::TearDown();
  }
  std::filesystem::path queueFile() const { return tokenFolder_ / "dumped_events_TQP.dump"; }
  void writeQueue(const std::string& text) const { std::ofstream(queueFile(), std::ios::binary) << text; }
  std::string queue() const { return kvtest::readFile(queueFile()); }
  // One handler's whole pass.
  void runPass() {
    TQPHandler* handler = TQPHandler::getInstance(false);
    ASSERT_TRUE(handler->waitForPass(std::chrono::minutes(3)));
    TQPHandler::release();
  }
  // A file set aside by an earlier pass, with the given modification time.
  std::filesystem::path setAside(const std::string& digits, const std::string& text,
                                 std::filesystem::file_time_type modified) const {
    const std::filesystem::path file = tokenFolder_ / ("dumped_events_TQP.dump.sending-" + digits);
    std::ofstream(file, std::ios::binary) << text;
    std::filesystem::last_write_time(file, modified);
    return file;
  }
  // The queue and the set-aside files left in the folder.
  std::vector<std::string> queueFilesLeft() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tokenFolder_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("dumped_events_TQP.dump", 0) == 0) left.push_back(name);
    }
    return left;
  }
  std::vector<RecordedRequest> posts() const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_->requests())
      if (request.method == "POST") out.push_back(request);
    return out;
  }
};

std::string eventLine(const std::string& link) { return LinkTQPEvent(link).toJson(); }

// An event line of exactly length bytes, its link made of fill.
std::string eventLineOf(std::size_t length, char fill) {
  const std::size_t base = eventLine("").size();
  std::string line = eventLine(std::string(length - base, fill));
  EXPECT_EQ(line.size(), length);
  return line;
}

// Python's signature of a body for the time text.
std::string pythonSignature(const std::string& body, const std::string& ms) {
  const kvtest::RunResult run = kvtest::runProgram({VOP_PYTHON3, "-c",
                                                    "import hashlib,json,sys\n"
                                                    "d=json.load(sys.stdin);ms=d['ms']\n"
                                                    "h=hashlib.sha256(d['body'].encode()).hexdigest()\n"
                                                    "p=''.join(h[int(ms[-1-i])] for i in range(5))\n"
                                                    "print(hashlib.sha256((ms+h+p).encode()).hexdigest(),end='')\n"},
                                                   json{{"body", body}, {"ms", ms}}.dump());
  EXPECT_EQ(run.exitCode, 0);
  return run.out;
}

TEST_F(AnalyticsSenderTest, ThreeLinesGoAsOneSignedPost) {
  startServer();
  const std::string lines = eventLine("a") + "\n" + eventLine("b") + "\n\n" + eventLine("c") + "\n";
  writeQueue(lines);
  const auto before = std::chrono::system_clock::now();
  runPass();
  const std::vector<RecordedRequest> sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  const RecordedRequest& post = sent[0];
  EXPECT_EQ(post.path, std::string("/log/") + kPostPath);
  // The empty line is skipped; every other line is followed by one LF.
  const std::vector<std::string> parts = kvtest::lines(lines);
  EXPECT_EQ(post.body, parts[0] + "\n" + parts[1] + "\n" + parts[3] + "\n");
  EXPECT_EQ(post.header("Content-Type"), "application/qvt-actionlog-json");
  EXPECT_EQ(post.header("X-QVT-APIKEY"), "production-key");
  const std::string ms = post.header("X-QVT-LogDatetime").value_or("");
  ASSERT_FALSE(ms.empty());
  EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos);
  const auto sentAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(ms)));
  EXPECT_GE(sentAt + std::chrono::milliseconds(1), before);
  const std::string signature = post.header("X-QVT-LogSignature").value_or("");
  EXPECT_EQ(signature.size(), 64u);
  EXPECT_EQ(signature, pythonSignature(post.body, ms));
  EXPECT_EQ(post.header("User-Agent"), "curl/8.10.1");
  EXPECT_FALSE(std::filesystem::exists(queueFile()));
  EXPECT_EQ(vopservicetest::allLog().find("production-key"), std::string::npos);
}

TEST_F(AnalyticsSenderTest, BatchesStayWithinTheLimit) {
  startServer();
  struct Case {
    std::vector<std::size_t> lines;
    std::vector<std::size_t> posts;
  };
  const Case cases[] = {{{30000, 20000}, {30001, 20001}},
                        {{1000, 50000, 1000}, {1001, 50001, 1001}},
                        // The batch so far (with its LFs) plus the next line may reach 40960.
                        {{20000, 20959}, {40961}},
                        {{20000, 20960}, {20001, 20961}}};
  for (const Case& c : cases) {
    server_->clearRequests();
    std::string text;
    char fill = 'a';
    for (const std::size_t length : c.lines) text += eventLineOf(length, fill++) + "\n";
    writeQueue(text);
    runPass();
    std::vector<std::size_t> sizes;
    for (const RecordedRequest& post : posts()) sizes.push_back(post.body.size());
    EXPECT_EQ(sizes, c.posts) << c.lines.size() << " lines, first " << c.lines[0];
    EXPECT_FALSE(std::filesystem::exists(queueFile()));
  }
}

TEST_F(AnalyticsSenderTest, WhatIsKeptAfterEachAnswer) {
  vopservicetest::LocalHttpsServer& server = startServer();
  const std::string lines = eventLine("a") + "\n" + eventLine("b") + "\n";
  struct Case {
    json answer;
    bool kept;
  };
  const Case cases[] = {{{{"status", 400}, {"body", "{\"error\":\"bad\"}"}}, true},
                        {{{"status", 503}, {"body", "busy"}}, true},
                        {{{"status", 500}, {"body", ""}}, false},
                        {{{"status", 200}, {"body", "ok"}}, false},
                        {{{"status", 204}}, false},
                        {{{"close", true}}, false}};
  for (const Case& c : cases) {
    server.script({{"default", c.answer}});
    writeQueue(lines);
    runPass();
    EXPECT_EQ(queue(), c.kept ? lines + "\n" : "") << c.answer.dump();
  }
  // A batch written back goes again at the next start.
  server.script({{"default", {{"status", 400}, {"body", "no"}}}});
  writeQueue(lines);
  runPass();
  server.clearRequests();
  server.script({{"default", {{"status", 200}}}});
  runPass();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].body, lines);
  EXPECT_FALSE(std::filesystem::exists(queueFile()));
}

TEST_F(AnalyticsSenderTest, UnreachableServiceDropsTheQueue) {
  const int port = vopservicetest::refusedPort();
  startServer({{"analytics_log", {{"production", {{"base", "https://127.0.0.1:" + std::to_string(port) + "/log/"}}}}}});
  writeQueue(eventLine("a") + "\n" + eventLineOf(45000, 'x') + "\n");
  runPass();
  EXPECT_FALSE(std::filesystem::exists(queueFile()));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AnalyticsSenderTest, EnvironmentChoosesServiceAndKey) {
  startServer();
  struct Case {
    const char* fileText;
    const char* path;
    const char* key;
  };
  const Case cases[] = {{"QA", "/log-test/", "test-key"},       {"DEV", "/log-test/", "test-key"},
                        {"x\nQA7", "/log-test/", "test-key"},   {"QA2", "/log-test/", "test-key"},
                        {"QA_AUTH", "/log/", "production-key"}, {"qa", "/log/", "production-key"},
                        {"QA\n", "/log/", "production-key"},    {"STG", "/log/", "production-key"}};
  for (const Case& c : cases) {
    std::ofstream(arvoFolder() / "target_env.txt", std::ios::binary) << c.fileText;
    server_->clearRequests();
    writeQueue(eventLine("line") + "\n");
    runPass();
    ASSERT_EQ(posts().size(), 1u) << c.fileText;
    EXPECT_EQ(posts()[0].path, std::string(c.path) + kPostPath) << c.fileText;
    EXPECT_EQ(posts()[0].header("X-QVT-APIKEY"), c.key) << c.fileText;
  }
}

TEST_F(AnalyticsSenderTest, SignaturePicksByTheTimeDigits) {
  ASSERT_TRUE(TQPHandler::loadCrypto());
  const std::string batch = "{\"a\":1}\n";
  const std::string h = TQPHandler::hexSha256(batch);
  ASSERT_EQ(h.size(), 64u);
  const std::string picked{h[5], h[4], h[3], h[2], h[1]};
  EXPECT_EQ(TQPHandler::makeSignature(batch, 1700000012345), TQPHandler::hexSha256("1700000012345" + h + picked));
  EXPECT_EQ(TQPHandler::makeSignature(batch, 1700000012345), pythonSignature(batch, "1700000012345"));
  EXPECT_EQ(TQPHandler::makeSignature(batch, 1700000000007), pythonSignature(batch, "1700000000007"));
}

TEST_F(AnalyticsSenderTest, ReleaseWaitsForOneRequestAtMost) {
  vopservicetest::LocalHttpsServer& server = startServer();
  server.script({{"default", {{"delay", 120}, {"status", 200}}}});
  const std::string first = eventLineOf(30000, 'a'), second = eventLineOf(30000, 'b'), third = eventLineOf(30000, 'c');
  writeQueue(first + "\n" + second + "\n" + third + "\n");
  TQPHandler::getInstance(false);
  for (int i = 0; i < 1200 && server.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(server.requests().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  TQPHandler::release();
  const auto waited = std::chrono::steady_clock::now() - start;
  // One request's limit (20 s) and some slack for a loaded machine, far below three requests.
  EXPECT_LT(waited, std::chrono::seconds(35));
  EXPECT_EQ(server.requests().size(), 1u);
  // The request that ran out of time counts as delivered; the batches not sent stay queued.
  EXPECT_EQ(queue(), second + "\n" + third + "\n");
}

// Only lines that the queue reader takes for events are posted; the others are dropped with one
// log line.
TEST_F(AnalyticsSenderTest, LinesThatAreNoEventsAreDroppedWithOneLogLine) {
  startServer();
  const std::string good = eventLine("good");
  std::string bigNumber = eventLine("n");
  bigNumber.insert(1, "\"x\":1e+600,");
  std::string notUtf8 = eventLine("bad");
  notUtf8.replace(notUtf8.find("bad"), 3, "b\xff\xfe");
  writeQueue(good + "\nnot json\n" + bigNumber + "\n" + notUtf8 + "\n{\"action\":{}}\n" + good + "\n");
  runPass();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].body, good + "\n" + good + "\n");
  EXPECT_FALSE(std::filesystem::exists(queueFile()));
  const std::string log = vopservicetest::allLog();
  EXPECT_NE(log.find("analytics: 4 queued lines dropped"), std::string::npos) << log;
}

// A pass killed while its post hangs loses no event: the queue was only set aside, and the next
// start posts every event.
TEST_F(AnalyticsSenderTest, AKillDuringAPostLosesNoEvent) {
  vopservicetest::LocalHttpsServer& server = startServer();
  server.script({{"default", {{"delay", 600}, {"status", 200}}}});
  std::vector<std::string> events;
  std::string text;
  for (int i = 0; i < 50; ++i) {
    events.push_back(eventLine("event-" + std::to_string(i)));
    text += events.back() + "\n";
  }
  writeQueue(text);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TQPHandler::getInstance(false);
    for (;;) ::pause();
  }
  for (int i = 0; i < 1200 && server.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(server.requests().size(), 1u);
  // New events of the next start go to a new queue beside the set-aside one.
  server.clearRequests();
  server.script({{"default", {{"status", 200}}}});
  runPass();
  std::multiset<std::string> received;
  for (const RecordedRequest& post : posts())
    for (const std::string& line : kvtest::lines(post.body)) received.insert(line);
  EXPECT_EQ(received, std::multiset<std::string>(events.begin(), events.end()));
  EXPECT_EQ(queueFilesLeft(), std::vector<std::string>{});
}

// Files set aside by killed passes and the queue are one queue, the oldest file first: batches
// fill across them up to the limit, and every file is removed once its lines are delivered.
TEST_F(AnalyticsSenderTest, SetAsideFilesAndTheQueueFillBatchesAsOneQueue) {
  startServer();
  const auto now = std::filesystem::file_time_type::clock::now();
  const std::string a = eventLine("older"), b = eventLine("newer"), q1 = eventLine("queue 1"),
                    q2 = eventLine("queue 2");
  // The older file's name sorts last: the order is by age.
  setAside("ffffffffffffffff", a + "\n", now - std::chrono::hours(2));
  setAside("0000000000000000", b + "\n\n", now - std::chrono::hours(1));
  writeQueue(q1 + "\n" + q2 + "\n");
  runPass();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].body, a + "\n" + b + "\n" + q1 + "\n" + q2 + "\n");
  EXPECT_EQ(queueFilesLeft(), std::vector<std::string>{});

  // Lines of 30000 bytes, then 10000 and 20000 in the queue: the first batch takes the queue's
  // first line too.
  server_->clearRequests();
  const std::string big = eventLineOf(30000, 'a'), mid = eventLineOf(10000, 'b'), end = eventLineOf(20000, 'c');
  setAside("0123456789abcdef", big + "\n", now - std::chrono::hours(1));
  writeQueue(mid + "\n" + end + "\n");
  runPass();
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_EQ(posts()[0].body, big + "\n" + mid + "\n");
  EXPECT_EQ(posts()[1].body, end + "\n");
  EXPECT_EQ(queueFilesLeft(), std::vector<std::string>{});

  // A rejected batch goes back into the queue whole, each file's lines with that file, and the
  // files go: the next pass sends every line once.
  server_->clearRequests();
  server_->script({{"default", {{"status", 400}, {"body", "no"}}}});
  setAside("0123456789abcdef", a + "\n" + b + "\n", now - std::chrono::hours(1));
  writeQueue(q1 + "\n");
  runPass();
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(kvtest::lines(queue()), (std::vector<std::string>{a, b, "", q1, ""}));
  EXPECT_EQ(queueFilesLeft(), std::vector<std::string>{"dumped_events_TQP.dump"});
  server_->clearRequests();
  server_->script({{"default", {{"status", 200}}}});
  runPass();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].body, a + "\n" + b + "\n" + q1 + "\n");
  EXPECT_EQ(queueFilesLeft(), std::vector<std::string>{});
}

// A kill during a post across files: a file whose lines all went in requests that ended is gone
// and never posted again; the file still being posted stays set aside and goes again whole.
TEST_F(AnalyticsSenderTest, AKillDuringAPostAcrossFilesPostsAgainOnlyTheUnfinishedFile) {
  vopservicetest::LocalHttpsServer& server = startServer();
  const std::string route = "/log/v1/direct/02117656962969D3/logak";
  server.script({{"routes", {{route, json::array({{{"status", 200}}, {{"status", 200}, {"delay", 600}}})}}}});
  const std::string a1 = eventLineOf(20000, 'a');
  const std::string b1 = eventLineOf(15000, 'b'), b2 = eventLineOf(15000, 'c'), b3 = eventLineOf(15000, 'd');
  const std::filesystem::path older =
      setAside("0123456789abcdef", a1 + "\n", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  writeQueue(b1 + "\n" + b2 + "\n" + b3 + "\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TQPHandler::getInstance(false);
    for (;;) ::pause();
  }
  for (int i = 0; i < 1200 && server.requests().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The first request (the older file and the queue's first line) ended; the second hangs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].body, a1 + "\n" + b1 + "\n");
  EXPECT_FALSE(std::filesystem::exists(older));
  server.clearRequests();
  server.script({{"default", {{"status", 200}}}});
  runPass();
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_EQ(posts()[0].body, b1 + "\n" + b2 + "\n");
  EXPECT_EQ(posts()[1].body, b3 + "\n");
  EXPECT_EQ(queueFilesLeft(), std::vector<std::string>{});
}

}  // namespace
