/*
 * Loads a metadata XML document and answers typed questions about it: text fields, change tables,
 * essence marks and the key frame. A load runs through openStream, which lets the base editor
 * parse, then checks the LTC change table, its rows and the frame rate before accepting the
 * document. The mark table is left pending there, and klvPacketTable builds it when a query first
 * needs it. The text and change table getters go back to document_ on each call, whereas the mark
 * queries share the pending flag, the checked rows and the built table, and may change them
 * although they are const.
 */
#include "arvo/importer/xml/NonRealtimeXMLReader.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <exception>
#include <sstream>

#include "arvo/importer/FrameRate.h"
#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"
#include "kv/KvFileSystem.h"

namespace tag = arvo::metadata::nrt::tag;
using Node = rapidxml::xml_node<char>;

namespace {

const rapidxml::xml_attribute<char>* attributeOf(const Node& node, const char* name) {
  return node.first_attribute(name, std::strlen(name));
}

// A missing attribute and an empty one both give an empty string; callers that must tell them
// apart test attributeOf for null first. The size is passed because rapidxml strings need not end
// in a NUL.
std::string textOf(const Node& node, const char* name) {
  const auto* a = attributeOf(node, name);
  return a == nullptr ? std::string() : std::string(a->value(), a->value_size());
}

// A decimal attribute read by the standard conversion; a text that is no number, or out of range,
// throws the conversion's exception type with a message naming the element, the attribute and
// the text.
template <class Number>
Number decimalOf(const Node& node, const char* name, Number (*convert)(const std::string&, std::size_t*, int)) {
  const std::string text = textOf(node, name);
  try {
    // No end position is asked for, so the conversion stops quietly at the first character that is
    // no digit: "25x" reads as 25. An absent attribute arrives as empty text and throws
    // invalid_argument.
    return convert(text, nullptr, 10);
  } catch (const std::out_of_range&) {
    throw std::out_of_range(arvo::importer::numberError(std::string(node.name(), node.name_size()), name, text, true));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(arvo::importer::numberError(std::string(node.name(), node.name_size()), name, text));
  }
}

int decimalInt(const Node& node, const char* name) {
  // The explicit <int> is needed: Number cannot be deduced from a lambda, but once it is fixed the
  // lambda converts to the function pointer.
  return decimalOf<int>(node, name, [](const std::string& t, std::size_t* i, int b) { return std::stoi(t, i, b); });
}

}  // namespace

NonRealtimeXMLReader::NonRealtimeXMLReader() = default;

NonRealtimeXMLReader::~NonRealtimeXMLReader() {
  // The table goes while document_, from which it was built, and the other members still exist.
  klvPacketTable_.reset();
  onFrameAdjusted = nullptr;
}

KLVPacketTable* NonRealtimeXMLReader::klvPacketTable() const {
  if (klvPacketTablePending_) {
    // Cleared before the build, so that a constructor that throws reports to this caller once;
    // later calls then return the null table the load left instead of trying again.
    klvPacketTablePending_ = false;
    dropKlvRows();
    klvPacketTable_ = std::make_unique<KLVPacketTable>(document_, klvPacketTableHalfStep_);
  }
  return klvPacketTable_.get();
}

// Replaces whatever table is held or pending; null means no table. The pending flag must go too,
// or the next klvPacketTable() would build over the table given here.
void NonRealtimeXMLReader::setKlvPacketTable(std::unique_ptr<KLVPacketTable> table) {
  refusal_ = nullptr;
  klvPacketTablePending_ = false;
  dropKlvRows();
  klvPacketTable_ = std::move(table);
}

// Rows and the document they were read from are dropped together, since essenceMarks trusts the
// rows only while that document is still document_.
void NonRealtimeXMLReader::dropKlvRows() const {
  klvRows_.clear();
  klvRowsDocument_.reset();
}

std::uint32_t NonRealtimeXMLReader::open(const _KvString<wchar_t>& path) {
  const auto stream = KvFileSystem::openInputStream(path);
  XMLErrorHandler handler;
  bool loaded = false;
  if (stream) {
    loaded = openStream(*stream, &handler);
  } else {
    std::istringstream none;
    // A path that cannot be opened goes through openStream as a failed stream, so that it is
    // reported and cleaned up like any other failed load.
    none.setstate(std::ios::failbit);
    loaded = openStream(none, &handler);
  }
  // The handler is local to this call, so no pointer to it may stay behind.
  handler_ = nullptr;
  return loaded ? 0 : kArvoXMLNotLoaded;
}

