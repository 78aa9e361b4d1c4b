// Prints what the NonRealTimeMeta reader and the record reader find in a file, as JSON: the
// load result, status, essence marks, frame count and rate, and the record. With --flush OUT the
// loaded document is also printed into OUT.
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "ToolSupport.h"
#include "arvo/importer/xml/NonRealTimeMetadataXMLHandler.h"
#include "arvo/importer/xml/NonRealtimeXMLReader.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"

namespace {

std::string u8(const std::wstring& text) { return KvWideToUtf8(text); }

nlohmann::json recordJson(const NrtRecord& r) {
  nlohmann::json ltc = nlohmann::json::array(), klv = nlohmann::json::array();
  for (const auto& row : r.ltcChangeTable.changes) ltc.push_back({u8(row.frameCount), u8(row.value), u8(row.status)});
  for (const auto& row : r.klvPacketTable) {
    klv.push_back({u8(row.frameCount), u8(row.key), u8(row.lengthValue), u8(row.status)});
  }
  return {{"lastUpdate", u8(r.lastUpdate)},
          {"umidRef", u8(r.umidRef)},
          {"status", u8(r.status)},
          {"duration", u8(r.duration)},
          {"tcFps", u8(r.ltcChangeTable.tcFps)},
          {"halfStep", u8(r.ltcChangeTable.halfStep)},
          {"ltc", ltc},
          {"klv", klv},
          {"creationDate", u8(r.creationDate)},
          {"formatFps", u8(r.videoFormat.formatFps)},
          {"videoCodec", u8(r.videoFormat.videoCodec)},
          {"numOfChannel", u8(r.numOfChannel)},
          {"creator", u8(r.creator)},
          {"asciiTitle", u8(r.asciiTitle)},
          {"unicodeTitle", u8(r.unicodeTitle)},
          {"description", u8(r.description)},
          {"cdlSlope", u8(r.cdlSlope)},
          {"cdlSaturation", u8(r.cdlSaturation)}};
}

}  // namespace

constexpr const char* kHelp =
    "usage: nrt_dump FILE [--flush OUT]\n"
    "Prints what the NonRealTimeMeta reader and the record reader read from FILE, as one line of\n"
    "JSON: loaded, status, frame count and rate, essence marks, the record and whether it had an error.\n"
    "  --flush OUT   also write the loaded document into OUT\n"
    "  --help, --version\n"
    "A FILE that cannot be read, a document the reader does not load, an OUT that cannot be written and\n"
    "a mistake in the arguments give one line on standard error and status 2 (what was read is still\n"
    "printed).\n";

int main(int argc, char** argv) {
  if (int status = 0; vop_tool::handleCommonOptions(argc, argv, "nrt_dump", kHelp, {"--flush"}, &status)) return status;
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--flush"))
    return vop_tool::usageError("nrt_dump", argc < 2 ? "no FILE given" : "takes FILE [--flush OUT]");
  if (!vop_tool::checkInput("nrt_dump", argv[1])) return 2;
  if (argc == 4 && !vop_tool::checkOutputFolder("nrt_dump", argv[3])) return 2;
  nlohmann::json out;
  try {
    NonRealtimeXMLReader reader;
    out["loaded"] = reader.open(utf8ToWstring(argv[1])) == 0;
    out["status"] = static_cast<int>(reader.status());
    out["frameCount"] = reader.frameCount();
    out["frameRate"] = reader.frameRate();
    nlohmann::json marks = nlohmann::json::array();
    for (const auto& [frame, mark] : reader.essenceMarks()) marks.push_back({frame, mark.type, mark.name});
    out["marks"] = marks;
    if (argc == 4) out["flushed"] = reader.flush(utf8ToWstring(argv[3]));
  } catch (const std::exception& e) {
    out["exception"] = e.what();
  }
  // Opened as the readers open files: a FIFO or folder fails at once, never waited on.
  const auto stream = KvFileSystem::openInputStream(utf8ToWstring(argv[1]));
  std::istream& in = *stream;
  XMLErrorHandler handler;
  out["record"] = recordJson(NonRealTimeMetadataXMLHandler().parse(in, &handler));
  out["recordError"] = handler.hasError();
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  // What was read is printed all the same; a document the reader did not take or a flush that was
  // not written fails the run with one line.
  if (out.contains("exception")) {
    std::cerr << "nrt_dump: " << argv[1] << ": " << out["exception"].get<std::string>() << "\n";
    return 2;
  }
  if (!out["loaded"].get<bool>()) {
    std::cerr << "nrt_dump: cannot load " << argv[1] << ": not a well-formed XML document the reader takes\n";
    return 2;
  }
  if (argc == 4 && !out["flushed"].get<bool>()) {
    std::cerr << "nrt_dump: cannot write " << argv[3] << "\n";
    return 2;
  }
  return 0;
}
