// The clip summary over MXF and MP4 clips made at test time by the project's clip tool.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "zenoth/core/MetaDataParser.h"

namespace fs = std::filesystem;
using zenoth::core::MetaDataParser;

namespace {

// Has the clip tool make small MXF and MP4 clips in a scratch folder, summarises them with
// MetaDataParser and compares the results with expected values. The suite's set-up creates the
// folder before the tests run, and they share it, but each makes the clips it needs itself. The
// JSON that the tool leaves beside a clip is a second witness: it is compared with the table, so a
// mistaken row shows up apart from a mistaken summary.
struct ClipCase {
  const char* name;  // file name of the clip; its extension chooses the container
  std::vector<std::string> options;
  // What the summary holds.
  bool valid;
  // fps is the whole part of the rate, as 59 for 59.94i. A rotation of -1 means unknown, which
  // differs from a stated 0.
  int fps, width, height, duration, rotate;
  const char* camera;
  const char* lens;
  // "none" belongs to a valid clip without a status, an empty text to a clip of which nothing is
  // reported.
  const char* status;
  // In the table, rating is true exactly where a status (OK, KEEP or NG) is present.
  bool rating, raw, marker;
};

// What the tool writes unless an option says otherwise; the rows with --device-model or
// --lens-model spell out their own text.
const char* const kCamera = "FX-CAM 1";
const char* const kLens = "FX Zoom 24-70mm F2.8";

const std::vector<ClipCase>& clipCases() {
  // Built once, on first use, and shared by both loops of the first test. The values of a row
  // follow the order of the fields, so a field added in the middle of ClipCase shifts the ones
  // after it.
  static const std::vector<ClipCase> cases = {
      {"basic.mxf", {"--variant", "mxf-basic"}, true, 25, 64, 36, 8, 0, kCamera, kLens, "OK", true, false, true},
      {"xml-item.mxf",
       {"--variant", "mxf-xml-item"},
       true,
       29,
       64,
       36,
       8,
       90,
       kCamera,
       kLens,
       "KEEP",
       true,
       true,
       true},
      {"cbe.mxf", {"--variant", "mxf-cbe"}, true, 25, 64, 36, 8, 270, kCamera, kLens, "OK", true, false, true},
      {"basic.mp4",
       {"--variant", "mp4-basic", "--size", "96x54"},
       true,
       25,
       96,
       54,
       8,
       0,
       kCamera,
       kLens,
       "OK",
       true,
       false,
       true},
      {"faststart.mp4",
       {"--variant", "mp4-faststart"},
       true,
       25,
       64,
       36,
       8,
       -1,
       kCamera,
       kLens,
       "NG",
       true,
       false,
       true},
      {"chunks.mp4", {"--variant", "mp4-chunks"}, true, 29, 64, 36, 10, 90, kCamera, kLens, "none", false, false, true},
      {"co64.mp4", {"--variant", "mp4-co64"}, true, 23, 64, 36, 8, 270, kCamera, kLens, "OK", true, false, true},
      // No XML at all: still valid, with zeros and no status.
      {"nometa.mp4", {"--variant", "mp4-nometa"}, true, 0, 0, 0, 0, 0, "", "", "none", false, false, false},
      {"nolayout.mxf",
       {"--variant", "mxf-basic", "--video-layout", "no"},
       true,
       25,
       0,
       0,
       8,
       0,
       kCamera,
       kLens,
       "OK",
       true,
       false,
       true},
      {"interlaced.mxf",
       {"--variant", "mxf-basic", "--format-fps", "59.94i", "--frames", "12"},
       true,
       59,
       64,
       36,
       12,
       0,
       kCamera,
       kLens,
       "OK",
       true,
       false,
       true},
      {"bom.mxf",
       {"--variant", "mxf-basic", "--xml-bom", "yes", "--clip-status", "KEEP"},
       true,
       25,
       64,
       36,
       8,
       0,
       kCamera,
       kLens,
       "KEEP",
       true,
       false,
       true},
      {"raw-nolens.mp4",
       {"--variant", "mp4-basic", "--video-codec", "q-rvn-8k", "--lens-model", "", "--rotation", "180"},
       true,
       25,
       64,
       36,
       8,
       180,
       kCamera,
       "",
       "OK",
       true,
       true,
       true},
      {"nomarks.mxf",
       {"--variant", "mxf-basic", "--marks", "", "--shot-marks", "no", "--clip-status", ""},
       true,
       25,
       64,
       36,
       8,
       0,
       kCamera,
       kLens,
       "none",
       false,
       false,
       false},
      {"LOWER.mP4",
       {"--variant", "mp4-basic", "--device-model", "FX-CAM 2"},
       true,
       25,
       64,
       36,
       8,
       0,
       "FX-CAM 2",
       kLens,
       "OK",
       true,
       false,
       true},
      // Malformed XML: nothing of the clip is reported.
      {"malformed.mxf",
       {"--variant", "mxf-basic", "--xml-malformed", "yes"},
       false,
       0,
       0,
       0,
       0,
       0,
       "",
       "",
       "",
       false,
       false,
       false},
  };
  return cases;
}

class ClipSummary : public ::testing::Test {
 protected:
  // The clip tool runs with a home and temporary folder of its own and leaves no bytecode; the
  // suite's end removes the folder and gives the process its HOME, TMPDIR and bytecode setting back.
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<kvtest::ScratchFolder>();
    noBytecode_ = std::make_unique<kvtest::ScopedEnv>("PYTHONDONTWRITEBYTECODE", "1");
    dir_ = scratch_->path();
  }
  static void TearDownTestSuite() {
    // Undone in the reverse order of set-up. Held by pointers, both objects end here with the
    // suite and not at the end of the program.
    noBytecode_.reset();
    scratch_.reset();
  }

