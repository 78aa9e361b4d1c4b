// The engine's pieces on their own: test settings, frame records, the correction model, the warp.
#include "Analysis.h"
#include "EngineTestSupport.h"
#include "FrameMetadata.h"
#include "Motion.h"
#include "SavedAnalysis.h"
#include "TestSettings.h"
#include "Warp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace velm_engine;
using namespace engine_test;

TEST(EngineTestSettings, ParsesItemsAndIgnoresBadOnes) {
  // Items are separated by commas and the steps within one item by colons. A version may contain
  // spaces.
  TestSettings s = parseTestSettings("fail=parse:getFrame,fail-at=30,slow=5,steps=4,version=X 1,host-frames");
  EXPECT_TRUE(s.fails(Step::Parse));
  EXPECT_TRUE(s.fails(Step::GetFrame));
  EXPECT_FALSE(s.fails(Step::Analyze));
  EXPECT_EQ(s.failAtPercent, 30.0f);
  EXPECT_EQ(s.slowMilliseconds, 5u);
  EXPECT_EQ(s.progressSteps, 4u);
  EXPECT_TRUE(s.hasVersion);
  EXPECT_EQ(s.version, "X 1");
  EXPECT_TRUE(s.hostFrames);
  // Without an @ the delay applies to every step; with one, only to the steps named after it.
  EXPECT_EQ(s.slowFor(Step::Parse), 5u);

  TestSettings slowAnalysis = parseTestSettings("slow=20@analyze:calculate");
  EXPECT_EQ(slowAnalysis.slowFor(Step::Parse), 0u);
  EXPECT_EQ(slowAnalysis.slowFor(Step::Analyze), 20u);
  EXPECT_EQ(slowAnalysis.slowFor(Step::Calculate), 20u);

  TestSettings empty = parseTestSettings("version=");
  // hasVersion tells an empty version that was asked for from no version setting at all, in which
  // case the library's own text is used.
  EXPECT_TRUE(empty.hasVersion);
  EXPECT_EQ(empty.version, "");

  // Unknown steps, out-of-range numbers and unknown items change nothing.
  TestSettings bad =
      parseTestSettings("fail=parse:nonsense,fail-at=101,slow=-1,slow=5@nothing,steps=0,colour=red,host-frames=1");
  // One unknown step voids the whole item: parse is a valid name, but it does not fail either.
  EXPECT_EQ(bad.failing, 0u);
  // The value of 101 is dropped and the default of 50 stays.
  EXPECT_EQ(bad.failAtPercent, 50.0f);
  EXPECT_EQ(bad.slowMilliseconds, 0u);
  EXPECT_EQ(bad.progressSteps, 0u);
  // host-frames is a bare word; with a value attached it counts as an unknown item.
  EXPECT_FALSE(bad.hostFrames);
}

TEST(EngineFrameRecord, ReadsMotionLensAndSensorFromBothContainers) {
  // The focus distance is 2000e-3 = 2 m and the focal length 500e-4 = 0.05 m. Motion flag 1 comes
  // back as kNotGuaranteed.
  FrameValues v{.roll = 1.5f,
                .x = -0.02f,
                .y = 0.03f,
                .motionFlags = 1,
                .focus = decimal16(2000, -3),
                .focal = decimal16(500, -4),
                .sensorWidth = 3840,
                .sensorHeight = 2160};
  const Bytes p = packet(v);
  // The same packet is read plain and wrapped in ancillary packets, and both ways must give the
  // same sample.
  for (std::uint32_t format : {velm::kFormatOther, velm::kFormatMxf}) {
    // MXF: pieces of 7 bytes and 3-byte payload elements exercise the joining.
    const Bytes record = format == velm::kFormatMxf ? ancillary(p, 7, 3) : p;
    FrameSample s;
    std::vector<std::uint8_t> scratch;
    ASSERT_TRUE(readFrameRecord(format, record.data(), record.size(), s, scratch)) << format;
    EXPECT_EQ(s.flags, FrameSample::kMotion | FrameSample::kLens | FrameSample::kNotGuaranteed | FrameSample::kSensor);
    EXPECT_FLOAT_EQ(s.roll, 1.5f);
    EXPECT_FLOAT_EQ(s.x, -0.02f);
    EXPECT_FLOAT_EQ(s.y, 0.03f);
    // The thin lens equation again: 0.05 * 2 / 1.95 = 0.05128 m. The sample keeps this distance,
    // which the breathing correction works with, and not the focus and focal length.
    EXPECT_NEAR(s.imageDistance, 0.05 * 2.0 / (2.0 - 0.05), 1e-7);
    EXPECT_EQ(s.sensorWidth, 3840);
    EXPECT_EQ(s.sensorHeight, 2160);
  }
  // The top four bits are a signed exponent and the lower twelve the mantissa: 0x8ABC has exponent
  // -8 and mantissa 0xABC = 2748. With 0x7FFF this covers the lowest and the highest exponent.
  EXPECT_DOUBLE_EQ(decimal16Value(0x8ABC), 2748e-8);
  EXPECT_DOUBLE_EQ(decimal16Value(0x7FFF), 4095e7);
}

