#include "ScriptWords.h"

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

}  // namespace vop::host