  static inline std::unique_ptr<kvtest::ScratchFolder> scratch_;
  static inline std::unique_ptr<kvtest::ScopedEnv> noBytecode_;
  static inline fs::path dir_;
};

// The whole clip name is kept before .json, so basic.mxf and basic.mp4 have side files of their
// own. A missing file makes parse throw, which fails the test.
nlohmann::json sideFile(const fs::path& clip) {
  std::ifstream in(clip.string() + ".json");
  return nlohmann::json::parse(in);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST_F(ClipSummary, FixtureClipsAreSummarisedAsMade) {
  for (const auto& c : clipCases()) vop::fixtures::makeClip((dir_ / c.name).string(), c.options);
  for (const auto& c : clipCases()) {
    SCOPED_TRACE(c.name);
    const fs::path clip = dir_ / c.name;
    const MetaDataParser s(clip.string());
    // A clip that is not valid must lose even its name and extension, though both could be had
    // from the path.
    EXPECT_EQ(s.getClipName(), c.valid ? c.name : "");
    EXPECT_EQ(s.getExtension(), c.valid ? upper(clip.extension().string()) : "");
    EXPECT_EQ(s.getFormatFps(), c.fps);
    EXPECT_EQ(s.getResolutionWidth(), c.width);
    EXPECT_EQ(s.getResolutionHeight(), c.height);
    EXPECT_EQ(s.getClipDuration(), c.duration);
    EXPECT_EQ(s.getRotate(), c.rotate);
    EXPECT_EQ(s.getCameraModelName(), c.camera);
    EXPECT_EQ(s.getLensModelName(), c.lens);
    EXPECT_EQ(s.getFlagStatus(), c.status);
    EXPECT_EQ(s.hasRating(), c.rating);
    EXPECT_EQ(s.getIsQRVN(), c.raw);
    EXPECT_EQ(s.hasMarker(), c.marker);

    // The table agrees with what the tool says it wrote.
    const auto side = sideFile(clip);
    // The side file is parsed for the malformed clip too, but its facts are not compared, since
    // the summary is expected to hold none of them.
    if (!c.valid) continue;
    EXPECT_EQ(side["expect"]["rotation"].get<int>(), c.rotate);
    // Null when the clip was made without XML, where there are no facts to look up.
    if (side["nrt_xml"].is_null()) continue;
    const auto& facts = side["nrt_xml"]["facts"];
    EXPECT_EQ(facts["Duration"].get<int>(), c.duration);
    EXPECT_EQ(facts["raw_format"].get<bool>(), c.raw);
    EXPECT_EQ(facts["Device"]["modelName"].get<std::string>(), c.camera);
    // Null for a clip made without a video layout, whose expected width of 0 is checked above.
    if (!facts["VideoLayout"].is_null()) {
      EXPECT_EQ(facts["VideoLayout"]["pixel"].get<int>(), c.width);
    }
  }
}

TEST_F(ClipSummary, ClipsTheReadersDoNotOpenAreNotValid) {
  // Another container by its extension, and a clip that is not there.
  const fs::path mov = dir_ / "basic.mov";
  // Made again here, so that this test does not depend on another having run.
  vop::fixtures::makeClip((dir_ / "basic.mxf").string(), {"--variant", "mxf-basic"});
  fs::copy_file(dir_ / "basic.mxf", mov, fs::copy_options::overwrite_existing);
  // Shows that the original can be read, so the copy's empty summary comes from its extension and
  // not from its bytes.
  ASSERT_TRUE(MetaDataParser((dir_ / "basic.mxf").string()).hasRating());
  for (const fs::path& path : {mov, dir_ / "missing.mxf"}) {
    const MetaDataParser s(path.string());
    EXPECT_EQ(s.getClipName(), "") << path;
    EXPECT_EQ(s.getClipDuration(), 0) << path;
    // Empty and not "none", which a readable clip without a status would give.
    EXPECT_EQ(s.getFlagStatus(), "") << path;
  }
}

// A damaged frame 0 is that frame's alone: the clip is summarised, its rotation (an MXF clip states
// it in frame 0) unknown.
TEST_F(ClipSummary, AClipWhoseFrameZeroIsDamagedIsSummarised) {
  const fs::path clip = dir_ / "frame0.mxf";
  vop::fixtures::makeClip(clip.string(), {"--variant", "mxf-basic", "--corrupt", "set-length:0"});
  const MetaDataParser s(clip.string());
  EXPECT_EQ(s.getClipName(), "frame0.mxf");
  EXPECT_EQ(s.getClipDuration(), 8);
  // The undamaged mxf-basic clip gives 0, so -1 is the effect of the damage.
  EXPECT_EQ(s.getRotate(), -1);
}
