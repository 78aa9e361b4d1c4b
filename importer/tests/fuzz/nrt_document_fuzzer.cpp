// Fuzz target of NonRealTimeMeta documents: any text either parses or is reported to the
// handler; a parsed document builds its KLV packet table (or throws the attribute readers'
// documented errors) and its LTC change table answers every query; the record reader (with its
// acquisition sets), the record's marks and LTC table, and the change-table maps and trimming; the
// media-profile, SMIL, disc and planning readers; and the editor's setters, marks, tables, range
// cut and node order over the loaded document, whose printed form must load again, print the same
// and be well-formed for expat; a document loaded and flushed unchanged loads again and prints byte
// for byte the same. The editor takes only documents expat reads, and expat reads the same elements,
// attributes and text in an unchanged flush as in what was loaded.
#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "arvo/importer/EssenceMarkReader.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/LtcChangeTable.h"
#include "arvo/importer/xml/DiscXMLHandlers.h"
#include "arvo/importer/xml/IXMLErrorHandler.h"
#include "arvo/importer/xml/MediaProXMLHandler.h"
#include "arvo/importer/xml/NonRealTimeMetadataXMLHandler.h"
#include "arvo/importer/xml/NonRealtimeXMLEditor.h"
#include "arvo/importer/xml/NonRealtimeXMLReader.h"
#include "arvo/importer/xml/RapidXmlDocument.h"
#include "kv/KvString.h"
#include "support/ExpatDocument.h"
#include "support/FuzzInputFile.h"

namespace {

class CountingHandler : public IXMLErrorHandler {
 public:
  void error(const rapidxml::parse_error&) override { ++errors; }
  bool hasError() const override { return errors != 0; }
  int errors = 0;
};

std::string text(const rapidxml::xml_node<char>& node, const char* name) {
  const auto* a = node.first_attribute(name);
  return a == nullptr ? std::string() : std::string(a->value(), a->value_size());
}

}  // namespace

// The NonRealTimeMeta reader (load, getters, marks, printing) and the record readers.
void readers(const std::string& text) {
  NonRealtimeXMLReader reader;
  CountingHandler handler;
  std::istringstream in(text);
  try {
    if (reader.openStream(in, &handler)) {
      volatile std::size_t sink = reader.essenceMarks().size() + reader.status() +
                                  reader.getChangeTable("NonRealTimeMeta/LtcChangeTable", nullptr).size() +
                                  reader.acquisitionRecordChangeTable().size();
      (void)sink;
      unsigned int frame = 0;
      reader.keyFrame(frame);
      std::ostringstream out;
      reader.flush(out);
      KvPropertyMap map;
      reader.deserialize(map, &reader.document()->document());
      reader.serialize(reader.document()->node("NonRealTimeMeta"), map);
    }
  } catch (const std::exception&) {}
  std::istringstream again(text);
  const NrtRecord record = NonRealTimeMetadataXMLHandler().parse(again, &handler);
  // The record's marks, LTC table and its rows as date-stamp change rows (acquisition sets are
  // read by the record reader itself).
  try {
    volatile std::size_t sink = EssenceMarkReader().essenceMarks(record).size();
    (void)sink;
  } catch (const std::exception&) {}
  const auto table = std::make_shared<LtcChangeTable>(record.ltcChangeTable);
  LtcChangeTable::construct_map(table);
  std::deque<Change> rows;
  for (const auto& row : table->getLtcChanges()) rows.push_back(*row);
  try {
    Change::updateRange(static_cast<int>(text.size() % 7), static_cast<int>(text.size() % 11), "25p", rows);
    Change::construct_map(rows, L"BodyUmidWhenChangeTable", L"BodyUmidWhenChange");
  } catch (const std::exception&) {}
  std::vector<unsigned char> bytes(text.begin(), text.end());
  CountingHandler byteHandler;
  NonRealTimeMetadataByteStreamHandler().parse(bytes, &byteHandler);
}

// The four disc and card readers: a text that does not parse is always reported.
void discReaders(const std::string& text) {
  CountingHandler mediaPro, kind, smil, disc, planning;
  std::istringstream a(text), b(text), c(text), d(text), e(text);
  const auto clips = MediaProXMLHandler().parse(a, &mediaPro);
  MediaProMediaKindParser().parse(b, &kind);
  SMIFileHandler smiReader;
  smiReader.parse(c, &smil);
  DiscMetaXMLHandler().parse(d, &disc);
  PlanningMetadataXMLHandler().parse(e, &planning);
  // All five parse the same text the same way: refused by one, refused (and reported) by all.
  const bool refused = mediaPro.hasError();
  for (const CountingHandler* h : {&kind, &smil, &disc, &planning}) {
    if (h->hasError() != refused) __builtin_trap();
  }
  if (refused && !clips.empty()) __builtin_trap();
}

