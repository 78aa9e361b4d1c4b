// The version check and the news: version texts, replies good and bad, time-outs, the hold-back
// rule under an injected clock, the settings kept in "metrics.xml", the notifier's command lines
// and the click counter.
#include <thread>

#include "DestinationKinds.h"
#include "ServicesTestSupport.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/PluginMetricsStore.h"
#include "zenoth/module/ServiceHandler.h"

namespace {

using namespace zenoth::module;
using nlohmann::json;
using Words = std::vector<std::string>;

// Seconds since the epoch at which the injected clock starts. Tests express later moments as an
// offset from it, so no result depends on the real time.
constexpr std::int64_t kNow = 1800000000;
constexpr std::int64_t kDaySeconds = 86400;
// The path and query that the handler must request exactly. The news request is the version
// request with language and country appended, so kNewsQuery holds only for en_US. Tests that
// change the language route on the shorter "/version/PROD/" instead.
const std::string kVersionQuery = "/version/PROD/?product=VireonOmnelPlugin";
const std::string kNewsQuery = kVersionQuery + "&lang=en&country=US";

// A string body is sent as it stands, which lets a test reply with "<html>" or nothing at all. Any
// other value is sent as its JSON text. Dumping a string too would put quotes around it and turn
// the broken replies into valid JSON.
json answer(int status, const json& body) {
  return {{"status", status}, {"body", body.is_string() ? body.get<std::string>() : body.dump()}};
}

// Without details the key is absent from the reply, not present with an empty text.
json versionReply(bool withDetails = true) {
  json reply = {{"status", "ok"},
                {"productName", "VOP"},
                {"lastVersion", "3.0.3"},
                {"minVersion", "2.0"},
                {"url", "https://example.invalid/dl"}};
  if (withDetails) reply["details"] = "notes";
  return reply;
}

// The item may be any JSON value, so that null, a number or an array can stand where an object is
// expected.
json newsReply(const json& item) { return {{"api_version", "1"}, {"notification", item}}; }

// An empty delay leaves "delayFromInitstart" out, so the item carries no hold-back.
json newsItem(const std::string& version, const std::string& delay = "") {
  json item = {{"date", "2026-12-16"},
               {"title", "Title"},
               {"description", "Text"},
               {"link", "https://example.invalid/n"},
               {"version", version}};
  if (!delay.empty()) item["delayFromInitstart"] = delay;
  return item;
}

// Adds to the base fixture a fixed language, a settings store in the temporary home and a handler
// whose clock reads now_. The handler lives for one test, so state such as the time-out flag
// carries over between calls within a test but not between tests.
class VersionNewsTest : public vopservicetest::ServicesTest {
 public:
  // The base set-up comes first because it makes the temporary home and clears the log that the
  // warning counts rely on.
  void SetUp() override {
    ServicesTest::SetUp();
    lang_ = std::make_unique<kvtest::ScopedEnv>("LANG", "en_US.UTF-8");
    // LC_ALL and LANGUAGE are unset because both take precedence over LANG, and a developer's own
    // values would otherwise win over en_US.
    all_ = std::make_unique<kvtest::ScopedEnv>("LC_ALL", std::nullopt);
    languages_ = std::make_unique<kvtest::ScopedEnv>("LANGUAGE", std::nullopt);
    zenoth::core::set_premiere_language("en_US");
    ASSERT_GE(initPluginMetrics(L"nle_plugin", 3, 0, L"metrics.xml", false, false), 0);
    // The lambda reads now_ at each call, so a test moves time just by assigning the member.
    handler_.setClock([this] { return now_; });
  }
  // The language is set through a free function and not held by the handler, so it is put back
  // here. Otherwise a test that chose French or Japanese would change the queries of the next one.
  void TearDown() override {
    cleanUpPluginMetrics();
    zenoth::core::set_premiere_language("en_US");
    ServicesTest::TearDown();
  }
  // The folder name follows from the version 3, 0 given to initPluginMetrics in SetUp. Change both
  // together.
  std::filesystem::path dataFolder() const { return tokenFolder_ / "3.0"; }
  // A value of "metrics.xml" as Python's ElementTree reads it.
  std::string metricsValue(const std::string& expression) {
    // The expression is evaluated with r as the root element. Asking for .text of a missing
    // element raises an error in Python and fails the exit code check, so a test for absence has
    // to use str(r.find(...)), which prints "None".
    const kvtest::RunResult python = kvtest::runProgram(
        {VOP_PYTHON3, "-c",
         "import sys,xml.etree.ElementTree as E;r=E.parse(sys.argv[1]).getroot();print(eval(sys.argv[2]),end='')",
         (dataFolder() / "metrics.xml").string(), expression});
    EXPECT_EQ(python.exitCode, 0);
    return python.out;
  }
  // Polls for at most 250 * 20 ms = 5 seconds, since the notifier opened on request may still be
  // starting when the call returns. If no stub appears, the result is an empty list and the
  // caller's comparison fails.
  Words waitForStub() {
    for (int i = 0; i < 250 && !stubRan(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return stubArguments();
  }

  std::int64_t now_ = kNow;
  ServiceHandler handler_;
  std::unique_ptr<kvtest::ScopedEnv> lang_, all_, languages_;
};

TEST_F(VersionNewsTest, VersionTextsCompareAndSplit) {
  const auto v = [this](const std::string& text) { return handler_.splitString(text, '.'); };
  const std::tuple<std::string, std::string, int> comparisons[] = {
      {"3.0.2.697", "3.0.2.697", 0},
      {"3.0.2.697", "3.0.2.700", -1},
      {"3.0.2.697", "3.1", -1},
      {"3.0.2.697", "2.99.99.999", 1},
      {"3.0.2.697", "3.0.2.697.1", -1},
      {"3.0", "3.0.0.0", 0},
      {"3.0.x", "3.0.0", 0},
      {"3.0.2.697", "3.0.3", -1},
      {" 4", "+4", 0},
      {"99999999999999999999", "1", 1},
      {"", "0", 0},
  };
  for (const auto& [a, b, result] : comparisons)
    EXPECT_EQ(handler_.compareVersion(v(a), v(b)), result) << a << " " << b;
  // Empty pieces at the front and in the middle are kept, but one after a final dot is dropped:
  // "1..2." gives "1", "" and "2". An empty text gives no pieces, not one empty piece.
  const std::pair<std::string, Words> splits[] = {
      {"1..2.", {"1", "", "2"}}, {".1", {"", "1"}}, {"", {}}, {"3", {"3"}}, {"3.0.2.697", {"3", "0", "2", "697"}},
  };
  for (const auto& [text, pieces] : splits) EXPECT_EQ(v(text), pieces) << text;
}

TEST_F(VersionNewsTest, VersionReplyFillsTheFields) {
  auto& server = startServer();
  server.script({{"routes", {{kVersionQuery, answer(200, versionReply())}}}});
  handler_.setVersionInfo();
  EXPECT_EQ(handler_.getDiffVersion(), "0");
  handler_.checkLatestVersionInfo();
  EXPECT_EQ(handler_.getDiffVersion(), "3.0.3");
  EXPECT_EQ(handler_.getMinVersion(), "2.0");
  EXPECT_EQ(handler_.getUrl(), "https://example.invalid/dl");
  EXPECT_EQ(handler_.versionFields().details, "notes");
  EXPECT_FALSE(handler_.getIsTimedOut());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, kVersionQuery);
}

TEST_F(VersionNewsTest, MalformedOrMissingVersionRepliesNeverThrow) {
  auto& server = startServer();
  struct Case {
    const char* what;
    json reply;
    std::string latest, url, details;
  };
  // The order matters: the first reply fills the version and the link, so the second case also
  // proves that a bad reply resets the fields and does not leave the earlier values standing. A
  // number as "lastVersion" spoils the whole reply; it is not converted to text.
  const Case cases[] = {
      {"no details", answer(200, versionReply(false)), "3.0.3", "https://example.invalid/dl", ""},
      {"not JSON", answer(200, "<html>"), "1.0.0.0", "", ""},
      {"array", answer(200, "[1]"), "1.0.0.0", "", ""},
      {"number as version", answer(200, {{"status", "ok"}, {"productName", "p"}, {"lastVersion", 4}}), "1.0.0.0", "",
       ""},
      {"empty body", answer(200, ""), "1.0.0.0", "", ""},
      {"closed", {{"close", true}}, "1.0.0.0", "", ""},
  };
  for (const Case& c : cases) {
    server.script({{"routes", {{kVersionQuery, c.reply}}}});
    EXPECT_NO_THROW(handler_.checkLatestVersionInfo()) << c.what;
    EXPECT_EQ(handler_.getDiffVersion(), c.latest) << c.what;
    EXPECT_EQ(handler_.getMinVersion(), c.latest == "1.0.0.0" ? "1.0.0.0" : "2.0") << c.what;
    EXPECT_EQ(handler_.getUrl(), c.url) << c.what;
    EXPECT_EQ(handler_.versionFields().details, c.details) << c.what;
  }
  // The log is not cleared between cases, so this is the total for the loop. With five bad replies
  // and four warnings, at least one of them passes without a warning.
  EXPECT_EQ(vopservicetest::warnCount(), 4u) << vopservicetest::allLog();
}

TEST_F(VersionNewsTest, VersionTimeOutSkipsTheNextNewsRequestOnce) {
  auto& server = startServer();
  server.script({{"routes",
                  {{kVersionQuery, {{"status", 200}, {"body", versionReply().dump()}, {"delay", 4}}},
                   {kNewsQuery, answer(200, newsReply(newsItem("7")))}}}});
  // The delayed reply is given up, so the fields hold the defaults although the server had a valid
  // answer.
  handler_.checkLatestVersionInfo();
  EXPECT_TRUE(handler_.getIsTimedOut());
  EXPECT_EQ(handler_.getDiffVersion(), "1.0.0.0");
  // Starts as true, so that the false below shows the call wrote the value.
  bool due = true;
  handler_.checkNotification(due);
  EXPECT_FALSE(due);
  EXPECT_FALSE(handler_.getIsTimedOut());
  // Still only the version request: the first news check used up the time-out flag and left the
  // server alone. The check after it asks as usual.
  EXPECT_EQ(server.requests().size(), 1u);
  handler_.checkNotification(due);
  EXPECT_TRUE(due);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].path, kNewsQuery);
}

