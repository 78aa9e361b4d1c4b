// Analytics consent file, queue file and the handler's consent test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "DestinationKinds.h"
#include "ServicesTestSupport.h"
#include "kv/KvString.h"
#include "zenoth/module/AnalyticsTQPEventRecorder.h"
#include "zenoth/module/PermissionHandler.h"
#include "zenoth/module/ServiceLimits.h"
#include "zenoth/module/TQPEventInfoGenerator.h"
#include "zenoth/module/TQPHandler.h"

namespace {

using namespace zenoth::module;
using nlohmann::json;

// What a sender takes: every set-aside file read, then removed. False when there was none.
bool takeContent(AnalyticsTQPEventRecorder& recorder, std::string& content) {
  std::vector<AnalyticsTQPEventRecorder::SetAside> files = recorder.takeSetAside();
  content.clear();
  for (AnalyticsTQPEventRecorder::SetAside& file : files) {
    std::string text;
    EXPECT_TRUE(recorder.readSetAside(file, text));
    content += text;
    EXPECT_TRUE(recorder.finishSetAside(file, {}));
  }
  return !files.empty();
}

class AnalyticsQueueTest : public vopservicetest::ServicesTest {
 protected:
  std::filesystem::path consentFile() const { return tokenFolder_ / "mixpanelActive"; }
  std::filesystem::path queueFile() const { return tokenFolder_ / "dumped_events_TQP.dump"; }
  void writeConsent(const std::string& text) const { std::ofstream(consentFile(), std::ios::binary) << text; }
};

TEST_F(AnalyticsQueueTest, ConsentFileTable) {
  struct Case {
    std::optional<std::string> content;
    bool full, basic;
    const char* word;
  };
  const Case cases[] = {{"1\n", true, true, "1"},          {" 1", true, true, "1"},
                        {"0", false, true, "0"},           {"01", false, false, "2"},
                        {"10", false, false, "2"},         {"yes", false, false, "2"},
                        {"2", false, false, "2"},          {"", false, false, "2"},
                        {std::nullopt, false, false, "2"}, {"\n\t1 trailing", true, true, "1"}};
  for (const Case& c : cases) {
    std::filesystem::remove(consentFile());
    if (c.content) writeConsent(*c.content);
    const PermissionHandler handler;
    const std::string label = c.content ? "'" + *c.content + "'" : "none";
    EXPECT_EQ(handler.hasPermission(), c.full) << label;
    EXPECT_EQ(handler.hasBasicPermission(), c.basic) << label;
    EXPECT_EQ(PermissionHandler::GetPermissionMutex(), c.word) << label;
  }
  EXPECT_EQ(KvWideToUtf8(PermissionHandler::getCheckFilePath()), consentFile().string());
}

TEST_F(AnalyticsQueueTest, Decisions) {
  // Refusing while undecided writes nothing.
  PermissionHandler undecided;
  EXPECT_TRUE(undecided.refuse());
  EXPECT_FALSE(std::filesystem::exists(consentFile()));
  EXPECT_FALSE(undecided.hasPermission());

  writeConsent("1\n");
  PermissionHandler agreed;
  EXPECT_TRUE(agreed.refuse());
  EXPECT_EQ(kvtest::readFile(consentFile()), "0");
  EXPECT_FALSE(agreed.hasPermission());
  EXPECT_TRUE(agreed.hasBasicPermission());
  EXPECT_TRUE(agreed.permit());
  EXPECT_EQ(kvtest::readFile(consentFile()), "1");
  EXPECT_TRUE(agreed.hasPermission());

  // A consent file that cannot be written (a folder in its place).
  std::filesystem::remove(consentFile());
  std::filesystem::create_directory(consentFile());
  PermissionHandler blocked;
  EXPECT_FALSE(blocked.permit());
  EXPECT_FALSE(blocked.hasPermission());
}

TEST_F(AnalyticsQueueTest, ConsentAndQueueFilesOfEveryKindOfDestination) {
  // A FIFO (or a link to one) is refused at once, never waited on; only a regular file is written,
  // whole, and keeps its mode; a link (read through, never written through) and everything else
  // is left as it is.
  for (const kvtest::Destination kind : kvtest::allDestinations()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    std::filesystem::remove_all(consentFile());
    std::filesystem::remove_all(kvtest::linkTargetOf(consentFile()));
    const kvtest::DestinationItem consent(kind, consentFile(), "0");
    ASSERT_TRUE(consent.made());
    PermissionHandler handler;
    EXPECT_EQ(handler.hasBasicPermission(), kvtest::readsContent(kind));
    EXPECT_EQ(handler.permit(), kvtest::takesContent(kind));
    EXPECT_EQ(kvtest::takesContent(kind) ? consent.checkAfterWrite("1") : consent.checkUnchanged(), "");

    std::filesystem::remove_all(queueFile());
    std::filesystem::remove_all(kvtest::linkTargetOf(queueFile()));
    const kvtest::DestinationItem queue(kind, queueFile(), "");
    ASSERT_TRUE(queue.made());
    AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath());
    EXPECT_EQ(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("one")), kvtest::takesContent(kind));
    AnalyticsTQPEventQueue events;
    EXPECT_EQ(recorder.loadEvents(events, 10), kvtest::takesContent(kind) ? 1 : -1);
    std::string content;
    EXPECT_FALSE(takeContent(recorder, content));  // taken by loadEvents, or refused
    if (!kvtest::takesContent(kind)) {
      EXPECT_EQ(queue.checkUnchanged(), "");
    }
  }
  std::filesystem::remove_all(consentFile());
  std::filesystem::remove_all(queueFile());
}

