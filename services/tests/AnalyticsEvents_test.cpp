// Analytics records: their text against Python's canonical JSON, the builders, the machine values
// against the system, the device identifier recomputed by Python, and the rebuilding of queue lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "zenoth/module/AnalyticsTQPEvents.h"
#include "zenoth/module/TQPDeviceIdPermutation.h"
#include "zenoth/module/TQPEventInfoGenerator.h"

namespace {

using namespace zenoth::module;
using nlohmann::json;

// A test-only event class: the builders with any key.
class ProbeEvent : public AnalyticsTQPEventBase {
 public:
  ProbeEvent() : AnalyticsTQPEventBase(true, false) { createAction(ActionTypeId::AdjustClip); }
  explicit ProbeEvent(ActionTypeId id) : AnalyticsTQPEventBase(true, false) { createAction(id); }
};

std::string python(const std::string& script, const std::string& input = {}) {
  const kvtest::RunResult run = kvtest::runProgram({VOP_PYTHON3, "-c", script}, input);
  EXPECT_EQ(run.exitCode, 0) << script;
  return run.out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

class AnalyticsEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PropertyProvider2::setAddressSource([](KvDevice::MacAddress& a) {
      a = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
      return KV_OK;
    });
    TQPEventInfoGenerator::getInstance().resetForTest();
  }
  void TearDown() override {
    PropertyProvider2::setAddressSource(nullptr);
    TQPEventInfoGenerator::getInstance().resetForTest();
  }
  std::filesystem::path preferences() const {
    return scratch_.path() / "home/Library/Preferences/Blackmagic Design/DaVinci Resolve";
  }
  kvtest::ScratchFolder scratch_;
  kvtest::ScopedEnv lcAll_{"LC_ALL", std::string("en_US.UTF-8")};
};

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

TEST_F(AnalyticsEventsTest, EveryLineIsPythonsCanonicalJson) {
  // Texts from the host's files reach the record unescaped: control characters, quotes, UTF-8.
  std::filesystem::create_directories(preferences());
  std::ofstream(preferences() / ".version") << "Resolve.Version=18\t\x01\"q\"\\ \xC3\xA9\x7F\n";
  std::string hostVersion;
  TQPEventInfoGenerator::getInstance().getHostVersion(hostVersion);
  EXPECT_EQ(json::parse(LinkTQPEvent("x").toJson()).at("serviceInfo").at("hostVersion"), hostVersion);
  EXPECT_NE(LinkTQPEvent("x").toJson().find("\"hostVersion\":\"18\\t\\u0001\\\"q\\\"\\\\ \xC3\xA9\x7F\""),
            std::string::npos);
  std::string lines;
  for (const auto& event : oneOfEachClass()) {
    const std::string text = event->toJson();
    EXPECT_EQ(text, event->toFormJson());
    EXPECT_EQ(text.find('\n'), std::string::npos);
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
  EXPECT_EQ(trimmed(out), "bad 0");
}

// The records' text writer against the JSON library's own dump, on every kind of value and text.
TEST(AnalyticsCompactJson, SameTextAsTheLibrarysDump) {
  const double inf = std::numeric_limits<double>::infinity();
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
    for (const std::size_t length : {1u, 5u, 8u, 15u, 19u}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text.replace(at, 1, special);
        const json value = json::object({{text, text}});
        EXPECT_EQ(compactJson(value), value.dump()) << value.dump();
      }
    }
  }
  // A text that is not UTF-8 (bad byte, cut sequence, also as a key) fails as the library fails.
  for (const std::string& bad : {std::string("\xff"), std::string("ok \xC3"), std::string("\xE2\x82")}) {
    EXPECT_THROW(json(bad).dump(), json::type_error);
    EXPECT_THROW(compactJson(json(bad)), json::type_error);
    EXPECT_THROW(compactJson(json::object({{bad, 1}})), json::type_error);
  }
}

