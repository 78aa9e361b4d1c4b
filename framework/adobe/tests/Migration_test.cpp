// Projects of the earlier plug-in generation: legacy sequence-data records built by the Python
// fixture script migrate into the hidden parameters at sequence re-set-up, the first panel update
// finishes the migration, and a record that cannot be migrated stays in the project.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/LegacySequenceData.h"
#include "support/TestSupport.h"
#include "vop/host/Host.h"

using namespace vop::host;
namespace P = zenoth::framework::adobe::ParamIndex;
using zenoth::framework::adobe::LegacySequenceRecord;

namespace {

// The amount to which an automatic stabilisation cropping of 0.5 is cut in the tests below when
// horizon lock is off.
constexpr double kLimit = 0.14285700023174286;

// A record made by the fixture script: fields as "name=value".
std::vector<std::uint8_t> legacyRecord(const std::vector<std::string>& fields, const std::string& clipPath = "",
                                       int size = 0) {
  // The process id keeps test processes that run side by side apart, and the counter keeps the
  // records of one process apart, so no call reads another's file.
  static int serial = 0;
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("legacy-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  std::vector<std::string> argv = {"python3", VOP_LEGACY_RECORD_SCRIPT, out.string(), "--clip-path", clipPath};
  // A size of 0 leaves the length of the record to the script; only a positive size is passed on.
  if (size > 0) argv.insert(argv.end(), {"--size", std::to_string(size)});
  for (const std::string& f : fields) argv.insert(argv.end(), {"--set", f});
  // An ASSERT cannot be used in a function that returns a value. If the script fails, the test is
  // marked as failed and goes on with whatever the file holds, which is an empty vector when there
  // is no file.
  EXPECT_EQ(kvtest::runProgram(argv).exitCode, 0);
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first argument keep this line from being parsed as a function
  // declaration. The stream buffer iterators copy every byte, white space included.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(out);
  return bytes;
}

// Loads the plug-in bundle into a host, runs global and parameter set-up, and makes one instance
// that the helpers address through id. Tests that go through several records assign a new instance
// to id, and the helpers follow it.
struct Migration : ::testing::Test {
  void SetUp() override {
    // The migration tests expect these two numbers again in SOURCE_WIDTH and SOURCE_HEIGHT, where
    // they come from the host and not from the record.
    host.settings().sourceWidth = 3840;
    host.settings().sourceHeight = 2160;
    std::string error;
    // A failed ASSERT in SetUp also skips the test body, so no test runs against a host without
    // the plug-in.
    ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
    ASSERT_EQ(host.globalSetup().err, 0);
    ASSERT_EQ(host.paramsSetup().err, 0);
    id = host.newInstance();
  }
  void TearDown() override { host.globalSetdown(); }

  // Re-set-up of a project instance whose sequence data holds bytes.
  void resetupWith(const std::vector<std::uint8_t>& bytes) {
    // The bytes have to be in place before the re-set-up, since that is the call in which the
    // plug-in looks at them and may replace them.
    host.setSequenceData(id, bytes);
    ASSERT_EQ(host.sequenceResetup(id).err, 0);
  }
  // A parameter carries two independent numbers, its value and its default. The migration uses
  // both, so each kind of parameter has one reader for the value and one for the default.
  bool flag(std::int32_t index) { return host.param(id, index).u.cb.value != 0; }
  bool flagDefault(std::int32_t index) { return host.param(id, index).u.cb.dflt != 0; }
  double number(std::int32_t index) { return host.param(id, index).u.fs.value; }
  double numberDefault(std::int32_t index) { return host.param(id, index).u.fs.dflt; }
  // The stored form is a 4-byte count followed by the characters, and the count includes a
  // terminating zero. "/clips/B.MP4" has 12 characters, so its count is 13 and bytes 4 to 15 are
  // returned. A handle under 4 bytes or a count of 0 reads as an empty string.
  std::string text(std::int32_t index) {
    const auto bytes = host.handleBytes(host.param(id, index).u.arb.value);
    if (bytes.size() < 4) return {};
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    return count == 0 ? std::string() : std::string(bytes.begin() + 4, bytes.begin() + 4 + count - 1);
  }
  // The handle is fetched anew at each call, because a re-set-up may have put another one in its
  // place.
  std::vector<std::uint8_t> sequenceBytes() { return host.handleBytes(host.sequenceData(id)); }

  Host host;
  std::int32_t id = 0;
};

// Sets nearly every field to a value of its own, so that a field read from the wrong offset or
// stored in the wrong parameter shows up. The cropping amounts 0.03, 0.031 and 0.032, for
// instance, tell the three automatic breathing parameters apart.
TEST_F(Migration, AKindZeroRecordFillsTheHiddenParametersAndGivesWayToTheShortHandle) {
  resetupWith(legacyRecord(
      {"kind=0", "analyzed=1", "never_analyzed=0", "canceled=1", "stabilization_metadata=1", "breathing_metadata=1",
       "horizon_lock_meta_status=200", "rolling_shutter_meta_status=3", "stabilization=1", "breathing=1",
       "rolling_shutter=1", "stabilize_meta_status=-5", "breathing_meta_status=7", "analyze_result=1",
       "stabilize_apply=1", "stabilize_auto_cropping=0.1", "stabilize_min_cropping=0.05", "stabilize_max_cropping=0.4",
       "stabilize_manual_cropping=0.2", "breathing_apply=1", "breathing_auto_cropping=0.03",
       "breathing_auto_cropping_b=0.031", "breathing_auto_cropping_sb=0.032", "breathing_min_cropping=0.01",
       "breathing_min_cropping_b=0.011", "breathing_min_cropping_sb=0.012", "breathing_max_cropping=0.3",
       "breathing_manual_cropping=0.04", "horizon_lock_apply=1", "rolling_shutter_apply=1", "allow_black_area_apply=1",
       // kind-1 fields are not read from a kind-0 record
       "lens_distortion=1", "lens_distortion_apply=1"},
      "/clips/A001C003.MXF"));
  // The legacy handle was replaced by our own: the filter instance id in 4 bytes.
  const auto bytes = sequenceBytes();
  // The size is asserted first, as the copy below takes exactly 4 bytes.
  ASSERT_EQ(bytes.size(), 4u);
  std::int32_t stored = 0;
  std::memcpy(&stored, bytes.data(), 4);
  EXPECT_EQ(stored, id);

  EXPECT_TRUE(flag(P::ENABLE_ANALYZE));  // kind 0 always asks for a new analysis
  EXPECT_TRUE(flag(P::ANALYZED));
  EXPECT_FALSE(flag(P::NEVER_ANALYZED));
  EXPECT_TRUE(flag(P::CANCELED));
  EXPECT_TRUE(flag(P::STABILIZATION_METADATA));
  EXPECT_TRUE(flag(P::BREATHING_METADATA));
  EXPECT_EQ(number(P::HORIZON_LOCK_META_STATUS), 200);  // an unsigned byte, widened
  EXPECT_EQ(number(P::ROLLING_SHUTTER_META_STATUS), 3);
  EXPECT_TRUE(flag(P::STABILIZATION_ENABLE));
  EXPECT_TRUE(flag(P::BREATHING_ENABLE));
  EXPECT_TRUE(flag(P::ROLLING_SHUTTER_ENABLE));
  EXPECT_FALSE(flag(P::LENS_DISTORTION_ENABLE));
  // This status is signed, so -5 must come through as it is, whereas the horizon lock status of
  // 200 would turn into -56 if its byte were read as signed.
  EXPECT_EQ(number(P::STABILIZE_META_STATUS), -5);
  EXPECT_EQ(number(P::BREATHING_META_STATUS), 7);
  EXPECT_TRUE(flag(P::ANALYZE_RESULT));
  EXPECT_TRUE(flag(P::STABILIZE_APPLY));
  // The four slider amounts are compared with a tolerance because they pass through single
  // precision: 0.1 comes back as about 0.1000000015. The minimum, maximum, B and SB amounts stay
  // doubles and must match as such.
  EXPECT_NEAR(number(P::STABILIZE_AUTO), 0.1, 1e-7);
  EXPECT_DOUBLE_EQ(number(P::STABILIZE_MIN_CROPPING), 0.05);
  EXPECT_DOUBLE_EQ(number(P::STABILIZE_MAX_CROPPING), 0.4);
  EXPECT_NEAR(number(P::STABILIZE_MANUAL), 0.2, 1e-7);
  EXPECT_TRUE(flag(P::BREATHING_APPLY));
  EXPECT_NEAR(number(P::BREATHING_AUTO), 0.03, 1e-7);
  EXPECT_DOUBLE_EQ(number(P::BREATHING_AUTO_B), 0.031);
  EXPECT_DOUBLE_EQ(number(P::BREATHING_AUTO_SB), 0.032);
  EXPECT_DOUBLE_EQ(number(P::BREATHING_MIN), 0.01);
  EXPECT_DOUBLE_EQ(number(P::BREATHING_MIN_B), 0.011);
  EXPECT_DOUBLE_EQ(number(P::BREATHING_MIN_SB), 0.012);
  EXPECT_DOUBLE_EQ(number(P::BREATHING_MAX), 0.3);
  EXPECT_NEAR(number(P::BREATHING_MANUAL), 0.04, 1e-7);
  EXPECT_TRUE(flag(P::HORIZON_LOCK_APPLY));
  EXPECT_TRUE(flag(P::ROLLING_SHUTTER_APPLY));
  EXPECT_TRUE(flag(P::ALLOW_BLACK_AREA_APPLY));
  EXPECT_EQ(text(P::CLIP_PATH), "/clips/A001C003.MXF");
  // The analysed path is a copy of the clip path here because the record has analyzed=1; the
  // kind-1 test below leaves that flag clear and gets an empty one.
  EXPECT_EQ(text(P::ANALYZED_CLIP_PATH), "/clips/A001C003.MXF");
  // The old amounts are kept in the defaults of these parameters, not in their values, and as
  // floats, hence the exact comparison with 0.1f and not 0.1.
  EXPECT_EQ(numberDefault(P::STABILIZE_AUTO_OLD), 0.1f);
  EXPECT_EQ(numberDefault(P::STABILIZE_MANUAL_OLD), 0.2f);
  EXPECT_EQ(numberDefault(P::BREATHING_AUTO_OLD), 0.03f);
  EXPECT_EQ(numberDefault(P::BREATHING_MANUAL_OLD), 0.04f);
  EXPECT_EQ(number(P::SOURCE_WIDTH), 3840);
  EXPECT_EQ(number(P::SOURCE_HEIGHT), 2160);
  // This default marks an instance whose migration still awaits its first panel update, which
  // clears it; MIGRATED is a value and stays on.
  EXPECT_TRUE(flagDefault(P::DATA_FROM_OLD_VER));
  EXPECT_TRUE(flag(P::MIGRATED));
}

// The lens distortion fields that the kind-0 test sets in vain are taken over here, together with
// the camerawork, QVRN and rotation fields.
TEST_F(Migration, AKindOneRecordCarriesItsLensDistortionFields) {
  resetupWith(
      legacyRecord({"kind=1", "lens_distortion=1", "lens_distortion_apply=1", "lens_distortion_meta_status=4",
                    "camerawork_apply=1", "camerawork_meta_status=6", "camera_optimization=1", "qvrn=1", "rotate=90"},
                   "/clips/B.MP4"));
  EXPECT_EQ(sequenceBytes().size(), 4u);
  EXPECT_FALSE(flag(P::ENABLE_ANALYZE));  // only kind 0 sets it
  EXPECT_TRUE(flag(P::LENS_DISTORTION_ENABLE));
  EXPECT_TRUE(flag(P::LENS_DISTORTION_APPLY));
  EXPECT_EQ(number(P::LENS_DISTORTION_META_STATUS), 4);
  EXPECT_TRUE(flag(P::CAMERAWORK_APPLY));
  EXPECT_EQ(number(P::CAMERAWORK_META_STATUS), 6);
  EXPECT_TRUE(flag(P::CAMERAWORK_ENABLE));
  EXPECT_TRUE(flag(P::QVRN));
  EXPECT_EQ(number(P::ROTATE), 90);
  EXPECT_EQ(text(P::ANALYZED_CLIP_PATH), "");  // the analysed flag was clear
}

// An amount of 0.5 is cut to kLimit with horizon lock off and stays 0.5 with it on. The stored old
// amount must follow the slider, so that the later panel update does not bring the uncut number
// back.
TEST_F(Migration, AutomaticStabilisationCroppingIsCutBackUnlessHorizonLockWasOn) {
  struct Case {
    const char* horizonLock;
    double slider;
  };
  for (const Case& c : {Case{"0", kLimit}, Case{"1", 0.5}}) {
    // Each case needs a new instance: the first migration sets MIGRATED, and a marked instance
    // ignores any further record.
    id = host.newInstance();
    resetupWith(legacyRecord({"stabilize_auto_cropping=0.5", std::string("horizon_lock_apply=") + c.horizonLock}));
    EXPECT_DOUBLE_EQ(number(P::STABILIZE_AUTO), c.slider) << c.horizonLock;
    EXPECT_EQ(numberDefault(P::STABILIZE_AUTO_OLD), static_cast<float>(c.slider)) << c.horizonLock;
  }
}

TEST_F(Migration, ARecordThatCannotBeMigratedStaysInTheProject) {
  // One record is refused for its version number. The other has 1079 bytes, one fewer than the
  // shortest record that the reader test below accepts.
  for (const auto& bytes : {legacyRecord({"version=3"}, "/clips/kept.MXF"), std::vector<std::uint8_t>(1079, 2)}) {
    id = host.newInstance();
    resetupWith(bytes);
    // Refusal must leave no trace: the handle keeps its bytes, neither migration mark is set and
    // no path is filled in. The second re-set-up below then meets the same state as the first.
    EXPECT_EQ(sequenceBytes(), bytes);  // the same bytes, still the project's
    EXPECT_FALSE(flag(P::MIGRATED));
    EXPECT_FALSE(flagDefault(P::DATA_FROM_OLD_VER));
    EXPECT_EQ(text(P::CLIP_PATH), "");
    // The next re-set-up finds it again, untouched.
    ASSERT_EQ(host.sequenceResetup(id).err, 0);
    EXPECT_EQ(sequenceBytes(), bytes);
  }
}

// The mark is set before the record is offered. On an unmarked instance canceled=1 would turn
// CANCELED on and the path would be filled in, as the kind-0 test shows.
TEST_F(Migration, AnInstanceMarkedMigratedIsNeverMigratedAgain) {
  ASSERT_TRUE(host.setParamValue(id, P::MIGRATED, 1));
  resetupWith(legacyRecord({"canceled=1", "stabilize_apply=1"}, "/clips/again.MXF"));
  EXPECT_FALSE(flag(P::CANCELED));
  EXPECT_EQ(text(P::CLIP_PATH), "");
}

TEST_F(Migration, TheFirstPanelUpdateMovesTheStoredAmountsOntoTheSlidersOnce) {
  resetupWith(
      legacyRecord({"stabilize_auto_cropping=0.5", "stabilize_manual_cropping=0.25", "breathing_auto_cropping=0.125",
                    "breathing_manual_cropping=0.375", "stabilize_apply=1", "rolling_shutter_apply=1"},
                   "/clips/panel.MXF"));
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_DOUBLE_EQ(number(P::STABILIZE_AUTO), static_cast<float>(kLimit));
  EXPECT_NEAR(number(P::STABILIZE_MANUAL), 0.25, 1e-7);
  EXPECT_NEAR(number(P::BREATHING_AUTO), 0.125, 1e-7);
  EXPECT_NEAR(number(P::BREATHING_MANUAL), 0.375, 1e-7);
  // The defaults of the apply boxes come from a fixed set and not from the record: rolling shutter
  // has apply=1 in the record, yet its default ends up off while its value stays on.
  EXPECT_TRUE(flagDefault(P::STABILIZE_APPLY));
  EXPECT_TRUE(flagDefault(P::BREATHING_APPLY));
  EXPECT_FALSE(flagDefault(P::ROLLING_SHUTTER_APPLY));
  EXPECT_FALSE(flagDefault(P::ALLOW_BLACK_AREA_APPLY));
  EXPECT_FALSE(flagDefault(P::HORIZON_LOCK_APPLY));
  EXPECT_TRUE(flagDefault(P::LENS_DISTORTION_APPLY));
  EXPECT_FALSE(flagDefault(P::CAMERAWORK_APPLY));
  // The mark set at re-set-up is gone after this first update, while MIGRATED remains and keeps
  // later re-set-ups from migrating again.
  EXPECT_FALSE(flagDefault(P::DATA_FROM_OLD_VER));
  EXPECT_TRUE(flag(P::MIGRATED));
  EXPECT_TRUE(flag(P::ROLLING_SHUTTER_APPLY));  // values stay as migrated

  // A second update leaves a slider the user moved alone.
  ASSERT_TRUE(host.setParamValue(id, P::STABILIZE_MANUAL, 0.5));
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  // If the second update moved the stored amount again, the slider would be back at 0.25.
  EXPECT_NEAR(number(P::STABILIZE_MANUAL), 0.5, 1e-7);
}

// The reader alone: field bounds of short and odd records.
TEST(LegacyRecordReader, ReadsOnlyWhatTheHandleHolds) {
  // A null pointer gives no record, whatever length comes with it.
  EXPECT_FALSE(zenoth::framework::adobe::readLegacySequenceData(nullptr, 2000));
  // At 1080 bytes the record is long enough to be read but too short for the kind-1 fields. It is
  // still accepted; rotate stays 0 although the script was asked for 90, and hasKind1Fields tells
  // the caller why.
  std::vector<std::uint8_t> bytes = legacyRecord({"kind=1", "rotate=90"}, std::string(800, 'p'), 1080);
  ASSERT_EQ(bytes.size(), 1080u);
  auto record = zenoth::framework::adobe::readLegacySequenceData(bytes.data(), bytes.size());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->clipPath, std::string(768, 'p'));  // never beyond its 768 bytes
  EXPECT_FALSE(record->hasKind1Fields);
  EXPECT_EQ(record->rotate, 0);
  // At the script's own default length the same fields are within the record and are read.
  bytes = legacyRecord({"kind=1", "rotate=90"});
  record = zenoth::framework::adobe::readLegacySequenceData(bytes.data(), bytes.size());
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->hasKind1Fields);
  EXPECT_EQ(record->rotate, 90);
  // The length passed in decides, not the buffer behind it: the same bytes that were just read are
  // refused when declared one byte short of the minimum.
  EXPECT_FALSE(zenoth::framework::adobe::readLegacySequenceData(bytes.data(), LegacySequenceRecord::kMinSize - 1));
}

}  // namespace