// The ownership rule: a queue (or a set-aside file) that is read-only or another user's is
// neither read back, set aside for sending, deleted nor appended to; it stays as it is, and one
// log line names it however often it is met (the tests run as root, whom open(2) would let write).
TEST_F(AnalyticsQueueTest, AQueueTheUserCouldNotWriteIsLeftAsItIs) {
  const std::filesystem::path aside = tokenFolder_ / "dumped_events_TQP.dump.sending-0123456789abcdef";
  for (const kvtest::Destination kind : kvtest::writeProtectedDestinations()) {
    for (const std::filesystem::path& file : {queueFile(), aside}) {
      SCOPED_TRACE(std::string(kvtest::destinationName(kind)) + " at " + file.filename().string());
      std::filesystem::remove_all(file);
      std::filesystem::remove_all(kvtest::linkTargetOf(file));
      const kvtest::DestinationItem item(kind, file, LinkTQPEvent("kept").toJson() + "\n");
      ASSERT_TRUE(item.made());
      const auto named = [&, before = vopservicetest::logLines().size()] {
        std::size_t n = 0;
        const std::vector<std::string> lines = vopservicetest::logLines();
        for (std::size_t i = before; i < lines.size(); ++i) n += lines[i].find(file.string()) != std::string::npos;
        return n;
      };
      AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath());
      if (file == queueFile()) {
        EXPECT_FALSE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("lost")));
        EXPECT_FALSE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("lost")));
        AnalyticsTQPEventQueue events;
        EXPECT_EQ(recorder.loadEvents(events, 10), -1);
        EXPECT_TRUE(events.empty());
      }
      EXPECT_TRUE(recorder.takeSetAside().empty());
      EXPECT_TRUE(recorder.takeSetAside().empty());
      EXPECT_EQ(item.checkUnchanged(), "");
      // A link at a set-aside file's name is never followed, and not the rule's to name.
      const bool followed = file == queueFile() || kind != kvtest::Destination::LinkToReadOnly;
      EXPECT_EQ(named(), followed ? 1u : 0u) << vopservicetest::allLog();
      std::filesystem::remove_all(file);
      std::filesystem::remove_all(kvtest::linkTargetOf(file));
    }
  }
}

std::vector<std::string> queueLines(const std::filesystem::path& file) { return kvtest::lines(kvtest::readFile(file)); }

TEST_F(AnalyticsQueueTest, TwoThreadsLeaveWholeLines) {
  AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath());
  const auto queueMany = [&](const std::string& prefix) {
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>(prefix + std::to_string(i))));
  };
  std::thread first(queueMany, "A"), second(queueMany, "B");
  first.join();
  second.join();
  const std::vector<std::string> lines = queueLines(queueFile());
  ASSERT_EQ(lines.size(), 2000u);
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    const json record = json::parse(line);
    seen.insert(record.at("action").at("link_type").get<std::string>());
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST_F(AnalyticsQueueTest, LoadEventsHandsOverTheNewest) {
  AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath());
  AnalyticsTQPEventQueue events;
  EXPECT_EQ(recorder.loadEvents(events, 200), -1);  // no file
  for (int i = 0; i < 250; ++i) recorder.dumpEvent(std::make_shared<LinkTQPEvent>("L" + std::to_string(i)));
  { std::ofstream(queueFile(), std::ios::app) << "\n\n"; }
  events.push_back(std::make_shared<ViewScreenTQPEvent>("before"));
  EXPECT_EQ(recorder.loadEvents(events, 200), 200);
  EXPECT_FALSE(std::filesystem::exists(queueFile()));
  ASSERT_EQ(events.size(), 201u);
  EXPECT_EQ(json::parse(events[1]->toJson()).at("action").at("link_type"), "L50");
  EXPECT_EQ(json::parse(events[200]->toJson()).at("action").at("link_type"), "L249");

  // Only empty lines: 0, and the file goes.
  std::ofstream(queueFile()) << "\n\n\n";
  events.clear();
  EXPECT_EQ(recorder.loadEvents(events, 200), 0);
  EXPECT_FALSE(std::filesystem::exists(queueFile()));

  // dumpEvents: an empty queue creates the file; a full one is written in order and emptied.
  EXPECT_TRUE(recorder.dumpEvents(events));
  EXPECT_TRUE(std::filesystem::exists(queueFile()));
  EXPECT_EQ(kvtest::readFile(queueFile()), "");
  events = {std::make_shared<LinkTQPEvent>("one"), std::make_shared<LinkTQPEvent>("two")};
  EXPECT_TRUE(recorder.dumpEvents(events));
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(queueLines(queueFile()).size(), 2u);
  EXPECT_EQ(json::parse(queueLines(queueFile())[1]).at("action").at("link_type"), "two");
}