TEST_F(AnalyticsEventsTest, FloatsKeysAndServiceInfoOrder) {
  ProbeEvent event;
  event.addFloatToAction("f", 0.1f);
  event.addFloatToAction("two", 2.0f);
  event.addFloatToAction("zero", 0.0f);
  event.addFloatToAction("nan", std::numeric_limits<float>::quiet_NaN());
  event.addIntToAction("i", -7);
  event.addLongToAction("l", 1L << 40);
  event.addBoolToAction("b", false);
  const std::string text = event.toJson();
  EXPECT_NE(text.find("\"action\":{\"b\":false,\"f\":0.10000000149011612,\"i\":-7,\"l\":1099511627776,"
                      "\"nan\":null,\"two\":2.0,\"zero\":0.0}"),
            std::string::npos)
      << text;
  // Inside serviceInfo the upper-case keys come first.
  const std::size_t ram = text.find("\"RAM\":"), device = text.find("\"deviceUuid\":"),
                    cpu = text.find("\"CpuArchitecture\":"), service = text.find("\"serviceInfo\":{");
  EXPECT_LT(service, cpu);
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
  EXPECT_EQ(record.at("logId").get<std::string>().size(), 36u);
}

TEST_F(AnalyticsEventsTest, EscapeStringAndBuilders) {
  EXPECT_EQ(AnalyticsTQPEventBase::escapeString("a/b_c d-\xC3\xA9.1"), "abc d-.1");
  EXPECT_EQ(AnalyticsTQPEventBase::escapeString("\"q\"\\\t<x>"), "qx");
  ProbeEvent event;
  event.addStringToAction("s", "a/b_c d-\xC3\xA9.1");
  event.addString("top", "x_y");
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
  EXPECT_EQ(json::parse(a.toJson()).at("action").at("content_id"),
            json::parse(b.toJson()).at("action").at("content_id"));
  EXPECT_EQ(a.toJson().find("secret"), std::string::npos);
  EXPECT_EQ(json::parse(a.toJson()).at("action").at("content_id"), contentIdOf("/clips/secret_name.mxf"));
  // A screen text loses its underscore.
  EXPECT_EQ(json::parse(ViewScreenTQPEvent("Notice_Two").toJson()).at("action").at("sub_screen"), "NoticeTwo");
}

TEST_F(AnalyticsEventsTest, AnonymousEventKeepsTheCommonIdentifier) {
  const json anonymous = json::parse(HEVCUsageTQPEvent(true).toJson());
  const json named = json::parse(HEVCUsageTQPEvent(false).toJson());
  EXPECT_EQ(anonymous.at("serviceInfo").at("deviceUuid"), "FFFFFFFF-FFFF-4FFF-FFFF-FFFFFFFFFFFF");
  EXPECT_EQ(anonymous.at("serviceInfo").at("deviceUuidCommon"), named.at("serviceInfo").at("deviceUuidCommon"));
  EXPECT_EQ(named.at("serviceInfo").at("deviceUuid"), TQPEventInfoGenerator::getInstance().getCryptUuid());
}

TEST_F(AnalyticsEventsTest, TimeZoneAgainstDateUnderSeveralZones) {
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns", "Asia/Kathmandu", "America/Los_Angeles",
                           "Australia/Adelaide", "Pacific/Chatham"}) {
    const kvtest::ScopedEnv tz("TZ", std::string(zone));
    const std::string expected = trimmed(kvtest::runProgram({"date", "+%z"}).out);
    EXPECT_EQ(TQPEventInfoGenerator::getTimeZone(), expected) << zone;
    EXPECT_EQ(json::parse(LinkTQPEvent("x").toJson()).at("timeZone"), expected) << zone;
  }
  const kvtest::ScopedEnv tz("TZ", std::string("Asia/Kolkata"));
  EXPECT_EQ(TQPEventInfoGenerator::getTimeZone(), "+0530");
}

