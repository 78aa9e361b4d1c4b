// The embedded look-table parser over items written by the clip tool's own writer and by a short
// Python script of edge cases (tests/lut_items.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "arvo/colour/ArvoLUTParser.h"

namespace {

// The items are made once for the whole suite, because each run of the script starts a Python
// process. The tests only read them.
class LutParserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::ScratchFolder();
    const auto run =
        kvtest::runProgram({VOP_PYTHON3, VOP_LUT_ITEMS_SCRIPT, (dir_->path() / "items").string()}, {}, true);
    ASSERT_EQ(run.exitCode, 0) << run.out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A file that cannot be opened gives an empty vector, not an error, and the parser answers that
  // with code 2.
  static std::vector<std::uint8_t> item(const std::string& name) {
    std::ifstream in(dir_->path() / "items" / (name + ".bin"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static kvtest::ScratchFolder* dir_;
};
kvtest::ScratchFolder* LutParserTest::dir_ = nullptr;

struct Case {
  const char* name;
  std::uint32_t result;
  std::size_t floats;  // stored afterwards
  const char* cubeName;
};

TEST_F(LutParserTest, ResultCodesAndStoredTables) {
  // A lattice of n stores n * n * n * 3 floats, so 33 gives 35937 points and 107811 floats. Among
  // these items, 99 goes with a bad flag or key, 3 with a lattice above 65 or a length that runs
  // past the end, and 2 with no table found.
  const Case cases[] = {
      {"lattice17", 0, 17 * 17 * 17 * 3, "look_17.cube"},
      {"lattice33", 0, 107811, "look_33.cube"},
      {"lattice65", 0, 65 * 65 * 65 * 3, "look_65.cube"},
      {"leading_zeros", 0, 17 * 17 * 17 * 3, "look.cube"},
      {"key_byte7_changed", 0, 17 * 17 * 17 * 3, "look.cube"},
      {"long_form_lengths", 0, 17 * 17 * 17 * 3, "look.cube"},
      {"flag_zero", 99, 0, ""},
      {"flag_length_two", 99, 0, ""},
      {"wrong_key", 99, 0, ""},
      {"lattice66", 3, 0, ""},
      {"block_past_end", 3, 0, ""},
      {"name_past_end", 3, 17 * 17 * 17 * 3, ""},  // the table stays
      {"all_zero", 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser for each item, so a table or name from the case before cannot hide a failure.
    ArvoLUTParser parser;
    EXPECT_EQ(parser.readELUT(item(c.name)), c.result);
    EXPECT_EQ(parser.getLUTElementsCount(), c.floats);
    // This follows the stored floats and not the result code: name_past_end returns 3 and still
    // has a table.
    EXPECT_EQ(parser.lutMetaExists(), c.floats != 0);
    EXPECT_EQ(parser.cubeFileName(), c.cubeName);
  }
  ArvoLUTParser empty;
  EXPECT_EQ(empty.readELUT({}), 2u);
}

TEST_F(LutParserTest, FloatsAreWhatPythonReadsFromTheSameBytes) {
  ArvoLUTParser parser;
  ASSERT_EQ(parser.readELUT(item("lattice17")), 0u);
  std::ifstream in(dir_->path() / "items" / "lattice17_python.floats");
  std::vector<double> python;
  for (std::string line; std::getline(in, line);) python.push_back(std::strtod(line.c_str(), nullptr));
  const std::vector<float> mine = parser.get3DLUT();
  // The sizes must agree before the loop, which indexes both vectors with one counter.
  ASSERT_EQ(mine.size(), python.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    // Exact equality is right here, since every float converts to double without loss.
    ASSERT_EQ(static_cast<double>(mine[i]), python[i]) << i;
  }
}

TEST_F(LutParserTest, CopiesOutRespectTheCallersCapacity) {
  ArvoLUTParser parser;
  std::uint32_t count = 0;
  // Before any item is read there is no table, so both the count and the copy answer 2.
  EXPECT_EQ(parser.getLUTElementsCount(count), 2u);
  float one = 0;
  EXPECT_EQ(parser.get3DLUT(&one, 1), 2u);
  ASSERT_EQ(parser.readELUT(item("lattice33")), 0u);
  ASSERT_EQ(parser.getLUTElementsCount(count), 0u);
  EXPECT_EQ(count, 107811u);
  std::vector<float> table(count);
  // One float less than the table needs is refused with 4. A null target is answered with 5 even
  // when the count is large enough.
  EXPECT_EQ(parser.get3DLUT(table.data(), count - 1), 4u);
  EXPECT_EQ(parser.get3DLUT(nullptr, count), 5u);
  EXPECT_EQ(parser.get3DLUT(table.data(), count), 0u);
  EXPECT_EQ(table, parser.get3DLUT());

  const std::string name = "look_33.cube";
  // The name has 12 characters and needs 13 bytes with its terminator, so a capacity of 12 is
  // refused and 13 is accepted. The buffer starts full of x, so the terminator read below must
  // come from the parser.
  std::vector<char> buffer(name.size() + 1, 'x');
  EXPECT_EQ(parser.getCubeFilePath(buffer.data(), static_cast<std::uint32_t>(name.size())), 4u);
  EXPECT_EQ(parser.getCubeFilePath(nullptr, 100), 5u);
  EXPECT_EQ(parser.getCubeFilePath(buffer.data(), static_cast<std::uint32_t>(buffer.size())), 0u);
  EXPECT_EQ(std::string(buffer.data()), name);
}

// The corpus seeds of the fuzz target run through the same code without fault.
TEST_F(LutParserTest, FuzzSeedsParse) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VOP_LUT_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ArvoLUTParser parser;
    const std::uint32_t result = parser.readELUT(bytes);
    // Code 2 is not accepted, so a seed that is empty or holds no table fails the test.
    EXPECT_TRUE(result == 0 || result == 3 || result == 99) << entry.path();
    ++seen;
  }
  // Without this minimum, an empty corpus folder would pass with nothing parsed.
  EXPECT_GE(seen, 4u);
}

TEST(LutParserPath, UnknownClipAndNullPath) {
  ArvoLUTParser parser;
  EXPECT_EQ(parser.initialize(static_cast<const char*>(nullptr)), 5u);
  EXPECT_EQ(parser.initialize("/nonexistent/clip.mov"), 2u);
  EXPECT_EQ(parser.initialize("/nonexistent/clip.mxf"), 2u);
  // The facade is created even when the clip does not exist, so a caller has to ask has_lut. It is
  // handed back through delete_lut_parser.
  auto* facade = ostrel::create_lut_parser("/nonexistent/clip.mp4");
  ASSERT_NE(facade, nullptr);
  EXPECT_FALSE(facade->has_lut());
  ostrel::delete_lut_parser(facade);
  IArvoLUTParser::destroy(IArvoLUTParser::create());
}

}  // namespace