// The queue stays open between events while it is still the queue: a recorder looks again at
// most once per interval, and a sender (of another recorder or process) removes the file it took
// no sooner than two intervals later, so no event goes into a removed file. Once the queue was
// deleted or replaced by hand, the events after one interval go to the file now there.
TEST_F(AnalyticsQueueTest, EventsFollowTheQueueFileWhenItIsDeletedOrReplaced) {
  AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath()), sender(TQPHandler::getDumpFilePath());
  const auto linkTypes = [&] {
    std::vector<std::string> types;
    for (const std::string& line : queueLines(queueFile()))
      types.push_back(json::parse(line).at("action").at("link_type").get<std::string>());
    return types;
  };
  const auto afterAnInterval = [] {
    std::this_thread::sleep_for(AnalyticsTQPEventRecorder::kQueueCheckInterval + std::chrono::milliseconds(10));
  };
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("one")));
  std::string taken;
  ASSERT_TRUE(takeContent(sender, taken));
  EXPECT_EQ(kvtest::lines(taken).size(), 1u);
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("two")));
  EXPECT_EQ(linkTypes(), std::vector<std::string>{"two"});

  // Taken while the recorder appends: every line is in the sender's text or back in the queue.
  std::vector<AnalyticsTQPEventRecorder::SetAside> files = sender.takeSetAside();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("into the taken file")));
  ASSERT_TRUE(sender.readSetAside(files[0], taken));
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("after the read")));
  ASSERT_TRUE(sender.finishSetAside(files[0], {}));
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("after the finish")));
  EXPECT_EQ(kvtest::lines(taken).size(), 2u);
  EXPECT_EQ(linkTypes(), (std::vector<std::string>{"after the read", "after the finish"}));

  std::filesystem::remove(queueFile());
  afterAnInterval();
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("three")));
  EXPECT_EQ(linkTypes(), std::vector<std::string>{"three"});

  // Replaced by a renamed file: appended to the new one.
  const std::filesystem::path other = queueFile().string() + ".new";
  { std::ofstream(other, std::ios::binary) << LinkTQPEvent("renamed").toJson() << "\n"; }
  std::filesystem::rename(other, queueFile());
  afterAnInterval();
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("four")));
  EXPECT_EQ(linkTypes(), (std::vector<std::string>{"renamed", "four"}));

  // Replaced by a FIFO: refused at once, nothing written anywhere; a regular file again is taken.
  std::filesystem::remove(queueFile());
  ASSERT_EQ(::mkfifo(queueFile().c_str(), 0600), 0);
  afterAnInterval();
  EXPECT_FALSE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("lost")));
  std::filesystem::remove(queueFile());
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("five")));
  EXPECT_EQ(linkTypes(), std::vector<std::string>{"five"});

  // Emptied in place (same file): appended after what is there.
  { std::ofstream(queueFile(), std::ios::binary | std::ios::trunc); }
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("six")));
  EXPECT_EQ(linkTypes(), std::vector<std::string>{"six"});
}

// Lines that make no JSON record: the load ends with the JSON library's parse error, the queue
// file stays as it was and the recorder goes on working.
TEST_F(AnalyticsQueueTest, ALineThatIsNotJsonKeepsTheQueue) {
  const std::string cases[] = {
      "{\"truncated\":\n",
      // The fuzz target's reproducer: a number beyond a double.
      kvtest::readFile(std::filesystem::path(VOP_SERVICES_QUEUE_CORPUS) / "number_overflow.dump"),
      "{\"action\":{},\"actionTypeId\":43,\"actionTypeName\":\"Launch\",\"n\":-1e+400}\n",
      "{\"action\":{},\"actionTypeId\":1" + std::string(400, '0') + ",\"actionTypeName\":\"Launch\"}\n",
  };
  for (const std::string& bad : cases) {
    std::filesystem::remove(queueFile());
    AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath());
    recorder.dumpEvent(std::make_shared<LinkTQPEvent>("kept"));
    std::ofstream(queueFile(), std::ios::app) << bad;
    const std::string before = kvtest::readFile(queueFile());
    AnalyticsTQPEventQueue events;
    EXPECT_THROW(recorder.loadEvents(events, 200), json::parse_error) << bad;
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(kvtest::readFile(queueFile()), before);
    // The lock was released: the recorder goes on working.
    EXPECT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("after")));
  }
}

