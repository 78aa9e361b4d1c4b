// The words of a line of the command-line host's script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vop::host {

// Splits a script line into words as a shell would, without expansions: blanks separate words;
// '...' keeps its text as it is; "..." keeps its text but for a backslash before " or \, which
// stands for that character (any other backslash stays); outside quotes a backslash keeps the
// character after it and '#' starts a comment. Quoted and plain parts next to each other make one
// word, and "" is an empty word. A quote left open is an error.
bool splitScriptLine(const std::string& line, std::vector<std::string>& words, std::string& problem);

// A whole decimal number that fits the plug-in interface's 32-bit signed fields (no blanks, no
// other characters): the rule for every number the host passes on, in a script and as an option.
bool toInt32(const std::string& text, std::int32_t& value);

}  // namespace vop::host
