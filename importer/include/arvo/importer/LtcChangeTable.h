// The LTC change table of non-real-time metadata: rows of (frame, LTC value, status), the start
// and end timecodes they imply, and the edits that re-base the table when a clip is trimmed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "arvo/importer/xml/NrtRecord.h"

// One row of a change table.
class Change {
 public:
  Change(int frameCount, const std::string& value, const std::string& status)
      : frameCount(frameCount), value(value), status(status) {}

  int getFrameCount() const { return frameCount; }
  std::string getValue() const { return value; }
  std::string getStatus() const { return status; }
  void setFrame(int frame) { frameCount = frame; }
  void setValue(const std::string& text) { value = text; }
  void setStatus(const std::string& text) { status = text; }

  // Keeps the rows of frames start to start + duration - 1 of a list whose values are SMPTE 330M
  // date stamps, re-based to frame 0, adding an "increment" row at 0 and an "end" row at
  // duration - 1 with the stamps carried to those frames. The list is replaced only when every
  // step succeeded; errors (unknown formatFps, unreadable stamps) reach the caller.
  static void updateRange(int start, int duration, const std::string& formatFps, std::deque<Change>& rows);
  // A map with the one key listName holding a row map (frameCount, status, value) per row.
  static KvPropertyMap construct_map(const std::deque<Change>& rows, const wchar_t* firstName, const wchar_t* listName);

  int frameCount;
  std::string value;
  std::string status;
};

class LtcChange : public Change {
 public:
  static const std::string frameCountAttributeName;  // "frameCount"
  static const std::string valueAttributeName;       // "value"
  static const std::string statusAttributeName;      // "status"

  LtcChange(int frameCount, const std::string& value, const std::string& status) : Change(frameCount, value, status) {}

  static std::shared_ptr<LtcChange> create(int frameCount, const std::string& value, const std::string& status);
  // A row of the record: a frameCount that is no number gives 0; value and status as UTF-8 (a text
  // with an invalid character becomes empty).
  static std::shared_ptr<LtcChange> create(const KORVANE_XML::_NONREALTIMEMETADATAXML::LTCCHANGETABLE::LTCCHANGE& row);
  bool operator==(const LtcChange& other) const {
    return frameCount == other.frameCount && value == other.value && status == other.status;
  }
  // The value read as a length-value text in its Unicode form.
  std::string getValueString() const;
};

class LtcChangeTable {
 public:
  using Rows = std::deque<std::shared_ptr<LtcChange>>;

  static const std::string LtcChangeTableElementName;  // "LtcChangeTable"
  static const std::string LtcChangeElementName;       // "LtcChange"
  static const std::string tcFpsAttributeName;         // "tcFps"
  static const std::string halfStepAttributeName;      // "halfStep"

  // std::stoi of tcFps (its errors leave the constructor); the rows are shared, not copied. The
  // drop-frame flag is bit 30 of the first row's value (false without rows or when it does not
  // read).
  LtcChangeTable(bool halfStep, const std::string& tcFps, const Rows& rows);
  // The table of the record; a tcFps text that is no number leaves the number 0, halfStep is set
  // by exactly "true".
  explicit LtcChangeTable(const KORVANE_XML::_NONREALTIMEMETADATAXML::LTCCHANGETABLE& record);

  bool isHalfStep() const { return halfStep; }
  bool isDropFrame() const { return dropFrame; }
  std::uint16_t getTcFps() const { return tcFps; }
  const std::string& getTcFpsText() const { return tcFpsText; }

  Rows getLtcChanges() const { return ltcChanges; }
  std::shared_ptr<LtcChange> getFirstLtcChange() const;
  std::shared_ptr<LtcChange> getLastLtcChange() const;

  // Ticks of a value at this table's rate; 0 when it does not read.
  long long timecodeTicks(const std::string& value) const;
  // 0 without rows.
  long long startTimecodeTicks() const;
  // -1 without rows, when the last status is not "end" or when its value does not read.
  long long endTimecodeTicks() const;
  double frameRate() const;
  // "hh:mm:ss:ff" with the separator of the value's drop-frame and sub-frame bits; rates of three
  // or more frames per timecode frame add "." and the sub-frame. Errors reach the caller.
  std::string timecodeString(const std::string& value) const;
  // timecodeString of the first row; std::out_of_range for a table without rows.
  std::string startTimecodeString() const;

  // Keeps the rows of frames start to start + duration - 1, re-based to frame 0, with an
  // "increment" row at 0 and an "end" row at duration - 1. An unknown formatFps throws
  // "valid formatFps" before any row is touched.
  void updateRange(int start, int duration, const std::string& formatFps);
  // Shifts every row's value so that the first reads startTicks; the rows are replaced, so earlier
  // holders keep the old ones. An unknown formatFps throws before any row is touched.
  void updateValues(long long startTicks, const std::string& formatFps);

  // halfStep ("true"/"false"), tcFps (the number as decimal text) and LtcChange (a row map per row).
  static KvPropertyMap construct_map(const std::shared_ptr<LtcChangeTable>& table);

 private:
  int subFramesPerFrame() const { return halfStep ? 2 : 1; }

  std::string tcFpsText;
  std::uint16_t tcFps = 0;
  bool halfStep = false;
  bool dropFrame = false;
  Rows ltcChanges;
};
