// Writes NonRealTimeMeta documents: creates one from the built-in template, changes single values,
// the essence marks, the change tables and a frame range of a loaded or created document, and
// prints it (moving the elements setters appended into their fixed order first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arvo/importer/xml/NonRealtimeXMLReader.h"

// Result of a mark operation whose frame is outside the clip.
inline constexpr std::uint32_t kNrtFrameOutOfRange = 0x8004E005;
// Result of a change refused because a text holds what XML 1.0 cannot (a control character, NUL,
// U+FFFE, U+FFFF, bytes that are not UTF-8) or a key is no XML name: the document is unchanged.
inline constexpr std::uint32_t kNrtCharacterNotAllowed = 0x8004E006;

class NonRealtimeXMLEditor : public NonRealtimeXMLReader {
 public:
  // The document create loads: eight lines, no indentation.
  static const char kTemplate[];
  static const std::size_t kTemplateSize;  // 342

  NonRealtimeXMLEditor() = default;

  // Loads the template and sets TargetMaterial@umidRef and CreationDate@value; false when the
  // template does not load (the editor then holds no document) or when either text is not XML
  // text (the editor then keeps what it held).
  bool create(const std::string& umid, const std::string& creationDate);

  // Single values. Without a document every setter does nothing. The text setters answer 0, or
  // kNrtCharacterNotAllowed (nothing changed) for a text that is not XML text.
  std::uint32_t setUmid(const std::string& umid);
  std::uint32_t setCreationDate(const std::string& date);
  std::uint32_t setLastUpdate(const std::string& date);
  std::uint32_t setRecordingMode(const std::string& type, const std::string& cacheRec);
  void setStatus(arvo::metadata::nrt::material::status status);
  // Also the frame count, when the text reads as a decimal number.
  std::uint32_t setDuration(const std::string& text);
  std::uint32_t setAsciiTitle(const std::string& text);
  std::uint32_t setUnicodeTitle(const std::string& text);
  std::uint32_t setCreator(const std::string& name);
  std::uint32_t setDescription(const std::string& text);
  void setKeyFrame(unsigned int frame);
  void removeKeyFrame();
  std::uint32_t setFlip(const std::string& flip);
  void setFrameRate(double rate) { frameRate_ = rate; }
  // Removes the element at the path with everything inside it.
  void removeNode(const std::string& path);
  // Whether a setter created Creator, Title, lib:Alias or Description since the last flush.
  bool nodeAdded() const { return nodeAdded_; }

  // Marks: 0, or 0x8004E005 (nothing changed) when the frame, after the half-step adjustment, is
  // not inside the clip, or kNrtCharacterNotAllowed (nothing changed) for a name that is not XML
  // text. Without a KLV packet table they start from an empty one.
  std::uint32_t setMarkIn(unsigned long long frame);
  std::uint32_t setMarkOut(unsigned long long frame);
  std::uint32_t setEssenceMark(unsigned long long frame, const char* name);
  bool removeEssenceMark(unsigned long long frame);
  void removeMarkIn();
  void removeMarkOut();
  std::uint32_t resetEssenceMarks(const EssenceMarkMap& marks);
  // Rewrites the KlvPacketTable element from the table (removing it when no mark is left).
  void refreshKlvPacketTable();
  // Writes the map as the KlvPacketTable element, in front of VideoFormat when there is one.
  // The map writers below answer 0, or kNrtCharacterNotAllowed (nothing changed) when a key is
  // no XML name or a value is not XML text.
  std::uint32_t addKlvPacketTable(const KvPropertyMap& map);
  // Keeps the marks of frames start to start + length - 1, renumbered from 0. Frames are counted
  // in 64 bits; a start, length or last frame outside 32-bit signed numbers throws
  // std::out_of_range and leaves marks unchanged.
  static void updateEssenceMarkRange(long long start, long long length, EssenceMarkMap& marks);

  // Change tables.
  std::uint32_t setLtcChangeTable(const KvPropertyMap& map);
  std::uint32_t resetLtcChangeTable(const KvPropertyMap& map);
  std::uint32_t resetBodyUmidWhenChangeTable(const KvPropertyMap& map);
  void removeBodyUmidChangeTables();
  std::uint32_t resetAcquisitionRecordChangeTable(const std::vector<AcquisitionRecord::ChangeTable>& tables);

  // Cuts the document down to frames start to start + length - 1: duration, UMID, flip, key
  // frame, LTC change table (left alone when the document has none), body-UMID tables (removed),
  // marks and acquisition change tables. A start, length or last frame that does not fit a
  // 32-bit signed number throws std::out_of_range before anything changes; so do the readers'
  // number errors, since everything is read before the first change, and a UMID or flip that is
  // not XML text (std::invalid_argument).
  void updateRange(unsigned long long start, unsigned long long length, const std::shared_ptr<std::string>& umid,
                   long long ltcStart, const std::shared_ptr<std::string>& flip);
  // Moves Creator, Title, Description and RecordingMode (those carrying a value), whole, to the
  // end of NonRealTimeMeta in this order.
  void sortNode();

  // Sorts the nodes when a setter added one, then prints as ArvoXMLEditor does.
  bool flush(std::ostream& out) override;
  bool flush(const _KvString<wchar_t>& path) override;

 private:
  KLVPacketTable& klvTable();
  bool inClip(unsigned long long frame) const;
  // serialize, with rapidxml::parse_error going to the registered handler (else standard error).
  void writeMap(rapidxml::xml_node<char>* node, const KvPropertyMap& map);
  rapidxml::xml_node<char>* find(const std::string& path) const;
  // Sets an attribute of the element at path; creates the element when create is set.
  std::uint32_t setAttributeAt(const std::string& path, const std::string& name, const std::string& value, bool create,
                               bool flagWhenCreated);
  std::uint32_t setTextAt(const std::string& path, const std::string& text);

  bool nodeAdded_ = false;
};