TEST(EngineFrameRecord, UnusableValuesAreLeftOutAndBrokenRecordsRefused) {
  std::vector<std::uint8_t> scratch;
  FrameSample s;
  struct Case {
    const char* what;
    FrameValues values;
  };
  // These records are well formed, so reading succeeds, but the values cannot be used and no flag
  // is set. Motion counts only when roll, x and y are all there and in range. In the last row the
  // focus of 0.04 m lies inside the focal length of 0.05 m, for which the lens equation gives no
  // real image.
  const Case ignored[] = {
      {"another set identifier", {.roll = 0.5f, .x = 0.0f, .y = 0.0f, .otherIdentifier = true}},
      {"no vertical value", {.roll = 0.5f, .x = 0.1f}},
      {"roll beyond half a turn", {.roll = 181.0f, .x = 0.0f, .y = 0.0f}},
      {"shift beyond the picture", {.roll = 0.0f, .x = 1.5f, .y = 0.0f}},
      {"not a number", {.roll = std::nanf(""), .x = 0.0f, .y = 0.0f}},
      {"focus inside the focal length", {.focus = decimal16(40, -3), .focal = decimal16(500, -4)}},
  };
  for (const Case& c : ignored) {
    const Bytes p = packet(c.values);
    ASSERT_TRUE(readFrameRecord(velm::kFormatOther, p.data(), p.size(), s, scratch)) << c.what;
    EXPECT_EQ(s.flags, 0) << c.what;
  }
  // An empty record is a frame without values, not a broken one, and its pointer may be null.
  EXPECT_TRUE(readFrameRecord(velm::kFormatOther, nullptr, 0, s, scratch));

  const Bytes good = motionPacket(1, 0, 0);
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes indefinite = good;
  // The length follows the 16-byte key. In BER, 0x80 stands for a length that is not given, which
  // cannot be checked against the bytes there.
  indefinite[16] = 0x80;
  Bytes shortItem = good;  // the set's length cuts its last item
  // Takes one off the last byte of the set's length and then drops the final byte, so the packet
  // as a whole still fits its length and only the last item runs past the end.
  shortItem[19] -= 1;
  shortItem.pop_back();
  Bytes anc = ancillary(good);
  Bytes ancTrailing = anc;
  ancTrailing.push_back(0);
  Bytes ancSequence = anc;
  // Two bytes precede the first ancillary packet and its header takes 14, so this offset lies
  // inside its payload. The next two changes hit the header itself, at its bytes 3 and 13.
  ancSequence[2 + 14 + 3] = 2;  // the first piece claims number 2
  Bytes ancCoding = anc;
  ancCoding[2 + 3] = 2;
  Bytes ancZeroElement = anc;
  ancZeroElement[2 + 13] = 0;
  // The rows hold references to the byte vectors above and copy nothing, so those must live as
  // long as the table.
  const struct {
    const char* what;
    std::uint32_t format;
    const Bytes& bytes;
  } broken[] = {
      {"truncated packet", velm::kFormatOther, truncated},
      {"indefinite length", velm::kFormatOther, indefinite},
      {"items overrun the set", velm::kFormatOther, shortItem},
      {"bytes after the last ancillary packet", velm::kFormatMxf, ancTrailing},
      {"pieces out of order", velm::kFormatMxf, ancSequence},
      {"unknown sample coding", velm::kFormatMxf, ancCoding},
      {"payload elements of no length", velm::kFormatMxf, ancZeroElement},
      {"a packet read as an ancillary element", velm::kFormatMxf, good},
  };
  for (const auto& c : broken) {
    EXPECT_FALSE(readFrameRecord(c.format, c.bytes.data(), c.bytes.size(), s, scratch)) << c.what;
    // A refused record leaves no flags set, so a caller who goes on with the sample sees a frame
    // without values.
    EXPECT_EQ(s.flags, 0) << c.what;
  }
}

