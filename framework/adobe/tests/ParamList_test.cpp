// The parameter list as the host receives it at parameter set-up, printed by the command-line
// host and compared with the list the projects rely on (disk ids never change).
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "TestSupport.h"
#include "support/TestSupport.h"
#include "vop/host/Host.h"

namespace {

namespace fs = std::filesystem;

// index, disk id, kind, flags, UI flags, default, as `params` prints them.
struct Row {
  // index is the place in the host's list and is separate from diskId: row 1 carries disk id 41
  // and row 25 disk id 99.
  int index, diskId;
  // Set only in the expected rows. A printed row leaves it null and carries its kind at the end of
  // dflt, since a pointer into the parsed line would dangle after the loop.
  const char* kind;
  unsigned flags, ui;
  std::string dflt;
};

// Region-dependent rows: 38 and 39 only in the China region, 43 everywhere else.
std::vector<Row> expectedList(bool china) {
  // One of the two is 0x200 and the other 0. With china true, rows 38 and 39 expect UI flags 0 and
  // row 43 expects 0x200; with china false it is the other way round.
  const unsigned hiddenChina = china ? 0x000 : 0x200, hiddenElsewhere = china ? 0x200 : 0x000;
  // Rows 1 to 46 are written out and the loop below adds 47 to 94. Index 0, the layer, is left out
  // and checked in compareWithTable.
  std::vector<Row> rows = {
      {1, 41, "arbitrary", 0x22, 0x201, "0x0"},
      {2, 2, "button", 0x40, 0, "-"},
      {3, 3, "arbitrary", 0x22, 0x001, "0x0"},
      {4, 42, "group", 0, 0, "-"},
      {5, 44, "checkbox", 0x42, 0, "1"},
      {6, 43, "group-end", 0, 0, "-"},
      {7, 4, "group", 0, 0, "-"},
      {8, 5, "checkbox", 0x42, 0, "1"},
      {9, 6, "popup", 0x42, 0, "1/2"},
      {10, 7, "slider", 0x42, 0, "0"},
      {11, 49, "slider", 0x42, 0, "0"},
      {12, 8, "group-end", 0, 0, "-"},
      {13, 9, "group", 0, 0, "-"},
      {14, 10, "checkbox", 0x42, 0, "0"},
      {15, 11, "arbitrary", 0x22, 0x201, "0x0"},
      {16, 12, "group-end", 0, 0, "-"},
      {17, 13, "group", 0, 0, "-"},
      {18, 14, "checkbox", 0x42, 0, "1"},
      {19, 15, "popup", 0x42, 0, "1/2"},
      {20, 16, "slider", 0x42, 0, "0"},
      {21, 48, "slider", 0x42, 0, "0"},
      {22, 46, "popup", 0x42, 0, "3/5"},
      {23, 19, "checkbox", 0x42, 0, "0"},
      {24, 20, "arbitrary", 0x22, 0x201, "0x0"},
      {25, 99, "slider", 0x42, 0, "0"},
      {26, 45, "checkbox", 0x42, 0, "0"},
      {27, 17, "checkbox", 0x42, 0, "0"},
      {28, 18, "arbitrary", 0x22, 0x201, "0x0"},
      {29, 21, "group-end", 0, 0, "-"},
      {30, 22, "arbitrary", 0x22, 0x201, "0x0"},
      {31, 24, "group", 0, 0, "-"},
      {32, 25, "checkbox", 0x42, 0, "0"},
      {33, 26, "group-end", 0, 0, "-"},
      {34, 27, "group", 0, 0, "-"},
      {35, 28, "button", 0x40, 0, "-"},
      {36, 29, "button", 0x40, 0, "-"},
      {37, 100, "button", 0x40, 0, "-"},
      {38, 101, "button", 0x40, hiddenChina, "-"},
      {39, 102, "button", 0x40, hiddenChina, "-"},
      {40, 30, "group-end", 0, 0, "-"},
      {41, 35, "group", 0, 0, "-"},
      {42, 36, "button", 0x40, 0, "-"},
      {43, 47, "button", 0x40, hiddenElsewhere, "-"},
      {44, 103, "button", 0x40, 0, "-"},
      {45, 104, "button", 0x40, 0, "-"},
      {46, 37, "group-end", 0, 0, "-"},
  };
  // The hidden values: i integer, b flag, d double, s string; disk ids 50 to 98 without 76.
  const char* kinds = "iiiiibbbbbbbbbbbbbbbiiiiiiddddddddiiiissdbbbdddd";
  // A disk id missing here has the default "0". The string rows (ids 89 and 90) never use this
  // map, as their default is a fixed text.
  const std::map<int, std::string> defaults = {{58, "1"}, {78, "1"},   {84, "1"}, {85, "3"},
                                               {87, "2"}, {88, "697"}, {91, "1"}};
  int diskId = 50;
  for (int index = 47; index <= 94; ++index, ++diskId) {
    // The id runs at index + 3 up to index 72 (id 75). At index 73 the counter reads 76 and moves
    // on to 77, so from there the id is index + 4, ending with 98 at index 94.
    if (diskId == 76) ++diskId;
    // One letter per index, so the string must hold 48 letters for 47 to 94. Both i and d become
    // sliders here; their difference shows only in the precision, which the printed list is not
    // checked for.
    const char kind = kinds[index - 47];
    const std::string dflt = defaults.count(diskId) ? defaults.at(diskId) : "0";
    if (kind == 's')
      rows.push_back({index, diskId, "arbitrary", 0x22, 0x221, "0xdeadbeefdeadbeef"});
    else if (kind == 'b')
      rows.push_back({index, diskId, "checkbox", 0x02, 0x220, dflt});
    else
      rows.push_back({index, diskId, "slider", 0x02, 0x220, dflt});
  }
  return rows;
}

// The region is not an argument: it follows from the environment, so a caller sets LANG before the
// call.
std::string runCliParams() {
  const kvtest::RunResult r = kvtest::runProgram(
      {VOP_HOST_CLI, "--bundle", VOP_VELM_BUNDLE, "--strict", "global-setup", "params-setup", "instance", "params"});
  // An EXPECT, because GoogleTest's ASSERT macros cannot be used in a function that returns a
  // value. After a failure the output still goes back and is compared.
  EXPECT_EQ(r.exitCode, 0);
  return r.out;
}

// Parses the printed rows into a map by index, then looks up each expected row in it. An ASSERT in
// here ends this function only, not the test that calls it.
void compareWithTable(const std::string& text, bool china) {
  SCOPED_TRACE(china ? "China region" : "elsewhere");
  EXPECT_NE(text.find("cmd 4 (parameter set-up): result 0, parameters 95"), std::string::npos) << text;
  // Groups in order: index, disk id, kind, flags, UI flags, default. The 0x stays outside the
  // groups, and whatever follows the default is accepted and ignored.
  const std::regex line(
      R"(^  \[\s*(\d+)\] id\s+(\d+) kind (\S+)\s+flags 0x([0-9a-f]+) ui 0x([0-9a-f]+) default (\S+).*$)");
  // Keyed by index, so a row printed twice overwrites itself and leaves the map short of 95.
  std::map<int, Row> printed;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // The output of the other commands shares this text; lines that are not parameter rows are
    // passed over.
    if (!std::regex_match(l, m, line)) continue;
    // Default and kind are joined with a bar, so a checkbox that is on becomes "1|checkbox", the
    // form the comparison below builds from the table.
    printed[std::stoi(m[1])] = {std::stoi(m[1]),
                                std::stoi(m[2]),
                                nullptr,
                                static_cast<unsigned>(std::stoul(m[4], nullptr, 16)),
                                static_cast<unsigned>(std::stoul(m[5], nullptr, 16)),
                                m[6].str() + "|" + m[3].str()};
  }
  // The 95 are the layer, 46 written rows and 48 hidden values. Stopping here on a short list
  // keeps the lookups with at() below from throwing on a missing index.
  ASSERT_EQ(printed.size(), 95u) << text;
  EXPECT_EQ(printed.at(0).dflt, "-|layer");
  for (const Row& want : expectedList(china)) {
    SCOPED_TRACE("index " + std::to_string(want.index));
    const Row& got = printed.at(want.index);
    EXPECT_EQ(got.diskId, want.diskId);
    EXPECT_EQ(got.dflt, want.dflt + "|" + want.kind);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.ui, want.ui);
  }
}

