/*
 * Decides what the notifier shows and keeps its click count, working on an argument list and a
 * text model passed in by the caller. Optional arguments are found by position, so the list's size
 * tells which ones are present. The version dialog replaces an unknown language code with English
 * texts, while the news dialog leaves its button titles unset so that the layout's stay.
 * countClick goes through folder, ownership rule, old count and atomic write in that order, and
 * returns at the first failure with a message.
 */
#include "notifier/NotifierLogic.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "vop/platform/Workspace.h"

#ifndef VOP_DOWNLOAD_PAGE_URL
#error "VOP_DOWNLOAD_PAGE_URL is set by the build"
#endif

namespace notifier {

namespace {

// The text for the code, else the English one.
const std::string& textOrEnglish(const TextTable& table, const std::string& code) {
  if (const std::string* text = lookup(table, code)) return *text;
  return table.at("en");
}

bool equalsTrueIgnoringCase(const std::string& text) {
  // Only ASCII letters are folded, independent of the locale: "TRUE" and "True" match, while "1"
  // or "true " with its trailing space do not.
  static constexpr std::string_view kTrue = "true";
  if (text.size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kTrue[i]) return false;
  }
  return true;
}

std::string failure(const char* what, const std::string& path, KvResult code) {
  // Ten characters and the terminating zero are needed, for example "0x80004005", so 16 bytes are
  // enough.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return std::string(what) + " " + path + " (" + hex + ")";
}

}  // namespace

ModeChoice selectMode(const Arguments& arguments) {
  if (arguments.size() < 2) return {Mode::Refused, kNoArgumentsMessage};
  if (arguments[1] == kVersionMode) return {Mode::Version, {}};
  if (arguments[1] == kNewsMode) return {Mode::News, {}};
  return {Mode::Refused, kUnknownModePrefix + arguments[1]};
}

std::optional<VersionDialogTexts> composeVersionDialog(const Arguments& arguments, const DialogModel& model) {
  if (arguments.size() < 4) return std::nullopt;
  const std::string& code = arguments[2];
  VersionDialogTexts out;
  // For code "en" and version "1.2.0" the second line reads "Version 1.2.0 has been released.";
  // both halves come from the same code, so the languages do not mix.
  out.text = textOrEnglish(model.VersionInfoTextDict(), code) + "\nVersion " + arguments[3] + " " +
             textOrEnglish(model.VersionInfoTextLastDict(), code);
  if (arguments.size() >= 5 && equalsTrueIgnoringCase(arguments[4])) {
    out.text += "\n" + textOrEnglish(model.MustUpdateTextLastDict(), code);
  }
  out.downloadTitle = textOrEnglish(model.DownloadButtonTextDict(), code);
  out.okTitle = textOrEnglish(model.VersionOkButtonTextDict(), code);
  return out;
}

std::string builtInDownloadPage() { return VOP_DOWNLOAD_PAGE_URL; }

std::string downloadAddress(const Arguments& arguments) {
  return arguments.size() >= 6 ? arguments[5] : builtInDownloadPage();
}

NewsDialogTexts fillNewsDialog(const Arguments& arguments, const DialogModel& model) {
  NewsDialogTexts out;
  // English is assumed only when the code is missing. A code the tables lack, such as "zh", gets
  // the heading "Information" and no button titles.
  const std::string code = arguments.size() >= 3 ? arguments[2] : "en";
  const std::string* heading = lookup(model.InfoTitleDict(), code);
  out.heading = heading ? *heading : kDialogTitle;
  if (arguments.size() > 3) out.date = arguments[3];
  if (arguments.size() > 4) out.title = arguments[4];
  if (arguments.size() > 5) out.description = arguments[5];
  if (arguments.size() > 6) out.linkUrl = arguments[6];
  if (arguments.size() > 7) out.countPath = arguments[7];
  // A link of nothing but white space hides the button as an empty one does, though linkUrl itself
  // keeps the untrimmed text.
  out.detailsHidden = vop::platform::trimWhitespaceAndNewlines(out.linkUrl).empty();
  if (const std::string* title = lookup(model.DetailsButtonTextDict(), code)) out.detailsTitle = *title;
  if (const std::string* title = lookup(model.InfoCloseButtonTextDict(), code)) out.closeTitle = *title;
  return out;
}

std::int64_t readCount(const std::string& text) {
  const std::string number = vop::platform::trimWhitespaceAndNewlines(text);
  std::size_t digits = 0;
  bool negative = false;
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
    negative = number[0] == '-';
    digits = 1;
  }
  // Catches both an empty text and a lone sign.
  if (digits == number.size()) return 0;
  // Checking each character after the first sign also rejects "+-7", which would otherwise reach
  // from_chars as "-7".
  for (std::size_t i = digits; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return 0;
  }
  // from_chars takes '-' but not '+': the digits with the minus sign only.
  const std::string plain = (negative ? "-" : "") + number.substr(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // A number beyond the range, such as 9223372036854775808, ends here as 0, so the next click
  // writes 1.
  if (error != std::errc() || end != plain.data() + plain.size()) return 0;
  return value;
}

std::string countText(std::int64_t count) { return std::to_string(count); }

CountOutcome countClick(const std::string& countPath) {
  CountOutcome out;
  const std::wstring folder = utf8ToWstring(countPath);
  if (folder.empty()) {
    out.error = "the counter folder is not UTF-8 text: " + countPath;
    return out;
  }
  if (!KvFileSystem::isFolderPresent(folder)) {
    if (const KvResult made = KvFileSystem::createPrivateFolder(folder); made != 0) {
      out.error = failure("cannot create the folder", countPath, made);
      return out;
    }
  }
  const std::string filePath = KvFileSystem::appendPath(countPath, kCounterFileName);
  const std::wstring file = utf8ToWstring(filePath);
  // The ownership rule first: what it refuses (a link at the name, dangling or not, a file the user
  // could not change) is neither read nor written, and stays as it is.
  if (const KvResult rule = KvFileSystem::checkUserFile(filePath); rule != 0) {
    out.error = failure("cannot write", filePath, rule);
    return out;
  }
  // Stays 0 when there is no file yet, so the first click writes 1.
  std::int64_t count = 0;
  if (KvFileSystem::isFolderPresent(file)) {
    std::string bytes;
    if (const KvResult read = KvFileSystem::readWholeFile(file, bytes, kMaxCounterFileBytes); read != 0) {
      out.error = failure("cannot read", filePath, read);
      return out;
    }
    // An empty file is let through and counts as 0. Bytes that do not convert are an error, so the
    // file is kept; readable text that is no number, such as "abc", counts as 0 and is replaced by
    // "1".
    if (!bytes.empty() && utf8ToWstring(bytes).empty()) {
      out.error = "not UTF-8 text: " + filePath;
      return out;
    }
    count = readCount(bytes);
  }
  // Incrementing the largest value would be signed overflow, which is undefined; at that value the
  // same number is written again and the click still reports success.
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;
  if (const KvResult written = KvFileSystem::writeFileAtomically(file, countText(count), 0600); written != 0) {
    out.error = failure("cannot write", filePath, written);
    return out;
  }
  out.counted = true;
  out.count = count;
  return out;
}

}  // namespace notifier
