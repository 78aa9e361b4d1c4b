#include "zenoth/module/ServiceLog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>

#include <nlohmann/json.hpp>

#include "kv/KvString.h"

namespace zenoth::module {

namespace {

std::atomic<ServiceLogSink> g_sink{nullptr};

bool isTokenName(const std::string& name) {
  return name == "token" || name == "code" || name == "password" ||
         (name.size() > 6 && name.compare(name.size() - 6, 6, "_token") == 0);
}

void maskJson(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      if (member.is_string() && isTokenName(name))
        member = "***";
      else
        maskJson(member);
    }
  } else if (value.is_array()) {
    for (auto& element : value) maskJson(element);
  }
}

}  // namespace

ServiceLogSink setServiceLogSink(ServiceLogSink sink) { return g_sink.exchange(sink); }

void serviceLog(int level, const char* category, const char* format, ...) {
  const ServiceLogSink sink = g_sink.load();
  if (sink == nullptr) return;
  std::string message;
  va_list args;
  va_start(args, format);
  kv_vformat_narrow(message, format, args);
  va_end(args);
  sink(level, category, message.c_str());
}

std::string maskTokens(const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded() && (value.is_object() || value.is_array())) {
    maskJson(value);
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Not JSON (or cut short): quoted members and form fields named like tokens, by scanning.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool quoted = c == '"';
    if (quoted || std::isalpha(static_cast<unsigned char>(c))) {
      const std::size_t nameStart = quoted ? i + 1 : i;
      std::size_t nameEnd = nameStart;
      while (nameEnd < text.size() && (std::isalnum(static_cast<unsigned char>(text[nameEnd])) || text[nameEnd] == '_'))
        ++nameEnd;
      const std::string name = text.substr(nameStart, nameEnd - nameStart);
      std::size_t j = nameEnd;
      if (quoted && j < text.size() && text[j] == '"') {
        ++j;
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j < text.size() && text[j] == ':') {
          ++j;
          while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
          if (j < text.size() && text[j] == '"' && isTokenName(name)) {
            std::size_t k = j + 1;
            while (k < text.size() && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
            out.append(text, i, j - i).append("\"***\"");
            i = k < text.size() ? k + 1 : text.size();
            continue;
          }
        }
      } else if (!quoted && j < text.size() && text[j] == '=' && isTokenName(name)) {
        std::size_t k = j + 1;
        while (k < text.size() && text[k] != '&' && !std::isspace(static_cast<unsigned char>(text[k]))) ++k;
        out.append(text, i, j + 1 - i).append("***");
        i = k;
        continue;
      }
      out.append(text, i, std::max(nameEnd, i + 1) - i);
      i = std::max(nameEnd, i + 1);
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace zenoth::module
