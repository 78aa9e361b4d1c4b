// Runs a script of NonRealtimeXMLEditor calls and prints each call's result as JSON.
//   nrt_edit SCRIPT.json       the script: a JSON array of calls, each an array [name, args...]
//   nrt_edit --template OUT    writes the built-in template
// Calls: create UMID DATE | open PATH | setUmid | setCreationDate | setLastUpdate | setStatus N |
// setDuration TEXT | setAsciiTitle | setUnicodeTitle | setCreator | setDescription | setFlip |
// setRecordingMode TYPE CACHEREC | setKeyFrame N | removeKeyFrame | setFrameRate X | removeNode PATH |
// setMarkIn N | setMarkOut N | setEssenceMark N NAME | removeEssenceMark N | removeMarkIn |
// removeMarkOut | resetEssenceMarks [[FRAME, NAME], ...] | updateRange START LENGTH UMID|null
// LTCSTART FLIP|null | resetAcquisitionRecordChangeTable [[NAME, [[FRAME, STATUS], ...]], ...] |
// sortNode | flush PATH. Results: numbers (the setters' 0, 0x8004E006 for what would not read back
// the same, 0x8004E016 for a value with no element to go into), booleans or null; a call that
// throws gives {"error": text} and the script goes on. Frame-adjusted callbacks are listed under
// "adjusted".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ToolSupport.h"
#include "arvo/importer/xml/NonRealtimeXMLEditor.h"
#include "kv/KvString.h"

namespace {

using nlohmann::json;
namespace status = arvo::metadata::nrt::material;

std::shared_ptr<std::string> optionalText(const json& value) {
  return value.is_null() ? nullptr : std::make_shared<std::string>(value.get<std::string>());
}

json run(NonRealtimeXMLEditor& editor, const json& call) {
  const std::string name = call.at(0).get<std::string>();
  auto text = [&](int i) { return call.at(i).get<std::string>(); };
  auto number = [&](int i) { return call.at(i).get<unsigned long long>(); };
  if (name == "create") return editor.create(text(1), text(2));
  if (name == "open") return editor.open(utf8ToWstring(text(1)));
  if (name == "setUmid")
    return editor.setUmid(text(1));
  else if (name == "setCreationDate")
    return editor.setCreationDate(text(1));
  else if (name == "setLastUpdate")
    return editor.setLastUpdate(text(1));
  else if (name == "setStatus")
    editor.setStatus(static_cast<status::status>(call.at(1).get<int>()));
  else if (name == "setDuration")
    return editor.setDuration(text(1));
  else if (name == "setAsciiTitle")
    return editor.setAsciiTitle(text(1));
  else if (name == "setUnicodeTitle")
    return editor.setUnicodeTitle(text(1));
  else if (name == "setCreator")
    return editor.setCreator(text(1));
  else if (name == "setDescription")
    return editor.setDescription(text(1));
  else if (name == "setFlip")
    return editor.setFlip(text(1));
  else if (name == "setRecordingMode")
    return editor.setRecordingMode(text(1), text(2));
  else if (name == "setKeyFrame")
    editor.setKeyFrame(call.at(1).get<unsigned int>());
  else if (name == "removeKeyFrame")
    editor.removeKeyFrame();
  else if (name == "setFrameRate")
    editor.setFrameRate(call.at(1).get<double>());
  else if (name == "removeNode")
    editor.removeNode(text(1));
  else if (name == "setMarkIn")
    return editor.setMarkIn(number(1));
  else if (name == "setMarkOut")
    return editor.setMarkOut(number(1));
  else if (name == "setEssenceMark")
    return editor.setEssenceMark(number(1), text(2).c_str());
  else if (name == "removeEssenceMark")
    return editor.removeEssenceMark(number(1));
  else if (name == "removeMarkIn")
    editor.removeMarkIn();
  else if (name == "removeMarkOut")
    editor.removeMarkOut();
  else if (name == "resetEssenceMarks") {
    EssenceMarkMap marks;
    for (const json& m : call.at(1)) {
      const long long frame = m.at(0).get<long long>();
      marks.emplace(frame, EssenceMark(EssenceMark::spot, frame, m.at(1).get<std::string>()));
    }
    editor.resetEssenceMarks(marks);
  } else if (name == "updateRange") {
    editor.updateRange(number(1), number(2), optionalText(call.at(3)), call.at(4).get<long long>(),
                       optionalText(call.at(5)));
  } else if (name == "resetAcquisitionRecordChangeTable") {
    std::vector<AcquisitionRecord::ChangeTable> tables;
    for (const json& t : call.at(1)) {
      AcquisitionRecord::ChangeTable table;
      table.name = t.at(0).get<std::string>();
      for (const json& e : t.at(1)) table.events.push_back({e.at(0).get<long long>(), e.at(1).get<std::string>()});
      tables.push_back(std::move(table));
    }
    editor.resetAcquisitionRecordChangeTable(tables);
  } else if (name == "sortNode")
    editor.sortNode();
  else if (name == "flush")
    return editor.flush(_KvString<wchar_t>(utf8ToWstring(text(1))));
  else
    throw std::invalid_argument("unknown call " + name);
  return nullptr;
}

}  // namespace

