/*
 * Converts between running tick counts and hour, minute, second and frame labels, for plain and
 * for drop-frame counting. A tick is one subframe, and a subframe count of zero is treated as one.
 * The factory checks the rate and the size of a day before it builds a calculator, whose
 * constructor derives the frame counts that the conversions divide and multiply by. Labels are
 * range-checked on the way to ticks, but ticks are not wrapped on the way to labels, so a count
 * that may lie outside one day has to go through wrapToDay first.
 */
#include "arvo/importer/TimecodeCalculator.h"

#include <limits>
#include <stdexcept>

#include "arvo/importer/ImporterCommon.h"

namespace arvo::util {
namespace {

std::int32_t wrap(std::int32_t ticks, std::int32_t perDay) {
  std::int32_t r = ticks % perDay;
  // The remainder takes the sign of the dividend: with 100 ticks per day, -1 leaves -1, which
  // becomes 99.
  if (r < 0) r += perDay;
  // Cannot fire for a positive perDay, since the remainder is then above -perDay; a negative
  // perDay can reach it.
  if (r < 0) throw std::logic_error("positive result");
  return r;
}

bool componentsInRange(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                       std::uint8_t subFrame, std::int32_t framesPerSecond, std::int32_t subFramesPerFrame) {
  // The components are unsigned, so only upper bounds need testing. Frames and subframes count
  // from zero, so at rate 25 the last frame is 24.
  return hours <= 23 && minutes <= 59 && seconds <= 59 && frames < framesPerSecond && subFrame < subFramesPerFrame;
}

}  // namespace

// ---- regular ----

RegularTimecodeCalculator::RegularTimecodeCalculator(std::uint8_t rate, std::uint8_t subFrames)
    : subFramesPerFrame_(subFrames == 0 ? 1 : subFrames),
      framesPerSecond_(rate),
      framesPerMinute_(60 * rate),
      framesPerHour_(3600 * rate),
      framesPerDay_(86400 * rate) {}

void RegularTimecodeCalculator::toTimecode(std::uint32_t ticks, std::uint8_t& hours, std::uint8_t& minutes,
                                           std::uint8_t& seconds, std::uint8_t& frames, std::uint8_t* subFrame) const {
  const auto s = static_cast<std::uint32_t>(subFramesPerFrame_);
  // Subframes are split off first and the rest works in whole frames. At rate 25 with 2 subframes,
  // 180105 ticks are 90052 frames and 1 subframe: one hour of 90000 frames, then 52 frames, giving
  // 01:00:02:02.
  const std::uint32_t f = ticks / s;
  hours = static_cast<std::uint8_t>(f / static_cast<std::uint32_t>(framesPerHour_));
  std::uint32_t r = f % static_cast<std::uint32_t>(framesPerHour_);
  minutes = static_cast<std::uint8_t>(r / static_cast<std::uint32_t>(framesPerMinute_));
  r %= static_cast<std::uint32_t>(framesPerMinute_);
  seconds = static_cast<std::uint8_t>(r / static_cast<std::uint32_t>(framesPerSecond_));
  frames = static_cast<std::uint8_t>(r % static_cast<std::uint32_t>(framesPerSecond_));
  // A caller that passes null loses the remainder, so the label then names only the whole frame.
  if (subFrame != nullptr) *subFrame = static_cast<std::uint8_t>(ticks % s);
}

std::uint32_t RegularTimecodeCalculator::toTicks(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                                 std::uint8_t frames, std::uint8_t subFrame) const {
  if (!isValid(hours, minutes, seconds, frames, subFrame)) throw std::runtime_error("valid timecode");
  const std::int32_t f = hours * framesPerHour_ + minutes * framesPerMinute_ + seconds * framesPerSecond_ + frames;
  // The range check keeps the result below ticksPerDay, which the factory has made sure fits a
  // signed 32-bit value.
  return static_cast<std::uint32_t>(f * subFramesPerFrame_ + subFrame);
}

bool RegularTimecodeCalculator::isInRange(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                          std::uint8_t frames, std::uint8_t subFrame) const {
  return componentsInRange(hours, minutes, seconds, frames, subFrame, framesPerSecond_, subFramesPerFrame_);
}

bool RegularTimecodeCalculator::isValid(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                        std::uint8_t frames, std::uint8_t subFrame) const {
  // Plain counting skips no labels, so being in range is enough to be valid.
  return isInRange(hours, minutes, seconds, frames, subFrame);
}

std::int32_t RegularTimecodeCalculator::wrapToDay(std::int32_t ticks) const { return wrap(ticks, ticksPerDay()); }

std::int32_t RegularTimecodeCalculator::ticksPerDay() const { return subFramesPerFrame_ * framesPerDay_; }

// ---- drop frame ----

NTSCDropFrameCalculator::NTSCDropFrameCalculator(std::uint8_t rate, std::uint8_t subFrames)
    : subFramesPerFrame_(subFrames == 0 ? 1 : subFrames),
      droppedPerMinute_(static_cast<std::uint8_t>(2 * (rate / 30))),
      framesPerSecond_(rate),
      framesPerDroppingMinute_(60 * rate - droppedPerMinute_),
      framesPerTenMinutes_(10 * framesPerDroppingMinute_ + droppedPerMinute_),
      framesPerDay_(144 * framesPerTenMinutes_) {}

void NTSCDropFrameCalculator::toTimecode(std::uint32_t ticks, std::uint8_t& hours, std::uint8_t& minutes,
                                         std::uint8_t& seconds, std::uint8_t& frames, std::uint8_t* subFrame) const {
  const std::int32_t d = droppedPerMinute_;
  const std::uint32_t f = ticks / subFramesPerFrame_;
  // Ten-minute blocks all have the same length, because only the first minute of each keeps all
  // its labels. At rate 30 a block is 10 * 1798 + 2 = 17982 frames.
  const std::uint32_t b = f / static_cast<std::uint32_t>(framesPerTenMinutes_);
  const auto r = static_cast<std::int32_t>(f % static_cast<std::uint32_t>(framesPerTenMinutes_));
  // Subtracting d lines the longer first minute up with the shorter ones. At rate 30, r = 1799
  // gives q = 0, p = 1797 and label 0:59:29, while r = 1800 gives q = 1, p = 0 and label 1:00:02.
  // For r below d the division truncates to 0 and p stays negative, which adding d back corrects.
  const std::int32_t q = (r - d) / framesPerDroppingMinute_;
  const std::int32_t p = (r - d) % framesPerDroppingMinute_;
  hours = static_cast<std::uint8_t>(b / 6);
  minutes = static_cast<std::uint8_t>(q + 10 * static_cast<std::int32_t>(b % 6));
  const std::int32_t n = d + p;
  seconds = static_cast<std::uint8_t>(n / framesPerSecond_);
  frames = static_cast<std::uint8_t>(n % framesPerSecond_);
  if (subFrame != nullptr) *subFrame = static_cast<std::uint8_t>(ticks % subFramesPerFrame_);
}

std::uint32_t NTSCDropFrameCalculator::toTicks(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                               std::uint8_t frames, std::uint8_t subFrame) const {
  // Tests the range only, not isValid, so a skipped label is accepted here and moved forward
  // below.
  if (!isInRange(hours, minutes, seconds, frames, subFrame)) throw std::runtime_error("valid timecode");
  const std::int32_t b = 6 * hours + minutes / 10;
  const std::int32_t u = minutes % 10;
  std::int32_t a = 0;
  // A label that does not exist moves to the first existing label of its minute.
  if (seconds == 0 && u != 0) a = droppedPerMinute_ >= frames ? droppedPerMinute_ - frames : 0;
  // At rate 30, 00:01:00:00 has a = 2 and gives 1798 + 0 + 2 = 1800, the same frame as
  // 00:01:00:02. The dropping minute length suits u even though the block's first minute is
  // longer, since the frame numbers after a drop start at 2 and make up the difference.
  const std::int32_t f =
      framesPerTenMinutes_ * b + framesPerDroppingMinute_ * u + framesPerSecond_ * seconds + frames + a;
  return static_cast<std::uint32_t>(f * subFramesPerFrame_ + subFrame);
}

bool NTSCDropFrameCalculator::isInRange(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                        std::uint8_t frames, std::uint8_t subFrame) const {
  return componentsInRange(hours, minutes, seconds, frames, subFrame, framesPerSecond_, subFramesPerFrame_);
}

bool NTSCDropFrameCalculator::isValid(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                      std::uint8_t frames, std::uint8_t subFrame) const {
  if (!isInRange(hours, minutes, seconds, frames, subFrame)) return false;
  // At rate 30, 00:01:00:01 does not exist, but 00:10:00:01 and 00:01:01:01 do.
  return minutes % 10 == 0 || seconds != 0 || frames >= droppedPerMinute_;
}

std::int32_t NTSCDropFrameCalculator::wrapToDay(std::int32_t ticks) const { return wrap(ticks, ticksPerDay()); }

std::int32_t NTSCDropFrameCalculator::ticksPerDay() const { return subFramesPerFrame_ * framesPerDay_; }

// ---- factory ----

std::shared_ptr<TimecodeCalculator> createTimecodeCalculator(std::int32_t rate, bool dropFrame,
                                                             std::uint8_t subFrames) {
  // Only the low 8 bits are used, so a rate like 256 is as zero as 0 is.
  const auto r = static_cast<std::uint8_t>(rate & 0xFF);
  // A zero rate would make the calculators divide by zero.
  if (r == 0) throw std::runtime_error("non-zero frame rate");
  // Matches the constructors' treatment of zero. The 64-bit type matters because 255 * 86400 * 255
  // exceeds 32 bits.
  const std::int64_t perFrame = subFrames == 0 ? 1 : subFrames;
  if (dropFrame) {
    // The dropped count is derived as 2 * (rate / 30), so 30 drops 2 labels and 60 drops 4.
    if (r % 30 != 0) throw std::runtime_error("valid drop frame rate");
  }
  // A day's ticks must fit the signed 32-bit counts the calculators work in.
  if (perFrame * 86400 * r > std::numeric_limits<std::int32_t>::max()) {
    // The full 86400 * r is used for drop frame as well, slightly more than its real day, so the
    // test errs on the strict side. With 255 subframes, rate 60 passes at 1321920000 and rate 120
    // is refused.
    throw std::runtime_error("valid ticks per day");
  }
  if (dropFrame) return std::make_shared<NTSCDropFrameCalculator>(r, subFrames);
  return std::make_shared<RegularTimecodeCalculator>(r, subFrames);
}

std::shared_ptr<TimecodeCalculator> createTimecodeCalculator(std::int32_t rate, bool dropFrame, bool halfStep) {
  // The cast selects the subframe overload; a plain int would convert equally well to bool and
  // make the call ambiguous.
  return createTimecodeCalculator(rate, dropFrame, static_cast<std::uint8_t>(halfStep ? 2 : 1));
}

}  // namespace arvo::util
