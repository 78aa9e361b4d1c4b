// The NonRealTimeMeta editor's tables: essence marks (the KLV packet table is the master copy and
// the KlvPacketTable element is rewritten from it), change tables and cutting to a frame range.
#include <rapidxml/rapidxml.hpp>

#include <climits>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/xml/IXMLErrorHandler.h"
#include "arvo/importer/xml/NonRealtimeXMLEditor.h"

namespace tag = arvo::metadata::nrt::tag;
using Node = rapidxml::xml_node<char>;

namespace {

const char* const kAcquisitionRecord = "NonRealTimeMeta/AcquisitionRecord";
const char* const kVideoFormat = "NonRealTimeMeta/VideoFormat";
const char* const kBodyUmidWhen = "NonRealTimeMeta/BodyUmidWhenChangeTable";

// Frames at or above this are outside every clip (and adjusting them could wrap around).
constexpr unsigned long long kFrameLimit = static_cast<unsigned long long>(LLONG_MAX);

// Takes long long so that a sum or difference can be tested before it is narrowed to int.
bool fitsInt(long long value) { return value >= INT_MIN && value <= INT_MAX; }

// start, length and the last frame start + length - 1 as the 32-bit numbers the LTC table takes.
void checkRange(long long start, long long length, const char* what) {
  // The order matters: once start and length are known to fit 32 bits, their sum cannot overflow
  // long long. Start 2147483647 passes with length 1 and is refused with length 2, where the last
  // frame would be 2147483648.
  if (!fitsInt(start) || !fitsInt(length) || !fitsInt(start + length - 1)) {
    throw std::out_of_range(std::string(what) + ": frame range does not fit 32-bit frame numbers");
  }
}

KvPropertyMap acquisitionTableMap(const AcquisitionRecord::ChangeTable& table) {
  std::vector<KvPropertyMap> events;
  events.reserve(table.events.size());
  for (const auto& event : table.events) {
    KvPropertyMap row;
    row.emplace(L"frameCount", event.frameCount);
    row.emplace(L"status", event.status);
    events.push_back(std::move(row));
  }
  KvPropertyMap map;
  map.emplace(L"name", table.name);
  // All events go under one key as a list in table order; an empty table still gets the key, with
  // an empty list.
  map.emplace(L"Event", std::move(events));
  return map;
}

}  // namespace

bool NonRealtimeXMLEditor::inClip(unsigned long long frame) const {
  // The limit is tested before the cast, so a huge unsigned frame cannot turn into a negative one
  // that looks valid to inRange.
  return frame < kFrameLimit && inRange(static_cast<long long>(frame));
}

// Gives callers a table in every case. When the document yields none, an empty one is installed,
// with the half-step setting of the LTC table, or false without such a table. The reference refers
// to the object held by klvPacketTable_, so don't keep it across a call that replaces the table.
KLVPacketTable& NonRealtimeXMLEditor::klvTable() {
  if (KLVPacketTable* table = klvPacketTable()) return *table;
  const auto ltc = ltcChangeTable();
  setKlvPacketTable(std::make_unique<KLVPacketTable>(KLVPacketTable::Marks(), ltc && ltc->isHalfStep()));
  return *klvPacketTable_;
}

void NonRealtimeXMLEditor::writeMap(Node* node, const KvPropertyMap& map) {
  try {
    // Only rapidxml's parse_error is handled here; other exceptions reach the caller. The element
    // may then be partly filled, and callers get no result telling them so.
    serialize(node, map);
  } catch (const rapidxml::parse_error& e) {
    if (handler_ != nullptr) {
      handler_->error(e);
    } else {
      const char* where = e.where<char>();
      std::cerr << e.what() << " : " << (where != nullptr ? where : "") << std::endl;
    }
  }
}

std::uint32_t NonRealtimeXMLEditor::setMarkIn(unsigned long long frame) {
  KLVPacketTable& table = klvTable();
  // A frame at or above the limit skips the adjustment, where it could wrap, and is then refused
  // by inClip. The range test looks at the adjusted frame, since that is the one stored.
  const unsigned long long f = frame < kFrameLimit ? table.adjustFrame(frame) : frame;
  if (!inClip(f)) return kNrtFrameOutOfRange;
  table.setMarkIn(f);
  refreshKlvPacketTable();
  return 0;
}

