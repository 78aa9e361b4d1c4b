/*
 * Finds localized resources on disk, works out the user's region and language, and looks up
 * translated strings. A lookup goes from a language code to the path of a .lproj strings file,
 * whose bytes are converted to UTF-8, parsed into a key-to-value map and kept in g_tables for
 * later lookups. A key with no translation falls back to the Base table and then to the key
 * itself. The current language stays empty until setCurrentLanguage() is called, and until then
 * localizedString(key) consults Base alone.
 */
#include "vop/platform/Localization.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "vop/platform/Limits.h"

namespace vop::platform {

namespace {
std::string g_language;
}  // namespace

// A folder that cannot be opened sets error and gives an end iterator, so the result is empty and
// nothing is thrown for it.
std::vector<std::string> bundleLocalizations(const std::string& resourcesFolder) {
  std::vector<std::string> codes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(resourcesFolder, error)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() == ".lproj" && entry.is_directory(error)) codes.push_back(path.stem().string());
  }
  // Directory iteration has no defined order, so sorting makes the result repeatable.
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::string mainBundleResources() {
  _KvString<wchar_t> folder;
  KvFileSystem::getResourceFolder(folder);
  return KvWideToUtf8(folder);
}

std::optional<std::string> pathForResource(const std::string& name, const std::string& type) {
  return pathForResource(name, type, mainBundleResources());
}

// Joins folder, slash, name and optional extension, so "icon" with "png" becomes folder/icon.png,
// and returns the path only if a regular file is there. The name may contain slashes but no ".."
// component; the type may not contain a slash at all.
std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                           const std::string& resourcesFolder) {
  // A NUL would cut the path short in a C-string file call, so the name checked and the file
  // opened would differ.
  if (name.empty() || name.find('\0') != std::string::npos || type.find('\0') != std::string::npos ||
      type.find('/') != std::string::npos) {
    return std::nullopt;
  }
  const std::string relative = type.empty() ? name : name + "." + type;
  for (const auto& part : std::filesystem::path(relative)) {
    // Whole components are compared, so "a/../b" is refused while "a..b" passes.
    if (part == "..") return std::nullopt;
  }
  std::string path = resourcesFolder;
  if (relative.front() != '/') path += '/';
  path += relative;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

// Takes what follows the first underscore, accepts it only if it is exactly two ASCII letters, and
// upper-cases it: "en_us" gives "US", while "en" and "zh_Hans_CN" give nullopt.
std::optional<std::string> localeRegionCode() {
  _KvString<wchar_t> locale;
  KvFileSystem::getSysLocale(locale);  // "<language>_<country>"
  const std::string text = KvWideToUtf8(locale);
  const std::size_t underscore = text.find('_');
  if (underscore == std::string::npos) return std::nullopt;
  std::string region = text.substr(underscore + 1);
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (region.size() != 2 || !letter(region[0]) || !letter(region[1])) return std::nullopt;
  for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return region;
}

// Takes the preferred languages in order and tries each first as given, then by its part before
// "-" or "_". With "pt-BR" then "fr" preferred and "fr" and "pt" offered, "pt" wins, because the
// first preference is used up before the second is looked at. "en" is returned when nothing
// matches, even if localizations does not contain it.
std::string defaultLanguage(const std::vector<std::string>& localizations) {
  std::vector<_KvString<wchar_t>> preferred;
  KvFileSystem::getSysLocaleLanguages(preferred);
  const auto offered = [&](const std::string& code) {
    return std::find(localizations.begin(), localizations.end(), code) != localizations.end();
  };
  for (const auto& wide : preferred) {
    const std::string code = KvWideToUtf8(wide);
    if (offered(code)) return code;
    const std::string language = code.substr(0, code.find_first_of("-_"));
    if (offered(language)) return language;
  }
  return "en";
}

const std::string& currentLanguage() { return g_language; }

void setCurrentLanguage(const std::string& language) { g_language = language; }

}  // namespace vop::platform

// ---- strings tables ----

namespace vop::platform {

namespace {

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 (with its byte-order mark) to UTF-8; nullopt for a broken sequence.
std::optional<std::string> fromUtf16(const std::string& bytes, bool bigEndian) {
  std::string out;
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<std::uint32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  // An even length lets unit() read two bytes at each step of the loop.
  if (bytes.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    std::uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return std::nullopt;
    }
    appendUtf8(out, c);
  }
  return out;
}

class StringsParser {
 public:
  explicit StringsParser(const std::string& text) : m_text(text) {}