TEST_F(VersionNewsTest, NewsIsDecidedOnceAndKeptInTheSettings) {
  auto& server = startServer();
  server.script({{"routes", {{kNewsQuery, answer(200, newsReply(newsItem("7")))}}}});
  bool due = false;
  handler_.checkNotification(due);
  EXPECT_TRUE(due);
  EXPECT_EQ(metricsValue("r.find('notification/version/value').text"), "7");
  // The server gives the same item again, but its version now equals the stored "7", so it is no
  // longer due.
  handler_.checkNotification(due);
  EXPECT_FALSE(due);

  // The stored item goes to the notifier, which is waited for; the data folder is the seventh.
  handler_.runNotificationDialog();
  // The program name has to be read before the arguments, because stubArguments removes the file
  // that both come from.
  EXPECT_EQ(stubProgram(), "VopNotifier");
  EXPECT_EQ(stubArguments(), (Words{"infomation", "en", "2026-12-16", "Title", "Text", "https://example.invalid/n",
                                    dataFolder().string()}));
}

TEST_F(VersionNewsTest, AVersionTheSettingsCannotKeepIsNeitherStoredNorShown) {
  auto& server = startServer();
  server.script({{"routes", {{kNewsQuery, answer(200, newsReply(newsItem("7")))}}}});
  bool due = false;
  handler_.checkNotification(due);
  ASSERT_TRUE(due);
  // A bystander value: it must survive the refused writes below, which shows that the settings
  // file was neither damaged nor replaced by an empty one.
  ASSERT_EQ(setPluginMetric<bool>(L"configuration.hideNote", true), KV_OK);
  // A reply's version of 1.1 M characters (the reply may hold 4 MiB), and one just over what a
  // read gives back: the settings keep "7" and every other value.
  for (const std::size_t length : {std::size_t{1100000}, std::size_t{1000}}) {
    server.script({{"routes", {{kNewsQuery, answer(200, newsReply(newsItem(std::string(length, '8'))))}}}});
    handler_.checkNotification(due);
    EXPECT_FALSE(due) << length;
    EXPECT_EQ(metricsValue("r.find('notification/version/value').text"), "7");
    EXPECT_TRUE(getPluginMetric<bool>(L"configuration.hideNote", false, false));
  }
  // The longest that is kept and read back.
  server.script({{"routes", {{kNewsQuery, answer(200, newsReply(newsItem(std::string(999, '9'))))}}}});
  handler_.checkNotification(due);
  EXPECT_TRUE(due);
  EXPECT_EQ(metricsValue("r.find('notification/version/value').text"), std::string(999, '9'));
  // The 999 characters must come back whole for this to be false. A version that was stored but
  // read back shortened would differ from the reply each time, and the same item would be shown at
  // every start.
  handler_.checkNotification(due);
  EXPECT_FALSE(due);
}