// A queue above its size limit is read from its newest whole lines: nothing beyond the limit is
// allocated, and older lines (a broken one included) are dropped with the file.
TEST_F(AnalyticsQueueTest, AnOversizedQueueIsReadFromItsNewestLines) {
  AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath());
  // A new queue is for the user alone.
  ASSERT_TRUE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("first")));
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(queueFile()).permissions()) & 0777, 0600u);
  const std::string newest = LinkTQPEvent("newest").toJson();
  {
    std::ofstream out(queueFile(), std::ios::binary);
    out << "{\"broken\": " << std::string(100, 'x');
    out << std::string(kMaxQueueFileBytes, '\n') << newest << '\n';
  }
  AnalyticsTQPEventQueue events;
  EXPECT_EQ(recorder.loadEvents(events, 200), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events.front()->toJson()).at("action").at("link_type"), "newest");
  EXPECT_FALSE(std::filesystem::exists(queueFile()));

  // The sender's read: lines of 100 bytes, the newest of them up to the limit, from a line's start.
  const std::size_t lines = kMaxQueueFileBytes / 100 + 500;
  {
    std::ofstream out(queueFile(), std::ios::binary);
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line = std::to_string(i);
      out << line << std::string(99 - line.size(), '.') << '\n';
    }
  }
  std::string content;
  ASSERT_TRUE(takeContent(recorder, content));
  EXPECT_LE(content.size(), kMaxQueueFileBytes);
  EXPECT_EQ(content.size() % 100, 0u);
  EXPECT_EQ(content.substr(content.size() - 100),
            std::to_string(lines - 1) + std::string(99 - std::to_string(lines - 1).size(), '.') + "\n");
  EXPECT_EQ(content.substr(0, content.find('.')), std::to_string(lines - content.size() / 100));
  EXPECT_FALSE(std::filesystem::exists(queueFile()));
}

TEST_F(AnalyticsQueueTest, UnwritableQueueAndRecordsWithoutText) {
  std::filesystem::create_directory(queueFile());
  AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath());
  EXPECT_FALSE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("lost")));
  std::filesystem::remove(queueFile());
  // A host version that is not UTF-8 gives a record without text: nothing is written.
  const auto folder = home_ / "Library/Preferences/Blackmagic Design/DaVinci Resolve";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / ".version") << "Resolve.Version=18\xff\n";
  TQPEventInfoGenerator::forgetHostFiles();
  EXPECT_FALSE(recorder.dumpEvent(std::make_shared<LinkTQPEvent>("bad")));
  EXPECT_FALSE(std::filesystem::exists(queueFile()));
}

TEST_F(AnalyticsQueueTest, HandlerQueuesOnlyWhatConsentAllows) {
  // The sender finds no queue file (nothing to send) before anything is queued.
  const vopservicetest::LocalHttpsServer& server = startServer();
  TQPHandler* handler = TQPHandler::getInstance(false);
  ASSERT_TRUE(handler->waitForPass(std::chrono::minutes(2)));
  EXPECT_EQ(TQPHandler::getInstance(true), handler);
  EXPECT_FALSE(handler->hasPermission());
  EXPECT_FALSE(handler->dumpEvent(std::make_shared<LinkTQPEvent>("needs consent")));
  EXPECT_TRUE(handler->dumpEvent(std::make_shared<ActivePremiereTQPEvent>(false)) ==
              !ActivePremiereTQPEvent::needPermission.load());
  EXPECT_TRUE(handler->dumpEvent(std::make_shared<HEVCUsageTQPEvent>(false)));
  EXPECT_TRUE(handler->permit());
  EXPECT_TRUE(handler->dumpEvent(std::make_shared<LinkTQPEvent>("agreed")));
  const std::vector<std::string> lines = queueLines(queueFile());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines.back()).at("action").at("link_type"), "agreed");
  AnalyticsTQPEventQueue events;
  EXPECT_EQ(handler->loadEvents(events), static_cast<int>(lines.size()));
  TQPHandler::release();
  EXPECT_EQ(TQPHandler::currentInstance(), nullptr);
  EXPECT_TRUE(server.requests().empty());

  // A handler made with the creation flag loads nothing.
  TQPHandler* flagged = TQPHandler::getInstance(true);
  ASSERT_TRUE(flagged->waitForPass(std::chrono::minutes(2)));
  EXPECT_TRUE(flagged->dumpEvent(std::make_shared<LinkTQPEvent>("x")));
  EXPECT_EQ(flagged->loadEvents(events), 0);
  TQPHandler::release();
}

}  // namespace