TEST(EngineMotion, GapsSmoothingAndCoverage) {
  std::vector<float> v(6, -1.0f);
  GapFill fill(v);
  // With no known value there is nothing to fill from, so finish answers false.
  EXPECT_FALSE(GapFill(v).finish());
  // Between known frames the values run in a straight line: from 2 at frame 1 to 8 at frame 4 is 2
  // per frame, giving 4 and 6. Before the first and after the last known frame the nearest value
  // is held.
  fill.known(1, 2.0f);
  fill.known(4, 8.0f);
  ASSERT_TRUE(fill.finish());
  EXPECT_EQ(v, (std::vector<float>{2, 2, 4, 6, 8, 8}));

  // Near the ends the window keeps its length and moves inward: an end frame is not counted again
  // for the frames beyond it, so a jolt on the last frame does not pull the path towards it.
  std::vector<float> out;
  smooth({0, 0, 3, 0, 0, 0}, 1, out);
  // The window is three frames. Frame 0 has no left neighbour and uses frames 0 to 2, the same as
  // frame 1, so both give 3 / 3 = 1; frames 4 and 5 both use 3 to 5 and give 0.
  EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 1, 0, 0}));
  smooth({0, 0, 0, 0, 0, 0, 6}, 1, out);
  // Only the windows over frames 4 to 6 include the jolt, and they count it once: 6 / 3 = 2.
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 0, 2, 2}));
  smooth({1, 4}, 2, out);  // a clip shorter than the window: its mean
  EXPECT_EQ(out, (std::vector<float>{2.5f, 2.5f}));
  smooth({5}, 3, out);
  EXPECT_EQ(out, (std::vector<float>{5}));
  smooth({}, 3, out);
  EXPECT_TRUE(out.empty());
  // A half width of 0 is a window of one frame, which returns the input unchanged.
  smooth({1.5f, -2.25f, 7}, 0, out);
  EXPECT_EQ(out, (std::vector<float>{1.5f, -2.25f, 7}));
  // A level horizon shaken evenly: the first and last frames' smoothed roll stays as near level as
  // the middle frames' (a window clamped at the ends left the last one at -1.53 degrees).
  std::vector<float> shaken(24);
  for (std::size_t i = 0; i < shaken.size(); ++i) shaken[i] = 3.0f * float(std::sin(2 * std::numbers::pi * i / 6));
  smooth(shaken, 8, out);
  // The shake repeats every 6 frames and the window spans 17. Any 18 frames in a row add up to
  // zero, so the mean of 17 is the missing value over 17, at most 3 * 0.866 / 17 = 0.153 degrees.
  // The limit of 0.2 leaves a little room above that.
  const float middle = std::fabs(out[12]) + 0.05f;
  EXPECT_LT(std::fabs(out.front()), std::max(middle, 0.2f));
  EXPECT_LT(std::fabs(out.back()), std::max(middle, 0.2f));
  // The panel's five strengths: 3, 9, 17, 23 and 31 frames; the weakest still smooths.
  const std::uint32_t halfWidths[] = {1, 4, 8, 11, 15};
  const std::int32_t strengths[] = {0, 20, 50, 70, 100};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(smoothingHalfWidth(strengths[k], false), halfWidths[k]) << strengths[k];
  // With the second argument set, the half width at strength 100 is doubled, from 15 to 30: a
  // window of 61 frames.
  EXPECT_EQ(smoothingHalfWidth(100, true), 30u);

  EXPECT_DOUBLE_EQ(coverScale(0, 0, 0, 16, 9), 1.0);
  // Shifted by a tenth of the width before magnification: the shift grows with the picture, so the
  // picture's half width s x 8 must reach 8 + s x 1.6: s = 8 / 6.4.
  EXPECT_DOUBLE_EQ(coverScale(0, 1.6, 0, 16, 9), 1.25);
  // The same for the height, and upwards: 4.5 s must reach 4.5 + 0.9 s, so s = 4.5 / 3.6. The sign
  // of the shift makes no difference.
  EXPECT_DOUBLE_EQ(coverScale(0, 0, -0.9, 16, 9), 1.25);
  EXPECT_DOUBLE_EQ(coverScale(0, 8, 0, 16, 9), kMaxCoverScale);  // no magnification covers half a picture
  // A square turned by 45 degrees needs sqrt(2).
  EXPECT_NEAR(coverScale(45, 0, 0, 10, 10), std::numbers::sqrt2, 1e-12);
  EXPECT_NEAR(coverScale(-45, 0, 0, 10, 10), std::numbers::sqrt2, 1e-12);
}

