// The stabilisation effect's bundle driven through the host library, as the editor drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "vop/host/Host.h"

using namespace vop::host;

namespace {

// The refcon that request() sends by default. The plug-in tells its own values by it: a new value
// asked for with refcon 0 is answered 512, and an interpolation with refcon 1 gets 0 instead of
// 514.
constexpr std::uint64_t kMarker = 0xDEADBEEFDEADBEEFull;

// Gives a test its own host with the bundle loaded. The settings go in through the constructor so
// that a derived fixture can pose as another application before the load. No set-up command is
// sent here, so a test can also check what the plug-in answers before global set-up.
struct BundleTest : ::testing::Test {
  explicit BundleTest(HostSettings settings = {}) : host(std::move(settings)) {}
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
  }
  // Global and parameter set-up, then one instance set up in a sequence.
  std::int32_t setUpInstance() {
    // Global set-up comes first, then the parameters, then the instance. These are EXPECT checks
    // because a gtest ASSERT returns without a value and cannot stand in a function that returns
    // an id.
    EXPECT_EQ(host.globalSetup().err, 0);
    EXPECT_EQ(host.paramsSetup().err, 0);
    const std::int32_t id = host.newInstance();
    EXPECT_EQ(host.sequenceSetup(id).err, 0);
    return id;
  }
  Host host;
};

// The byte pattern wraps modulo 256: byte 40 is 280 + 3 = 283, stored as 27. The alpha bytes vary
// too, so a comparison of whole pictures also notices a changed alpha.
Image testImage(std::int32_t w, std::int32_t h) {
  Image image;
  image.allocate(w, h, PixelFormat::Bgra8);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  return image;
}

// Registration is asked for straight after the load, with no global set-up before it.
TEST_F(BundleTest, RegistersTheEffect) {
  ASSERT_EQ(host.registerPlugin(), 0);
  const Registration& r = host.registration();
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.name, "Adjust clip");
  EXPECT_EQ(r.matchName, "Adjust clip");
  EXPECT_TRUE(r.nameAndMatchNameSamePointer);
  EXPECT_EQ(r.category, "Vireon Omnel Plugin");
  EXPECT_EQ(r.entryPoint, "EffectMain");
  EXPECT_EQ(fourCCText(r.kind), "eFKT");
  EXPECT_EQ(r.apiVersion, 13);
  EXPECT_EQ(r.apiSubVersion, 17);
  EXPECT_EQ(r.reservedInfo, 8);
}

TEST_F(BundleTest, AboutAnswersBeforeGlobalSetUp) {
  const CommandResult about = host.about();
  EXPECT_EQ(about.err, 0);
  // rfind with position 0 tests for a prefix. The text ends its first line with a carriage return,
  // and the next check demands that something follows it.
  EXPECT_EQ(about.message.rfind("Vireon Omnel Plugin, v3.0\r", 0), 0u) << about.message;
  EXPECT_GT(about.message.size(), std::strlen("Vireon Omnel Plugin, v3.0\r"));
}

TEST_F(BundleTest, GlobalSetUpReportsVersionFlagsAndPixelFormats) {
  const CommandResult r = host.globalSetup();
  EXPECT_EQ(r.err, 0);
  // The version is packed into one number, and the build has room for values below 512 only: 697 %
  // 512 = 185, which gives 1572864 + 4096 + 185 = 1577145. The log line keeps the full 697.
  EXPECT_EQ(r.myVersion, (3u << 19) | (2u << 11) | 697u % 512u);
  // Both flag words are compared whole, so an additional flag fails the test just as a missing one
  // does.
  EXPECT_EQ(r.outFlags, 1u << 25);
  EXPECT_EQ(r.outFlags2, 1u << 12);
  EXPECT_EQ(host.supportedPixelFormats(),
            (std::vector<std::uint32_t>{FX_PIXEL_FORMAT_BGRA_16U, FX_PIXEL_FORMAT_BGRA_8U}));
  EXPECT_EQ(host.globalSetdown().err, 0);
}

