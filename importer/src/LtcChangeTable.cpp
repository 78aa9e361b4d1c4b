/*
 * Holds timecode changes as rows of frame number, hex value and status, and derives start, end and
 * frame rate from them. Values become tick counts through ltcValueToTicks and are written back by
 * getLtcChangeValue. dropFrame is read from the first row at construction; the two update methods
 * do not refresh it and write each new value with it. Rows are held by shared pointer, so a change
 * made in place shows to whoever else holds the row.
 */
#include "arvo/importer/LtcChangeTable.h"

#include <cstdio>
#include <stdexcept>

#include "arvo/importer/FrameRate.h"
#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/LtcValue.h"
#include "arvo/importer/NRTTextLVParser.h"
#include "kv/KvString.h"

const std::string LtcChange::frameCountAttributeName = "frameCount";
const std::string LtcChange::valueAttributeName = "value";
const std::string LtcChange::statusAttributeName = "status";
const std::string LtcChangeTable::LtcChangeTableElementName = "LtcChangeTable";
const std::string LtcChangeTable::LtcChangeElementName = "LtcChange";
const std::string LtcChangeTable::tcFpsAttributeName = "tcFps";
const std::string LtcChangeTable::halfStepAttributeName = "halfStep";

std::shared_ptr<LtcChange> LtcChange::create(int frameCount, const std::string& value, const std::string& status) {
  return std::make_shared<LtcChange>(frameCount, value, status);
}

std::shared_ptr<LtcChange> LtcChange::create(
    const KORVANE_XML::_NONREALTIMEMETADATAXML::LTCCHANGETABLE::LTCCHANGE& row) {
  int frameCount = 0;
  try {
    // std::stoi reads a leading number and ignores the rest, so "12x" gives 12; text with no
    // number, or one beyond int, falls back to 0.
    frameCount = std::stoi(row.frameCount, nullptr, 10);
  } catch (const std::exception&) {
    frameCount = 0;
  }
  return std::make_shared<LtcChange>(frameCount, KvWideToUtf8(row.value), KvWideToUtf8(row.status));
}