TEST(ParamList, TheCommandLineHostPrintsTheListAsTheTableHasIt) {
  // In the usual locale lookup LC_ALL and LC_MESSAGES come before LANG, so a value left over from
  // the developer's shell could decide the region in place of the LANG set below.
  kvtest::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt);
  {
    kvtest::ScopedEnv lang("LANG", std::string("en_US.UTF-8"));
    compareWithTable(runCliParams(), false);
  }
  {
    kvtest::ScopedEnv lang("LANG", std::string("zh_CN.UTF-8"));
    compareWithTable(runCliParams(), true);
  }
}

// Drives the host in this process to reach what the printed rows are not checked for: names,
// button texts, ranges, precision and sizes.
TEST(ParamList, LabelsRangesAndHiddenValuesReachTheHost) {
  vop::host::Host host;
  std::string error;
  ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
  ASSERT_EQ(host.globalSetup().err, 0);
  const vop::host::CommandResult setup = host.paramsSetup();
  ASSERT_EQ(setup.err, 0);
  EXPECT_EQ(setup.numParams, 95);
  EXPECT_TRUE(host.customUiRegistered());
  const std::vector<FxParamDef> p = host.declaredParams();
  // Must stop the test on failure, as the lines below index up to 94 without a bounds check.
  ASSERT_EQ(p.size(), 95u);
  EXPECT_STREQ(p[2].name, "Analyze");
  EXPECT_STREQ(p[2].u.button.text, "Analyze");
  EXPECT_STREQ(p[36].name, "email");
  EXPECT_STREQ(p[36].u.button.text, "Sign out");
  EXPECT_STREQ(p[42].name, "Version 3.0.2.697");
  EXPECT_STREQ(p[42].u.button.text, "Help");
  EXPECT_STREQ(p[22].u.pd.names, "1 (Weak)|2|3 (Default)|4|5 (Strong)");
  EXPECT_STREQ(p[9].u.pd.names, "Auto|Manual");
  EXPECT_STREQ(p[47].name, "Clip Duration");
  EXPECT_EQ(p[47].id, 50);
  EXPECT_STREQ(p[73].name, "Stabilization Min Cropping");
  EXPECT_EQ(p[73].id, 77);
  EXPECT_STREQ(p[75].name, "Lens Breathing Auto Cropping B");
  EXPECT_STREQ(p[85].name, "Clip Path");
  // The arbitrary value's own id equals the row's disk id, 89 at index 85.
  EXPECT_EQ(p[85].u.arb.id, 89);
  EXPECT_STREQ(p[94].name, "Lens Breathing Manual Cropping ");  // the host keeps 31 bytes
  for (int i : {10, 11, 20, 21}) {
    EXPECT_EQ(p[i].u.fs.valid_min, 0.f);
    EXPECT_EQ(p[i].u.fs.slider_max, 1.f);
    EXPECT_EQ(p[i].u.fs.precision, 3);
    EXPECT_FLOAT_EQ(p[i].u.fs.curve_tolerance, 0.05f);
  }
  EXPECT_EQ(p[25].u.fs.valid_min, -5.f);
  EXPECT_EQ(p[25].u.fs.valid_max, 5.f);
  // Index 47 is an i row and index 73 a d row in the table above: both are sliders, but whole
  // numbers have precision 0 and doubles 17.
  EXPECT_EQ(p[47].u.fs.valid_min, -FLT_MAX);
  EXPECT_EQ(p[47].u.fs.slider_max, FLT_MAX);
  EXPECT_EQ(p[47].u.fs.precision, 0);
  EXPECT_EQ(p[73].u.fs.precision, 17);
  EXPECT_EQ(p[3].ui_width, 32767);
  EXPECT_EQ(p[3].ui_height, 80);
  EXPECT_EQ(p[85].ui_width, 1000);
  EXPECT_EQ(p[85].ui_height, 40);
  // A new instance's hidden strings are empty text records.
  const std::int32_t id = host.newInstance();
  const FxParamDef clipPath = host.param(id, 85);
  // The handle is read next, so a null one has to end the test here.
  ASSERT_NE(clipPath.u.arb.value, nullptr);
  EXPECT_EQ(host.handleBytes(clipPath.u.arb.value).size(), 4096u);
  EXPECT_EQ(host.handleBytes(clipPath.u.arb.value)[0], 0);
}

TEST(ParamList, WithoutTheParameterUtilitySuiteSetUpFailsWith13) {
  vop::host::Host host;
  std::string error;
  ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
  ASSERT_EQ(host.globalSetup().err, 0);
  // Withdrawn only after global set-up has succeeded, so the failure belongs to parameter set-up
  // alone. Both the code and the message text are checked.
  host.setSuiteAvailable(FX_PARAM_UTILS_SUITE, false);
  const vop::host::CommandResult r = host.paramsSetup();
  EXPECT_EQ(r.err, 13);
  EXPECT_EQ(r.message, "Not able to acquire AEFX Suite.");
}

}  // namespace