// The message of the first appended line that starts with prefix ("" when there is none).
std::string loggedAfter(const vop_test::LogTail& tail, const std::string& prefix) {
  for (const std::string& line : tail.lines()) {
    std::smatch m;
    // Group 4 of the line format is the message, after the level in group 2 and the channel in
    // group 3. The prefix must start the message; a match further inside it does not count.
    if (std::regex_match(line, m, vop_test::nleLineFormat()) && m[4].str().rfind(prefix, 0) == 0) {
      return m[4].str().substr(prefix.size());
    }
  }
  // A line that ends right after the prefix gives the same empty result as no line at all, so
  // callers check for empty before they use the text.
  return {};
}

TEST_F(BundleTest, GlobalSetUpLogsTheBundlesFolders) {
  namespace fs = std::filesystem;
  // Made before the command, since the tail holds the lines appended after its creation.
  vop_test::LogTail tail;
  ASSERT_EQ(host.globalSetup().err, 0);
  const fs::path bundle = fs::canonical(VOP_VELM_BUNDLE);
  const std::string ofx = loggedAfter(tail, "ofx folder: ");
  const std::string resources = loggedAfter(tail, "resource folder: ");
  ASSERT_FALSE(ofx.empty());
  ASSERT_FALSE(resources.empty());
  // The closing slash is checked on the raw text because canonical() drops it from the path
  // compared next.
  EXPECT_EQ(ofx.back(), '/');
  EXPECT_EQ(fs::canonical(ofx), bundle / "Contents" / "MacOS");
  EXPECT_EQ(fs::canonical(resources), bundle / "Contents" / "Resources");
  EXPECT_EQ(loggedAfter(tail, "token folder: "),
            std::string(std::getenv("HOME")) + "/Library/Application Support/Arvo/nle_plugin/");
}

TEST_F(BundleTest, TheHostLanguageIsLoggedAndTheIdentityTextsStayAsBuiltAtLoad) {
  // The identity texts are built when the plug-in loads, before any host language is known.
  host.settings().language = "ja_JP";
  vop_test::LogTail tail;
  ASSERT_EQ(host.globalSetup().err, 0);
  // The language set on the host shows up in the log line, while the registration below still
  // gives the English texts.
  EXPECT_EQ(loggedAfter(tail, "Global Setup, Version: "), "3.0.2.0.697, Lang: ja_JP");
  ASSERT_EQ(host.registerPlugin(), 0);
  EXPECT_EQ(host.registration().name, "Adjust clip");
  EXPECT_EQ(host.registration().category, "Vireon Omnel Plugin");
}

// Walks one instance through a whole session, from About to global set-down, and checks the answer
// to each command on the way.
TEST_F(BundleTest, CommandsOfASessionAnswerAsTheTableSays) {
  EXPECT_EQ(host.about().err, 0);
  const std::int32_t id = setUpInstance();
  const FxHandle seq = host.sequenceData(id);
  ASSERT_NE(seq, nullptr);
  std::int32_t stored = 0;
  const auto bytes = host.handleBytes(seq);
  // The sequence data is four bytes holding the instance's id. The size is asserted first because
  // the copy below reads exactly four bytes.
  ASSERT_EQ(bytes.size(), 4u);
  std::memcpy(&stored, bytes.data(), 4);
  EXPECT_EQ(stored, id);

  Image in = testImage(64, 36), out;
  EXPECT_EQ(host.render(id, in, out, 0).err, 0);
  EXPECT_NE(out.pixels, in.pixels);  // a never-analysed instance: the not-analysed message over the frame
  EXPECT_EQ(out.pixels.size(), in.pixels.size());
  EXPECT_EQ(host.sequenceFlatten(id).err, 0);
  EXPECT_EQ(host.sequenceSetdown(id).err, 0);
  EXPECT_EQ(host.sequenceData(id), seq);  // set-down and flatten change nothing
  // These command numbers, -1 included, must be answered with 0 and not with an error.
  for (std::int32_t cmd : {2, 9, 10, 12, 16, 21, 23, 99, -1}) EXPECT_EQ(host.command(cmd, id).err, 0) << cmd;
  EXPECT_EQ(host.userChangedParam(id, 2).err, 515);  // Analyze without a clip fails
  EXPECT_EQ(host.userChangedParam(id, 32).err, 0);
  EXPECT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_EQ(host.drawEvent(id, 3).result.err, 0);
  EXPECT_EQ(host.globalSetdown().err, 0);
}