// Loaded and flushed by the editor, a document loads again and prints byte for byte the same, and
// reads in expat as what was loaded.
void roundTrip(const std::string& text) {
  NonRealtimeXMLEditor first;
  CountingHandler handler;
  std::istringstream in(text);
  if (!first.openStream(in, &handler)) return;
  const auto loaded = xmltest::expatContent(text);
  if (!loaded) kvtest::fuzzCheckFailed("the editor opened a document expat refuses");
  std::ostringstream once;
  if (!first.flush(once)) __builtin_trap();
  const auto flushed = xmltest::expatContent(once.str());
  if (!flushed) kvtest::fuzzCheckFailed("the editor flushed a document expat refuses");
  if (*flushed != *loaded) kvtest::fuzzCheckFailed("expat reads the flush otherwise than what was loaded");
  NonRealtimeXMLEditor second;
  CountingHandler secondHandler;
  std::istringstream written(once.str());
  if (!second.openStream(written, &secondHandler)) __builtin_trap();
  std::ostringstream twice;
  if (!second.flush(twice) || twice.str() != once.str()) __builtin_trap();
}

// The editor over the loaded document: every setter, the marks, the tables, a range cut and the
// node order. Whatever it writes must load again and print the same.
void editor(const std::string& text, std::size_t size) {
  NonRealtimeXMLEditor editor;
  CountingHandler handler;
  std::istringstream in(text);
  if (!editor.openStream(in, &handler)) return;
  std::string value = text.substr(0, size % 17);
  value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
  try {
    editor.setUmid(value);
    editor.setCreationDate(value);
    editor.setLastUpdate(value);
    editor.setRecordingMode(value, value);
    editor.setStatus(static_cast<arvo::metadata::nrt::material::status>(size % 5));
    editor.setAsciiTitle(value);
    editor.setUnicodeTitle(value);
    editor.setCreator(value);
    editor.setDescription(value);
    editor.setKeyFrame(static_cast<unsigned int>(size));
    editor.setFlip(value);
    editor.setDuration(std::to_string(size % 400));
    editor.setMarkIn(size % 13);
    editor.setMarkOut(size % 301);
    editor.setEssenceMark(size % 7, value.c_str());
    editor.setEssenceMark(size % 7, "second");
    editor.removeEssenceMark(size % 5);
    editor.setLtcChangeTable(KvPropertyMap());
    // A key and a frame rate from the input: written only when they read back.
    KvPropertyMap map;
    map.emplace(utf8ToWstring(value), value);
    map.emplace(L"tcFps", value);
    editor.setLtcChangeTable(map);
    editor.resetBodyUmidWhenChangeTable(map);
    editor.resetAcquisitionRecordChangeTable({{value, {{-3, value}, {static_cast<long long>(size), "s"}}}});
  } catch (const std::exception&) {}
  try {
    editor.updateRange(size % 11, size % 97, std::make_shared<std::string>(value), static_cast<long long>(size) - 50,
                       nullptr);
  } catch (const std::exception&) {}
  try {
    editor.sortNode();
    editor.removeKeyFrame();
  } catch (const std::exception&) {}
  std::ostringstream out;
  if (!editor.flush(out)) __builtin_trap();
  if (!xmltest::expatContent(out.str())) kvtest::fuzzCheckFailed("the editor wrote a document expat refuses");
  NonRealtimeXMLEditor again;
  CountingHandler againHandler;
  std::istringstream written(out.str());
  if (!again.openStream(written, &againHandler)) __builtin_trap();
  std::ostringstream reprinted;
  if (!again.flush(reprinted) || reprinted.str() != out.str()) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readers(std::string(reinterpret_cast<const char*>(data), size));
  discReaders(std::string(reinterpret_cast<const char*>(data), size));
  roundTrip(std::string(reinterpret_cast<const char*>(data), size));
  editor(std::string(reinterpret_cast<const char*>(data), size), size);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  CountingHandler handler;
  const auto doc = RapidXmlReader(&handler).node(in, size % 2);
  if (!doc) {
    if (!handler.hasError()) __builtin_trap();  // a refused text is always reported
    return 0;
  }
  const auto* ltc = doc->node("NonRealTimeMeta/LtcChangeTable");
  const bool halfStep = ltc != nullptr && text(*ltc, "halfStep") == "true";
  try {
    const KLVPacketTable table(doc, halfStep);
    // The marks made from the rows that a load checks are the table's.
    if (KLVPacketTable::marksOf(KLVPacketTable::checkedRows(doc)) != table.marks()) __builtin_trap();
    volatile std::size_t sink = table.marks().size() + KLVPacketTable::construct_map(table).size();
    (void)sink;
  } catch (const std::exception&) {}
  if (ltc == nullptr) return 0;
  try {
    LtcChangeTable::Rows rows;
    for (const auto* row = ltc->first_node("LtcChange"); row != nullptr; row = row->next_sibling()) {
      int frame = 0;
      try {
        frame = std::stoi(text(*row, "frameCount"));
      } catch (const std::exception&) {}
      rows.push_back(LtcChange::create(frame, text(*row, "value"), text(*row, "status")));
    }
    LtcChangeTable table(halfStep, text(*ltc, "tcFps"), rows);
    volatile long long sink = table.startTimecodeTicks() + table.endTimecodeTicks();
    (void)sink;
    try {
      table.startTimecodeString();
    } catch (const std::exception&) {}
    table.updateRange(static_cast<int>(size % 50), static_cast<int>(size % 300), "59.94p");
    table.updateValues(static_cast<long long>(size), "25p");
  } catch (const std::exception&) {}
  return 0;
}