std::uint32_t NonRealtimeXMLEditor::setMarkOut(unsigned long long frame) {
  KLVPacketTable& table = klvTable();
  // Adjusted and tested in the same order as in setMarkIn.
  const unsigned long long f = frame < kFrameLimit ? table.adjustFrame(frame) : frame;
  if (!inClip(f)) return kNrtFrameOutOfRange;
  table.setMarkOut(f);
  refreshKlvPacketTable();
  return 0;
}

std::uint32_t NonRealtimeXMLEditor::setEssenceMark(unsigned long long frame, const char* name) {
  // A null name is let through to the table; only a given name is checked.
  if (name != nullptr && !isXmlText(name)) return kNrtCharacterNotAllowed;
  KLVPacketTable& table = klvTable();
  // A frame that already has a mark is used as it is, so the new mark joins that frame instead of
  // being moved away from it. The limit test comes first to keep the cast in range.
  const bool occupied = frame < kFrameLimit && table.marks().count(static_cast<long long>(frame)) != 0;
  const unsigned long long f = occupied || frame >= kFrameLimit ? frame : table.adjustFrame(frame);
  if (!inClip(f)) return kNrtFrameOutOfRange;
  table.add(f, name, true);
  refreshKlvPacketTable();
  // The callback runs last, with the table and document already updated, and only if the mark
  // moved. If adjustFrame turned 101 into 100, it would receive 101 and 100.
  if (f != frame && onFrameAdjusted) {
    onFrameAdjusted(static_cast<long long>(frame), static_cast<long long>(f));
  }
  return 0;
}

bool NonRealtimeXMLEditor::removeEssenceMark(unsigned long long frame) {
  const bool removed = klvTable().del(frame);
  // Rewrites the element even if nothing was deleted; the return value alone tells whether a mark
  // was found.
  refreshKlvPacketTable();
  return removed;
}

void NonRealtimeXMLEditor::removeMarkIn() {
  klvTable().removeMarkIn();
  refreshKlvPacketTable();
}

void NonRealtimeXMLEditor::removeMarkOut() {
  klvTable().removeMarkOut();
  refreshKlvPacketTable();
}

std::uint32_t NonRealtimeXMLEditor::resetEssenceMarks(const EssenceMarkMap& marks) {
  // All names are checked before the table is replaced, so a bad one leaves the old marks
  // complete.
  for (const auto& entry : marks) {
    if (!isXmlText(entry.second.name)) return kNrtCharacterNotAllowed;
  }
  const auto ltc = ltcChangeTable();
  // The half-step setting comes from the LTC table in the document at this moment, so a caller
  // changing both has to write the LTC table first, as updateRange does.
  setKlvPacketTable(std::make_unique<KLVPacketTable>(KLVPacketTable::convert(marks), ltc && ltc->isHalfStep()));
  refreshKlvPacketTable();
  return 0;
}

void NonRealtimeXMLEditor::refreshKlvPacketTable() {
  if (!document_) return;
  // The table first: one not built yet is built from the element before it is emptied.
  const KvPropertyMap map = KLVPacketTable::construct_map(klvTable());
  // Where addKlvPacketTable works on a clone of this element, the clone must start without the old
  // packets. Attributes of the element are not touched here.
  if (Node* element = find(tag::klvPacketTable)) document_->removeAllChildren(element);
  addKlvPacketTable(map);
}

// Puts element in the place of old, or at the end of parent without an old one, then runs check on
// the changed document. If check throws, the swap is undone and the old node returns to its
// position. Whatever the exception was, the caller sees kNrtCharacterNotAllowed.
std::uint32_t NonRealtimeXMLEditor::replaceChecked(Node* parent, Node* old, Node* element,
                                                   const std::function<void()>& check) {
  // writeTable and others already hold this lock when they call, so the critical section has to
  // allow the same thread to enter again.
  std::lock_guard<KvCriticalSection> guard(document_->lock());
  // Taken before the removal, because a rapidxml node without a parent no longer reports its
  // siblings. The same pointer serves as the position for the new node and for putting the old one
  // back.
  Node* next = old != nullptr ? old->next_sibling() : nullptr;
  if (old != nullptr) document_->removeNode(old);
  document_->insertNode(parent, next, element);
  try {
    check();
    return 0;
  } catch (const std::exception&) {
    document_->removeNode(element);
    if (old != nullptr) document_->insertNode(parent, next, old);
    return kNrtCharacterNotAllowed;
  }
}