TEST_F(BundleTest, RendersEveryFormatAndRowOrder) {
  const std::int32_t id = setUpInstance();
  ASSERT_TRUE(host.setParamValue(id, 55, 0));  // not "Never Analyzed", without a clip: frames pass through
  for (PixelFormat format : {PixelFormat::Bgra8, PixelFormat::Bgra16, PixelFormat::Bgra32f}) {
    for (bool bottomUp : {false, true}) {
      host.settings().renderFormat = format;
      host.settings().bottomUpFrames = bottomUp;
      // The input is converted to the format being rendered, so the result can be compared byte
      // for byte without rounding from a conversion. The format and row order are changed on a
      // host already set up, so they must take effect at the next render.
      const Image in = testImage(33, 17).converted(format);
      Image out;
      ASSERT_EQ(host.render(id, in, out, 3).err, 0);
      EXPECT_EQ(out.pixels, in.pixels) << static_cast<int>(format) << " bottom-up " << bottomUp;
    }
  }
}

// Instances are created on the main thread; the threads then set up, set up again and render, each
// on its own instance. Parameter set-up is not run here, and the frames must come back unchanged,
// unlike in the session test, where the message is drawn over them.
TEST_F(BundleTest, HostThreadsRenderAndSetUpInstancesTogether) {
  ASSERT_EQ(host.globalSetup().err, 0);
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(host.newInstance());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (std::int32_t id : ids) {
    // The id is captured by value because the loop variable changes with each round. The host and
    // the counter are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, id] {
      const Image in = testImage(40, 20);
      Image out;
      for (int frame = 0; frame < 20; ++frame) {
        // Failures are counted in an atomic and checked after the join. A round can add two, one
        // for the set-up commands and one for the render, so the four threads could reach 160.
        if (host.sequenceSetup(id).err != 0 || host.sequenceResetup(id).err != 0) ++failures;
        if (host.render(id, in, out, frame).err != 0 || out.pixels != in.pixels) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(BundleTest, SequenceReSetUpKeepsItsOwnHandleAndEveryHandleItCannotRead) {
  const std::int32_t id = setUpInstance();
  // Re-set-up must leave this very handle in place; a new handle with equal contents would fail
  // the comparison below.
  const FxHandle own = host.sequenceData(id);
  EXPECT_EQ(host.sequenceResetup(id).err, 0);
  EXPECT_EQ(host.sequenceData(id), own);

  // Too short for a record of the earlier generation: kept with the project, never disposed.
  host.setSequenceData(id, std::vector<std::uint8_t>(1079, 7));
  const FxHandle unknown = host.sequenceData(id);
  EXPECT_EQ(host.sequenceResetup(id).err, 0);
  // Both the handle and its 1079 bytes must survive: the first check catches a replacement, the
  // next one a rewrite in place.
  EXPECT_EQ(host.sequenceData(id), unknown);
  EXPECT_EQ(host.handleBytes(unknown), std::vector<std::uint8_t>(1079, 7));
}

// ---- exceptions never reach the host ----

TEST_F(BundleTest, AStandardExceptionIsLoggedOnceAndAnswered512) {
  const std::int32_t id = setUpInstance();
  host.setTestFault(FX_CMD_RENDER, FX_TEST_FAULT_STD_EXCEPTION);
  // Starts after setUpInstance so that the set-up's own log lines stay out of the count. The
  // render must then add exactly one line.
  vop_test::LogTail tail;
  Image in = testImage(8, 8), out;
  EXPECT_EQ(host.render(id, in, out, 0).err, 512);
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, vop_test::nleLineFormat())) << lines[0];
  EXPECT_EQ(m[2], "WARN");
  EXPECT_EQ(m[3], "CORE");
  EXPECT_EQ(m[4], "cmd: 11, exception occurred, what: injected fault");
}

TEST_F(BundleTest, ThrownValuesBecomeTheCommandsResult) {
  // One fault and its expected outcome. A thrown host code becomes the result as it is and logs
  // nothing, hence the null text; the other kinds become 512 with one warning. The value matters
  // for host codes only.
  struct Case {
    std::int32_t cmd;
    std::int32_t kind;
    std::int32_t value;
    FxErr expected;
    const char* logged;
  };
  const Case cases[] = {
      {FX_CMD_RENDER, FX_TEST_FAULT_HOST_CODE, 13, 13, nullptr},
      {FX_CMD_SEQUENCE_SETUP, FX_TEST_FAULT_HOST_CODE, 516, 516, nullptr},
      {FX_CMD_GLOBAL_SETUP, FX_TEST_FAULT_BAD_ALLOC, 0, 512, "cmd: 1, exception occurred, what: std::bad_alloc"},
      {FX_CMD_ABOUT, FX_TEST_FAULT_UNKNOWN, 0, 512, "cmd: 0, unknown exception occurred"},
      {FX_CMD_ARBITRARY_CALLBACK, FX_TEST_FAULT_STD_EXCEPTION, 0, 512,
       "cmd: 22, exception occurred, what: injected fault"},
  };
  // The set-up runs before any fault is planted, so the global set-up among the cases is a second
  // one on a plug-in already set up.
  const std::int32_t id = setUpInstance();
  for (const Case& c : cases) {
    // Clears the fault of the previous case, so a case runs with its own fault alone.
    host.clearTestFaults();
    host.setTestFault(c.cmd, c.kind, c.value);
    vop_test::LogTail tail;
    CommandResult r;
    if (c.cmd == FX_CMD_RENDER) {
      Image in = testImage(4, 4), out;
      r = host.render(id, in, out, 0);
    } else if (c.cmd == FX_CMD_ARBITRARY_CALLBACK) {
      FxArbitraryExtra request{};
      request.refcon = kMarker;
      // Without the fault, an interpolation carrying the marker is answered 514, as
      // UnsupportedRequests checks. A result of 512 therefore shows that the fault was reached.
      request.which_function = FX_ARB_INTERPOLATE;
      r = host.arbitrary(request, id);
    } else {
      // Sequence set-up needs a real instance; the remaining commands here are sent with 0.
      r = host.command(c.cmd, c.cmd == FX_CMD_SEQUENCE_SETUP ? id : 0);
    }
    EXPECT_EQ(r.err, c.expected) << c.cmd;
    const auto lines = tail.lines();
    if (c.logged == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.cmd;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.cmd;
      EXPECT_NE(lines[0].find(std::string("[WARN][CORE] ") + c.logged), std::string::npos) << lines[0];
    }
  }
}

TEST_F(BundleTest, MissingSuitesFailWithTheHostCode) {
  struct Case {
    const char* suite;
    std::int32_t cmd;
    FxErr expected;
  };
  const Case cases[] = {
      {FX_PIXEL_FORMAT_SUITE, FX_CMD_GLOBAL_SETUP, 13},
      {FX_OPAQUE_DATA_SUITE, FX_CMD_GLOBAL_SETUP, 13},
      {FX_APP_INFO_SUITE, FX_CMD_GLOBAL_SETUP, 13},
      {FX_PIXEL_FORMAT_SUITE, FX_CMD_RENDER, 13},
  };
  // Runs while all suites are still available, so the render case has an instance to work on.
  const std::int32_t id = setUpInstance();
  for (const Case& c : cases) {
    host.setSuiteAvailable(c.suite, false);
    CommandResult r;
    if (c.cmd == FX_CMD_RENDER) {
      Image in = testImage(4, 4), out;
      r = host.render(id, in, out, 0);
    } else {
      r = host.command(c.cmd);
    }
    // Given back before the checks, so the next case lacks its own suite and no other.
    host.setSuiteAvailable(c.suite, true);
    EXPECT_EQ(r.err, c.expected) << c.suite;
    EXPECT_EQ(r.message, "Not able to acquire AEFX Suite.") << c.suite;
    // The message is of use to the user only with this flag, which asks the host to display it.
    EXPECT_TRUE(r.outFlags & FX_OUT_FLAG_DISPLAY_ERROR_MESSAGE) << c.suite;
  }
}

// A host that presents itself as the encoder. encoder() is static because it supplies the base
// class's argument before this object's own part exists.
struct EncoderBundleTest : BundleTest {
  static HostSettings encoder() {
    HostSettings s;
    s.applId = FX_FOURCC('A', 'M', 'E', ' ');
    s.appFourCC = FX_APP_FOURCC_MEDIA_ENCODER;
    return s;
  }
  EncoderBundleTest() : BundleTest(encoder()) {}
};

// The counterpart of MissingSuitesFailWithTheHostCode: the same missing suite makes global set-up
// fail with 13 under the default settings, but here set-up succeeds and no pixel formats are
// registered.
TEST_F(EncoderBundleTest, OutsidePremiereThePixelFormatSuiteIsNotNeeded) {
  host.setSuiteAvailable(FX_PIXEL_FORMAT_SUITE, false);
  EXPECT_EQ(host.globalSetup().err, 0);
  EXPECT_TRUE(host.supportedPixelFormats().empty());
}

TEST_F(BundleTest, ASessionsLogLinesFollowTheLineFormat) {
  // Made before the global set-up so that the session's first lines are checked too.
  vop_test::LogTail tail;
  const std::int32_t id = setUpInstance();
  EXPECT_EQ(host.sequenceResetup(id).err, 0);
  EXPECT_EQ(host.globalSetdown().err, 0);
  const auto lines = tail.lines();
  ASSERT_GE(lines.size(), 7u);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, vop_test::nleLineFormat())) << line;
    // An undisturbed session logs at INFO only, so a single warning fails the test.
    EXPECT_EQ(m[2], "INFO");
    EXPECT_EQ(m[3], "CORE");
  }
  // The fixed text takes 29 characters and a 32-bit id at most 8 hex digits, so with the
  // terminating zero 38 of the 64 bytes are used.
  char setup[64];
  std::snprintf(setup, sizeof setup, "Sequence Setup, filter id: 0x%x", id);
  EXPECT_NE(tail.text().find("] Global Setup, Version: 3.0.2.0.697, Lang: en_US\n"), std::string::npos);
  EXPECT_NE(tail.text().find(setup), std::string::npos);
  EXPECT_NE(tail.text().find("] Global Setdown.\n"), std::string::npos);
}

