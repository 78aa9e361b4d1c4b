// Typed, read-only access to one NonRealTimeMeta document: status, duration, LTC change table,
// essence marks, video and audio format, titles, change tables, key frame.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arvo/importer/EssenceMark.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/LtcChangeTable.h"
#include "arvo/importer/xml/ArvoXMLEditor.h"

namespace arvo::metadata::nrt {

namespace tag {
inline const std::string root = "NonRealTimeMeta";
inline const std::string targetMaterial = "NonRealTimeMeta/TargetMaterial";
inline const std::string ltcChangeTable = "NonRealTimeMeta/LtcChangeTable";
inline const std::string ltcChange = "NonRealTimeMeta/LtcChangeTable/LtcChange";
inline const std::string klvPacketTable = "NonRealTimeMeta/KlvPacketTable";
inline const std::string klvPacket = "NonRealTimeMeta/KlvPacketTable/KlvPacket";
inline const std::string creationDate = "NonRealTimeMeta/CreationDate";
inline const std::string lastUpdate = "NonRealTimeMeta/LastUpdate";
inline const std::string keyFrame = "NonRealTimeMeta/KeyFrame";
inline const std::string videoRecPort = "NonRealTimeMeta/VideoFormat/VideoRecPort";
inline const std::string videoFrame = "NonRealTimeMeta/VideoFormat/VideoFrame";
inline const std::string videoLayout = "NonRealTimeMeta/VideoFormat/VideoLayout";
inline const std::string audioFormat = "NonRealTimeMeta/AudioFormat";
inline const std::string audioRecPort = "NonRealTimeMeta/AudioFormat/AudioRecPort";
inline const std::string creator = "NonRealTimeMeta/Creator";
inline const std::string duration = "NonRealTimeMeta/Duration";
inline const std::string asciiTitle = "NonRealTimeMeta/Title";
inline const std::string unicodeTitle = "NonRealTimeMeta/Title/lib:Alias";
inline const std::string description = "NonRealTimeMeta/Description";
inline const std::string acquisitionRecordGroup = "NonRealTimeMeta/AcquisitionRecord/Group";
inline const std::string acquisitionRecordGroupItem = "NonRealTimeMeta/AcquisitionRecord/Group/Item";
inline const std::string userMeta = "NonRealTimeMeta/UserDescriptiveMetadata/Meta";
inline const std::string ccc = "NonRealTimeMeta/ExtendedContents/ColorCorrectionCollection";
}  // namespace tag

namespace material {
enum status : int { ok = 0, keep = 1, ng = 2, other = 3 };
}  // namespace material

}  // namespace arvo::metadata::nrt

namespace AcquisitionRecord {
// One change table of an acquisition record: its name and its events (frame count, status).
struct ChangeTable {
  struct Event {
    long long frameCount = 0;
    std::string status;
  };
  std::string name;
  std::vector<Event> events;
};
}  // namespace AcquisitionRecord

class NonRealtimeXMLReader : public ArvoXMLEditor {
 public:
  NonRealtimeXMLReader();
  ~NonRealtimeXMLReader() override;

  std::uint32_t open(const _KvString<wchar_t>& path) override;
  // Loads the document; with an LTC change table also the frame count (Duration), the KLV packet
  // table and the frame rate (formatFps). A document whose LTC change table, KLV packet rows or
  // frame rate do not read is not kept: the reader's error (the element, the attribute and the
  // text) goes to the handler as a parse error. A failed load leaves the reader as new. No
  // exception of the reading leaves (one the handler throws does); the marks of a document the
  // reader refused are its error: essenceMarks() throws it until the next load (a metadata pass
  // that asks for them fails as it did when the load itself threw).
  bool openStream(std::istream& in, IXMLErrorHandler* handler);

  std::string lastUpdate() const;
  std::string creationDate() const;
  std::string statusString(bool noneWhenMissing) const;
  std::string umidRef() const;
  std::string asciiTitle() const;
  std::string unicodeTitle() const;
  std::string creator() const;
  std::string description() const;
  std::string videoCodec() const;
  std::string formatFps() const;
  std::string aspectRatio() const;
  std::string duration() const;
  std::string audioCodec() const;
  std::string numOfChannel() const;

  arvo::metadata::nrt::material::status status() const;
  std::pair<std::string, std::string> recordingMode() const;
  // A new table on every call; empty without the element or with an empty tcFps. The
  // std::stoi errors of tcFps reach the caller; a row without frameCount is skipped.
  std::shared_ptr<LtcChangeTable> ltcChangeTable() const;
  bool isDropFrame() const;
  bool isHalfStep() const;
  long long startTimecode() const;
  // Rows from the first child named child (any child when null) and every later sibling; a row
  // without frameCount is skipped, a missing value or status reads as empty.
  std::deque<Change> getChangeTable(const char* element, const char* child) const;
  std::deque<Change> bodyUmidBasicChangeTable() const;
  std::deque<Change> bodyUmidWhenChangeTable() const;
  std::deque<Change> bodyUmidWhereChangeTable() const;
  std::deque<Change> bodyUmidWhoChangeTable() const;
  std::vector<AcquisitionRecord::ChangeTable> acquisitionRecordChangeTable() const;

  // The marks of the KLV packet table of the last load with an LTC change table (built at the
  // first of these calls; essenceMarks alone reads them without building it); empty maps and
  // unset marks without one. After a load the reader refused, essenceMarks throws its error.
  EssenceMarkMap essenceMarks() const;
  ShotMarkMap shotMarks() const;
  EssenceMark essenceMark(unsigned long long frame) const;
  EssenceMark markIn() const;
  EssenceMark markOut() const;

  bool keyFrame(unsigned int& frame) const;
  bool inRange(long long frame) const { return frameCount_ >= 0 && frame >= 0 && frame < frameCount_; }
  long long frameCount() const { return frameCount_; }
  double frameRate() const { return frameRate_; }

  std::function<void(long long requested, long long stored)> onFrameAdjusted;

 protected:
  std::string attributeText(const std::string& path) const;
  std::string elementText(const std::string& path) const;

  // The KLV packet table: built from the document when it is first asked for after a load with an
  // LTC change table (its rows' errors are raised by the load itself); null without one.
  KLVPacketTable* klvPacketTable() const;
  // Replaces the table (an edit): nothing is left to build from the document.
  void setKlvPacketTable(std::unique_ptr<KLVPacketTable> table);
  void dropKlvRows() const;

  mutable std::unique_ptr<KLVPacketTable> klvPacketTable_;
  mutable bool klvPacketTablePending_ = false;  // to be built from the document at the first ask
  // The pending table's rows, checked at the load, and the document they point into.
  mutable std::vector<KLVPacketTable::Row> klvRows_;
  mutable std::shared_ptr<RapidXmlDocument<char>> klvRowsDocument_;
  bool klvPacketTableHalfStep_ = false;  // the LTC change table's, at the load
  std::exception_ptr refusal_;           // why the reader refused the last load's document
  long long frameCount_ = -1;
  double frameRate_ = 0.0;
};