TEST_F(AnalyticsEventsTest, MachineValuesAgainstTheSystem) {
  const json info = json::parse(LinkTQPEvent("x").toJson());
  const json& service = info.at("serviceInfo");
  EXPECT_EQ(std::to_string(service.at("CpuNumber").get<std::uint64_t>()),
            trimmed(kvtest::runProgram({"nproc", "--all"}).out));
  std::uint64_t memKiB = 0;
  for (const std::string& line : kvtest::lines(kvtest::readFile("/proc/meminfo")))
    if (line.rfind("MemTotal:", 0) == 0) memKiB = std::stoull(line.substr(9));
  EXPECT_EQ(service.at("RAM").get<std::uint64_t>(), memKiB >> 10);
  EXPECT_EQ(service.at("CpuArchitecture"), trimmed(kvtest::runProgram({"uname", "-m"}).out));
  const std::vector<std::string> os = kvtest::lines(python(
      "import platform\nr=platform.freedesktop_os_release()\nprint(r.get('NAME',''))\nprint(r.get('VERSION_ID',''))"));
  ASSERT_EQ(os.size(), 2u);
  EXPECT_EQ(info.at("os"), os[0]);
  EXPECT_EQ(info.at("osVersion"), os[1]);
  EXPECT_TRUE(service.at("CpuNumber").is_number_unsigned());
  EXPECT_TRUE(service.at("RAM").is_number_unsigned());
}

TEST_F(AnalyticsEventsTest, DeviceIdentifierRecomputedByPython) {
  EXPECT_EQ(PropertyProvider2::systemId(), "001122FFFE334455");
  const std::string uuid = TQPEventInfoGenerator::getInstance().getCryptUuid();
  ASSERT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[14], '4');
  std::string permutation;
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
  EXPECT_EQ(record.at("serviceInfo").at("deviceUuidCommon"), contentIdOf("001122FFFE334455"));
}

TEST_F(AnalyticsEventsTest, WithoutAnInterfaceTheIdentifierIsEmptyAndAskedAgain) {
  int calls = 0;
  PropertyProvider2::setAddressSource([&](KvDevice::MacAddress&) {
    ++calls;
    return KV_E_FAIL;
  });
  EXPECT_EQ(PropertyProvider2::systemId(), "");
  EXPECT_EQ(PropertyProvider2::systemId(), "");
  EXPECT_EQ(calls, 2);
  // The hash of the empty text, not kept.
  EXPECT_EQ(TQPEventInfoGenerator::getInstance().getCryptUuid().size(), 36u);
  PropertyProvider2::setAddressSource([](KvDevice::MacAddress&) -> KvResult { throw std::logic_error("no list"); });
  EXPECT_EQ(PropertyProvider2::systemId(), "");
}