// Writes a table at path and returns 0 only if check can read it back. With fresh set, the old
// content is dropped; otherwise the map is written over a copy, which keeps what the element had.
// Refusals leave the document as it was.
std::uint32_t NonRealtimeXMLEditor::writeTable(const std::string& path, const KvPropertyMap& map, bool fresh,
                                               const std::function<void()>& check) {
  if (!document_) return kNrtNotWritten;
  std::lock_guard<KvCriticalSection> guard(document_->lock());
  Node* existing = find(path);
  if (existing != nullptr) {
    // Tested against the place the element will have: its parent for a fresh element, the existing
    // element itself for a copy.
    if (!isXmlMap(map, fresh ? nullptr : existing, fresh ? existing->parent() : existing)) {
      return kNrtCharacterNotAllowed;
    }
    // Written into a copy (or a new element of the same name) that takes the old one's place.
    Node* element = fresh
                        ? document_->allocate_node(std::string(existing->name(), existing->name_size()), std::string())
                        : document_->document().clone_node(existing);
    writeMap(element, map);
    return replaceChecked(existing->parent(), existing, element, check);
  }
  // Created where it is missing, with its missing parents; the highest element the creation adds
  // goes again when the table is refused.
  const std::size_t slash = path.rfind('/');
  Node* parent = slash == std::string::npos ? nullptr : find(path.substr(0, slash));
  if (!isXmlMap(map, nullptr, parent)) return kNrtCharacterNotAllowed;
  // Finds the topmost missing part of the path. For "A/B/C" with only A present it is "A/B"; with
  // A and B present it stays the whole path.
  std::string highest = path;
  for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
    if (find(path.substr(0, at)) == nullptr) {
      highest = path.substr(0, at);
      break;
    }
  }
  // The search above has to come first, since after this call no part of the path is missing any
  // more.
  Node* element = document_->createNode(path, std::string());
  if (element == nullptr) return kNrtNotWritten;
  Node* added = find(highest);
  writeMap(element, map);
  try {
    check();
    return 0;
  } catch (const std::exception&) {
    // Removing the topmost new element takes the table and any parents created for it along.
    document_->removeNode(added);
    return kNrtCharacterNotAllowed;
  }
}

// Writes the KLV packet element from map, placed directly in front of VideoFormat when there is
// one, else in the position of the old element. An empty map removes the element. With neither
// element there is no place for it, so a map with content returns kNrtNotWritten.
std::uint32_t NonRealtimeXMLEditor::addKlvPacketTable(const KvPropertyMap& map) {
  if (!document_) return kNrtNotWritten;
  klvPacketTable();  // a table not built yet is built from the element this replaces
  std::lock_guard<KvCriticalSection> guard(document_->lock());
  Node* existing = find(tag::klvPacketTable);
  Node* videoFormat = find(kVideoFormat);
  if (videoFormat == nullptr && existing == nullptr) return map.empty() ? 0 : kNrtNotWritten;
  if (!isXmlMap(map, videoFormat != nullptr ? nullptr : existing,
                videoFormat != nullptr ? videoFormat->parent() : existing)) {
    return kNrtCharacterNotAllowed;
  }
  if (map.empty()) {
    if (existing != nullptr) document_->removeNode(existing);
    return 0;
  }
  // Reads the rows back from the document, so it only means something once the new element has
  // been inserted.
  const auto check = [this] { static_cast<void>(KLVPacketTable::checkedRows(document_)); };
  if (videoFormat == nullptr) {
    Node* copy = document_->document().clone_node(existing);
    writeMap(copy, map);
    return replaceChecked(existing->parent(), existing, copy, check);
  }
  // A new element in front of VideoFormat, wherever the old one was.
  Node* oldParent = existing != nullptr ? existing->parent() : nullptr;
  Node* oldNext = existing != nullptr ? existing->next_sibling() : nullptr;
  // Parent and next sibling were saved above, as the removed node can no longer give them. The
  // next sibling may be VideoFormat itself, which stays in the tree and so remains a valid
  // position.
  if (existing != nullptr) document_->removeNode(existing);
  Node* table = document_->allocate_node("KlvPacketTable", std::string());
  writeMap(table, map);
  document_->insertNode(videoFormat->parent(), videoFormat, table);
  try {
    check();
    return 0;
  } catch (const std::exception&) {
    // The new element goes before the old one returns, so there are never two KLV packet tables in
    // the document.
    document_->removeNode(table);
    if (existing != nullptr) document_->insertNode(oldParent, oldNext, existing);
    return kNrtCharacterNotAllowed;
  }
}