TEST_F(VersionNewsTest, NewsThatIsNotShownAtStartUp) {
  auto& server = startServer();
  struct Case {
    const char* what;
    json reply;
  };
  json emptyItem = {{"date", ""}, {"title", ""}, {"description", ""}, {"link", ""}, {"version", ""}};
  const Case cases[] = {
      {"five empty texts", answer(200, newsReply(emptyItem))},
      {"no notification", answer(200, {{"api_version", "1"}})},
      {"notification null", answer(200, newsReply(nullptr))},
      {"notification a number", answer(200, newsReply(5))},
      {"title a number", answer(200, newsReply({{"title", 1}, {"version", "9"}}))},
      {"not JSON", answer(200, "<html>")},
      {"status 500 empty", answer(500, "")},
  };
  for (const Case& c : cases) {
    server.script({{"routes", {{kNewsQuery, c.reply}}}});
    // Reset to true for each case, so that every reply has to write false itself.
    bool due = true;
    EXPECT_NO_THROW(handler_.checkNotification(due)) << c.what;
    EXPECT_FALSE(due) << c.what;
  }
  // Three warnings over seven replies: at least four of them, though they show nothing, are passed
  // over without one.
  EXPECT_EQ(vopservicetest::warnCount(), 3u) << vopservicetest::allLog();
}

