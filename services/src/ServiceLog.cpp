#include "zenoth/module/ServiceLog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/KvString.h"

namespace zenoth::module {

namespace {

std::atomic<ServiceLogSink> g_sink{nullptr};

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

bool endsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Names whose values are secrets, whatever their case and word joining: "access_token",
// "accessToken", "ACCESS-TOKEN", "id_token", "token", "code", "auth_code", "password",
// "client_secret", "code_verifier".
bool isTokenName(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.') continue;
    key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return endsWith(key, "token") || endsWith(key, "password") || endsWith(key, "secret") || key == "code" ||
         key == "authcode" || key == "authorizationcode" || key == "codeverifier";
}

// A quotation mark at i: 1 for '"', 2 for '\"' (JSON quoted inside a string), 0 for none.
std::size_t quoteAt(const std::string& text, std::size_t i) {
  if (i < text.size() && text[i] == '"') return 1;
  if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == '"') return 2;
  return 0;
}

std::size_t skipBlanks(const std::string& text, std::size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// Where a quoted value that starts at i (just after its opening mark) ends: at its closing mark of
// the same kind, or at the end of a text cut short.
std::size_t quotedEnd(const std::string& text, std::size_t i, std::size_t quote) {
  while (i < text.size()) {
    if (quote == 1) {
      if (text[i] == '\\') {
        i += 2;
        continue;
      }
      if (text[i] == '"') return i;
    } else {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') return i;
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
        i += 2;
        continue;
      }
    }
    ++i;
  }
  return text.size();
}

// Where an array or object value that starts at i ('[' or '{') ends: just after its matching
// bracket, with brackets inside quoted texts of the given kind not counted; the end of a text cut
// short.
std::size_t structuredEnd(const std::string& text, std::size_t i, std::size_t quote) {
  std::size_t depth = 0;
  while (i < text.size()) {
    if (quoteAt(text, i) == quote) {
      i = quotedEnd(text, i + quote, quote) + quote;
      continue;
    }
    const char c = text[i];
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return text.size();
}

// Where a number value that starts at i ends.
std::size_t numberEnd(const std::string& text, std::size_t i) {
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '+' ||
                             text[i] == '.' || text[i] == 'e' || text[i] == 'E'))
    ++i;
  return i;
}

// Where the value of a member that starts at j ends, for the values that are masked: a quoted
// text (just after its closing mark), an array, an object or a number. npos for the others
// (true, false, null), which carry no secret.
std::size_t maskedValueEnd(const std::string& text, std::size_t j, std::size_t quote) {
  if (j >= text.size()) return std::string::npos;
  if (quoteAt(text, j) == quote) return std::min(text.size(), quotedEnd(text, j + quote, quote) + quote);
  if (text[j] == '[' || text[j] == '{') return structuredEnd(text, j, quote);
  if (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '-') return numberEnd(text, j);
  return std::string::npos;
}

// Text of any kind (log lines, form and query text, JSON cut short): the values of quoted members
// ("name": value, also as \"name\": value, where the value is a text, an array, an object or a
// number) and of fields (name=value, up to "&", blank or quotation mark) named like tokens become
// "***".
std::string maskText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t quote = quoteAt(text, i);
    if (quote != 0 || isNameChar(text[i])) {
      const std::size_t nameStart = i + quote;
      std::size_t nameEnd = nameStart;
      while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
      const std::string_view name(text.data() + nameStart, nameEnd - nameStart);
      if (quote != 0 && !name.empty() && quoteAt(text, nameEnd) == quote) {
        std::size_t j = skipBlanks(text, nameEnd + quote);
        if (j < text.size() && text[j] == ':') {
          j = skipBlanks(text, j + 1);
          const std::size_t end = isTokenName(name) ? maskedValueEnd(text, j, quote) : std::string::npos;
          if (end != std::string::npos) {
            // Any value becomes one quoted "***", closed also for a value cut short.
            const char* mark = quote == 1 ? "\"" : "\\\"";
            out.append(text, i, j - i).append(mark).append("***").append(mark);
            i = end;
            continue;
          }
        }
      } else if (quote == 0 && nameEnd < text.size() && text[nameEnd] == '=' && isTokenName(name)) {
        std::size_t end = nameEnd + 1;
        while (end < text.size() && text[end] != '&' && text[end] != '"' &&
               !std::isspace(static_cast<unsigned char>(text[end])))
          ++end;
        out.append(text, i, nameEnd + 1 - i).append("***");
        i = end;
        continue;
      }
      // No masked value here: a quotation mark goes over alone (the name after it is looked at
      // again as a field name), a name whole.
      const std::size_t next = quote != 0 ? i + quote : nameEnd;
      out.append(text, i, next - i);
      i = next;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

void maskJson(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      // Every value that can carry a secret: a text, a number, an array or an object.
      if (isTokenName(name) && (member.is_string() || member.is_number() || member.is_structured()))
        member = "***";
      else
        maskJson(member);
    }
  } else if (value.is_array()) {
    for (auto& element : value) maskJson(element);
  } else if (value.is_string()) {
    // A text member may carry form or query text ("https://...?code=...").
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('=') != std::string::npos || text.find('"') != std::string::npos) value = maskText(text);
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
  // Every line is masked on its way out, addresses with query text included.
  message = maskText(message);
  sink(level, category, message.c_str());
}

std::string maskTokens(const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded() && (value.is_object() || value.is_array())) {
    maskJson(value);
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Not JSON (or cut short): quoted members and form fields named like tokens, by scanning.
  return maskText(text);
}

}  // namespace zenoth::module