TEST_F(AnalyticsEventsTest, HostVersionAndGpuModeFromPreferenceFiles) {
  TQPEventInfoGenerator& info = TQPEventInfoGenerator::getInstance();
  std::string text, gpu = "unchanged";
  EXPECT_EQ(info.getHostVersion(text), -1);
  EXPECT_EQ(text, "0.0.0");
  EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), -1);
  EXPECT_EQ(gpu, "unchanged");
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
  for (const Case& c : {Case{"Other=1\nResolve.Version=18.5.1\nResolve.Version=19\n", "18.5.1"},
                        Case{"Resolve.Version 18\n", "Resolve.Version 18"}, Case{"nothing here\n", "24.1.0"}}) {
    std::ofstream(preferences() / ".version") << c.versionFile;
    EXPECT_EQ(info.getHostVersion(text), 0);
    EXPECT_EQ(text, c.expected);
  }
  std::ofstream(preferences() / "config.dat") << "Local.Other=1\nLocal.GPU.Mode = Metal \n";
  EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), 0);
  EXPECT_EQ(gpu, "Metal");
  const json record = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(record.at("serviceInfo").at("GpuInterface"), "Metal");
  EXPECT_EQ(record.at("serviceInfo").at("hostVersion"), "24.1.0");

  // FIFOs (never waited on) and folders in their places read as missing files.
  for (const char* name : {".version", "config.dat"}) {
    std::filesystem::remove(preferences() / name);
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
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(info.getHostVersion(text), 0);
    EXPECT_EQ(text, "18.5.1");
    EXPECT_EQ(TQPEventInfoGenerator::getGpuInterface(gpu), 0);
    EXPECT_EQ(gpu, "Metal");
  }
  const auto aSecond = std::chrono::milliseconds(1100);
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
  text.clear();
  EXPECT_EQ(info.getHostVersion(text), -1);
  EXPECT_EQ(text, "0.0.0");
  // A file that comes back (changed just now) is read within a second, and then at every call
  // while its times could still move without it changing them.
  std::ofstream(version) << "Resolve.Version=20.0.0\n";
  std::this_thread::sleep_for(aSecond);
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
    EXPECT_EQ(id.substr(8, 1) + id.substr(13, 1) + id.substr(18, 1) + id.substr(23, 1), "----") << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = TQPEventInfoGenerator::generateId();
    const bool good = ::write(pipeFds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(good ? 0 : 1);
  }
  ::close(pipeFds[1]);
  char text[64] = {};
  const ssize_t got = ::read(pipeFds[0], text, sizeof text);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, 36);
  const std::string childId(text, 36), parentId = TQPEventInfoGenerator::generateId();
  EXPECT_NE(childId, parentId);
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
  EXPECT_GT(processors, 0u);
  const json record = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(record.at("os"), freshName);
  EXPECT_EQ(record.at("osVersion"), freshVersion);
  EXPECT_EQ(record.at("serviceInfo").at("CpuNumber"), freshProcessors);
  EXPECT_EQ(record.at("serviceInfo").at("RAM"), freshMemory);
  EXPECT_EQ(record.at("serviceInfo").at("CpuArchitecture"), freshMachine);
}

TEST_F(AnalyticsEventsTest, CountryFromTheLocaleRegion) {
  struct Case {
    const char* identifier;
    const char* country;
  };
  for (const Case& c :
       {Case{"en_US", "US"}, Case{"zh-Hans_CN", "CN"}, Case{"zh_CN.UTF-8", "CN"}, Case{"sr_RS@latin", "RS"},
        Case{"en", ""}, Case{"C.UTF-8", ""}, Case{"", ""}, Case{"de_DE.UTF-8@euro", "DE"}})
    EXPECT_EQ(TQPEventInfoGenerator::countryOfLocaleIdentifier(c.identifier), c.country) << c.identifier;

  const kvtest::ScopedEnv all("LC_ALL", std::string("en"));
  const json record = json::parse(LinkTQPEvent("x").toJson());
  EXPECT_EQ(record.at("locationType"), "Unknown");
  EXPECT_FALSE(record.contains("location"));
}

