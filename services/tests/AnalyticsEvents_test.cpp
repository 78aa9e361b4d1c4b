// Analytics records: their text against Python's canonical JSON, the builders, the machine values
// against the system, the device identifier recomputed by Python, and the rebuilding of queue lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "zenoth/module/AnalyticsTQPEvents.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/TQPDeviceIdPermutation.h"
#include "zenoth/module/TQPEventInfoGenerator.h"

namespace {

using namespace zenoth::module;
using nlohmann::json;

// A test-only event class: the builders with any key.
class ProbeEvent : public AnalyticsTQPEventBase {
 public:
  // The action object is made here so that a test can add keys to it straight away.
  ProbeEvent() : AnalyticsTQPEventBase(true, false) { createAction(ActionTypeId::AdjustClip); }
  explicit ProbeEvent(ActionTypeId id) : AnalyticsTQPEventBase(true, false) { createAction(id); }
};

// Runs a script with the input on its standard input. A failing script is reported by the
// expectation, but its output is still returned, so the caller's comparison usually fails as well.
std::string python(const std::string& script, const std::string& input = {}) {
  const kvtest::RunResult run = kvtest::runProgram({VOP_PYTHON3, "-c", script}, input);
  EXPECT_EQ(run.exitCode, 0) << script;
  return run.out;
}

// Removes line ends and blanks at the end only; programs end their output with a newline that the
// expected values do not have.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Gives each test a fixed network address, an empty scratch folder and a US locale, so that device
// identifier, host files and country do not depend on the machine.
class AnalyticsEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These six bytes become the system identifier 001122FFFE334455: FFFE is put between the third
    // and the fourth byte.
    PropertyProvider2::setAddressSource([](KvDevice::MacAddress& a) {
      a = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
      return KV_OK;
    });
    // Comes after the new source is set, so that values remembered from an earlier test are not
    // carried into this one.
    TQPEventInfoGenerator::getInstance().resetForTest();
  }
  void TearDown() override {
    // A null source gives up the replacement; the reset after it keeps values made from the fixed
    // address out of later tests.
    PropertyProvider2::setAddressSource(nullptr);
    TQPEventInfoGenerator::getInstance().resetForTest();
  }
  // The folder where the host's .version and config.dat are looked for. It is not created here, so
  // a test that skips creating it sees missing files.
  std::filesystem::path preferences() const {
    return scratch_.path() / "home/Library/Preferences/Blackmagic Design/DaVinci Resolve";
  }
  kvtest::ScratchFolder scratch_;
  kvtest::ScopedEnv lcAll_{"LC_ALL", std::string("en_US.UTF-8")};
};

// The order matters: ParseEventJsonTable picks events by position (3, 7, 8, 9, 11, 12 and 13).
// Append new classes at the end, or adjust those positions.
std::vector<AnalyticsTQPEventPtr> oneOfEachClass() {
  return {
      std::make_shared<HEVCUsageTQPEvent>(true),
      std::make_shared<LaunchTQPEvent>(),
      std::make_shared<TerminateTQPEvent>(),
      std::make_shared<ExceptionTQPEvent>(true, "std::bad_alloc", "Render.cpp", 42, "main", "frame 1\nframe 2",
                                          "out of \"memory\""),
      std::make_shared<ActivePremiereTQPEvent>(false),
      std::make_shared<ActivePremiereAgreedTQPEvent>(false),
      std::make_shared<OpenDirectoryTQPEvent>(false, "USB", 3, "dir-1", 10, 2),
      std::make_shared<AdjustColorOpenContentTQPEvent>(false, "/clips/A001.mxf", true, false, 1200, "CAM-1",
                                                       "Lens 24mm", "mxf", true, false, 2160, 3840, 800, "flag a", 25),
      std::make_shared<AdjustClipOpenContentTQPEvent>(false, "/clips/A001.mxf", 1200, "CAM-1", "Lens 24mm", "mp4", true,
                                                      false, true, false, 1080, 1920, "f", 50),
      std::make_shared<OpenContentTQPEvent2>(false, true, true, 1080, 1920),
      std::make_shared<RunRenderingTQPEvent>(false, "content/1", "dir", "Metal", true, "ProRes", true, false, true,
                                             false, true, false, true, false),
      std::make_shared<AdjustClipTQPEvent>("StabilizeStrength", 0.1f, "/clips/A001.mxf"),
      std::make_shared<AdjustClipAnalysisTQPEvent>("ClickAnalyze", true, "3f2a-id", "/clips/A001.mxf"),
      std::make_shared<AdjustColorTQPEvent>("EiManualExposure", 2.0f, "/clips/A001.mxf", "LUT1"),
      std::make_shared<LinkTQPEvent>("NotificationDetails"),
      std::make_shared<ViewScreenTQPEvent>("Notification")};
}

// Collects one record of each class, one to a line, and lets Python parse and write them again
// with sorted keys and no blanks. A line equal to its rewritten form has its keys in order and its
// texts escaped as JSON asks.
TEST_F(AnalyticsEventsTest, EveryLineIsPythonsCanonicalJson) {
  // Texts from the host's files reach the record unescaped: control characters, quotes, UTF-8.
  std::filesystem::create_directories(preferences());
  std::ofstream(preferences() / ".version") << "Resolve.Version=18\t\x01\"q\"\\ \xC3\xA9\x7F\n";
  std::string hostVersion;
  TQPEventInfoGenerator::getInstance().getHostVersion(hostVersion);
  // Reading the value back from the record must give the very text the generator returned, so
  // nothing was lost or changed by the escaping.
  EXPECT_EQ(json::parse(LinkTQPEvent("x").toJson()).at("serviceInfo").at("hostVersion"), hostVersion);
  // The tab, the control character, the quotes and the backslash are written as escapes, while the
  // UTF-8 letter and the byte 7F stay as they are.
  EXPECT_NE(LinkTQPEvent("x").toJson().find("\"hostVersion\":\"18\\t\\u0001\\\"q\\\"\\\\ \xC3\xA9\x7F\""),
            std::string::npos);
  std::string lines;
  for (const auto& event : oneOfEachClass()) {
    const std::string text = event->toJson();
    EXPECT_EQ(text, event->toFormJson());
    // A record must hold no raw line end, since records are kept one to a line; the exception
    // event has one in its stack text.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Keys are sorted by byte value, so "action" opens the record and "versionOfService" closes
    // it. The two checks fail if a top-level key is added before the first or after the last.
    EXPECT_EQ(text.rfind("{\"action\":", 0), 0u) << text;
    const std::string tail = "\"versionOfService\":\"3.00\"}";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    lines += text + "\n";
  }
  const std::string out = python(
      "import json,sys\n"
      "bad=0\n"
      "for line in sys.stdin.read().splitlines():\n"
      "  canon=json.dumps(json.loads(line),sort_keys=True,separators=(',',':'),ensure_ascii=False)\n"
      "  if canon!=line: bad+=1; print('DIFF', line, canon)\n"
      "print('bad', bad)\n",
      lines);
  // The script prints each line that differs and then the count, so a failure shows the lines
  // themselves ahead of the number.
  EXPECT_EQ(trimmed(out), "bad 0");
}

