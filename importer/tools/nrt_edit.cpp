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
#include <functional>
#include <iostream>
#include <map>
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

using Call = std::function<json(NonRealtimeXMLEditor&, const json&)>;

std::string text(const json& call, int i) { return call.at(i).get<std::string>(); }
unsigned long long number(const json& call, int i) { return call.at(i).get<unsigned long long>(); }

// A call that answers nothing of its own.
template <class F>
Call quiet(F f) {
  return [f](NonRealtimeXMLEditor& e, const json& c) -> json {
    f(e, c);
    return nullptr;
  };
}

// Every call a script may make, by name.
const std::map<std::string, Call>& calls() {
  using E = NonRealtimeXMLEditor;
  using J = const json&;
  static const std::map<std::string, Call> table = {
      {"create", [](E& e, J c) -> json { return e.create(text(c, 1), text(c, 2)); }},
      {"open", [](E& e, J c) -> json { return e.open(utf8ToWstring(text(c, 1))); }},
      {"setUmid", [](E& e, J c) -> json { return e.setUmid(text(c, 1)); }},
      {"setCreationDate", [](E& e, J c) -> json { return e.setCreationDate(text(c, 1)); }},
      {"setLastUpdate", [](E& e, J c) -> json { return e.setLastUpdate(text(c, 1)); }},
      {"setStatus", quiet([](E& e, J c) { e.setStatus(static_cast<status::status>(c.at(1).get<int>())); })},
      {"setDuration", [](E& e, J c) -> json { return e.setDuration(text(c, 1)); }},
      {"setAsciiTitle", [](E& e, J c) -> json { return e.setAsciiTitle(text(c, 1)); }},
      {"setUnicodeTitle", [](E& e, J c) -> json { return e.setUnicodeTitle(text(c, 1)); }},
      {"setCreator", [](E& e, J c) -> json { return e.setCreator(text(c, 1)); }},
      {"setDescription", [](E& e, J c) -> json { return e.setDescription(text(c, 1)); }},
      {"setFlip", [](E& e, J c) -> json { return e.setFlip(text(c, 1)); }},
      {"setRecordingMode", [](E& e, J c) -> json { return e.setRecordingMode(text(c, 1), text(c, 2)); }},
      {"setKeyFrame", quiet([](E& e, J c) { e.setKeyFrame(c.at(1).get<unsigned int>()); })},
      {"removeKeyFrame", quiet([](E& e, J) { e.removeKeyFrame(); })},
      {"setFrameRate", quiet([](E& e, J c) { e.setFrameRate(c.at(1).get<double>()); })},
      {"removeNode", quiet([](E& e, J c) { e.removeNode(text(c, 1)); })},
      {"setMarkIn", [](E& e, J c) -> json { return e.setMarkIn(number(c, 1)); }},
      {"setMarkOut", [](E& e, J c) -> json { return e.setMarkOut(number(c, 1)); }},
      {"setEssenceMark", [](E& e, J c) -> json { return e.setEssenceMark(number(c, 1), text(c, 2).c_str()); }},
      {"removeEssenceMark", [](E& e, J c) -> json { return e.removeEssenceMark(number(c, 1)); }},
      {"removeMarkIn", quiet([](E& e, J) { e.removeMarkIn(); })},
      {"removeMarkOut", quiet([](E& e, J) { e.removeMarkOut(); })},
      {"resetEssenceMarks", quiet([](E& e, J c) {
         EssenceMarkMap marks;
         for (const json& m : c.at(1)) {
           const long long frame = m.at(0).get<long long>();
           marks.emplace(frame, EssenceMark(EssenceMark::spot, frame, m.at(1).get<std::string>()));
         }
         e.resetEssenceMarks(marks);
       })},
      {"updateRange", quiet([](E& e, J c) {
         e.updateRange(number(c, 1), number(c, 2), optionalText(c.at(3)), c.at(4).get<long long>(),
                       optionalText(c.at(5)));
       })},
      {"resetAcquisitionRecordChangeTable", quiet([](E& e, J c) {
         std::vector<AcquisitionRecord::ChangeTable> tables;
         for (const json& t : c.at(1)) {
           AcquisitionRecord::ChangeTable table;
           table.name = t.at(0).get<std::string>();
           for (const json& ev : t.at(1))
             table.events.push_back({ev.at(0).get<long long>(), ev.at(1).get<std::string>()});
           tables.push_back(std::move(table));
         }
         e.resetAcquisitionRecordChangeTable(tables);
       })},
      {"sortNode", quiet([](E& e, J) { e.sortNode(); })},
      {"flush", [](E& e, J c) -> json { return e.flush(_KvString<wchar_t>(utf8ToWstring(text(c, 1)))); }},
  };
  return table;
}

// Empty when every call of the script names a known call; else what is wrong with the first that
// does not.
std::string unknownCall(const json& script) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    const json& call = script[i];
    if (!call.is_array() || call.empty() || !call[0].is_string())
      return "call " + std::to_string(i + 1) + " is no array starting with a call's name";
    if (calls().count(call[0].get<std::string>()) == 0)
      return "call " + std::to_string(i + 1) + " is unknown: \"" + call[0].get<std::string>() + "\"";
  }
  return {};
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
    "resetAcquisitionRecordChangeTable, sortNode, flush PATH. A call that throws gives {\"error\": text}\n"
    "and the script goes on. Example: [[\"create\", \"UMID\", \"2024-01-01T00:00:00Z\"],\n"
    "[\"setMarkIn\", 10], [\"flush\", \"out.xml\"]]\n"
    "  --template OUT   write the built-in NonRealTimeMeta template into OUT\n"
    "  --help, --version\n"
    "A script that cannot be read, is no JSON array or names an unknown call (nothing runs), an open\n"
    "that does not load, an OUT or a flush that cannot be written and a mistake in the arguments give\n"
    "one line on standard error and status 2 (the results are still printed when the script ran).\n";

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
  // A script with a call the tool does not know runs nothing.
  if (const std::string problem = unknownCall(script); !problem.empty()) {
    std::cerr << "nrt_edit: " << argv[1] << ": " << problem << "\n";
    return 2;
  }
  NonRealtimeXMLEditor editor;
  json adjusted = json::array();
  editor.onFrameAdjusted = [&](long long requested, long long stored) { adjusted.push_back({requested, stored}); };
  json results = json::array();
  std::string failure;  // the first open that did not load or flush that was not written
  for (const json& call : script) {
    try {
      const std::string name = call[0].get<std::string>();
      results.push_back(calls().at(name)(editor, call));
      // open answers 0 or the code of why the document was not taken; flush true or false.
      if (failure.empty() && name == "open" && results.back() != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", results.back().get<unsigned>());
        failure = "cannot load " + text(call, 1) + " (" + code + ")";
      }
      if (failure.empty() && name == "flush" && results.back() == false) failure = "cannot write " + text(call, 1);
    } catch (const std::exception& e) {
      results.push_back({{"error", e.what()}});
    }
  }
  const json out = {{"results", results},
                    {"adjusted", adjusted},
                    {"frameCount", editor.frameCount()},
                    {"nodeAdded", editor.nodeAdded()}};
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  if (!failure.empty()) {
    std::cerr << "nrt_edit: " << failure << "\n";
    return 2;
  }
  return 0;
}
