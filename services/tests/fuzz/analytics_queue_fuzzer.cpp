// libFuzzer target over the analytics queue file: the input is the file that
// AnalyticsTQPEventRecorder::loadEvents reads back into events (through parseEventJson and each
// class's rebuilding). A line that is not JSON (a number beyond a double included) raises the JSON
// library's parse error; anything else escaping, or a crash, is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/FuzzInputFile.h"
#include "zenoth/module/AnalyticsTQPEventRecorder.h"
#include "zenoth/module/PlatformHelpers.h"

using namespace zenoth::module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kvtest::FuzzInputFile file("analytics-queue");
  file.write(data, size);
  AnalyticsTQPEventRecorder recorder(platform::utf8_to_wstring(file.path()));
  AnalyticsTQPEventQueue events;
  try {
    recorder.loadEvents(events, 200);
  } catch (const nlohmann::json::parse_error&) {
    return 0;
  }
  for (const AnalyticsTQPEventPtr& event : events) {
    // Rebuilt records hold escaped texts only: their text always exists.
    const std::string text = event->toJson();
    if (text.empty() || text.front() != '{') __builtin_trap();
  }
  return 0;
}