TEST_F(AnalyticsEventsTest, InstallTimesOfTheBundleUnderTheAllUsersRoot) {
  const kvtest::ScopedEnv root("VOP_SYSTEM_LIBRARY_ROOT", (scratch_.path() / "system").string());
  json record = json::parse(LaunchTQPEvent().toJson());
  EXPECT_EQ(record.at("action").at("std_firstInstallTime"), 0);
  const std::filesystem::path bundle = TQPEventInfoGenerator::installedBundlePath();
  EXPECT_EQ(bundle.string().rfind((scratch_.path() / "system/Application Support/Adobe/").string(), 0), 0u);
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

std::string without(const std::string& line, const char* key) {
  json record = json::parse(line);
  record["action"].erase(key);
  return record.dump();
}

TEST_F(AnalyticsEventsTest, ParseEventJsonTable) {
  const auto events = oneOfEachClass();
  for (const auto& event : events) {
    // OpenContentTQPEvent2's record holds "has_ei", which sends it to the colour class (below).
    if (dynamic_cast<OpenContentTQPEvent2*>(event.get()) != nullptr) continue;
    const json original = json::parse(event->toJson());
    const AnalyticsTQPEventPtr rebuilt = AnalyticsTQPEventFactory::parseEventJson(event->toJson());
    ASSERT_TRUE(rebuilt) << original.dump();
    EXPECT_EQ(typeid(*rebuilt), typeid(*event)) << original.at("actionTypeName");
    const json again = json::parse(rebuilt->toJson());
    EXPECT_EQ(again.at("actionTypeId"), original.at("actionTypeId"));
    EXPECT_NE(again.at("logId"), original.at("logId"));
    // Fields read back unchanged (the content identifier kept, not hashed again); times afresh.
    if (original.at("actionTypeId") != 43 && original.at("actionTypeId") != 1011) {
      EXPECT_EQ(again.at("action"), original.at("action")) << original.at("actionTypeName");
    }
    // Another version: nothing.
    EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(withVersion(event->toJson(), "3.0.1.600")));
  }

  const std::string link = LinkTQPEvent("x").toJson();
  json typed = json::parse(link);
  typed["actionTypeId"] = 37102;
  typed["actionTypeName"] = "SetUpClInfo";
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(typed.dump()));
  typed["actionTypeId"] = 99999;
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(typed.dump()));
  typed["actionTypeId"] = "37110";
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(typed.dump()));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(""));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson("[1,2]"));
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson("{\"action\":1,\"actionTypeId\":43,\"actionTypeName\":\"x\"}"));
  EXPECT_THROW(AnalyticsTQPEventFactory::parseEventJson("{not json"), json::parse_error);
  EXPECT_THROW(AnalyticsTQPEventFactory::parseEventJson("{\"a\":1} // comment"), json::parse_error);

  // Open content with "has_ei" but no "iso_sensitivity"; records lacking their identifying keys.
  const std::string colourOpen = events[7]->toJson(), clipOpen = events[8]->toJson(), clip = events[11]->toJson(),
                    analysis = events[12]->toJson(), colour = events[13]->toJson();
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
  json stabilize = json::parse(events[9]->toJson());
  stabilize["action"]["has_ei"] = "text";
  EXPECT_FALSE(AnalyticsTQPEventFactory::parseEventJson(stabilize.dump()));

  // An integer value: the argument-less event with an empty action.
  json integer = json::parse(clip);
  integer["action"]["value"] = 3;
  const AnalyticsTQPEventPtr bare = AnalyticsTQPEventFactory::parseEventJson(integer.dump());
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
  exception["action"]["std_lineNumber"] = 1e300;
  EXPECT_TRUE(AnalyticsTQPEventFactory::parseEventJson(exception.dump()));
}

TEST_F(AnalyticsEventsTest, TerminateMeasuresFromTheLastLaunchTypeEvent) {
  ActivePremiereTQPEvent start(false);
  const std::int64_t started = launchTime.load();
  EXPECT_GT(started, 1600000000);
  json stored = json::parse(TerminateTQPEvent().toJson());
  stored["action"]["std_duration"] = 123456;
  const json rebuilt = json::parse(AnalyticsTQPEventFactory::parseEventJson(stored.dump())->toJson());
  EXPECT_LE(rebuilt.at("action").at("std_duration").get<std::int64_t>(),
            TQPEventInfoGenerator::generateCurrentUtcTime() - started);
  EXPECT_LT(rebuilt.at("action").at("std_duration").get<std::int64_t>(), 1000);
}

TEST(AnalyticsNeedPermission, LoadTimeDefaultsUnderTwoLanguages) {
  const kvtest::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt);
  {
    const kvtest::ScopedEnv lang("LANG", std::string("zh_CN.UTF-8"));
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
  EXPECT_TRUE(ActivePremiereTQPEvent(true).needsConsent());
  EXPECT_TRUE(ActivePremiereTQPEvent(false).needsConsent());
  ActivePremiereTQPEvent::needPermission = before;
  EXPECT_FALSE(HEVCUsageTQPEvent(false).needsConsent());
  EXPECT_TRUE(LinkTQPEvent("x").needsConsent());
  EXPECT_TRUE(
      AdjustClipOpenContentTQPEvent(true, "c", 0, "", "", "", false, false, false, false, 0, 0, "", 0).needsConsent());
}

}  // namespace