bool NonRealtimeXMLReader::openStream(std::istream& in, IXMLErrorHandler* handler) {
  // A table still to be built is of the document loaded now: built before that is replaced (a
  // load without an LTC change table keeps the table it had).
  try {
    klvPacketTable();
  } catch (const std::exception&) {
    setKlvPacketTable(nullptr);  // as a table that failed to build when first asked for: none
  }
  refusal_ = nullptr;
  std::exception_ptr refusal;
  if (ArvoXMLEditor::openStream(in, handler)) {
    std::string refused;
    try {
      const auto ltc = ltcChangeTable();
      // No table element, or one with an empty tcFps, still counts as loaded; frameCount_ and
      // frameRate_ are then not touched here. A bad frameCount in a row throws instead and refuses
      // the document.
      if (!ltc) return true;
      try {
        // A duration that does not read is tolerated, unlike a bad row or frame rate, which fails
        // the load.
        frameCount_ = std::stoll(duration(), nullptr, 10);
      } catch (const std::exception&) {}
      // The table's rows are checked now (a bad row fails the load); its marks are made when they
      // are first asked for.
      auto rows = KLVPacketTable::checkedRows(document_);
      const double rate = util::getEditRate(formatFps());
      // Must come before the assignments below: it clears the pending flag and the rows, and would
      // wipe what they set.
      setKlvPacketTable(nullptr);
      klvRows_ = std::move(rows);
      klvRowsDocument_ = document_;
      klvPacketTablePending_ = true;
      klvPacketTableHalfStep_ = ltc->isHalfStep();
      frameRate_ = rate;
      return true;
    } catch (const std::exception& e) {
      // Copied because the exception, and the text what() points to, may be gone after this block.
      refused = e.what();
      refusal = std::current_exception();
    }
    // A document the reader cannot take (a number, mark or frame rate that does not read) is
    // reported as a parse error would be, and not kept.
    document_.reset();
    // parse_error stores bare pointers, so both point into refused, which outlives the call; the
    // document's own text can no longer serve as the location.
    if (handler != nullptr) handler->error(rapidxml::parse_error(refused.c_str(), refused.data()));
  }
  // Nothing loaded: nothing of an earlier document stays either.
  setKlvPacketTable(nullptr);
  // Set after setKlvPacketTable, which clears it. It stays null when the base load itself failed,
  // so essenceMarks throws only for a document refused here.
  refusal_ = refusal;
  frameCount_ = -1;
  frameRate_ = 0.0;
  return false;
}

// The path is element names split by '/', then '@' and the attribute name. The lookup takes the
// first child of each name and does not back up, so of repeated elements only the first is seen.
std::string NonRealtimeXMLReader::attributeText(const std::string& path) const {
  if (!document_) return nullstr();
  const auto* a = document_->attribute(path);
  return a == nullptr ? std::string(nullstr()) : std::string(a->value(), a->value_size());
}

std::string NonRealtimeXMLReader::elementText(const std::string& path) const {
  if (!document_) return nullstr();
  const Node* node = document_->node(path);
  return node == nullptr ? std::string(nullstr()) : std::string(node->value(), node->value_size());
}

