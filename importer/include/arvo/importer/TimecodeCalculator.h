// Conversions between tick counts (frames times sub-frames per frame, plus the sub-frame) and the
// timecode components of one rate, with and without drop frame.
#pragma once

#include <cstdint>
#include <memory>

namespace arvo::util {

class TimecodeCalculator {
 public:
  virtual ~TimecodeCalculator() = default;
  // Components of a tick count; hours are not wrapped (wrapToDay first). subFrame is written
  // only when given.
  virtual void toTimecode(std::uint32_t ticks, std::uint8_t& hours, std::uint8_t& minutes, std::uint8_t& seconds,
                          std::uint8_t& frames, std::uint8_t* subFrame = nullptr) const = 0;
  // Ticks of a label; std::runtime_error "valid timecode" when a component is out of range.
  virtual std::uint32_t toTicks(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                                std::uint8_t subFrame) const = 0;
  // In range, and (drop frame) a label that exists.
  virtual bool isValid(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                       std::uint8_t subFrame) const = 0;
  // hours <= 23, minutes and seconds <= 59, frames below the rate, sub-frame below the count.
  virtual bool isInRange(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                         std::uint8_t subFrame) const = 0;
  // ticks modulo ticksPerDay(), negative counts wrapping to the previous day's end;
  // std::logic_error "positive result" if that still gives a negative count.
  virtual std::int32_t wrapToDay(std::int32_t ticks) const = 0;
  virtual std::int32_t ticksPerDay() const = 0;
};

// Every label exists.
class RegularTimecodeCalculator final : public TimecodeCalculator {
 public:
  RegularTimecodeCalculator(std::uint8_t rate, std::uint8_t subFrames);
  void toTimecode(std::uint32_t ticks, std::uint8_t& hours, std::uint8_t& minutes, std::uint8_t& seconds,
                  std::uint8_t& frames, std::uint8_t* subFrame = nullptr) const override;
  std::uint32_t toTicks(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                        std::uint8_t subFrame) const override;
  bool isValid(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
               std::uint8_t subFrame) const override;
  bool isInRange(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                 std::uint8_t subFrame) const override;
  std::int32_t wrapToDay(std::int32_t ticks) const override;
  std::int32_t ticksPerDay() const override;

 private:
  std::int32_t subFramesPerFrame_;
  std::int32_t framesPerSecond_;
  std::int32_t framesPerMinute_;
  std::int32_t framesPerHour_;
  std::int32_t framesPerDay_;
};

// Drop frame: labels 0 .. D-1 of second 0 are skipped in every minute not divisible by ten,
// D = 2 x (rate / 30). The rate is a multiple of 30.
class NTSCDropFrameCalculator final : public TimecodeCalculator {
 public:
  NTSCDropFrameCalculator(std::uint8_t rate, std::uint8_t subFrames);
  void toTimecode(std::uint32_t ticks, std::uint8_t& hours, std::uint8_t& minutes, std::uint8_t& seconds,
                  std::uint8_t& frames, std::uint8_t* subFrame = nullptr) const override;
  std::uint32_t toTicks(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                        std::uint8_t subFrame) const override;
  bool isValid(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
               std::uint8_t subFrame) const override;
  bool isInRange(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                 std::uint8_t subFrame) const override;
  std::int32_t wrapToDay(std::int32_t ticks) const override;
  std::int32_t ticksPerDay() const override;

 private:
  std::uint8_t subFramesPerFrame_;
  std::uint8_t droppedPerMinute_;
  std::int32_t framesPerSecond_;
  std::int32_t framesPerDroppingMinute_;
  std::int32_t framesPerTenMinutes_;
  std::int32_t framesPerDay_;
};

// A calculator for the rate's low 8 bits. std::runtime_error "non-zero frame rate" when those
// bits are 0; "valid drop frame rate" for drop frame at a rate that is not a multiple of 30;
// "valid ticks per day" when a day's ticks do not fit 32 bits. A sub-frame count of 0 means 1.
std::shared_ptr<TimecodeCalculator> createTimecodeCalculator(std::int32_t rate, bool dropFrame, std::uint8_t subFrames);
// The same with halfStep + 1 sub-frames.
std::shared_ptr<TimecodeCalculator> createTimecodeCalculator(std::int32_t rate, bool dropFrame, bool halfStep);

}  // namespace arvo::util