// The records' text writer against the JSON library's own dump, on every kind of value and text.
TEST(AnalyticsCompactJson, SameTextAsTheLibrarysDump) {
  const double inf = std::numeric_limits<double>::infinity();
  // Numbers sit where their form changes: the ends of the integer types, a whole double that keeps
  // its ".0", negative zero, sizes around the switch to an exponent, and the values that are not
  // finite, which the library writes as null.
  const std::vector<json> values = {
      json(nullptr),
      json(true),
      json(false),
      json::object(),
      json::array(),
      json(""),
      json("plain text 1.0"),
      json("quote\" back\\ slash /"),
      json("\b\f\n\r\t\x01\x1f"),
      json("\x7f ~ \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
      json(0),
      json(-1),
      json(std::numeric_limits<std::int64_t>::min()),
      json(std::numeric_limits<std::int64_t>::max()),
      json(std::numeric_limits<std::uint64_t>::max()),
      json(std::uint64_t{0}),
      json(static_cast<double>(0.1f)),
      json(2.0),
      json(0.0),
      json(-0.0),
      json(1e300),
      json(-1e-300),
      json(123456789.125),
      json(1e21),
      json(1e-5),
      json(1e15),
      json(1e16),
      json(std::numeric_limits<double>::denorm_min()),
      json(std::numeric_limits<double>::max()),
      json(std::numeric_limits<double>::lowest()),
      json(std::numeric_limits<double>::quiet_NaN()),
      json(inf),
      json(-inf),
      json::array({1, "a", nullptr, json::array(), json::object(), 2.5, false}),
      json::parse(R"({"z":{"b":[],"a":{}},"A":1,"a\"b":"\u0000x","\u00e9":{"\t":true}})"),
      json::binary({1, 2, 3}),
  };
  for (const json& value : values) EXPECT_EQ(compactJson(value), value.dump()) << value.dump();
  // Each kind of byte that needs the library, at every place of texts of 8-byte steps and tails of
  // every length.
  for (const std::string& special : {std::string(1, '\0'), std::string("\x1f"), std::string("\""), std::string("\\"),
                                     std::string("\xC3\xA9"), std::string("\x7f"), std::string(" ")}) {
    // The lengths cover a tail alone (1 and 5), one full step of 8, a step with the longest tail
    // (15 is 8 and 7), and two steps with a tail (19 is 16 and 3).
    for (const std::size_t length : {1u, 5u, 8u, 15u, 19u}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        // One letter gives way to the special text, so the two-byte character makes the whole one
        // byte longer than length and shifts what follows it.
        text.replace(at, 1, special);
        // The same text serves as key and as value, so both ways of writing a text are covered.
        const json value = json::object({{text, text}});
        EXPECT_EQ(compactJson(value), value.dump()) << value.dump();
      }
    }
  }
  // A text that is not UTF-8 (bad byte, cut sequence, also as a key) fails as the library fails.
  for (const std::string& bad : {std::string("\xff"), std::string("ok \xC3"), std::string("\xE2\x82")}) {
    // First shows that the library refuses the text at all; the writer must then throw the same
    // type for it as a value and as a key.
    EXPECT_THROW(json(bad).dump(), json::type_error);
    EXPECT_THROW(compactJson(json(bad)), json::type_error);
    EXPECT_THROW(compactJson(json::object({{bad, 1}})), json::type_error);
  }
}

// ---- the event's text against the record built as a JSON tree and dumped ----

// An event that starts empty: the steps of a case make it.
class BareEvent : public AnalyticsTQPEventBase {
 public:
  BareEvent() = default;
};

// One builder call of an event.
struct Step {
  enum Kind { Mandatory, Action, TopText, ActionText, ActionInt, ActionLong, ActionBool, ActionFloat, Premiere } kind;
  std::string key;
  std::string text;
  double number = 0;  // the float, int, long or bool value; the action type; anonymous
  int minor = 0, patch = 0;
};

// The flag for an anonymous event travels in number, as 1 or 0.
Step mandatory(bool anonymous = false) { return {Step::Mandatory, "", "", anonymous ? 1.0 : 0.0}; }
Step action(ActionTypeId id) { return {Step::Action, "", "", static_cast<double>(id)}; }
Step topText(std::string key, std::string text) { return {Step::TopText, std::move(key), std::move(text)}; }
Step actionText(std::string key, std::string text) { return {Step::ActionText, std::move(key), std::move(text)}; }
// A double holds every 32-bit int exactly, so the value comes back unchanged when it is cast
// later.
Step actionInt(std::string key, int value) { return {Step::ActionInt, std::move(key), "", static_cast<double>(value)}; }
Step actionBool(std::string key, bool value) { return {Step::ActionBool, std::move(key), "", value ? 1.0 : 0.0}; }
// Widening a float to a double is exact, and the cast back gives the same float.
Step actionFloat(std::string key, float value) { return {Step::ActionFloat, std::move(key), "", value}; }
Step premiere(int major, int minor, int patch) { return {Step::Premiere, "", "", double(major), minor, patch}; }
// A long beyond a double's exact integers goes as its text.
Step actionLong(std::string key, long value) { return {Step::ActionLong, std::move(key), std::to_string(value)}; }

// The record as a JSON tree set key by key: the events' former way of building it. The values
// that differ between events (log id, time, time zone) are taken from the event's own record.
class TreeRecord {
 public:
  // The argument made is the event's own record and is read for the Mandatory step only, so the
  // other steps may pass null.
  void apply(const Step& step, const json& made) {
    switch (step.kind) {
      case Step::Mandatory: {
        json fixed = json::object();
        fixed["logVersion"] = "1.5";
        fixed["languageCode"] = "eng";
        fixed["networkType"] = "Unknown";
        fixed["uidType"] = "Anonymous";
        fixed["hardType"] = "PC";
        fixed["software"] = "Vireon Omnel Plugin";
        fixed["serviceId"] = "Vireon";
        fixed["applicationId"] = kAnalyticsApplicationId;
        fixed["versionOfService"] = "3.00";
        std::uint64_t processors = 0, memory = 0;
        std::string machine, osName, osVersion;
        TQPEventInfoGenerator::readCpuRAMInfo(processors, memory, machine);
        TQPEventInfoGenerator::readOsInfo(osName, osVersion);
        fixed["serviceInfo"] = {
            {"isDev", false}, {"CpuNumber", processors}, {"RAM", memory}, {"CpuArchitecture", machine}};
        fixed["os"] = osName;
        fixed["osVersion"] = osVersion;
        // Update replaces values key by key and does not merge inner objects. So a repeated step
        // puts a fresh "serviceInfo" in place of the old one, and the Premiere version and
        // anything else in it goes, while unrelated top-level keys stay.
        if (r_.is_null())
          r_ = fixed;
        else
          r_.update(fixed);
        // These values are new for each event, so they are copied; computing them here would give
        // another id and perhaps a later time.
        r_["logId"] = made.at("logId");
        r_["timeZone"] = made.at("timeZone");
        r_["timeStamp"] = made.at("timeStamp").get<std::int64_t>();
        const std::string country = TQPEventInfoGenerator::getTwoLetterCountryCode();
        // Without a country only "locationType" is written. A "location" set by an earlier step is
        // left as it is.
        if (!country.empty()) {
          r_["locationType"] = "Country";
          r_["location"] = country;
        } else {
          r_["locationType"] = "Unknown";
        }
        r_["softwareVersion"] = AnalyticsTQPEventBase::convToString(kAnalyticsSoftwareVersion);
        json& service = r_["serviceInfo"];
        // Only "deviceUuid" depends on the anonymous flag; the common identifier below is the same
        // for both.
        service["deviceUuid"] =
            step.number != 0 ? std::string(kAnonymousDeviceUuid) : TQPEventInfoGenerator::getInstance().getCryptUuid();
        service["deviceUuidCommon"] = contentIdOf(PropertyProvider2::systemId());
        service["profileUserId"] = ServiceHandler::getInstance().getUserId();
        std::string hostVersion, gpu;
        TQPEventInfoGenerator::getInstance().getHostVersion(hostVersion);
        TQPEventInfoGenerator::getGpuInterface(gpu);
        service["hostVersion"] = hostVersion;
        service["GpuInterface"] = gpu;
        return;
      }
      case Step::Action: {
        const auto id = static_cast<std::int64_t>(step.number);
        r_["actionTypeId"] = id;
        const std::string name = AnalyticsTQPEventBase::actionTypeName(id);
        // An id without a name leaves an earlier name standing: Link followed by 37117 gives the
        // number 37117 with the name of Link.
        if (!name.empty()) r_["actionTypeName"] = name;
        // Starting an action drops all keys added to the one before.
        r_["action"] = json::object();
        return;
      }
      // The value is filtered but the key is not, so a key may hold quotes, control characters or
      // bytes that are not UTF-8.
      case Step::TopText: r_[step.key] = AnalyticsTQPEventBase::escapeString(step.text); return;
      // If "action" was set to a text before, the inner index throws the library's type_error.
      // That is intended: the event must fail with the same message. A missing "action" becomes an
      // object here.
      case Step::ActionText: r_["action"][step.key] = AnalyticsTQPEventBase::escapeString(step.text); return;
      case Step::ActionInt: r_["action"][step.key] = static_cast<std::int64_t>(step.number); return;
      case Step::ActionLong: r_["action"][step.key] = static_cast<std::int64_t>(std::stol(step.text)); return;
      case Step::ActionBool: r_["action"][step.key] = step.number != 0; return;
      // Goes through float on purpose: 0.1f as a double is 0.10000000149011612, and that is what
      // the record shows.
      case Step::ActionFloat: r_["action"][step.key] = static_cast<double>(static_cast<float>(step.number)); return;
      case Step::Premiere: {
        // Works without a Mandatory step too: the missing member is created as null and turns into
        // an object at the first key. If it is a text, that first key throws.
        json& service = r_["serviceInfo"];
        service["Premiere.Version.Major"] = static_cast<std::int64_t>(step.number);
        service["Premiere.Version.Minor"] = static_cast<std::int64_t>(step.minor);
        service["Premiere.Version.Patch"] = static_cast<std::int64_t>(step.patch);
        return;
      }
    }
  }
  const json& tree() const { return r_; }