// Keeps the marks from start to the last frame and renumbers them from 0. With start 100 and
// length 50, the marks at 100 and 149 become 0 and 49, while those at 99 and 150 are dropped.
// Length 0 drops them all.
void NonRealtimeXMLEditor::updateEssenceMarkRange(long long start, long long length, EssenceMarkMap& marks) {
  checkRange(start, length, "updateEssenceMarkRange");
  const long long last = start + length - 1;
  EssenceMarkMap kept;
  for (auto& [frame, mark] : marks) {
    if (frame < start || frame > last) continue;
    EssenceMark moved = mark;
    // The frame inside the mark and the map key have to agree, so both are shifted.
    moved.frame = frame - start;
    // Subtracting the same start keeps the order of the entries, which makes the end the right
    // hint.
    kept.emplace_hint(kept.end(), frame - start, std::move(moved));
  }
  // Replaced only at the end, because the loop above is still reading the old map.
  marks = std::move(kept);
}

std::uint32_t NonRealtimeXMLEditor::setLtcChangeTable(const KvPropertyMap& map) {
  // Merges into the existing table: the map is written over a copy. The check parses the result,
  // so a table that cannot be read back is undone.
  return writeTable(tag::ltcChangeTable, map, false, [this] { ltcChangeTable(); });
}

std::uint32_t NonRealtimeXMLEditor::resetLtcChangeTable(const KvPropertyMap& map) {
  // Same path and check as setLtcChangeTable, but starting from a new element, so rows and
  // attributes missing from the map disappear.
  return writeTable(tag::ltcChangeTable, map, true, [this] { ltcChangeTable(); });
}

std::uint32_t NonRealtimeXMLEditor::resetBodyUmidWhenChangeTable(const KvPropertyMap& map) {
  return writeTable(kBodyUmidWhen, map, true, [this] { bodyUmidWhenChangeTable(); });
}

void NonRealtimeXMLEditor::removeBodyUmidChangeTables() {
  // Tables that are not in the document are simply passed over by removeNode.
  removeNode("NonRealTimeMeta/BodyUmidBasicChangeTable");
  removeNode(kBodyUmidWhen);
  removeNode("NonRealTimeMeta/BodyUmidWhereChangeTable");
  removeNode("NonRealTimeMeta/BodyUmidWhoChangeTable");
}

std::uint32_t NonRealtimeXMLEditor::resetAcquisitionRecordChangeTable(
    const std::vector<AcquisitionRecord::ChangeTable>& tables) {
  Node* record = find(kAcquisitionRecord);
  // The record itself is never created here, only its change tables are exchanged. The null result
  // also covers a missing document.
  if (record == nullptr) return kNrtNotWritten;
  std::vector<KvPropertyMap> maps;
  maps.reserve(tables.size());
  for (const auto& table : tables) {
    maps.push_back(acquisitionTableMap(table));
    // Every table is checked before the record is copied, so one bad table refuses the whole set.
    if (!isXmlMap(maps.back(), nullptr, record)) return kNrtCharacterNotAllowed;
  }
  std::lock_guard<KvCriticalSection> guard(document_->lock());
  // A copy of the record without its change tables, the new ones appended, takes its place.
  Node* copy = document_->document().clone_node(record);
  for (Node* child = copy->first_node(); child != nullptr;) {
    // Fetched before a possible removal, after which the child would report no sibling.
    Node* next = child->next_sibling();
    // 11 is the length of "ChangeTable"; the size is needed because the name need not end in a
    // zero byte. Other children of the record stay in the copy.
    if (child->type() == rapidxml::node_element && child->name_size() == 11 &&
        std::string_view(child->name(), 11) == "ChangeTable") {
      document_->removeNode(child);
    }
    child = next;
  }
  for (const KvPropertyMap& map : maps) {
    Node* element = document_->allocate_node("ChangeTable", std::string());
    document_->insertNode(copy, nullptr, element);
    // Called directly rather than through writeMap, so a failure reaches the caller. The copy is
    // not in the document yet, so the record there is still the old one.
    serialize(element, map);
  }
  return replaceChecked(record->parent(), record, copy, [this] { acquisitionRecordChangeTable(); });
}