TEST_F(VersionNewsTest, HoldBackCountsWholeDaysSinceTheFirstStart) {
  // A delay that is empty, zero, negative, not a number or as large as 99999999999 holds nothing
  // back. The item is shown even at the moment of the first start.
  const std::pair<std::string, bool> immediate[] = {
      {"", true}, {"0", true}, {"-2", true}, {"abc", true}, {"99999999999", true}};
  for (const auto& [delay, shown] : immediate)
    EXPECT_EQ(handler_.shouldShowNotificationDialog({"", "", "", "", "7", "", delay}), shown) << delay;

  struct Step {
    std::string delay;
    std::int64_t secondsAfterFirst;
    bool shown;
  };
  // The whole days gone by must exceed the delay, not just reach it. With "3", one second short of
  // four days is (4 * 86400 - 1) / 86400 = 3 days, which is not more than 3; the next second makes
  // it 4 and the item is shown. "5x" is read as 5 and so needs six days.
  const Step steps[] = {
      {"3", 0, false},
      {"3", 3 * kDaySeconds, false},
      {"3", 4 * kDaySeconds - 1, false},
      {"3", 4 * kDaySeconds, true},
      {"5x", 5 * kDaySeconds, false},
      {"5x", 6 * kDaySeconds, true},
  };
  for (const Step& step : steps) {
    now_ = kNow + step.secondsAfterFirst;
    EXPECT_EQ(handler_.shouldShowNotificationDialog({"", "", "", "", "7", "", step.delay}), step.shown)
        << step.delay << " after " << step.secondsAfterFirst;
  }
  // The clock has moved on by days, yet the stored first start is still the original moment.
  // Writing it again at later checks would keep pushing the hold-back forward.
  EXPECT_EQ(metricsValue("r.find('FirstRun/Epoch').get('value')"), std::to_string(kNow));
}