 private:
  json r_;
};

// The event's side of a step, matching TreeRecord::apply kind by kind. A new kind needs a case in
// both, or the two drift apart.
void applyToEvent(BareEvent& event, const Step& step) {
  switch (step.kind) {
    case Step::Mandatory: event.setMandatoryData(step.number != 0); return;
    case Step::Action: event.createAction(static_cast<ActionTypeId>(step.number)); return;
    case Step::TopText: event.addString(step.key, step.text); return;
    case Step::ActionText: event.addStringToAction(step.key, step.text); return;
    case Step::ActionInt: event.addIntToAction(step.key, static_cast<int>(step.number)); return;
    case Step::ActionLong: event.addLongToAction(step.key, std::stol(step.text)); return;
    case Step::ActionBool: event.addBoolToAction(step.key, step.number != 0); return;
    case Step::ActionFloat: event.addFloatToAction(step.key, static_cast<float>(step.number)); return;
    case Step::Premiere: event.updatePremiereVersion(static_cast<int>(step.number), step.minor, step.patch); return;
  }
}

// The text of a tree, or the library's error message when it cannot be written.
std::string dumpOrError(const std::function<std::string()>& dump) {
  try {
    return dump();
  } catch (const json::type_error& error) {
    return std::string("type_error: ") + error.what();
  }
}

// Plays each list of steps on an event and on the tree and compares them after every step and at
// the end. Errors count as results: the event must throw where the tree throws, and with the same
// message.
TEST_F(AnalyticsEventsTest, TextIsTheDumpOfTheRecordBuiltAsATree) {
  // Host texts with escapes and UTF-8; a user id is not set in tests (empty).
  std::filesystem::create_directories(preferences());
  std::ofstream(preferences() / ".version") << "Resolve.Version=19\t\"\\ \xC3\xA9\x01\n";
  // The literal is split after \x7f because "C" is a hexadecimal digit and would be read as part
  // of the escape.
  std::ofstream(preferences() / "config.dat") << "Local.GPU.Mode=Open\x7f"
                                                 "CL \xE2\x82\xAC\n";
  // Forgets what was known about the host files, so the ones just written are read at once and not
  // at the next look.
  TQPEventInfoGenerator::forgetHostFiles();
  const float inf = std::numeric_limits<float>::infinity();
  // The calls of a case run in the order given. The first case makes none: its tree is null, so
  // the event's text must be "null".
  const std::vector<std::vector<Step>> cases = {
      {},
      {mandatory()},
      {mandatory(true), action(ActionTypeId::Link)},
      // Keys just around, equal to and between the common keys, at both levels; the empty key.
      {mandatory(),
       action(ActionTypeId::AdjustClip),
       topText("", ""),
       topText("A", "x"),
       topText("a", "y"),
       topText("actio", "p"),
       topText("actionU", "q"),
       topText("location", "L"),
       topText("logId", "mine"),
       topText("os", "my os"),
       topText("osVersion0", "v"),
       topText("serviceInfn", "s"),
       topText("serviceInfo0", "t"),
       topText("timeStamp", "ts"),
       topText("z", "z"),
       topText("~", "tilde"),
       actionText("", ""),
       actionText("value", "v"),
       actionText("value ", "w"),
       actionText("valu", "u")},
      // Repeated keys: the last value of any kind stays.
      {mandatory(), action(ActionTypeId::AdjustColor), actionInt("v", 1), actionFloat("v", 0.5f), actionBool("v", true),
       actionText("v", "text"), actionLong("v", 7), topText("t", "a"), topText("t", "b"), premiere(1, 2, 3),
       premiere(4, 5, 6)},
      // Keys with escapes, control characters and UTF-8; texts lose all but letters, digits, ". -".
      {mandatory(), action(ActionTypeId::ViewScreen), actionText("q\"uote", "a\"b\\c"), actionText("back\\slash", ""),
       actionText("\t\x01\x1f", "\n\r"), actionText("\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5"),
       actionText("\xF0\x9F\x98\x80", "x_y/z"), actionText("\x7f", "del"), topText("\xC3\xA9", "top")},
      // Numbers: floats as the library writes them (not finite: null), integers at their ends.
      {mandatory(), action(ActionTypeId::AdjustClip), actionFloat("f0.1", 0.1f), actionFloat("f1e-5", 1e-5f),
       actionFloat("fNaN", std::numeric_limits<float>::quiet_NaN()), actionFloat("finf", inf),
       actionFloat("f-inf", -inf), actionFloat("f-0", -0.0f), actionFloat("f2", 2.0f), actionFloat("f1e20", 1e20f),
       actionFloat("fmax", std::numeric_limits<float>::max()),
       actionFloat("fmin", std::numeric_limits<float>::denorm_min()), actionFloat("f123.456", -123.456f),
       actionInt("imin", std::numeric_limits<int>::min()), actionInt("i-1", -1), actionInt("i0", 0),
       actionLong("lmax", std::numeric_limits<long>::max()), actionLong("lmin", std::numeric_limits<long>::min()),
       premiere(-1, 0, std::numeric_limits<int>::max())},
      // The common keys set again: they replace the earlier values, "serviceInfo" as a whole
      // (the host version goes); other keys stay.
      {mandatory(), action(ActionTypeId::Launch), topText("os", "x"), topText("serviceInfo", "gone"),
       topText("extra", "kept"), mandatory(true), premiere(2, 0, 0), topText("languageCode", "fr"), mandatory()},
      {mandatory(), premiere(24, 1, 3), mandatory(true)},
      // A second action: an empty "action"; a type outside the table keeps the former name.
      {mandatory(), action(ActionTypeId::Link), actionInt("a", 1), action(static_cast<ActionTypeId>(37117)),
       actionInt("b", 2)},
      // Without the common keys.
      {action(ActionTypeId::Terminate)},
      {premiere(1, 2, 3)},
      {actionBool("b", false)},
      {topText("k", "v"), premiere(1, 1, 1), mandatory()},
      // "action" and "serviceInfo" as texts, then written into (the library's type_error), then
      // made objects again.
      {mandatory(), action(ActionTypeId::Link), topText("action", "t"), actionInt("x", 1), action(ActionTypeId::Link),
       actionInt("y", 2), topText("serviceInfo", "s"), premiere(1, 2, 3)},
      {topText("serviceInfo", "s"), premiere(1, 2, 3), topText("action", "a"), actionBool("b", true)},
      // Keys that are not UTF-8: the text cannot be written, as the library's dump cannot.
      {mandatory(), action(ActionTypeId::Link), actionInt("\xff", 1)},
      {mandatory(), topText("ok \xC3", "v")},
  };
  // Each case runs under a US locale and under "C", which has no region, so both forms of the
  // location keys are compared.
  const auto withEmptyLocale = std::vector<bool>{false, true};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    for (const bool noCountry : withEmptyLocale) {
      const kvtest::ScopedEnv all("LC_ALL", std::string(noCountry ? "C" : "en_US.UTF-8"));
      BareEvent event;
      TreeRecord tree;
      // Collects the kinds and keys played so far, which tells in a failure message where the two
      // sides parted.
      std::string steps;
      for (const Step& step : cases[c]) {
        steps += std::to_string(step.kind) + ":" + step.key + " ";
        std::string treeError, eventError;
        try {
          json made;
          // Here the event goes first, because the tree needs the log id, time and time zone that
          // the event has just made.
          if (step.kind == Step::Mandatory) {
            applyToEvent(event, step);
            made = event.record();
          }
          tree.apply(step, made);
        } catch (const json::type_error& error) {
          treeError = error.what();
        }
        // For the other kinds the event follows the tree. Its error is caught separately, so a
        // step that throws on one side only is still reported.
        if (step.kind != Step::Mandatory) {
          try {
            applyToEvent(event, step);
          } catch (const json::type_error& error) {
            eventError = error.what();
          }
        }
        // Both texts are empty when neither side threw; otherwise the messages must be the same.
        EXPECT_EQ(eventError, treeError) << "case " << c << ": " << steps;
      }
      // Bytes that are not UTF-8 pass the steps and fail only when the text is written, so the
      // comparison of the dumps has to handle errors too.
      const std::string expected = dumpOrError([&] { return tree.tree().dump(); });
      EXPECT_EQ(dumpOrError([&] { return event.toJson(); }), expected) << "case " << c << ": " << steps;
      EXPECT_EQ(dumpOrError([&] { return event.toFormJson(); }), expected) << "case " << c;
      // The record's tree: the same keys and values (not finite numbers read back as null).
      if (expected.find("type_error") == std::string::npos) {
        EXPECT_EQ(event.record(), json::parse(expected)) << "case " << c;
      }
    }
  }
}