// ---- hidden string values (arbitrary data) ----

struct ArbitraryTest : BundleTest {
  // Callers fill in the union member that belongs to the function first; the refcon and the
  // function number are written here. Passing another refcon shows how a request about a foreign
  // value is answered.
  FxErr request(std::int32_t function, FxArbitraryExtra& r, std::uint64_t refcon = kMarker) {
    r.refcon = refcon;
    r.which_function = function;
    return host.arbitrary(r).err;
  }
  // Makes a value and writes a text record into it: a four-byte length word that counts the
  // terminating zero, then the text. For "abc" the word is 4 and the record takes 8 bytes. The
  // text may have up to 4091 characters, since 4 + 4091 + 1 fills the 4096-byte block.
  FxHandle newValue(const std::string& text) {
    FxHandle h = nullptr;
    FxArbitraryExtra r{};
    r.u.new_func.arbP = &h;
    EXPECT_EQ(request(FX_ARB_NEW, r), 0);
    // Empty text leaves the record as the plug-in made it, with length word 0. Writing it here
    // would store 1 for the terminating zero and give a different record.
    if (!text.empty()) {
      auto bytes = host.handleBytes(h);
      const std::uint32_t length = static_cast<std::uint32_t>(text.size() + 1);
      std::memcpy(bytes.data(), &length, 4);
      std::memcpy(bytes.data() + 4, text.c_str(), text.size() + 1);
      host.setHandleBytes(h, bytes);
    }
    return h;
  }
  std::int32_t compare(FxHandle a, FxHandle b) {
    std::int32_t result = -1;
    FxArbitraryExtra r{};
    r.u.compare_func = {a, b, &result};
    EXPECT_EQ(request(FX_ARB_COMPARE, r), 0);
    return result;
  }
  // The size of the saved form: the length word's own four bytes plus the length it states, cut to
  // the block.
  std::uint32_t flatSize(FxHandle h) {
    std::uint32_t size = 0;
    FxArbitraryExtra r{};
    r.u.flat_size_func = {h, &size};
    EXPECT_EQ(request(FX_ARB_FLAT_SIZE, r), 0);
    return size;
  }
};

