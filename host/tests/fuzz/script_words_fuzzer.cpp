// Fuzz target: the host's script line splitter. Any line is split or refused with a reason; every
// word it gives, written back in double quotes (with \ and " escaped), splits into that word again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScriptWords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::string problem;
  if (!vop::host::splitScriptLine(line, words, problem)) {
    if (problem.empty()) std::abort();
    return 0;
  }
  std::string quoted;
  for (const std::string& word : words) {
    quoted += " \"";
    for (const char c : word) {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::vector<std::string> again;
  if (!vop::host::splitScriptLine(quoted, again, problem) || again != words) std::abort();
  return 0;
}