// Every event kind the plug-ins make, with texts of every shape: its text is the dump of its
// record, and of the record read back from the text.
TEST_F(AnalyticsEventsTest, EveryEventKindWritesTheDumpOfItsRecord) {
  std::filesystem::create_directories(preferences());
  std::ofstream(preferences() / ".version") << "Resolve.Version=\"19\" \xC3\xA9\x01\n";
  TQPEventInfoGenerator::forgetHostFiles();
  std::vector<AnalyticsTQPEventPtr> events = oneOfEachClass();
  // Mixes what escapeString drops (quote, backslash, tab, two-byte letter, underscore, slash) with
  // what it keeps (letters, digits, blank, hyphen and dot).
  const std::string odd = "a\"b\\c\t\xC3\xA9 _/-.9";
  // Each class is built with empty texts and with the odd one, along with the ends of the number
  // types where a class takes numbers.
  for (const std::string& text : {std::string(), odd}) {
    events.push_back(std::make_shared<ExceptionTQPEvent>(false, text, text, -1, text, text, text));
    events.push_back(std::make_shared<OpenDirectoryTQPEvent>(true, text, 0, text, std::numeric_limits<int>::max(),
                                                             std::numeric_limits<int>::min()));
    events.push_back(std::make_shared<AdjustColorOpenContentTQPEvent>(
        true, text, false, true, std::numeric_limits<long>::min(), text, text, text, false, true, -1, 0,
        std::numeric_limits<long>::max(), text, 0));
    events.push_back(std::make_shared<RunRenderingTQPEvent>(true, text, text, text, false, text, false, true, false,
                                                            true, false, true, false, true));
    events.push_back(std::make_shared<AdjustClipTQPEvent>(text, text, text));
    // The button "ClickAnalyze" is in the list because its text value goes under the key
    // "failed_status" and not under "value".
    events.push_back(std::make_shared<AdjustClipTQPEvent>("ClickAnalyze", "failed_status", text, text));
    events.push_back(std::make_shared<AdjustClipTQPEvent>(text, 1e-5f, text));
    events.push_back(std::make_shared<AdjustClipAnalysisTQPEvent>(text, text, text, text));
    events.push_back(std::make_shared<AdjustClipAnalysisTQPEvent>(text, "k", text, text, text));
    // An infinite float is written as null, so the text can still be parsed below.
    events.push_back(
        std::make_shared<AdjustClipAnalysisTQPEvent>(text, std::numeric_limits<float>::infinity(), text, text));
    events.push_back(std::make_shared<AdjustColorTQPEvent>(text, text, text, text));
    events.push_back(std::make_shared<AdjustColorTQPEvent>(text, false, text, text));
    events.push_back(std::make_shared<AdjustColorTQPEvent>(text, -0.1f, text, text));
    events.push_back(std::make_shared<LinkTQPEvent>(text));
    events.push_back(std::make_shared<ViewScreenTQPEvent>(text));
  }
  // Events made without arguments, which is what the factory also returns for a value it cannot
  // use.
  events.push_back(std::make_shared<AdjustClipTQPEvent>());
  events.push_back(std::make_shared<AdjustClipAnalysisTQPEvent>());
  events.push_back(std::make_shared<AdjustColorTQPEvent>());
  for (const auto& event : events) {
    const std::string text = event->toJson();
    EXPECT_EQ(text, event->record().dump());
    // Parsing and writing again must not change a byte: keys are sorted already, and each number
    // is in the form the library gives it.
    EXPECT_EQ(text, json::parse(text).dump());
  }
}

TEST_F(AnalyticsEventsTest, FloatsKeysAndServiceInfoOrder) {
  ProbeEvent event;
  event.addFloatToAction("f", 0.1f);
  event.addFloatToAction("two", 2.0f);
  event.addFloatToAction("zero", 0.0f);
  event.addFloatToAction("nan", std::numeric_limits<float>::quiet_NaN());
  event.addIntToAction("i", -7);
  // The 41-bit value 1099511627776 would not survive a detour through a 32-bit int.
  event.addLongToAction("l", 1L << 40);
  event.addBoolToAction("b", false);
  const std::string text = event.toJson();
  // The keys come out sorted although they were added in another order; 2.0 and 0.0 keep their
  // decimal, and NaN turns into null.
  EXPECT_NE(text.find("\"action\":{\"b\":false,\"f\":0.10000000149011612,\"i\":-7,\"l\":1099511627776,"
                      "\"nan\":null,\"two\":2.0,\"zero\":0.0}"),
            std::string::npos)
      << text;
  // Inside serviceInfo the upper-case keys come first.
  const std::size_t ram = text.find("\"RAM\":"), device = text.find("\"deviceUuid\":"),
                    cpu = text.find("\"CpuArchitecture\":"), service = text.find("\"serviceInfo\":{");
  EXPECT_LT(service, cpu);
  // The text "serviceInfo":{ has 15 characters with its quotes, so CpuArchitecture has to be the
  // first key inside it.
  EXPECT_EQ(cpu, service + 15);
  EXPECT_LT(ram, device);
  const json record = json::parse(text);
  EXPECT_EQ(record.at("actionTypeId"), 37108);
  EXPECT_EQ(record.at("actionTypeName"), "AdjustClip");
  EXPECT_EQ(record.at("applicationId"), "02117656962969D3");
  EXPECT_EQ(record.at("softwareVersion"), "3.0.2.697");
  EXPECT_EQ(record.at("location"), "US");
  EXPECT_EQ(record.at("locationType"), "Country");
  EXPECT_EQ(record.at("serviceInfo").at("isDev"), false);
  EXPECT_EQ(record.at("serviceInfo").at("profileUserId"), "");
  // 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(record.at("logId").get<std::string>().size(), 36u);
}