TEST_F(ArbitraryTest, NewValuesAreEmptyTextRecords) {
  const FxHandle h = newValue("");
  // The block has its full 4096 bytes even for empty text, while the saved form is just the
  // four-byte length word.
  EXPECT_EQ(host.handleBytes(h).size(), 4096u);
  EXPECT_EQ(flatSize(h), 4u);
  FxHandle other = nullptr;
  FxArbitraryExtra r{};
  r.u.new_func.arbP = &other;
  EXPECT_EQ(request(FX_ARB_NEW, r, 0), 512);  // not a value of ours
  EXPECT_EQ(other, nullptr);
}

TEST_F(ArbitraryTest, CompareOrdersByBytesThenLength) {
  // The pairs cover a difference in the last letter, a text that continues beyond the other, and
  // two separate handles with equal contents.
  EXPECT_EQ(compare(newValue("abc"), newValue("abd")), FX_ARB_COMPARE_LESS);
  EXPECT_EQ(compare(newValue("abc"), newValue("ab")), FX_ARB_COMPARE_MORE);
  EXPECT_EQ(compare(newValue(""), newValue("")), FX_ARB_COMPARE_EQUAL);
}

TEST_F(ArbitraryTest, CopyFlattenAndUnflatten) {
  const FxHandle source = newValue("0123456789");  // length word 11
  FxHandle copy = nullptr;
  FxArbitraryExtra r{};
  r.u.copy_func = {source, &copy};
  ASSERT_EQ(request(FX_ARB_COPY, r), 0);
  const auto a = host.handleBytes(source), b = host.handleBytes(copy);
  ASSERT_EQ(b.size(), 4096u);
  // Four bytes of length word and eleven of text make 15. The comparison stops there because the
  // bytes after the record are not part of the value.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 15, b.begin()));

  EXPECT_EQ(flatSize(source), 15u);
  std::vector<std::uint8_t> flat(15);
  // Clears what the previous request left in the union before another member of it is used.
  r = {};
  r.u.flatten_func = {source, 15, flat.data()};
  ASSERT_EQ(request(FX_ARB_FLATTEN, r), 0);
  EXPECT_TRUE(std::equal(flat.begin(), flat.end(), a.begin()));

  // A saved form of 4096 bytes is the longest one taken. One byte more is refused, yet the request
  // still answers 0, so the untouched handle is the sign of the refusal.
  for (std::uint32_t size : {4096u, 4097u}) {
    std::vector<std::uint8_t> saved(size, 0);
    std::memcpy(saved.data(), flat.data(), flat.size());
    // Starting from a non-null handle tells one left alone from one set to null.
    FxHandle restored = reinterpret_cast<FxHandle>(&saved);  // must stay untouched when refused
    const FxHandle before = restored;
    r = {};
    r.u.unflatten_func = {size, saved.data(), &restored};
    ASSERT_EQ(request(FX_ARB_UNFLATTEN, r), 0);
    if (size == 4096u) {
      EXPECT_EQ(compare(restored, source), FX_ARB_COMPARE_EQUAL);
    } else {
      EXPECT_EQ(restored, before);
    }
  }
}