std::string NonRealtimeXMLReader::lastUpdate() const { return attributeText(tag::root + "@lastUpdate"); }
std::string NonRealtimeXMLReader::creationDate() const { return attributeText(tag::creationDate + "@value"); }
std::string NonRealtimeXMLReader::statusString(bool noneWhenMissing) const {
  // Presence is tested, not text: a status attribute that is there but empty gives its empty text
  // even when noneWhenMissing is set.
  if (document_ && document_->attribute(tag::targetMaterial + "@status") != nullptr) {
    return attributeText(tag::targetMaterial + "@status");
  }
  return noneWhenMissing ? "none" : "";
}
std::string NonRealtimeXMLReader::umidRef() const { return attributeText(tag::targetMaterial + "@umidRef"); }
std::string NonRealtimeXMLReader::asciiTitle() const { return attributeText(tag::asciiTitle + "@usAscii"); }
std::string NonRealtimeXMLReader::unicodeTitle() const { return elementText(tag::unicodeTitle); }
std::string NonRealtimeXMLReader::creator() const { return attributeText(tag::creator + "@name"); }
std::string NonRealtimeXMLReader::description() const { return elementText(tag::description); }
std::string NonRealtimeXMLReader::videoCodec() const { return attributeText(tag::videoFrame + "@videoCodec"); }
std::string NonRealtimeXMLReader::formatFps() const { return attributeText(tag::videoFrame + "@formatFps"); }
std::string NonRealtimeXMLReader::aspectRatio() const { return attributeText(tag::videoLayout + "@aspectRatio"); }
std::string NonRealtimeXMLReader::duration() const { return attributeText(tag::duration + "@value"); }
std::string NonRealtimeXMLReader::audioCodec() const { return attributeText(tag::audioRecPort + "@audioCodec"); }
std::string NonRealtimeXMLReader::numOfChannel() const { return attributeText(tag::audioFormat + "@numOfChannel"); }

// The match is exact and case-sensitive, so "ok", an empty status and a missing one all give
// other.
arvo::metadata::nrt::material::status NonRealtimeXMLReader::status() const {
  namespace m = arvo::metadata::nrt::material;
  const std::string text = statusString(false);
  if (text == "OK") return m::ok;
  if (text == "KEEP") return m::keep;
  if (text == "NG") return m::ng;
  return m::other;
}

std::pair<std::string, std::string> NonRealtimeXMLReader::recordingMode() const {
  return {attributeText("NonRealTimeMeta/RecordingMode@type"), attributeText("NonRealTimeMeta/RecordingMode@cacheRec")};
}

// Parses the table anew on each call, so a caller that needs several of its values does better to
// keep the result.
std::shared_ptr<LtcChangeTable> NonRealtimeXMLReader::ltcChangeTable() const {
  if (!document_) return nullptr;
  const Node* table = document_->node(tag::ltcChangeTable);
  if (table == nullptr) return nullptr;
  const bool halfStep = textOf(*table, "halfStep") == "true";
  const std::string tcFps = textOf(*table, "tcFps");
  if (tcFps.empty()) return nullptr;
  LtcChangeTable::Rows rows;
  // The walk continues to siblings of any name, so the frameCount test below is what skips
  // comments and other nodes without that attribute.
  for (const Node* row = table->first_node("LtcChange"); row != nullptr; row = row->next_sibling()) {
    if (attributeOf(*row, "frameCount") == nullptr) continue;
    rows.push_back(LtcChange::create(decimalInt(*row, "frameCount"), textOf(*row, "value"), textOf(*row, "status")));
  }
  return std::make_shared<LtcChangeTable>(halfStep, tcFps, rows);
}

bool NonRealtimeXMLReader::isDropFrame() const {
  const auto table = ltcChangeTable();
  return table && table->isDropFrame();
}

bool NonRealtimeXMLReader::isHalfStep() const {
  const auto table = ltcChangeTable();
  return table && table->isHalfStep();
}

// Zero stands both for no table and for a table that starts at zero; ltcChangeTable() tells them
// apart.
long long NonRealtimeXMLReader::startTimecode() const {
  const auto table = ltcChangeTable();
  return table ? table->startTimecodeTicks() : 0;
}

// A missing document, element or table gives an empty list, and rows without frameCount are
// skipped, but a frameCount that is no number throws to the caller. openStream does not call this,
// so such a row can first show up here.
std::deque<Change> NonRealtimeXMLReader::getChangeTable(const char* element, const char* child) const {
  std::deque<Change> rows;
  if (!document_ || element == nullptr) return rows;
  const Node* table = document_->node(element);
  if (table == nullptr) return rows;
  // Without a child name the walk starts at the first node of any kind.
  const Node* row = child == nullptr ? table->first_node() : table->first_node(child);
  for (; row != nullptr; row = row->next_sibling()) {
    if (attributeOf(*row, "frameCount") == nullptr) continue;
    rows.emplace_back(decimalInt(*row, "frameCount"), textOf(*row, "value"), textOf(*row, "status"));
  }
  return rows;
}