TEST_F(AnalyticsEventsTest, EscapeStringAndBuilders) {
  // Slash, underscore and the two-byte letter are dropped, while blank, hyphen and dot stay.
  EXPECT_EQ(AnalyticsTQPEventBase::escapeString("a/b_c d-\xC3\xA9.1"), "abc d-.1");
  // Nothing is escaped with a backslash: quotes, the backslash itself, the tab and the angle
  // brackets are removed, and only the two letters remain.
  EXPECT_EQ(AnalyticsTQPEventBase::escapeString("\"q\"\\\t<x>"), "qx");
  ProbeEvent event;
  event.addStringToAction("s", "a/b_c d-\xC3\xA9.1");
  event.addString("top", "x_y");
  // The three numbers go under "serviceInfo", not under "action".
  event.updatePremiereVersion(24, 1, 3);
  const json record = json::parse(event.toJson());
  EXPECT_EQ(record.at("action").at("s"), "abc d-.1");
  EXPECT_EQ(record.at("top"), "xy");
  EXPECT_EQ(record.at("serviceInfo").at("Premiere.Version.Minor"), 1);

  // An identifier outside the table: no name, an empty action.
  const json outside = json::parse(ProbeEvent(static_cast<ActionTypeId>(37117)).toJson());
  EXPECT_EQ(outside.at("actionTypeId"), 37117);
  EXPECT_FALSE(outside.contains("actionTypeName"));
  EXPECT_EQ(outside.at("action"), json::object());

  // Two events: different log ids; the text never holds the content text.
  const AdjustClipTQPEvent a("StabilizeApply", true, "/clips/secret_name.mxf"),
      b("StabilizeApply", false, "/clips/secret_name.mxf");
  EXPECT_NE(json::parse(a.toJson()).at("logId"), json::parse(b.toJson()).at("logId"));
  // Equal content gives equal identifiers, so two records about one clip can be matched without
  // the clip's name being in them.
  EXPECT_EQ(json::parse(a.toJson()).at("action").at("content_id"),
            json::parse(b.toJson()).at("action").at("content_id"));
  EXPECT_EQ(a.toJson().find("secret"), std::string::npos);
  EXPECT_EQ(json::parse(a.toJson()).at("action").at("content_id"), contentIdOf("/clips/secret_name.mxf"));
  // A screen text loses its underscore.
  EXPECT_EQ(json::parse(ViewScreenTQPEvent("Notice_Two").toJson()).at("action").at("sub_screen"), "NoticeTwo");
}

// Compares an anonymous and a named event from one machine: the first carries the fixed device
// identifier, yet "deviceUuidCommon" is the same in both.
TEST_F(AnalyticsEventsTest, AnonymousEventKeepsTheCommonIdentifier) {
  const json anonymous = json::parse(HEVCUsageTQPEvent(true).toJson());
  const json named = json::parse(HEVCUsageTQPEvent(false).toJson());
  EXPECT_EQ(anonymous.at("serviceInfo").at("deviceUuid"), "FFFFFFFF-FFFF-4FFF-FFFF-FFFFFFFFFFFF");
  EXPECT_EQ(anonymous.at("serviceInfo").at("deviceUuidCommon"), named.at("serviceInfo").at("deviceUuidCommon"));
  EXPECT_EQ(named.at("serviceInfo").at("deviceUuid"), TQPEventInfoGenerator::getInstance().getCryptUuid());
}

// Takes the system's date program as the reference. It inherits TZ from this process, so both
// sides see the same zone.
TEST_F(AnalyticsEventsTest, TimeZoneAgainstDateUnderSeveralZones) {
  // The list has zones whose offset is not a whole number of hours and zones west of UTC, where
  // sign and minutes are easy to get wrong.
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns", "Asia/Kathmandu", "America/Los_Angeles",
                           "Australia/Adelaide", "Pacific/Chatham"}) {
    const kvtest::ScopedEnv tz("TZ", std::string(zone));
    const std::string expected = trimmed(kvtest::runProgram({"date", "+%z"}).out);
    EXPECT_EQ(TQPEventInfoGenerator::getTimeZone(), expected) << zone;
    EXPECT_EQ(json::parse(LinkTQPEvent("x").toJson()).at("timeZone"), expected) << zone;
  }
  const kvtest::ScopedEnv tz("TZ", std::string("Asia/Kolkata"));
  // A fixed value next to the comparison: India keeps +05:30 all year, so this holds in any
  // season.
  EXPECT_EQ(TQPEventInfoGenerator::getTimeZone(), "+0530");
}

// Compares the machine values in a record with what nproc, /proc/meminfo, uname and Python report
// for the same machine.
TEST_F(AnalyticsEventsTest, MachineValuesAgainstTheSystem) {
  const json info = json::parse(LinkTQPEvent("x").toJson());
  const json& service = info.at("serviceInfo");
  // With --all nproc counts the installed processors, not just those this process may use, so a
  // restricted CPU set does not change the expected number.
  EXPECT_EQ(std::to_string(service.at("CpuNumber").get<std::uint64_t>()),
            trimmed(kvtest::runProgram({"nproc", "--all"}).out));
  std::uint64_t memKiB = 0;
  for (const std::string& line : kvtest::lines(kvtest::readFile("/proc/meminfo")))
    if (line.rfind("MemTotal:", 0) == 0) memKiB = std::stoull(line.substr(9));
  // The system gives KiB and the record MiB. The shift by 10 divides by 1024 and drops the rest:
  // 16000500 KiB gives 15625.
  EXPECT_EQ(service.at("RAM").get<std::uint64_t>(), memKiB >> 10);
  EXPECT_EQ(service.at("CpuArchitecture"), trimmed(kvtest::runProgram({"uname", "-m"}).out));
  const std::vector<std::string> os = kvtest::lines(python(
      "import platform\nr=platform.freedesktop_os_release()\nprint(r.get('NAME',''))\nprint(r.get('VERSION_ID',''))"));
  ASSERT_EQ(os.size(), 2u);
  EXPECT_EQ(info.at("os"), os[0]);
  EXPECT_EQ(info.at("osVersion"), os[1]);
  // The type matters as well: a signed or floating value would compare equal above but would not
  // be the unsigned number the record is meant to hold.
  EXPECT_TRUE(service.at("CpuNumber").is_number_unsigned());
  EXPECT_TRUE(service.at("RAM").is_number_unsigned());
}

// Follows the identifier from the address to its printed form: the 16 characters are reordered by
// the permutation and hashed with SHA-256, the first 16 bytes are kept, and the upper half of byte
// 6 is set to 4.
TEST_F(AnalyticsEventsTest, DeviceIdentifierRecomputedByPython) {
  EXPECT_EQ(PropertyProvider2::systemId(), "001122FFFE334455");
  const std::string uuid = TQPEventInfoGenerator::getInstance().getCryptUuid();
  ASSERT_EQ(uuid.size(), 36u);
  // Byte 6 starts at hexadecimal digit 12, and two hyphens come before it, so the version digit
  // sits at position 14.
  EXPECT_EQ(uuid[14], '4');
  std::string permutation;
  // The list is taken from the program's own table, so the test checks the steps around it and not
  // the table's values. Python accepts the comma after the last element.
  for (const int p : kDeviceIdPermutation) permutation += std::to_string(p) + ",";
  const std::string expected = python(
      "import hashlib\n"
      "s='001122FFFE334455'\n"
      "p=[" +
      permutation +
      "]\n"
      "b=bytearray(hashlib.sha256(''.join(s[i] for i in p).encode()).digest()[:16])\n"
      "b[6]=(b[6]&0x0F)|0x40\n"
      "h=b.hex()\n"
      "print(h[0:8]+'-'+h[8:12]+'-'+h[12:16]+'-'+h[16:20]+'-'+h[20:32])\n");
  EXPECT_EQ(uuid, trimmed(expected));
  const json record = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(record.at("serviceInfo").at("deviceUuid"), uuid);
  // The common identifier is made from the unpermuted system identifier, unlike the device
  // identifier above.
  EXPECT_EQ(record.at("serviceInfo").at("deviceUuidCommon"), contentIdOf("001122FFFE334455"));
}