  // Reads key = value; entries until the text ends between two of them. One malformed entry
  // discards the whole table, a repeated key keeps its last value, and empty text gives an empty
  // table.
  std::optional<std::map<std::string, std::string>> parse() {
    std::map<std::string, std::string> table;
    for (;;) {
      if (!skipBlanks()) return std::nullopt;
      if (m_pos >= m_text.size()) return table;
      std::string key, value;
      if (!token(key) || !skipBlanks() || !expect('=') || !skipBlanks() || !token(value) || !skipBlanks() ||
          !expect(';')) {
        return std::nullopt;
      }
      table[key] = value;
    }
  }

 private:
  bool expect(char c) {
    if (m_pos >= m_text.size() || m_text[m_pos] != c) return false;
    ++m_pos;
    return true;
  }
  // White space and comments; false for a comment left open.
  bool skipBlanks() {
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++m_pos;
      } else if (m_text.compare(m_pos, 2, "/*") == 0) {
        const std::size_t end = m_text.find("*/", m_pos + 2);
        if (end == std::string::npos) return false;
        m_pos = end + 2;
      } else if (m_text.compare(m_pos, 2, "//") == 0) {
        const std::size_t end = m_text.find('\n', m_pos);
        m_pos = end == std::string::npos ? m_text.size() : end + 1;
      } else {
        break;
      }
    }
    return true;
  }
  // Reads a bare word or a quoted string at m_pos. A bare word ends at the first character outside
  // its set and must not be empty, while a quoted token may be.
  bool token(std::string& out) {
    if (m_pos >= m_text.size()) return false;
    if (m_text[m_pos] != '"') {
      const std::size_t start = m_pos;
      while (m_pos < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) ||
                                       m_text[m_pos] == '_' || m_text[m_pos] == '.' || m_text[m_pos] == '-')) {
        ++m_pos;
      }
      out = m_text.substr(start, m_pos - start);
      return !out.empty();
    }
    ++m_pos;
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_pos >= m_text.size()) return false;
      const char e = m_text[m_pos++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'U':
        case 'u': {
          if (m_pos + 4 > m_text.size()) return false;
          std::uint32_t c16 = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_pos++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            c16 = c16 * 16 + static_cast<std::uint32_t>(
                                 std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
          }
          // A surrogate half is no character on its own, and encoding it would put invalid UTF-8
          // in the table.
          if (c16 >= 0xD800 && c16 < 0xE000) return false;
          appendUtf8(out, c16);
          break;
        }
        // Covers the escaped quote and backslash, and drops the backslash before other characters.
        default: out += e; break;
      }
    }
    return false;  // the quoted text is not closed
  }

  // Held by reference, so the text has to outlive the parser.
  const std::string& m_text;
  std::size_t m_pos = 0;
};

std::mutex g_tablesMutex;
std::map<std::string, std::map<std::string, std::string>> g_tables;  // by file path

// The returned pointer stays valid after the lock is released: map nodes do not move, and nothing
// here erases or changes an entry once inserted. A file that cannot be read gives null and is
// tried again next time; one that does not parse is kept as an empty table and not read again.
const std::map<std::string, std::string>* table(const std::string& path) {
  std::lock_guard lock(g_tablesMutex);
  if (auto found = g_tables.find(path); found != g_tables.end()) return &found->second;
  std::string bytes;
  if (KvFileSystem::readWholeFile(utf8ToWstring(path), bytes, kMaxStringsTableBytes) != 0) return nullptr;
  auto parsed = parseStringsTable(bytes);
  return &g_tables.emplace(path, parsed.value_or(std::map<std::string, std::string>{})).first->second;
}

}  // namespace

// The byte-order mark picks the decoding; without one the bytes are taken as UTF-8.
std::optional<std::map<std::string, std::string>> parseStringsTable(const std::string& bytes) {
  std::string text = bytes;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    auto converted = fromUtf16(bytes, false);
    if (!converted) return std::nullopt;
    text = std::move(*converted);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    auto converted = fromUtf16(bytes, true);
    if (!converted) return std::nullopt;
    text = std::move(*converted);
  } else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
  }
  return StringsParser(text).parse();
}

std::string localizedString(const std::string& key, const std::string& resourcesFolder, const std::string& language) {
  for (const std::string& code : {language, std::string("Base")}) {
    if (code.empty()) continue;
    if (const auto* strings = table(resourcesFolder + "/" + code + ".lproj/Localizable.strings")) {
      if (auto found = strings->find(key); found != strings->end()) return found->second;
    }
  }
  return key;
}

std::string localizedString(const std::string& key) {
  return localizedString(key, mainBundleResources(), currentLanguage());
}

}  // namespace vop::platform
