// Prints what the importer reads from a NonRealTimeMeta document: one "mark" line per mark of
// the KLV packet table (frame, boundary type, name in hexadecimal) in marks() order, the LTC
// table's start and end ticks, or the parse error or exception that stopped it; then the same from
// the document's record: "record-mark" lines (EssenceMarkReader, document order) and "record-ltc"
// (the LTC table built from the record).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <rapidxml/rapidxml.hpp>

#include "RecordingHandler.h"
#include "ToolSupport.h"
#include "arvo/importer/EssenceMarkReader.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/LtcChangeTable.h"
#include "arvo/importer/xml/NonRealTimeMetadataXMLHandler.h"
#include "arvo/importer/xml/RapidXmlDocument.h"

namespace {

// An absent attribute and an empty one both come back as an empty string, so callers cannot tell
// them apart. The value is copied by its length, so it need not end in a null character.
std::string attribute(const RapidXmlDocument<char>& doc, const std::string& path) {
  const auto* a = doc.attribute(path);
  return a == nullptr ? std::string() : std::string(a->value(), a->value_size());
}

// Works as attribute() does, but on a node already found: a missing attribute gives an empty
// string, not an error.
std::string text(const rapidxml::xml_node<char>& node, const char* name) {
  const auto* a = node.first_attribute(name);
  return a == nullptr ? std::string() : std::string(a->value(), a->value_size());
}

}  // namespace

using vop_tool::hexOf;

constexpr const char* kHelp =
    "usage: nrt_marks_dump FILE\n"
    "Prints what the importer reads from the NonRealTimeMeta document FILE: \"mark\" lines (frame,\n"
    "boundary type, name in hexadecimal) of the KLV packet table, the LTC table's start and end ticks\n"
    "(\"ltc\"), then the same from the document's record (\"record-mark\", \"record-ltc\"); a parse\n"
    "error or exception that stopped a reading is printed in its place.\n"
    "  --help, --version\n"
    "A FILE that cannot be read or is no XML document and a mistake in the arguments give one line on\n"
    "standard error and status 2.\n";

int main(int argc, char** argv) {
  if (int status = 0; vop_tool::handleCommonOptions(argc, argv, "nrt_marks_dump", kHelp, {}, &status)) return status;
  // With no argument the first message is chosen; with two or more, the second.
  if (argc != 2) return vop_tool::usageError("nrt_marks_dump", argc < 2 ? "no FILE given" : "takes one FILE");
  if (!vop_tool::checkInput("nrt_marks_dump", argv[1])) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  RecordingHandler handler;
  const auto doc = RapidXmlReader(&handler).node(in, 1);
  // Only the handler's first report, if it has one, is added to the message.
  if (!doc) {
    std::cerr << "nrt_marks_dump: " << argv[1] << " is not an XML document it can read"
              << (handler.reports.empty() ? std::string() : ": " + handler.reports.front().what) << "\n";
    return 2;
  }
  // Only the exact text "true" turns this on; a missing attribute, "1" or "TRUE" leaves it false.
  // Both tables below take the same value.
  const bool halfStep = attribute(*doc, "NonRealTimeMeta/LtcChangeTable@halfStep") == "true";
  // Lines printed before an exception stay in the output, and an exception from the packet table
  // also skips the LTC part.
  try {
    const KLVPacketTable table(doc, halfStep);
    for (const auto& [frame, mark] : table.marks()) {
      std::cout << "mark\t" << frame << "\t" << mark.type << "\t" << hexOf(mark.name) << "\n";
    }
    if (const auto* ltc = doc->node("NonRealTimeMeta/LtcChangeTable")) {
      LtcChangeTable::Rows rows;
      for (const auto* row = ltc->first_node("LtcChange"); row != nullptr; row = row->next_sibling()) {
        // A missing frameCount reaches std::stoi as an empty string, which throws
        // std::invalid_argument, so the row leads to an "exception" line and does not count as
        // frame 0.
        rows.push_back(
            LtcChange::create(std::stoi(text(*row, "frameCount")), text(*row, "value"), text(*row, "status")));
      }
      const LtcChangeTable changes(halfStep, attribute(*doc, "NonRealTimeMeta/LtcChangeTable@tcFps"), rows);
      std::cout << "ltc\t" << changes.startTimecodeTicks() << "\t" << changes.endTimecodeTicks() << "\n";
    }
  } catch (const std::exception& e) {
    std::cout << "exception\t" << e.what() << "\n";
  }
  // A try block of its own lets the record be read even when the first reading has thrown.
  try {
    // The first reading has already consumed its stream, so this one starts again at the first
    // byte.
    std::ifstream again(argv[1], std::ios::binary);
    const NrtRecord record = NonRealTimeMetadataXMLHandler().parse(again, nullptr);
    for (const EssenceMark& mark : EssenceMarkReader().essenceMarks(record)) {
      std::cout << "record-mark\t" << mark.frame << "\t" << mark.type << "\t" << hexOf(mark.name) << "\n";
    }
    // The test here is a non-empty tcFps, whereas the first reading goes by the presence of the
    // LtcChangeTable element.
    if (!record.ltcChangeTable.tcFps.empty()) {
      const LtcChangeTable changes(record.ltcChangeTable);
      std::cout << "record-ltc\t" << changes.startTimecodeTicks() << "\t" << changes.endTimecodeTicks() << "\n";
    }
  } catch (const std::exception& e) {
    std::cout << "record-exception\t" << e.what() << "\n";
  }
  // Exceptions caught above still end in status 0, since their lines are part of the result.
  return 0;
}