// Without an interface the identifier is empty, and events built meanwhile do not list the
// interfaces again; one that comes up later is found at a look a second later, and then kept.
TEST_F(AnalyticsEventsTest, WithoutAnInterfaceTheIdentifierIsEmptyAndLookedForAtMostOnceASecond) {
  // Counts the calls of the source; the count is how the test tells a new look from a remembered
  // result.
  int calls = 0;
  bool up = false;
  PropertyProvider2::setAddressSource([&](KvDevice::MacAddress& a) {
    ++calls;
    if (!up) return KV_E_FAIL;
    a = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    return KV_OK;
  });
  TQPEventInfoGenerator& info = TQPEventInfoGenerator::getInstance();
  // The first event looks for an address and fails. The twenty events after it fall within the
  // same second and must not look again, so the count stays at 1.
  const json first = json::parse(LinkTQPEvent("x").toJson());
  for (int i = 0; i < 20; ++i) (void)LinkTQPEvent("x").toJson();
  EXPECT_EQ(PropertyProvider2::systemId(), "");
  EXPECT_EQ(calls, 1);
  // The hash of the empty text, and the name-based identifier of the empty text.
  const std::string expected =
      trimmed(python("import hashlib\n"
                     "b=bytearray(hashlib.sha256(b'').digest()[:16])\n"
                     "b[6]=(b[6]&0x0F)|0x40\n"
                     "h=b.hex()\n"
                     "print(h[0:8]+'-'+h[8:12]+'-'+h[12:16]+'-'+h[16:20]+'-'+h[20:32])\n"));
  // An empty system identifier still gives a well-formed identifier, made from the hash of no
  // bytes; it is the same on every machine without an address.
  EXPECT_EQ(info.getCryptUuid(), expected);
  EXPECT_EQ(first.at("serviceInfo").at("deviceUuid"), expected);
  EXPECT_EQ(first.at("serviceInfo").at("deviceUuidCommon"), contentIdOf(""));

  up = true;
  // A little more than a second, so that the next event may look again; with less the count would
  // stay at 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const json later = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(PropertyProvider2::systemId(), "001122FFFE334455");
  EXPECT_NE(info.getCryptUuid(), expected);
  EXPECT_EQ(later.at("serviceInfo").at("deviceUuid"), info.getCryptUuid());
  EXPECT_EQ(later.at("serviceInfo").at("deviceUuidCommon"), contentIdOf("001122FFFE334455"));
  // The interface goes away again, but an address once found is kept: after another second the
  // identifier is the same and the source has not been called a third time.
  up = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(PropertyProvider2::systemId(), "001122FFFE334455");
  EXPECT_EQ(calls, 2);

  // A source that throws counts as no address.
  PropertyProvider2::setAddressSource([](KvDevice::MacAddress&) -> KvResult { throw std::logic_error("no list"); });
  // The identifier found earlier is gone: setting a source drops what the one before it had found.
  EXPECT_EQ(PropertyProvider2::systemId(), "");
}

// Walks through the answers for missing, readable and unusable files. The return value tells
// whether the file could be read, not whether it held the key.
TEST_F(AnalyticsEventsTest, HostVersionAndGpuModeFromPreferenceFiles) {
  TQPEventInfoGenerator& info = TQPEventInfoGenerator::getInstance();
  // The two getters treat a missing file differently: the version is set to a default, while the
  // GPU text is left as the caller had it, which the start value makes visible.
  std::string text, gpu = "unchanged";
  EXPECT_EQ(info.getHostVersion(text), -1);
  EXPECT_EQ(text, "0.0.0");
  EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), -1);
  EXPECT_EQ(gpu, "unchanged");
  // Sets the version used when the file gives none. It takes the place of 0.0.0 here and serves
  // again in the last row below.
  info.setHostVersion(24, 1, 0);
  info.getHostVersion(text);
  EXPECT_EQ(text, "24.1.0");

  // The missing files were looked at just now: without forgetting that, new ones show within a second.
  TQPEventInfoGenerator::forgetHostFiles();
  std::filesystem::create_directories(preferences());
  struct Case {
    const char* versionFile;
    const char* expected;
  };
  // The first matching line wins over later ones. A line with the key but no "=" is returned
  // whole. A file without the key gives the version set above, still with 0 because the file was
  // read.
  for (const Case& c : {Case{"Other=1\nResolve.Version=18.5.1\nResolve.Version=19\n", "18.5.1"},
                        Case{"Resolve.Version 18\n", "Resolve.Version 18"}, Case{"nothing here\n", "24.1.0"}}) {
    std::ofstream(preferences() / ".version") << c.versionFile;
    EXPECT_EQ(info.getHostVersion(text), 0);
    EXPECT_EQ(text, c.expected);
  }
  // The blanks around the "=" and at the end of the line are not part of the value.
  std::ofstream(preferences() / "config.dat") << "Local.Other=1\nLocal.GPU.Mode = Metal \n";
  EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), 0);
  EXPECT_EQ(gpu, "Metal");
  const json record = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(record.at("serviceInfo").at("GpuInterface"), "Metal");
  // The .version file of the last row has no version line, so the record carries the one set by
  // setHostVersion.
  EXPECT_EQ(record.at("serviceInfo").at("hostVersion"), "24.1.0");

  // FIFOs (never waited on) and folders in their places read as missing files.
  for (const char* name : {".version", "config.dat"}) {
    std::filesystem::remove(preferences() / name);
    // An ordinary open of a FIFO for reading waits for a writer, and there is none here, so a
    // plain read of the file would hang the test.
    ASSERT_EQ(::mkfifo((preferences() / name).c_str(), 0600), 0);
  }
  EXPECT_EQ(info.getHostVersion(text), -1);
  EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), -1);
  for (const char* name : {".version", "config.dat"}) {
    std::filesystem::remove(preferences() / name);
    std::filesystem::create_directory(preferences() / name);
  }
  EXPECT_EQ(info.getHostVersion(text), -1);
  EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), -1);
  for (const char* name : {".version", "config.dat"}) std::filesystem::remove(preferences() / name);
}

// Covers the remembering of file contents: an old file may be kept and a change is seen within a
// second, while a file changed just now is read again at each call.
TEST_F(AnalyticsEventsTest, HostFilesAreReadAgainWhenTheyChange) {
  TQPEventInfoGenerator& info = TQPEventInfoGenerator::getInstance();
  std::filesystem::create_directories(preferences());
  const auto version = preferences() / ".version";
  const auto config = preferences() / "config.dat";
  std::string text, gpu;
  // Files old enough to be kept, then each changed in place to a text of the same length: the
  // change is seen within a second (the files' status is looked at once a second at most). A file
  // that goes away is missed within a second too.
  std::ofstream(version) << "Resolve.Version=18.5.1\n";
  std::ofstream(config) << "Local.GPU.Mode=Metal\n";
  // Lets the files grow old enough to count as settled; a younger one would be read at each call,
  // and the second pass below would not test the kept values.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  // The second pass asks again with nothing changed and must give the same answers.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(info.getHostVersion(text), 0);
    EXPECT_EQ(text, "18.5.1");
    EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), 0);
    EXPECT_EQ(gpu, "Metal");
  }
  const auto aSecond = std::chrono::milliseconds(1100);
  // Both new texts are as long as the old ones ("Metal" and "CUDA!" have five characters), so the
  // file size cannot give the change away.
  std::ofstream(version) << "Resolve.Version=19.0.2\n";
  std::ofstream(config) << "Local.GPU.Mode=CUDA!\n";
  std::this_thread::sleep_for(aSecond);
  EXPECT_EQ(info.getHostVersion(text), 0);
  EXPECT_EQ(text, "19.0.2");
  EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), 0);
  EXPECT_EQ(gpu, "CUDA!");
  const json record = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(record.at("serviceInfo").at("hostVersion"), "19.0.2");
  EXPECT_EQ(record.at("serviceInfo").at("GpuInterface"), "CUDA!");
  std::filesystem::remove(version);
  std::this_thread::sleep_for(aSecond);
  // Emptied so that the "0.0.0" below must come from this call.
  text.clear();
  EXPECT_EQ(info.getHostVersion(text), -1);
  EXPECT_EQ(text, "0.0.0");
  // A file that comes back (changed just now) is read within a second, and then at every call
  // while its times could still move without it changing them.
  std::ofstream(version) << "Resolve.Version=20.0.0\n";
  std::this_thread::sleep_for(aSecond);
  // The file is rewritten at the end of the first pass and read at once in the second, without a
  // wait. That works only while a file this young is read at every call.
  for (const char* expected : {"20.0.0", "21.0.0"}) {
    EXPECT_EQ(info.getHostVersion(text), 0);
    EXPECT_EQ(text, expected);
    std::ofstream(version) << "Resolve.Version=21.0.0\n";
  }
}

