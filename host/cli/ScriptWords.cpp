/*
 * Cuts script lines into words with one left-to-right scan and reads whole decimal numbers by
 * checked conversion. Words are appended to the caller's list, so several lines can fill one list.
 * Words found before an error stay in it, so the list is of use only after a true result.
 */
#include "ScriptWords.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vop::host {

bool splitScriptLine(const std::string& line, std::vector<std::string>& words, std::string& problem) {
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) {
        problem = "a single quote is not closed";
        return false;
      }
      word.append(line, i + 1, close - i - 1);
      inWord = true;
      i = close;
    } else if (c == '"') {
      std::size_t k = i + 1;
      for (; k < line.size() && line[k] != '"'; ++k) {
        if (line[k] == '\\' && k + 1 < line.size() && (line[k + 1] == '"' || line[k + 1] == '\\')) ++k;
        word.push_back(line[k]);
      }
      if (k >= line.size()) {
        problem = "a double quote is not closed";
        return false;
      }
      // Set even when nothing was added, so that "" still yields an empty word.
      inWord = true;
      i = k;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
      inWord = true;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return true;
}

bool toInt32(const std::string& text, std::int32_t& value) {
  // strtoll skips leading blanks by itself, so they have to be refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old value would look like an overflow.
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<std::int32_t>(parsed);
  return true;
}

}  // namespace vop::host
