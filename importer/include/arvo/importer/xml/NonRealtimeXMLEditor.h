// Writes NonRealTimeMeta documents: creates one from the built-in template, changes single values,
// the essence marks, the change tables and a frame range of a loaded or created document, and
// prints it (moving the elements setters appended into their fixed order first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arvo/importer/xml/NonRealtimeXMLReader.h"

// Result of a mark operation whose frame is outside the clip.
inline constexpr std::uint32_t kNrtFrameOutOfRange = 0x8004E005;
// Result of a change refused because what it would write is not read back the same: a text that
// holds what XML 1.0 cannot (a control character, NUL, U+FFFE, U+FFFF, bytes that are not UTF-8),
// a key that is no qualified XML name or whose prefix no namespace declares, or a table the
// reader refuses (an LTC frame rate or a frame count that is no number). The document is
// unchanged.
inline constexpr std::uint32_t kNrtCharacterNotAllowed = 0x8004E006;
// Result of a change with nowhere to go: no document, the element it sets is missing (for those
// that do not create it), or the document's root is not NonRealTimeMeta (a second root is never
// made). The document is unchanged.
inline constexpr std::uint32_t kNrtNotWritten = 0x8004E016;

class NonRealtimeXMLEditor : public NonRealtimeXMLReader {
 public:
  // The document create loads: eight lines, no indentation.
  static const char kTemplate[];
  static const std::size_t kTemplateSize;  // 342

  NonRealtimeXMLEditor() = default;

  // Loads the template (its LtcChangeTable empty) and sets TargetMaterial@umidRef and
  // CreationDate@value; false when the template does not load (the editor then holds no document)
  // or when either text is not XML text (the editor then keeps what it held).
  bool create(const std::string& umid, const std::string& creationDate);

  // Single values. The text setters answer 0 when the value is in the document (a blank text
  // included), kNrtCharacterNotAllowed for a text that is not XML text, kNrtNotWritten when
  // there is no place for it (nothing changed either way). Without a document every setter does
  // nothing. setUnicodeTitle declares the prefix lib on the lib:Alias it creates where the
  // document does not declare it.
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
  // The map writers below answer 0 when the map is in the document; kNrtCharacterNotAllowed
  // when it cannot be written so that it reads back (ArvoXMLEditor::isXmlMap), or when the
  // reader refuses the table it makes (a KlvPacket row, an LTC frame rate, a frame count that
  // does not read); kNrtNotWritten when there is no place for it. Nothing is changed unless 0.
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
  // Puts element in the place of old (or, without old, makes it the last child of parent) and
  // keeps it when the reader's check passes; otherwise puts old back: 0 or kNrtCharacterNotAllowed.
  std::uint32_t replaceChecked(rapidxml::xml_node<char>* parent, rapidxml::xml_node<char>* old,
                               rapidxml::xml_node<char>* element, const std::function<void()>& check);
  // Writes map into the element at path (created when missing; with fresh, in place of a new one
  // of the same name), kept only when check passes.
  std::uint32_t writeTable(const std::string& path, const KvPropertyMap& map, bool fresh,
                           const std::function<void()>& check);
  rapidxml::xml_node<char>* find(const std::string& path) const;
  // Sets an attribute of the element at path; creates the element when create is set.
  std::uint32_t setAttributeAt(const std::string& path, const std::string& name, const std::string& value, bool create,
                               bool flagWhenCreated);
  std::uint32_t setTextAt(const std::string& path, const std::string& text);

  bool nodeAdded_ = false;
};
