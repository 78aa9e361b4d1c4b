// The KlvPacketTable of a NonRealTimeMeta document seen as marks: at most one mark in, at most one
// mark out, and the shot marks keyed by frame (one per frame).
#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <vector>

#include "arvo/importer/EssenceMark.h"
#include "arvo/importer/EssenceMarkMaps.h"

class KvPropertyMap;

template <class Ch>
class RapidXmlDocument;
namespace rapidxml {
template <class Ch>
class xml_node;
}  // namespace rapidxml

class KLVPacketTable {
 public:
  using Marks = std::tuple<EssenceMark, EssenceMark, ShotMarkMap>;

  // Reads "NonRealTimeMeta/KlvPacketTable" (empty when missing). The errors of
  // EssenceMarkFormatter::CreateEssenceMark leave the constructor.
  KLVPacketTable(const std::shared_ptr<RapidXmlDocument<char>>& document, bool halfStep);
  // Mark in, mark out and shot marks as given.
  KLVPacketTable(const Marks& marks, bool halfStep);

  // Classifies marks in their order: the last mark in and mark out win, the first shot mark of a
  // frame stays.
  static Marks convert(const EssenceMarkMap& marks);
  // "KlvPacket": a map (key, frameCount, lengthValue, status) per mark of marks(), in their order;
  // an empty map when the table has no mark.
  static KvPropertyMap construct_map(const KLVPacketTable& table);
  // The marks of a KlvPacketTable element: its first KlvPacket child and every later sibling.
  static Marks createEssenceMarks(const rapidxml::xml_node<char>& table);
  // The mark of one KlvPacket element's attributes (a missing attribute reads as empty text).
  static EssenceMark createMark(const rapidxml::xml_node<char>& packet);
  // Throws what the document constructor would throw for the document's KlvPacketTable (the
  // error of its first bad row), without making its marks.
  static void check(const std::shared_ptr<RapidXmlDocument<char>>& document);
  // A checked row: its element, and its frame count, status and name when it is of the usual form
  // (quick), to be read again from the element otherwise. A short name is decoded at the check;
  // a longer one stays as its length-value text (pointing into the document).
  struct Row {
    static constexpr std::size_t kShortName = 16;
    const rapidxml::xml_node<char>* packet = nullptr;
    long long frame = 0;
    union {
      char name[kShortName];
      struct {
        const char* data;
        std::size_t size;
      } lengthValue;
    } text{};
    EssenceMark::BoundaryType type = EssenceMark::empty;
    bool quick = false;
    signed char nameSize = -1;  // of a short name; -1 for text.lengthValue
  };
  // check() that keeps the rows, for marksOf(rows) while the document lives unchanged.
  static std::vector<Row> checkedRows(const std::shared_ptr<RapidXmlDocument<char>>& document);

  // Shot marks, then the mark in, then the mark out (each when set), keyed by frame.
  EssenceMarkMap marks() const;
  // marks() of the table the document constructor would build, made without building it.
  static EssenceMarkMap marksOf(const std::shared_ptr<RapidXmlDocument<char>>& document);
  // The same from the document's checked rows.
  static EssenceMarkMap marksOf(const std::vector<Row>& rows);
  const ShotMarkMap& shotMarks() const { return shotMarks_; }
  const EssenceMark& markIn() const { return markIn_; }
  const EssenceMark& markOut() const { return markOut_; }
  // The shot mark at the frame, or the empty mark.
  EssenceMark markAt(unsigned long long frame) const;
  // frame + 1 for an odd frame of a half-step table, else the frame.
  unsigned long long adjustFrame(unsigned long long frame) const;
  bool halfStep() const { return halfStep_; }

  // Adds a spot mark (replacing the frame's shot mark when replace is set; otherwise an existing
  // one stays).
  void add(unsigned long long frame, const char* name, bool replace);
  // Removes the frame's shot mark; true when there was one.
  bool del(unsigned long long frame);
  // A spot mark whose name has gone through the length-value coding and back.
  static EssenceMark createMark(unsigned long long frame, const char* name);
  void setMarkIn(unsigned long long frame);   // "_IN-001"
  void setMarkOut(unsigned long long frame);  // "_OUT-001"
  void removeMarkIn() { markIn_ = EssenceMark(); }
  void removeMarkOut() { markOut_ = EssenceMark(); }

 private:
  EssenceMark markIn_;
  EssenceMark markOut_;
  ShotMarkMap shotMarks_;
  bool halfStep_;
};