std::deque<Change> NonRealtimeXMLReader::bodyUmidBasicChangeTable() const {
  return getChangeTable("NonRealTimeMeta/BodyUmidBasicChangeTable", "BodyUmidBasicChange");
}
std::deque<Change> NonRealtimeXMLReader::bodyUmidWhenChangeTable() const {
  return getChangeTable("NonRealTimeMeta/BodyUmidWhenChangeTable", "BodyUmidWhenChange");
}
std::deque<Change> NonRealtimeXMLReader::bodyUmidWhereChangeTable() const {
  return getChangeTable("NonRealTimeMeta/BodyUmidWhereChangeTable", "BodyUmidWhereChange");
}
std::deque<Change> NonRealtimeXMLReader::bodyUmidWhoChangeTable() const {
  return getChangeTable("NonRealTimeMeta/BodyUmidWhoChangeTable", "BodyUmidWhoChange");
}

std::vector<AcquisitionRecord::ChangeTable> NonRealtimeXMLReader::acquisitionRecordChangeTable() const {
  std::vector<AcquisitionRecord::ChangeTable> tables;
  if (!document_) return tables;
  const Node* record = document_->node("NonRealTimeMeta/AcquisitionRecord");
  if (record == nullptr) return tables;
  for (const Node* t = record->first_node("ChangeTable"); t != nullptr; t = t->next_sibling("ChangeTable")) {
    AcquisitionRecord::ChangeTable table;
    table.name = textOf(*t, "name");
    for (const Node* e = t->first_node("Event"); e != nullptr; e = e->next_sibling("Event")) {
      if (attributeOf(*e, "frameCount") == nullptr) continue;
      table.events.push_back({decimalInt(*e, "frameCount"), textOf(*e, "status")});
    }
    // A table is kept even when none of its events had a frameCount, so its name still reaches the
    // caller.
    tables.push_back(std::move(table));
  }
  return tables;
}

EssenceMarkMap NonRealtimeXMLReader::essenceMarks() const {
  if (refusal_) std::rethrow_exception(refusal_);
  // Success leaves the flag set, so a later shotMarks() or markIn() still builds the table. After
  // a failure this call throws and the next one returns an empty map.
  if (klvPacketTablePending_) {
    // Read from the document without keeping a table: the marks are what the table would give.
    try {
      // The rows checked at the load, while that document is the reader's.
      if (klvRowsDocument_ && klvRowsDocument_ == document_) return KLVPacketTable::marksOf(klvRows_);
      return KLVPacketTable::marksOf(document_);
    } catch (...) {
      klvPacketTablePending_ = false;  // as a table that failed to build: none
      dropKlvRows();
      throw;
    }
  }
  const KLVPacketTable* table = klvPacketTable();
  return table ? table->marks() : EssenceMarkMap();
}

ShotMarkMap NonRealtimeXMLReader::shotMarks() const {
  // May build the table, so an error in the build comes out of this call; with no table the answer
  // is an empty map, and the queries below likewise give a default mark.
  const KLVPacketTable* table = klvPacketTable();
  return table ? table->shotMarks() : ShotMarkMap();
}

EssenceMark NonRealtimeXMLReader::essenceMark(unsigned long long frame) const {
  const KLVPacketTable* table = klvPacketTable();
  return table ? table->markAt(frame) : EssenceMark();
}

EssenceMark NonRealtimeXMLReader::markIn() const {
  const KLVPacketTable* table = klvPacketTable();
  return table ? table->markIn() : EssenceMark();
}

EssenceMark NonRealtimeXMLReader::markOut() const {
  const KLVPacketTable* table = klvPacketTable();
  return table ? table->markOut() : EssenceMark();
}

// False means there is no document or no such attribute, and frame is left untouched. An attribute
// that does not read as a number throws rather than giving false.
bool NonRealtimeXMLReader::keyFrame(unsigned int& frame) const {
  if (!document_) return false;
  const auto* a = document_->attribute(tag::keyFrame + "@frameCount");
  if (a == nullptr) return false;
  // Not null here: the attribute lookup above found its element by the same path.
  const Node* element = document_->node(tag::keyFrame);
  // Read as long because, where long has 64 bits, frames above 2147483647 fit: 3000000000 is taken
  // here, while std::stoi would throw out_of_range.
  frame = static_cast<unsigned int>(decimalOf<long>(
      *element, "frameCount", [](const std::string& t, std::size_t* i, int b) { return std::stol(t, i, b); }));
  return true;
}