// Cuts the metadata to length frames from start and renumbers them from 0. The new values are
// worked out first and written afterwards. A null umid or flip leaves that value unchanged, and a
// negative ltcStart leaves the LTC values as the cut made them.
void NonRealtimeXMLEditor::updateRange(unsigned long long start, unsigned long long length,
                                       const std::shared_ptr<std::string>& umid, long long ltcStart,
                                       const std::shared_ptr<std::string>& flip) {
  // Compared while still unsigned, so a huge argument cannot become negative in the casts below.
  if (start > static_cast<unsigned long long>(INT_MAX) || length > static_cast<unsigned long long>(INT_MAX)) {
    throw std::out_of_range("updateRange: frame range does not fit 32-bit frame numbers");
  }
  const auto first = static_cast<long long>(start);
  const auto count = static_cast<long long>(length);
  checkRange(first, count, "updateRange");
  if (!document_) return;
  // The results of setUmid and setFlip are not looked at further down, so a character that is not
  // allowed has to be reported here.
  if ((umid && !isXmlText(*umid)) || (flip && !isXmlText(*flip))) {
    throw std::invalid_argument("updateRange: the UMID or flip holds a character XML does not allow");
  }

  // Everything that reads numbers out of the document, or may refuse, runs before the first change.
  unsigned int key = 0;
  const bool hasKey = keyFrame(key);
  const auto ltc = ltcChangeTable();
  if (ltc) {
    ltc->updateRange(static_cast<int>(first), static_cast<int>(count), formatFps());
    if (ltcStart >= 0) ltc->updateValues(ltcStart, formatFps());
  }
  // A copy, so the editor's own table stays whole until resetEssenceMarks installs the cut marks.
  EssenceMarkMap marks = klvTable().marks();
  updateEssenceMarkRange(first, count, marks);
  std::vector<AcquisitionRecord::ChangeTable> tables = acquisitionRecordChangeTable();
  for (auto& table : tables) {
    std::vector<AcquisitionRecord::ChangeTable::Event> kept;
    for (const auto& event : table.events) {
      // With first 100 and count 50, events at 20, 80, 120 and 160 give -80, -20, 20 and 60. The
      // one at 80 replaces the one at 20 and becomes frame 0, 120 becomes 20, and 160 is dropped.
      const long long d = event.frameCount - first;
      if (d >= count) continue;
      if (d < 0) {
        // The last event before the range sets the status its first frame starts with, so it is
        // moved to 0 and replaces what was kept so far. This relies on the events being in
        // ascending frame order.
        kept.clear();
        kept.push_back({0, event.status});
      } else {
        kept.push_back({d, event.status});
      }
    }
    table.events = std::move(kept);
  }

  setDuration(std::to_string(length));
  if (umid) setUmid(*umid);
  if (flip) setFlip(*flip);
  if (hasKey && first <= key && key <= first + count)
    setKeyFrame(static_cast<unsigned int>(key - first));
  else if (hasKey)
    removeKeyFrame();
  // Rewritten as a fresh element, so no rows from outside the range survive. Without an LTC table
  // none is created.
  if (ltc) resetLtcChangeTable(LtcChangeTable::construct_map(ltc));
  // These tables are not cut to the range but dropped as a whole.
  removeBodyUmidChangeTables();
  // Comes after the LTC table, because it reads the half-step setting from it.
  resetEssenceMarks(marks);
  resetAcquisitionRecordChangeTable(tables);
}