TEST_F(VersionNewsTest, NewsOnRequestShowsTheItemOrAText) {
  auto& server = startServer();
  struct Case {
    const char* what;
    std::string language;
    json reply;
    Words arguments;
  };
  // Without an item the notifier gets the language, a text in that language and empty fields, the
  // data folder included. The French literal is split after \xa9 because a hex escape takes every
  // hex digit that follows, and the "ce" of "centes" would become part of it.
  const Case cases[] = {
      {"item",
       "en_US",
       answer(200, newsReply(newsItem("7"))),
       {"infomation", "en", "2026-12-16", "Title", "Text", "https://example.invalid/n", dataFolder().string()}},
      {"no news",
       "fr_FR",
       answer(200, newsReply({{"title", ""}})),
       {"infomation", "fr", "",
        "Il n'y a pas d'informations r\xc3\xa9"
        "centes",
        "", "", ""}},
      {"malformed",
       "ja_JP",
       answer(200, newsReply(json::array())),
       {"infomation", "ja", "",
        "\xe6\x9c\x80\xe6\x96\xb0\xe6\x83\x85\xe5\xa0\xb1\xe3\x81\x8c\xe3\x81\x82\xe3\x82\x8a"
        "\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93",
        "", "", ""}},
  };
  for (const Case& c : cases) {
    zenoth::core::set_premiere_language(c.language);
    // The language in the query changes with each case, so the route names only the common start
    // of the path.
    server.script({{"routes", {{"/version/PROD/", c.reply}}}});
    EXPECT_NO_THROW(handler_.runReNotificationDialog()) << c.what;
    // Reading the arguments also removes the stub's file, so the next case cannot be satisfied by
    // this one's start.
    EXPECT_EQ(waitForStub(), c.arguments) << c.what;
  }
}

TEST_F(VersionNewsTest, UnreachableServiceShowsTheNetworkTextWithItsLineBreak) {
  const int port = vopservicetest::refusedPort();
  // Only the service address is changed. The local server still runs, but the request goes to the
  // refused port.
  startServer({{"version_news_service", {{"PROD", "https://127.0.0.1:" + std::to_string(port) + "/version/PROD"}}}});
  zenoth::core::set_premiere_language("de_DE");
  handler_.runReNotificationDialog();
  // The line break sits inside one argument. The stub separates arguments with NUL, so the break
  // does not split the text in the comparison.
  EXPECT_EQ(waitForStub(), (Words{"infomation", "de", "",
                                  "Das Netzwerk ist nicht verf\xc3\xbc"
                                  "gbar. \nBitte versuchen Sie es erneut.",
                                  "", "", ""}));
}

TEST_F(VersionNewsTest, NewsTextsWithShellCharactersArriveAsOneArgument) {
  auto& server = startServer();
  json item = newsItem("8");
  // A shell would expand $HOME and run id in this title. It must reach the stub character for
  // character.
  item["title"] = "Say \"hi\" \\ $HOME `id` $(id)";
  server.script({{"routes", {{kNewsQuery, answer(200, newsReply(item))}}}});
  bool due = false;
  handler_.checkNotification(due);
  ASSERT_TRUE(due);
  handler_.runNotificationDialog();
  const Words arguments = stubArguments();
  ASSERT_EQ(arguments.size(), 7u);
  EXPECT_EQ(arguments[3], "Say \"hi\" \\ $HOME `id` $(id)");
  EXPECT_EQ(arguments[6], dataFolder().string());
  // Only double quotes and backslashes gain a backslash; the dollar sign and the backquote pass
  // through unchanged.
  EXPECT_EQ(ServiceHandler::escapeQuotes(L"a\"b\\c$`"), L"a\\\"b\\\\c$`");
}

// An item whose texts no command line can carry is logged and not recorded as shown, at start-up
// and on request; the next item that fits is shown.
TEST_F(VersionNewsTest, NewsTooLargeForTheNotifierIsLoggedAndNotRecorded) {
  auto& server = startServer();
  json huge = newsItem("9");
  // 1 << 20 is 1048576 characters, while Linux accepts at most 128 KiB in a single argument, so
  // the program cannot be started with this title.
  huge["title"] = std::string(1 << 20, 'T');
  server.script({{"routes", {{"/version/PROD/", answer(200, newsReply(huge))}}}});
  const std::size_t warnings = vopservicetest::warnCount();
  bool due = true;
  handler_.checkNotification(due);
  EXPECT_FALSE(due);
  // The version must stay unrecorded, or an item nobody saw would count as shown.
  EXPECT_EQ(metricsValue("str(r.find('notification/version/value'))"), "None");
  handler_.runReNotificationDialog();
  EXPECT_FALSE(stubRan());
  EXPECT_EQ(vopservicetest::warnCount() - warnings, 2u) << vopservicetest::allLog();

  server.script({{"routes", {{"/version/PROD/", answer(200, newsReply(newsItem("10")))}}}});
  handler_.checkNotification(due);
  EXPECT_TRUE(due);
  EXPECT_EQ(metricsValue("r.find('notification/version/value').text"), "10");
}