// Log identifiers: random version 4 GUIDs, never repeated, also not by a child made by fork after
// the parent has made some.
TEST_F(AnalyticsEventsTest, LogIdsAreNewRandomGuidsAlsoAfterFork) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = TQPEventInfoGenerator::generateId();
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    // The hyphens stand at positions 8, 13, 18 and 23, which gives groups of 8, 4, 4, 4 and 12
    // digits.
    EXPECT_EQ(id.substr(8, 1) + id.substr(13, 1) + id.substr(18, 1) + id.substr(23, 1), "----") << id;
    EXPECT_EQ(id[14], '4') << id;
    // The digit after the third hyphen holds the variant, whose top two bits are 10, so only 8, 9,
    // a and b can appear.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    // The insert fails for a value already in the set, which makes it the check for repeats.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sends one identifier through the pipe and leaves by _exit, so it neither runs the
  // remaining tests nor flushes output buffers copied from the parent.
  if (child == 0) {
    const std::string id = TQPEventInfoGenerator::generateId();
    const bool good = ::write(pipeFds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(good ? 0 : 1);
  }
  ::close(pipeFds[1]);
  char text[64] = {};
  // The parent has closed its writing end by now; otherwise a child that ended without writing
  // would leave this read waiting.
  const ssize_t got = ::read(pipeFds[0], text, sizeof text);
  ::close(pipeFds[0]);
  int status = 0;
  // Collects the child, so no finished process is left behind, and tells by its exit status
  // whether the whole identifier was written.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, 36);
  // The parent draws its next identifier after the fork. If both went on from the same copied
  // random state, this one and the child's would be equal.
  const std::string childId(text, 36), parentId = TQPEventInfoGenerator::generateId();
  EXPECT_NE(childId, parentId);
  // The child must not repeat an identifier the parent made before the fork either.
  EXPECT_EQ(seen.count(childId), 0u);
}

TEST_F(AnalyticsEventsTest, MachineValuesAreTheSystemsOwn) {
  // Read once a process, they are what a fresh read finds.
  std::string name, version, freshName, freshVersion, machine, freshMachine;
  TQPEventInfoGenerator::getOsInfo(name, version);
  TQPEventInfoGenerator::readOsInfo(freshName, freshVersion);
  EXPECT_EQ(name, freshName);
  EXPECT_EQ(version, freshVersion);
  std::uint64_t processors = 0, memory = 0, freshProcessors = 0, freshMemory = 0;
  TQPEventInfoGenerator::GetCpuRAMInfo(processors, memory, machine);
  TQPEventInfoGenerator::readCpuRAMInfo(freshProcessors, freshMemory, freshMachine);
  EXPECT_EQ(processors, freshProcessors);
  EXPECT_EQ(memory, freshMemory);
  EXPECT_EQ(machine, freshMachine);
  // The comparisons above would also hold if both reads had failed and left 0, so one value is
  // checked to be real.
  EXPECT_GT(processors, 0u);
  const json record = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(record.at("os"), freshName);
  EXPECT_EQ(record.at("osVersion"), freshVersion);
  EXPECT_EQ(record.at("serviceInfo").at("CpuNumber"), freshProcessors);
  EXPECT_EQ(record.at("serviceInfo").at("RAM"), freshMemory);
  EXPECT_EQ(record.at("serviceInfo").at("CpuArchitecture"), freshMachine);
}

// The country is the part after the underscore, up to a dot or an at sign: "de_DE.UTF-8@euro"
// gives DE. Without an underscore, as in "C.UTF-8", there is none.
TEST_F(AnalyticsEventsTest, CountryFromTheLocaleRegion) {
  struct Case {
    const char* identifier;
    const char* country;
  };
  for (const Case& c :
       {Case{"en_US", "US"}, Case{"zh-Hans_CN", "CN"}, Case{"zh_CN.UTF-8", "CN"}, Case{"sr_RS@latin", "RS"},
        Case{"en", ""}, Case{"C.UTF-8", ""}, Case{"", ""}, Case{"de_DE.UTF-8@euro", "DE"}})
    EXPECT_EQ(TQPEventInfoGenerator::countryOfLocaleIdentifier(c.identifier), c.country) << c.identifier;

  // Replaces the fixture's US locale for the rest of this test, since the country is read when an
  // event is made.
  const kvtest::ScopedEnv all("LC_ALL", std::string("en"));
  const json record = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(record.at("locationType"), "Unknown");
  // The key is left out altogether, not written as an empty text.
  EXPECT_FALSE(record.contains("location"));
}

// Moves the all-users root into the scratch folder, so the result does not depend on what is
// installed on the machine. Before the folder exists the install time is 0.
TEST_F(AnalyticsEventsTest, InstallTimesOfTheBundleUnderTheAllUsersRoot) {
  const kvtest::ScopedEnv root("VOP_SYSTEM_LIBRARY_ROOT", (scratch_.path() / "system").string());
  json record = json::parse(LaunchTQPEvent().toJson());
  EXPECT_EQ(record.at("action").at("std_firstInstallTime"), 0);
  const std::filesystem::path bundle = TQPEventInfoGenerator::installedBundlePath();
  // Checks only the beginning of the path; the rest is left to installedBundlePath.
  EXPECT_EQ(bundle.string().rfind((scratch_.path() / "system/Application Support/Adobe/").string(), 0), 0u);
  // An empty folder is enough, because the times come from the folder and not from its contents.
  std::filesystem::create_directories(bundle);
  record = json::parse(LaunchTQPEvent().toJson());
  EXPECT_GT(record.at("action").at("std_lastUpdateTime").get<std::int64_t>(), 1600000000);
  EXPECT_GT(record.at("action").at("std_firstInstallTime").get<std::int64_t>(), 1600000000);
}

// ---- rebuilding queue lines ----

std::string withVersion(const std::string& line, const std::string& version) {
  json record = json::parse(line);
  record["softwareVersion"] = version;
  return record.dump();
}

// Takes a key out of the "action" object, not out of the record's top level. A key that is not
// there is ignored, so a misspelt one leaves the line whole.
std::string without(const std::string& line, const char* key) {
  json record = json::parse(line);
  record["action"].erase(key);
  return record.dump();
}

