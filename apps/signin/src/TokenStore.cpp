/*
 * Stores, reads and deletes the sign-in tokens, using the token file helpers of zenoth::module.
 * setTokens turns the service's reply into four lines of text, and readTokenInfo returns them
 * through splitTokenLines in the same order, so a line's position is its only label. Reading and
 * removing both deal with a set whose writing was interrupted before they touch the files.
 */
#include "signin/TokenStore.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "signin/Process.h"
#include "zenoth/module/TokenFiles.h"

namespace signin {

namespace {

void printLine(const char* text) {
  std::puts(text);
  std::fflush(stdout);
}

std::string textOf(const nlohmann::json& reply, const char* key) {
  if (!reply.is_object()) return {};
  const auto found = reply.find(key);
  return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t integerOf(const nlohmann::json& reply, const char* key) {
  if (!reply.is_object()) return 0;
  const auto found = reply.find(key);
  if (found == reply.end()) return 0;
  // Parsed non-negative numbers are held as unsigned, so both kinds are handled. Values above
  // INT64_MAX, fractions and strings give 0.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned() && found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
  }
  return 0;
}

}  // namespace

bool setTokens(const nlohmann::json& reply) {
  // Missing fields keep their line as empty text or 0, so later lines do not move. A reply with
  // only access_token "A" and access_token_ttl 3600 becomes "A", "", "3600", "0".
  const std::string text = textOf(reply, "access_token") + "\n" + textOf(reply, "refresh_token") + "\n" +
                           std::to_string(integerOf(reply, "access_token_ttl")) + "\n" +
                           std::to_string(integerOf(reply, "refresh_token_ttl"));
  return zenoth::module::writeTokenText(text);
}

// Line ends are LF, CR, CR LF and the UTF-8 forms of U+0085, U+2028 and U+2029. Empty lines inside
// the text are kept, but a final line end adds none: "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string> splitTokenLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  auto endLine = [&](std::size_t terminatorBytes) {
    lines.push_back(std::move(line));
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    line.clear();
    i += terminatorBytes;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n')
      endLine(1);
    else if (c == '\r')
      endLine(i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1);
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
      endLine(2);
    else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      endLine(3);
    } else {
      line.push_back(text[i++]);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> readTokenInfo() {
  std::string keyPart, iv;
  // A set made current by a write that was cut short is completed (or read where it stands).
  zenoth::module::settleTokenSet();
  const bool haveKeyPart = zenoth::module::CryptoHelper::readRandomStr(zenoth::module::tokenSetPath("rs.txt"), keyPart);
  const bool haveIv = zenoth::module::CryptoHelper::readRandomStr(zenoth::module::tokenSetPath("for.txt"), iv);
  // Both parts must be present and non-empty before the token text is read; otherwise the result
  // is an empty list, the same as for unreadable text.
  if (!haveKeyPart || !haveIv || keyPart.empty() || iv.empty()) {
    printLine("No file");
    return {};
  }
  const std::optional<std::string> text = zenoth::module::readTokenText();
  return text ? splitTokenLines(*text) : std::vector<std::string>{};
}

bool removeTokens() {
  // A set still waiting to be installed would otherwise come back at the next read.
  zenoth::module::discardTokenSetFolders();
  // One failure does not stop the loop, so the other files are still tried. A file that is already
  // absent also makes the result false, because unlink fails on it.
  bool all = true;
  for (const char* name : {"rs.txt", "for.txt", "inf.txt"}) {
    const std::string path = zenoth::module::tokenFilePath(name);
    // A file the user made read-only, or another user's, stays (without the other two the set
    // no longer reads).
    if (!path.empty() && KvFileSystem::checkUserFile(path) != KV_OK) {
      logLine("token file not removed: " + path + " may not be removed (0x8004E01B)");
      all = false;
      continue;
    }
    if (path.empty() || ::unlink(path.c_str()) != 0) all = false;
  }
  if (!all) printLine("failed to remove token info");
  return all;
}

}  // namespace signin