TEST_F(ArbitraryTest, ALengthWordBeyondTheBlockIsCutToTheBlock) {
  const FxHandle h = newValue("abc");
  auto bytes = host.handleBytes(h);
  // Adding the four bytes of the length word gives 0x80000003, which is negative as a signed
  // 32-bit number. The size must still come out as 4096.
  const std::uint32_t huge = 0x7fffffff;
  std::memcpy(bytes.data(), &huge, 4);
  host.setHandleBytes(h, bytes);
  EXPECT_EQ(flatSize(h), 4096u);
  // Twice the block's size and filled with 0xee, so a copy that ran past 4096 bytes would land
  // inside this buffer and show in the check below.
  std::vector<std::uint8_t> flat(8192, 0xee);
  FxArbitraryExtra r{};
  r.u.flatten_func = {h, 8192, flat.data()};
  ASSERT_EQ(request(FX_ARB_FLATTEN, r), 0);
  EXPECT_EQ(flat[4096], 0xee);  // nothing read past the value
  FxHandle copy = nullptr;
  r = {};
  r.u.copy_func = {h, &copy};
  ASSERT_EQ(request(FX_ARB_COPY, r), 0);
  EXPECT_EQ(compare(copy, h), FX_ARB_COMPARE_EQUAL);
}

TEST_F(ArbitraryTest, SavedFormsAreReadOnlyAsFarAsTheyCarryTheirText) {
  // Builds a saved form whose length word is chosen apart from the bytes that follow, so a case
  // can make the two disagree.
  auto flatOf = [](std::uint32_t lengthWord, const std::string& bytes) {
    std::vector<std::uint8_t> flat(4 + bytes.size());
    std::memcpy(flat.data(), &lengthWord, 4);
    std::memcpy(flat.data() + 4, bytes.data(), bytes.size());
    return flat;
  };
  // The longest text that fits: with its terminating zero and the length word it makes exactly
  // 4096 bytes.
  const std::string text4091(4091, 'x');
  struct Case {
    const char* what;
    std::vector<std::uint8_t> saved;
    bool taken;                           // a value is made
    std::vector<std::uint8_t> flattened;  // its saved form afterwards
  };
  // A length word that claims more than the data carries gives an empty value, not a shortened
  // text: 100 is claimed where 10 bytes follow. For 0xffffffff, adding 4 in 32 bits wraps to 3,
  // which would look short enough, so that case must come out empty as well. The explicit counts
  // in std::string("abc", 4) keep the terminating zero in the data.
  const Case cases[] = {
      {"empty", flatOf(0, ""), true, flatOf(0, "")},
      {"abc", flatOf(4, std::string("abc", 4)), true, flatOf(4, std::string("abc", 4))},
      {"4091 bytes of text", flatOf(4092, text4091 + '\0'), true, flatOf(4092, text4091 + '\0')},
      {"4096-byte form with trailing bytes", flatOf(4, std::string("abc\0", 4) + std::string(4088, 'z')), true,
       flatOf(4, std::string("abc", 4))},
      {"4097-byte form", flatOf(4093, std::string(4093, 'y')), false, {}},
      {"length word beyond the data", flatOf(100, "0123456789"), true, flatOf(0, "")},
      {"length word of 4 GiB", flatOf(0xffffffffu, std::string(4092, 'q')), true, flatOf(0, "")},
      {"shorter than the length word itself", {1, 2}, true, flatOf(0, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FxHandle restored = nullptr;
    FxArbitraryExtra r{};
    r.u.unflatten_func = {static_cast<std::uint32_t>(c.saved.size()), c.saved.data(), &restored};
    // A refused form is answered 0 as well; whether a value was made shows in the handle alone.
    ASSERT_EQ(request(FX_ARB_UNFLATTEN, r), 0);
    if (!c.taken) {
      EXPECT_EQ(restored, nullptr);
      continue;
    }
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(host.handleBytes(restored).size(), 4096u);
    ASSERT_EQ(flatSize(restored), c.flattened.size());
    // The plug-in is told the whole buffer size, 16 bytes more than the form needs, so the amount
    // written must follow from the value and not from the room offered.
    std::vector<std::uint8_t> flat(c.flattened.size() + 16, 0xee);
    r = {};
    r.u.flatten_func = {restored, static_cast<std::uint32_t>(flat.size()), flat.data()};
    ASSERT_EQ(request(FX_ARB_FLATTEN, r), 0);
    EXPECT_TRUE(std::equal(c.flattened.begin(), c.flattened.end(), flat.begin()));
    EXPECT_EQ(flat[c.flattened.size()], 0xee);  // nothing written past the saved form
    // Compared with the same text made anew: equal.
    std::string text(c.flattened.begin() + 4, c.flattened.end());
    if (!text.empty()) text.pop_back();  // the terminating zero the record counts
    EXPECT_EQ(compare(restored, newValue(text)), FX_ARB_COMPARE_EQUAL);
  }
}

// Interpolation is refused with 514 for the plug-in's own marker but answered 0 for another
// refcon. Printing and scanning are refused for both, and function 42 is answered 0.
TEST_F(ArbitraryTest, UnsupportedRequests) {
  FxArbitraryExtra r{};
  EXPECT_EQ(request(FX_ARB_INTERPOLATE, r), 514);
  EXPECT_EQ(request(FX_ARB_INTERPOLATE, r, 1), 0);
  for (std::int32_t f : {FX_ARB_PRINT_SIZE, FX_ARB_PRINT, FX_ARB_SCAN}) {
    EXPECT_EQ(request(f, r), 514);
    EXPECT_EQ(request(f, r, 1), 514);
  }
  EXPECT_EQ(request(42, r), 0);
  EXPECT_EQ(request(FX_ARB_FLAT_SIZE, r, 1), 0);
}

TEST_F(ArbitraryTest, WithoutTheHandleSuiteNewAnswers516) {
  host.setSuiteAvailable(FX_HANDLE_SUITE, false);
  FxHandle h = nullptr;
  FxArbitraryExtra r{};
  r.u.new_func.arbP = &h;
  EXPECT_EQ(request(FX_ARB_NEW, r), 516);
  // The suite has to be back before the next step, or the request would stop at 516 again and
  // never reach the failing allocation, which has its own code, 4.
  host.setSuiteAvailable(FX_HANDLE_SUITE, true);
  host.setHandleAllocationFails(true);
  EXPECT_EQ(request(FX_ARB_NEW, r), 4);
  host.setHandleAllocationFails(false);
}

// Linux lists one entry per running thread in this folder, so counting the entries counts the
// threads at this moment.
std::size_t threadsOfTheProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Uses no fixture, because the fixture's host would keep the bundle loaded until the test ends.
TEST(BundleUnloadTest, UnloadingWithoutGlobalSetDownLeavesNoThreadRunning) {
  const std::size_t before = threadsOfTheProcess();
  // With three rounds, a thread left behind by each unload would show as three more than before.
  for (int cycle = 0; cycle < 3; ++cycle) {
    // Declared inside the loop so that its destruction ends the round, and the last bundle is gone
    // before the threads are counted.
    Host host;
    std::string error;
    ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
    ASSERT_EQ(host.globalSetup().err, 0);
    ASSERT_EQ(host.paramsSetup().err, 0);
    ASSERT_EQ(host.sequenceSetup(host.newInstance()).err, 0);
    // The host unloads the bundle here with no global set-down, as an editor that quits may.
  }
  EXPECT_EQ(threadsOfTheProcess(), before);
}

}  // namespace