constexpr const char* kHelp =
    "usage: nrt_edit SCRIPT.json\n"
    "       nrt_edit --template OUT\n"
    "Runs a script of NonRealTimeMeta editor calls and prints each call's result as one line of JSON.\n"
    "The script is a JSON array of calls, each an array [name, args...]: create UMID DATE, open PATH,\n"
    "setUmid, setCreationDate, setLastUpdate, setStatus N, setDuration TEXT, setAsciiTitle,\n"
    "setUnicodeTitle, setCreator, setDescription, setFlip, setRecordingMode TYPE CACHEREC, setKeyFrame N,\n"
    "removeKeyFrame, setFrameRate X, removeNode PATH, setMarkIn N, setMarkOut N, setEssenceMark N NAME,\n"
    "removeEssenceMark N, removeMarkIn, removeMarkOut, resetEssenceMarks, updateRange,\n"
    "resetAcquisitionRecordChangeTable, sortNode, flush PATH. A call that fails gives {\"error\": text}\n"
    "and the script goes on. Example: [[\"create\", \"UMID\", \"2024-01-01T00:00:00Z\"],\n"
    "[\"setMarkIn\", 10], [\"flush\", \"out.xml\"]]\n"
    "  --template OUT   write the built-in NonRealTimeMeta template into OUT\n"
    "  --help, --version\n"
    "A script that cannot be read or is no JSON array, an OUT or a flush that cannot be written and a\n"
    "mistake in the arguments give one line on standard error and status 2.\n";

int main(int argc, char** argv) {
  if (int status = 0; vop_tool::handleCommonOptions(argc, argv, "nrt_edit", kHelp, {"--template"}, &status))
    return status;
  if (argc >= 2 && std::string(argv[1]) == "--template") {
    if (argc != 3) return vop_tool::usageError("nrt_edit", "--template takes one OUT");
    if (!vop_tool::checkOutputFolder("nrt_edit", argv[2])) return 2;
    std::ofstream out(argv[2], std::ios::binary);
    out.write(NonRealtimeXMLEditor::kTemplate, static_cast<std::streamsize>(NonRealtimeXMLEditor::kTemplateSize));
    out.close();
    if (!out) {
      std::fprintf(stderr, "nrt_edit: cannot write %s: %s\n", argv[2], std::strerror(errno));
      return 2;
    }
    return 0;
  }
  if (argc != 2) return vop_tool::usageError("nrt_edit", argc < 2 ? "no SCRIPT given" : "takes one SCRIPT");
  if (!vop_tool::checkInput("nrt_edit", argv[1])) return 2;
  json script;
  try {
    std::ifstream in(argv[1]);
    script = json::parse(in);
  } catch (const std::exception& e) {
    std::cerr << "nrt_edit: cannot read the script: " << e.what() << "\n";
    return 2;
  }
  if (!script.is_array()) {
    std::cerr << "nrt_edit: the script " << argv[1] << " is no JSON array of calls\n";
    return 2;
  }
  NonRealtimeXMLEditor editor;
  json adjusted = json::array();
  editor.onFrameAdjusted = [&](long long requested, long long stored) { adjusted.push_back({requested, stored}); };
  json results = json::array();
  std::string unwritten;  // the first flush that failed
  for (const json& call : script) {
    try {
      results.push_back(run(editor, call));
      if (unwritten.empty() && results.back() == false && call.is_array() && call.size() > 1 && call[0] == "flush" &&
          call[1].is_string())
        unwritten = call[1].get<std::string>();
    } catch (const std::exception& e) {
      results.push_back({{"error", e.what()}});
    }
  }
  const json out = {{"results", results},
                    {"adjusted", adjusted},
                    {"frameCount", editor.frameCount()},
                    {"nodeAdded", editor.nodeAdded()}};
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  if (!unwritten.empty()) {
    std::cerr << "nrt_edit: cannot write " << unwritten << "\n";
    return 2;
  }
  return 0;
}