TEST(EngineMotion, StabilizationFollowsTheSmoothedPathAndHorizonLockLevels) {
  ParsedClip clip;
  for (std::uint32_t i = 0; i < 40; ++i) {
    FrameSample f;
    f.flags = FrameSample::kMotion;
    f.roll = shakeRoll(i);
    f.x = shakeX(i);
    f.y = shakeY(i);
    clip.frames.push_back(f);
  }
  clip.summarize();
  NoProgress run;
  MotionPath path;
  ASSERT_EQ(analyzeStabilize(clip, run, path), velm::kOk);
  // calc follows the smoothed path and locked levels the roll. none has a key of zeros, whose
  // strength of 0 still means the narrowest window.
  StabilizeCalc calc, locked, none;
  ASSERT_EQ(calculateStabilize(clip, path, stabilizeKey(velm::kFlagStabilize, 50), run, calc), velm::kOk);
  ASSERT_EQ(calculateStabilize(clip, path, stabilizeKey(velm::kFlagHorizonLock, 50), run, locked), velm::kOk);
  ASSERT_EQ(calculateStabilize(clip, path, stabilizeKey(0, 0), run, none), velm::kOk);
  // The expected paths use the half widths that belong to the strengths calculated: 8 for strength
  // 50 and 1 for strength 0. If that table changes, these numbers have to change with it.
  MotionPath smoothed, weakest;
  smooth(path.roll, 1, weakest.roll);
  smooth(path.roll, 8, smoothed.roll);
  smooth(path.x, 8, smoothed.x);
  smooth(path.y, 8, smoothed.y);
  // The camera model: camera i (roll r, displacement d in its own orientation, in pixels) shows the
  // scene point x at R(r) x - d about the picture centre. The corrected frame must show every scene
  // point where the smoothed camera shows it (the level camera with horizon lock).
  const double w = 1920, h = 1080;
  // Turns a point about the picture centre. Works in pixels, because a rotation of fractions of
  // width and height would be skewed on a picture that is not square.
  auto turn = [](double degrees, double x, double y) {
    const double a = degrees * std::numbers::pi / 180.0;
    return std::pair{std::cos(a) * x - std::sin(a) * y, std::sin(a) * x + std::cos(a) * y};
  };
  auto seen = [&](double roll, double dx, double dy, double x, double y) {
    auto [px, py] = turn(roll, x, y);
    return std::pair{px - dx * w, py - dy * h};
  };
  // Turns first and shifts afterwards. For a frame with roll r and displacement d to match a
  // smoothed roll s and displacement e, the angle must be s - r and the shift must be d turned by
  // that angle, minus e. Swapping the two steps would need another shift.
  auto corrected = [&](const StabilizeCalc& c, std::uint32_t i, double x, double y) {
    auto [qx, qy] = seen(path.roll[i], path.x[i], path.y[i], x, y);
    auto [px, py] = turn(c.correction.angle[i], qx, qy);
    return std::pair{px + c.correction.tx[i] * w, py + c.correction.ty[i] * h};
  };
  // The centre point shows an error in the shift alone; the two far ones also show a wrong angle,
  // which moves them the most.
  const std::pair<double, double> points[] = {{0.0, 0.0}, {700.0, -400.0}, {-900.0, 500.0}};
  // Includes the first and last frames, where the smoothing window is moved inward.
  for (std::uint32_t i : {0u, 2u, 3u, 17u, 39u}) {
    for (auto [x, y] : points) {
      auto [px, py] = corrected(calc, i, x, y);
      auto [sx, sy] = seen(smoothed.roll[i], smoothed.x[i], smoothed.y[i], x, y);
      EXPECT_NEAR(px, sx, 1e-3) << i;
      EXPECT_NEAR(py, sy, 1e-3) << i;
      auto [lx, ly] = corrected(locked, i, x, y);
      auto [levelX, levelY] = seen(0, smoothed.x[i], smoothed.y[i], x, y);
      EXPECT_NEAR(lx, levelX, 1e-3) << i;
      EXPECT_NEAR(ly, levelY, 1e-3) << i;
    }
    EXPECT_FLOAT_EQ(calc.correction.angle[i], smoothed.roll[i] - shakeRoll(i)) << i;
    EXPECT_FLOAT_EQ(locked.correction.angle[i], -shakeRoll(i)) << i;
    // Strength 0 still smooths, over three frames.
    EXPECT_FLOAT_EQ(none.correction.angle[i], weakest.roll[i] - shakeRoll(i)) << i;
    // coverScale is given a picture 16/9 wide and 1 high. The shifts are fractions of width and
    // height, so tx is multiplied by 16/9 and ty is used as it is.
    EXPECT_NEAR(calc.correction.required[i],
                coverScale(calc.correction.angle[i], calc.correction.tx[i] * 16.0 / 9.0, calc.correction.ty[i],
                           16.0 / 9.0, 1.0),
                1e-6);
  }
  velm::Magnification m{};
  ASSERT_EQ(recommend(calc.correction.required, 0, 0, m), velm::kOk);
  EXPECT_GT(m.value, 1.0f);
  // The smallest magnification offered is one every frame can be rendered at.
  EXPECT_EQ(m.minimum, *std::max_element(calc.correction.required.begin(), calc.correction.required.end()));
  EXPECT_EQ(m.value, m.minimum);
  // Over a section: its own frames' largest.
  ASSERT_EQ(recommend(calc.correction.required, 5, 3, m), velm::kOk);
  // Three frames from 5 on are 5, 6 and 7; the end of the range, at 8, is not included.
  EXPECT_EQ(m.minimum, *std::max_element(calc.correction.required.begin() + 5, calc.correction.required.begin() + 8));
  // Frame 40 is one past the last of the 40, so the section has no frame to take a maximum from.
  EXPECT_EQ(recommend(calc.correction.required, 40, 0, m), velm::kErrInvalidArg);
}