// Sends a record of each class through the factory and then damages records one field at a time. A
// record the factory cannot use gives a null pointer, while text that is no JSON throws, so a
// caller has to be ready for both.
TEST_F(AnalyticsEventsTest, ParseEventJsonTable) {
  const auto events = oneOfEachClass();
  for (const auto& event : events) {
    // OpenContentTQPEvent2's record holds "has_ei", which sends it to the colour class (below).
    if (dynamic_cast<OpenContentTQPEvent2*>(event.get()) != nullptr) continue;
    const json original = json::parse(event->toJson());
    const AnalyticsTQPEventPtr rebuilt = AnalyticsTQPEventFactory::parseEventJson(event->toJson());
    ASSERT_TRUE(rebuilt) << original.dump();
    // Dereferencing gives the real class of the event behind the base pointer, so a record rebuilt
    // as a related class is caught.
    EXPECT_EQ(typeid(*rebuilt), typeid(*event)) << original.at("actionTypeName");
    const json again = json::parse(rebuilt->toJson());
    EXPECT_EQ(again.at("actionTypeId"), original.at("actionTypeId"));
    // A rebuilt event is a new one with its own log id, even when its action is carried over.
    EXPECT_NE(again.at("logId"), original.at("logId"));
    // Fields read back unchanged (the content identifier kept, not hashed again); times afresh.
    if (original.at("actionTypeId") != 43 && original.at("actionTypeId") != 1011) {
      EXPECT_EQ(again.at("action"), original.at("action")) << original.at("actionTypeName");
    }
    // Another version: nothing.
    EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(withVersion(event->toJson(), "3.0.1.600")));
  }

  const std::string link = LinkTQPEvent("x").toJson();
  // One link record is given different type values, so nothing but the type can be the cause of
  // the refusal.
  json typed = json::parse(link);
  typed["actionTypeId"] = 37102;
  typed["actionTypeName"] = "SetUpClInfo";
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(typed.dump()));
  typed["actionTypeId"] = 99999;
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(typed.dump()));
  // The number 37110 as a text is not accepted: the type must be a JSON number.
  typed["actionTypeId"] = "37110";
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(typed.dump()));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(""));
  // Valid JSON of the wrong shape, such as an array or an "action" that is no object, yields
  // nothing and does not throw.
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson("[1,2]"));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson("{\"action\":1,\"actionTypeId\":43,\"actionTypeName\":\"x\"}"));
  // Broken JSON is reported by the parser's exception, and text after the record, even a comment,
  // counts as broken.
  EXPECT_THROW(AnalyticsTQPEventFactory::parseEventJson("{not json"), json::parse_error);
  EXPECT_THROW(AnalyticsTQPEventFactory::parseEventJson("{\"a\":1} // comment"), json::parse_error);

  // Open content with "has_ei" but no "iso_sensitivity"; records lacking their identifying keys.
  const std::string colourOpen = events[7]->toJson(), clipOpen = events[8]->toJson(), clip = events[11]->toJson(),
                    analysis = events[12]->toJson(), colour = events[13]->toJson();
  // From here on each line removes one identifying key from a record that was accepted above,
  // which shows that the factory needs that key.
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(without(colourOpen, "iso_sensitivity")));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(without(colourOpen, "file_extension")));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(without(clipOpen, "content_id")));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(without(clip, "content_id")));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(without(clip, "adjust_clip_button_type")));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(without(analysis, "analysis_id")));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(without(colour, "adjust_color_button_type")));
  // Open content: "has_ei" (of any kind) selects the colour class, so OpenContentTQPEvent2's own
  // record, which lacks the colour keys, yields nothing; without "has_ei" it lacks its own keys.
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(events[9]->toJson()));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(without(events[9]->toJson(), "has_ei")));
  // The same record with "has_ei" as a text: the key still selects the colour class, and the keys
  // that class needs are still absent.
  json stabilize = json::parse(events[9]->toJson());
  stabilize["action"]["has_ei"] = "text";
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(stabilize.dump()));

  // An integer value: the argument-less event with an empty action.
  json integer = json::parse(clip);
  integer["action"]["value"] = 3;
  const AnalyticsTQPEventPtr bare = AnalyticsTQPEventFactory::parseEventJson(integer.dump());
  // The integer does not make the record invalid: an event is returned, but content identifier and
  // button are not taken over.
  ASSERT_TRUE(bare);
  EXPECT_EQ(json::parse(bare->toJson()).at("action"), json::object());
  // A ClickAnalyze text: stored under "failed_status".
  const AdjustClipTQPEvent failed("ClickAnalyze", "engine error", "/clips/A.mxf");
  const json rebuilt = json::parse(AnalyticsTQPEventFactory::parseEventJson(failed.toJson())->toJson());
  EXPECT_EQ(rebuilt.at("action").at("failed_status"), "engine error");
  EXPECT_FALSE(rebuilt.at("action").contains("value"));
  EXPECT_EQ(rebuilt.at("action").at("content_id"), contentIdOf("/clips/A.mxf"));
  // Exception with a huge line number: clamped, not undefined.
  json exception = json::parse(events[3]->toJson());
  // 1e300 is far beyond the range of an int, and converting such a double directly is undefined in
  // C++.
  exception["action"]["std_lineNumber"] = 1e300;
  EXPECT_TRUE(AnalyticsTQPEventFactory::parseEventJson(exception.dump()));
}

// Creating the start event sets launchTime, which a terminate event measures from. A rebuilt one
// measures again and does not take over the stored duration.
TEST_F(AnalyticsEventsTest, TerminateMeasuresFromTheLastLaunchTypeEvent) {
  ActivePremiereTQPEvent start(false);
  const std::int64_t started = launchTime.load();
  EXPECT_GT(started, 1600000000);
  json stored = json::parse(TerminateTQPEvent().toJson());
  // A value well above any real duration here; if it were copied, both bounds below would fail.
  stored["action"]["std_duration"] = 123456;
  const json rebuilt = json::parse(AnalyticsTQPEventFactory::parseEventJson(stored.dump())->toJson());
  // The current time is read after the event was rebuilt, so the difference on the right cannot be
  // smaller than a correctly measured duration.
  EXPECT_LE(rebuilt.at("action").at("std_duration").get<std::int64_t>(),
            TQPEventInfoGenerator::generateCurrentUtcTime() - started);
  EXPECT_LT(rebuilt.at("action").at("std_duration").get<std::int64_t>(), 1000);
}

// The defaults are set when the library is loaded, so each language needs a process of its own:
// the probe is started with the changed variables and prints the country and seven flags.
TEST(AnalyticsNeedPermission, LoadTimeDefaultsUnderTwoLanguages) {
  // Both variables take precedence over LANG for messages, so they are removed and LANG alone
  // decides.
  const kvtest::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt);
  {
    const kvtest::ScopedEnv lang("LANG", std::string("zh_CN.UTF-8"));
    // With China as the country all seven flags are on; with the US below all are off.
    EXPECT_EQ(kvtest::runProgram({VOP_TQP_PROBE}).out, "[CN] 1 1 1 1 1 1 1\n");
  }
  {
    const kvtest::ScopedEnv lang("LANG", std::string("en_US.UTF-8"));
    EXPECT_EQ(kvtest::runProgram({VOP_TQP_PROBE}).out, "[US] 0 0 0 0 0 0 0\n");
  }
  {
    // The identifier form that gave "Ha" before: the region part decides.
    const kvtest::ScopedEnv lang("LANG", std::string("zh-Hans_CN"));
    EXPECT_EQ(kvtest::runProgram({VOP_TQP_PROBE}).out, "[CN] 1 1 1 1 1 1 1\n");
  }
}

TEST_F(AnalyticsEventsTest, StartUpEventNeedsConsentOnceAskedFor) {
  // With the argument true the class keeps needing consent for the rest of the process.
  const bool before = ActivePremiereTQPEvent::needPermission.load();
  EXPECT_EQ(ActivePremiereTQPEvent(false).needsConsent(), before);
  // The argument true switches the flag on for the class, and the next event, made with false,
  // still sees it.
  EXPECT_TRUE(ActivePremiereTQPEvent(true).needsConsent());
  EXPECT_TRUE(ActivePremiereTQPEvent(false).needsConsent());
  ActivePremiereTQPEvent::needPermission = before;
  // Consent is a matter of the class and its arguments: this event does not ask for it, while the
  // link event does although the start-up flag has been put back.
  EXPECT_FALSE(HEVCUsageTQPEvent(false).needsConsent());
  EXPECT_TRUE(LinkTQPEvent("x").needsConsent());
  EXPECT_TRUE(
      AdjustClipOpenContentTQPEvent(true, "c", 0, "", "", "", false, false, false, false, 0, 0, "", 0).needsConsent());
}

}  // namespace