// Lines of the log that name the file.
std::size_t linesNaming(const std::filesystem::path& file, std::size_t from) {
  const std::vector<std::string> lines = vopservicetest::logLines();
  std::size_t n = 0;
  for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].find(file.string()) != std::string::npos;
  return n;
}

// Only a count in the notifier's own form ("0" or digits without a leading zero, within the
// signed 64-bit range; one line break may follow) is a count. Anything else counts as no clicks and
// is cleared at once with one log line naming the file; a count is left for the reset after its
// link events.
TEST_F(VersionNewsTest, ClickCounterTakesOnlyACanonicalCountAndClearsEverythingElse) {
  const auto counter = dataFolder() / "counter.txt";
  // A missing counter means no clicks, and reading it must not create the file.
  EXPECT_EQ(handler_.loadDetailButtonCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(counter));
  struct Case {
    std::string content;
    int count;  // -1: none, cleared with a line
  };
  // A valid count is returned as at most 20 while the file keeps its own digits, as "25" shows.
  // 9223372036854775807 is the largest accepted, and one more is cleared. The NUL case passes its
  // length explicitly, because a plain literal would end at the NUL and become the valid "1".
  const Case cases[] = {{"1", 1},
                        {"25", 20},
                        {"9223372036854775807", 20},
                        {"3\n", 3},
                        {"0", 0},
                        {"0x10", -1},
                        {"-0", -1},
                        {"+1", -1},
                        {" 1", -1},
                        {"1 ", -1},
                        {"01", -1},
                        {"1\n\n", -1},
                        {"1\r\n", -1},
                        {std::string("1\0", 2), -1},
                        {"", -1},
                        {"\n", -1},
                        {"-4", -1},
                        {"x", -1},
                        {"9223372036854775808", -1},
                        {"99999999999999999999", -1},
                        {"\xef\xbc\x91", -1},  // a full-width digit one
                        {"1" + std::string(70000, '\n'), -1},
                        {std::string(70000, '7'), -1}};
  for (const Case& c : cases) {
    // Only the start of the content is traced, as two of the cases are 70000 characters or longer.
    SCOPED_TRACE(c.content.substr(0, 24));
    { std::ofstream(counter, std::ios::binary | std::ios::trunc) << c.content; }
    const std::size_t before = vopservicetest::logLines().size();
    // The -1 that marks a refused content becomes the expected count 0 here.
    EXPECT_EQ(handler_.loadDetailButtonCount(), std::max(c.count, 0));
    EXPECT_EQ(kvtest::readFile(counter), c.count < 0 ? "0" : c.content);
    EXPECT_EQ(linesNaming(counter, before), c.count < 0 ? 1u : 0u) << vopservicetest::allLog();
  }
  EXPECT_TRUE(handler_.clearDetailButtonClicks());
  EXPECT_EQ(kvtest::readFile(counter), "0");

  // A counter that cannot be reset (read-only, another user's; and anything but a regular file,
  // a FIFO never waited on) counts as no clicks, or it would be counted at every start: it is left
  // as it is, with one line naming it. So is a link at its name (dangling or not): never followed.
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    // Both the item and a link's target are removed, so that no kind starts with leftovers of the
    // one before.
    std::filesystem::remove_all(counter);
    std::filesystem::remove_all(kvtest::linkTargetOf(counter));
    const kvtest::DestinationItem item(kind, counter, "5");
    ASSERT_TRUE(item.made());
    const std::size_t before = vopservicetest::logLines().size();
    // A missing file can take a new count but has none to give, so it is the one writable kind
    // that reads as 0.
    EXPECT_EQ(handler_.loadDetailButtonCount(),
              kvtest::takesContent(kind) && kind != kvtest::Destination::Missing ? 5 : 0);
    EXPECT_EQ(linesNaming(counter, before), kvtest::takesContent(kind) ? 0u : 1u) << vopservicetest::allLog();
    EXPECT_EQ(handler_.clearDetailButtonClicks(), kvtest::takesContent(kind));
    // Where a write is possible the reset must leave "0". Everywhere else the item must be exactly
    // as it was made, after both the read and the refused reset.
    EXPECT_EQ(kvtest::takesContent(kind) ? item.checkAfterWrite("0") : item.checkUnchanged(), "");
  }
  std::filesystem::remove_all(counter);
}

}  // namespace