TEST(EngineSavedAnalysis, RoundTripsAndRefusesDamage) {
  SavedAnalysis saved;
  for (std::uint32_t i = 0; i < 3; ++i) {
    FrameSample f;
    // Only the middle frame has lens data, so a count of lens frames that came back wrong would
    // not equal 1.
    f.flags = FrameSample::kMotion | (i == 1 ? FrameSample::kLens : 0);
    f.roll = float(i);
    f.imageDistance = i == 1 ? 0.06f : 0.0f;
    saved.clip.frames.push_back(f);
  }
  saved.clip.summarize();
  saved.stabilizeAnalysed = saved.breathingAnalysed = true;
  saved.stabilizeCalcs = {{velm::kFlagHorizonLock, 70}};
  // Two keys, one of them all zeros: an entry must be kept for its place in the list, whatever its
  // values.
  saved.breathingCalcs = {{velm::kFlagStabilize | velm::kFlagHorizonLock, 70}, {0, 0}};
  const Bytes bytes = encodeSavedAnalysis(saved);
  // 40 bytes of header, 20 for each of 3 frames, 8 for each of 3 calculation keys and 4 for the
  // checksum: 128 in all. The size has no room for per-frame results, so these have to be
  // calculated again after loading.
  ASSERT_EQ(bytes.size(), 40u + 3 * 20 + 3 * 8 + 4);
  SavedAnalysis back;
  ASSERT_EQ(decodeSavedAnalysis(bytes.data(), bytes.size(), back), velm::kOk);
  EXPECT_EQ(back.clip.frames.size(), 3u);
  EXPECT_EQ(back.clip.lensFrames, 1u);
  EXPECT_EQ(back.clip.frames[2].roll, 2.0f);
  EXPECT_EQ(back.breathingCalcs.size(), 2u);

  Bytes flipped = bytes;
  flipped[45] ^= 1;  // a frame value: the checksum no longer matches
  Bytes longer = bytes;
  // The size must match exactly: one byte too many is refused just as one too few would be.
  longer.push_back(0);
  Bytes hugeCount = bytes;  // a frame count far beyond the bytes there: refused before any allocation
  hugeCount[15] = 0x7f;
  for (const Bytes* b : {&flipped, &longer, &hugeCount}) {
    EXPECT_EQ(decodeSavedAnalysis(b->data(), b->size(), back), velm::kErrInvalidData);
  }
  // Shorter than the header of 40 bytes, so no field may be read before the size is checked.
  EXPECT_EQ(decodeSavedAnalysis(bytes.data(), 20, back), velm::kErrInvalidData);
  EXPECT_EQ(decodeSavedAnalysis(nullptr, 0, back), velm::kErrInvalidData);
}