namespace {

// Bit 30 of the first row's value; false without rows or when it does not read.
bool firstRowDropFrame(const LtcChangeTable::Rows& rows) {
  if (rows.empty()) return false;
  try {
    return (arvo::util::hexTextToInt(rows.front()->value) & 0x40000000) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// tcFps read by the standard conversion; a text that is no number throws its exception type,
// naming the element, the attribute and the text.
int tcFpsNumber(const std::string& text) {
  const auto message = [&text](bool outOfRange) {
    return arvo::importer::numberError(LtcChangeTable::LtcChangeTableElementName, LtcChangeTable::tcFpsAttributeName,
                                       text, outOfRange);
  };
  try {
    return std::stoi(text, nullptr, 10);
  } catch (const std::out_of_range&) {
    throw std::out_of_range(message(true));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(message(false));
  }
}

}  // namespace

std::string LtcChange::getValueString() const { return KORVANEUtils::NRT::NRTTextLVParser::GetValue(value, true); }

// Throws on a tcFps that is no number, unlike the constructor from a record. In the initialiser
// list tcFps names the parameter, not the member.
LtcChangeTable::LtcChangeTable(bool halfStep, const std::string& tcFps, const Rows& rows)
    : tcFpsText(tcFps), tcFps(static_cast<std::uint16_t>(tcFpsNumber(tcFps))), halfStep(halfStep), ltcChanges(rows) {
  dropFrame = firstRowDropFrame(ltcChanges);
}

LtcChangeTable::LtcChangeTable(const KORVANE_XML::_NONREALTIMEMETADATAXML::LTCCHANGETABLE& record)
    : halfStep(record.halfStep == L"true") {
  try {
    // The text is stored before the conversion that may throw, so an unreadable tcFps still keeps
    // its wording.
    tcFpsText = KvWideToUtf8(record.tcFps);
    tcFps = static_cast<std::uint16_t>(std::stoi(record.tcFps, nullptr, 10));
  } catch (const std::exception&) {
    // A tcFps that is no number leaves the number 0.
  }
  for (const auto& row : record.changes) ltcChanges.push_back(LtcChange::create(row));
  dropFrame = firstRowDropFrame(ltcChanges);
}

std::shared_ptr<LtcChange> LtcChangeTable::getFirstLtcChange() const {
  return ltcChanges.empty() ? nullptr : ltcChanges.front();
}

std::shared_ptr<LtcChange> LtcChangeTable::getLastLtcChange() const {
  return ltcChanges.empty() ? nullptr : ltcChanges.back();
}

// Each value is decoded by its own drop-frame bit, not by the table's dropFrame. An unreadable
// value counts as 0, which callers cannot tell from a real zero position.
long long LtcChangeTable::timecodeTicks(const std::string& value) const {
  try {
    std::int64_t ticks = 0;
    bool drop = false;
    arvo::util::ltcValueToTicks(static_cast<std::uint8_t>(tcFps & 0xFF), static_cast<std::uint8_t>(subFramesPerFrame()),
                                value, ticks, drop);
    return ticks;
  } catch (const std::exception&) {
    return 0;
  }
}

long long LtcChangeTable::startTimecodeTicks() const {
  return ltcChanges.empty() ? 0 : timecodeTicks(ltcChanges.front()->value);
}

long long LtcChangeTable::endTimecodeTicks() const {
  if (ltcChanges.empty() || ltcChanges.back()->status != "end") return -1;
  // Does not go through timecodeTicks, because its 0 on failure would look like a real position; a
  // missing end row and an unreadable value both give -1.
  try {
    std::int64_t ticks = 0;
    bool drop = false;
    arvo::util::ltcValueToTicks(static_cast<std::uint8_t>(tcFps & 0xFF), static_cast<std::uint8_t>(subFramesPerFrame()),
                                ltcChanges.back()->value, ticks, drop);
    return ticks;
  } catch (const std::exception&) {
    return -1;
  }
}

double LtcChangeTable::frameRate() const {
  const int n = subFramesPerFrame() * (tcFps & 0xFF);
  // Two sub-frames per frame at tcFps 30 make n 60; with drop-frame that is 60000 / 1001, about
  // 59.94, otherwise 60.
  return dropFrame ? static_cast<double>(n * 1000) / 1001.0 : static_cast<double>(n);
}

std::string LtcChangeTable::timecodeString(const std::string& value) const {
  const int n = subFramesPerFrame() * (tcFps & 0xFF);
  const arvo::util::EditRate rate = dropFrame ? arvo::util::EditRate{n * 1000, 1001} : arvo::util::EditRate{n, 1};
  // The hex text runs frames, seconds, minutes, hours: "12345601" at one sub-frame per frame gives
  // 01:56:34:12. Text that is not hex, or has a units digit above 9, throws here instead of
  // counting as 0.
  const std::uint32_t v = arvo::util::hexToUInt32(value);
  const auto b0 = static_cast<std::uint8_t>(v >> 24), b1 = static_cast<std::uint8_t>(v >> 16);
  const auto b2 = static_cast<std::uint8_t>(v >> 8), b3 = static_cast<std::uint8_t>(v);
  std::uint8_t m = 0;
  const std::uint8_t base = arvo::util::timecodeBase(rate, m);
  const unsigned hours = arvo::util::bcdHours(b3), minutes = arvo::util::bcdMinutes(b2);
  const unsigned seconds = arvo::util::bcdSeconds(b1), frames = arvo::util::bcdFrames(b0);
  // The sub-frame bits, as the LTC reader assembles them, with m sub-frames per frame.
  const unsigned s = arvo::util::ltcSubFrame({b0, b1, b2, b3}, base, m);
  const bool d = (b0 & 0x40) != 0;
  const char* separator = d ? ";" : ":";
  // With two sub-frames the separator tells them apart: a point or comma for the first, a colon or
  // semicolon for the second. Comma and semicolon mark drop-frame.
  if (m == 2) separator = d ? (s == 0 ? "," : ";") : (s == 0 ? "." : ":");
  char text[48];
  if (m >= 3) {
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%s%02u.%02u", hours, minutes, seconds, separator, frames, s);
  } else {
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%s%02u", hours, minutes, seconds, separator, frames);
  }
  return text;
}

std::string LtcChangeTable::startTimecodeString() const {
  if (ltcChanges.empty()) throw std::out_of_range("LTC change table has no rows");
  return timecodeString(ltcChanges.front()->value);
}

// Cuts the table to duration frames from start and counts them from 0. With a single row at frame
// 0, start 10 and duration 50, a new row 0 gets that row's ticks plus 10, and a new end row 49
// gets its ticks plus 59. Rows that stay are changed in place.
void LtcChangeTable::updateRange(int start, int duration, const std::string& formatFps) {
  // An unknown formatFps would stop the edit half way: refuse it before touching a row.
  arvo::util::formatFpsToEditRate(arvo::util::fixFormatFps(formatFps));
  // Frame offsets in 64 bits: no row or argument can make them overflow.
  const long long end = static_cast<long long>(start) + duration;
  std::shared_ptr<LtcChange> before;  // P: the last row before the range
  std::shared_ptr<LtcChange> last;    // L: the last row before the range's end
  long long lastFrame = 0;            // L's frame before re-basing
  bool atStart = false, atEnd = false;
  Rows kept;
  for (const auto& row : ltcChanges) {
    const long long frame = row->frameCount;
    if (frame < start) {
      before = row;
      last = row;
      lastFrame = frame;
    } else if (frame >= end) {
      // dropped
    } else {
      if (frame == start) {
        atStart = true;
      } else if (frame == end - 1) {
        row->status = "end";
        atEnd = true;
      }
      last = row;
      // Saved before the next step re-bases the row; the end row's ticks are counted from this
      // original frame.
      lastFrame = frame;
      row->frameCount = static_cast<int>(frame - start);
      kept.push_back(row);
    }
  }
  if (!atStart) {
    // Rows before the range are not re-based, so before->frameCount is still the original. Without
    // such a row, counting starts at tick 0.
    const long long ticks =
        before ? timecodeTicks(before->value) + (start - static_cast<long long>(before->frameCount)) : 0;
    kept.push_front(LtcChange::create(0, arvo::util::getLtcChangeValue(ticks, formatFps, dropFrame), "increment"));
  }
  if (!atEnd) {
    const long long ticks =
        last ? timecodeTicks(last->value) + (end - 1 - lastFrame) : static_cast<long long>(duration) - 1;
    kept.push_back(LtcChange::create(static_cast<int>(static_cast<long long>(duration) - 1),
                                     arvo::util::getLtcChangeValue(ticks, formatFps, dropFrame), "end"));
  }
  ltcChanges = std::move(kept);
}

// Shifts all rows by one delta so that the first lands on startTicks: ticks 100 and 150 with a
// startTicks of 1000 become 1000 and 1050. New rows are built, so rows held elsewhere keep their
// old values. An empty table returns before formatFps is looked at.
void LtcChangeTable::updateValues(long long startTicks, const std::string& formatFps) {
  if (ltcChanges.empty()) return;
  arvo::util::formatFpsToEditRate(arvo::util::fixFormatFps(formatFps));
  const long long delta = startTicks - timecodeTicks(ltcChanges.front()->value);
  Rows rebuilt;
  for (const auto& row : ltcChanges) {
    rebuilt.push_back(LtcChange::create(
        row->frameCount, arvo::util::getLtcChangeValue(timecodeTicks(row->value) + delta, formatFps, dropFrame),
        row->status));
  }
  ltcChanges = std::move(rebuilt);
}