TEST(EngineWarp, HalfFloatConversion) {
  // Each value has an exact half float, so the way there and back must not change it. Among them
  // are the largest finite one, 65504, the smallest normal one, 2^-14, and the smallest of all,
  // 2^-24.
  for (float f : {0.0f, 1.0f, -2.5f, 65504.0f, 0.000061035156f, 5.9604645e-8f, 0.33325195f}) {
    EXPECT_EQ(halfToFloat(floatToHalf(f)), f) << f;
  }
  EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048), 0x3c00);  // a tie rounds to even
  // Half floats just above 1 are 1/1024 apart, so 3/2048 lies midway between 0x3c01 and 0x3c02,
  // and the even one is taken.
  EXPECT_EQ(floatToHalf(1.0f + 3.0f / 2048), 0x3c02);
  // Beyond the largest finite half float the result is infinity.
  EXPECT_EQ(floatToHalf(70000.0f), 0x7c00);
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}

TEST(EngineWarp, MatchesTheTransformPixelByPixel) {
  // Both sizes are odd, so the centre of the picture is the middle of a pixel, (18, 11), which is
  // one of the probes.
  const std::uint32_t w = 37, h = 23;
  // Kept as plain floats from 0 to 255, top row first, whatever the format under test. Each step
  // in x, y or channel changes the value by a different amount, so swapped axes or channels show.
  std::vector<float> picture(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) picture[(std::size_t(y) * w + x) * 4 + c] = float((x * 7 + y * 13 + c * 50) % 256);
  const WarpTransform t{12.5, 3.25, -1.75, 1.15};
  const std::pair<std::uint32_t, std::uint32_t> probes[] = {{0, 0}, {18, 11}, {5, 20}, {36, 22}, {30, 3}, {9, 9}};

  for (std::uint32_t format : {velm::kPixelRgba8, velm::kPixelRgba16, velm::kPixelRgba16F, velm::kPixelRgba32F}) {
    for (bool bottomUp : {false, true}) {
      const std::uint32_t bpp = bytesPerPixel(format);
      // The 12 extra bytes catch code that takes the row length for the width times the pixel
      // size. A multiple of 4 keeps every row aligned for the float access below.
      const std::uint32_t rowBytes = w * bpp + 12;  // padded rows
      // The target is filled with 0xab, so a pixel the warp fails to write cannot pass for a
      // transparent one.
      std::vector<std::uint8_t> in(std::size_t(rowBytes) * h), out(in.size(), 0xab);
      // Writes one channel at its place in the format. In a bottom-up picture row y lies at h - 1
      // - y in memory, so the top row is the last, number 22. 8-bit values become 16-bit ones
      // times 257, since 255 * 257 = 65535; float formats divide by 256, which is exact.
      auto put = [&](std::uint32_t x, std::uint32_t y, int c, float v) {
        std::uint8_t* row = in.data() + std::size_t(bottomUp ? h - 1 - y : y) * rowBytes;
        if (format == velm::kPixelRgba8) row[x * 4 + c] = std::uint8_t(v);
        if (format == velm::kPixelRgba16) reinterpret_cast<std::uint16_t*>(row)[x * 4 + c] = std::uint16_t(v * 257);
        if (format == velm::kPixelRgba16F) reinterpret_cast<std::uint16_t*>(row)[x * 4 + c] = floatToHalf(v / 256);
        if (format == velm::kPixelRgba32F) reinterpret_cast<float*>(row)[x * 4 + c] = v / 256;
      };
      // Undoes the scaling of put, so all four formats are compared on the same range of 0 to 255.
      auto get = [&](std::uint32_t x, std::uint32_t y, int c) -> double {
        const std::uint8_t* row = out.data() + std::size_t(bottomUp ? h - 1 - y : y) * rowBytes;
        if (format == velm::kPixelRgba8) return row[x * 4 + c];
        if (format == velm::kPixelRgba16) return reinterpret_cast<const std::uint16_t*>(row)[x * 4 + c] / 257.0;
        if (format == velm::kPixelRgba16F)
          return halfToFloat(reinterpret_cast<const std::uint16_t*>(row)[x * 4 + c]) * 256.0;
        return reinterpret_cast<const float*>(row)[x * 4 + c] * 256.0;
      };
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) put(x, y, c, picture[(std::size_t(y) * w + x) * 4 + c]);
      FrameView src{in.data(), w, h, rowBytes, format, bottomUp};
      FrameView dst{out.data(), w, h, rowBytes, format, bottomUp};
      ASSERT_TRUE(warpFrame(src, dst, t));
      // Rounding to whole numbers can be off by 0.5 in the 8-bit format. Half floats below 1 are
      // at most 1/2048 apart, which is 0.125 on this scale, so a tighter limit holds there.
      const double tolerance = format == velm::kPixelRgba16F ? 0.2 : 0.51;
      for (auto [x, y] : probes) {
        for (int c = 0; c < 4; ++c) {
          EXPECT_NEAR(get(x, y, c), expectedChannel(picture, w, h, x, y, c, t.angleDegrees, t.tx, t.ty, t.scale),
                      tolerance)
              << "format " << format << " bottomUp " << bottomUp << " at " << x << "," << y << " channel " << c;
        }
      }
      // The corner lies outside the turned picture, the centre inside.
      EXPECT_EQ(get(0, 0, 3), 0.0);
      EXPECT_NE(get(18, 11, 2), 0.0);
    }
  }
  FrameView a{nullptr, w, h, w * 4, velm::kPixelRgba8, false};
  std::vector<std::uint8_t> buf(w * h * 4);
  a.data = buf.data();
  FrameView b = a;
  // Source and target must have the same format. The buffer only has room for 4 bytes per pixel,
  // so the call has to refuse before it touches any pixel.
  b.format = velm::kPixelRgba16;
  EXPECT_FALSE(warpFrame(a, b, t));
  // A scale of 0 cannot be inverted, so there would be no source position to read for a target
  // pixel.
  EXPECT_FALSE(warpFrame(a, a, WarpTransform{0, 0, 0, 0}));
}
