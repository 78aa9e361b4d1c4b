// The importer's common header: every unit of the importer includes it. It carries the utility
// library's load-time set-up (kv/KvCommon.h), the clip-status words and the label tables, which
// are built when the importer is loaded.
#pragma once

#include <string>
#include <string_view>

#include "kv/KvCommon.h"
#include "arvo/importer/LabelNameTables.h"

namespace arvo::importer {

// The clip-status words of non-real-time metadata.
inline constexpr std::wstring_view kClipStatusWords[4] = {L"OK", L"KEEP", L"NG", L"none"};

// The message for a decimal attribute that does not read as a number: the element, the attribute,
// its text and why, e.g. `LtcChange frameCount="abc": not a decimal number`.
inline std::string numberError(std::string_view element, std::string_view attribute, std::string_view text,
                               bool outOfRange = false) {
  std::string message(element);
  message.append(" ").append(attribute).append("=\"").append(text).append("\": ");
  message.append(outOfRange ? "out of range" : "not a decimal number");
  return message;
}

// Builds the label tables once per loaded image and returns 1; never throws.
int importerLoadTimeSetup() noexcept;

namespace detail {
[[maybe_unused]] static const int importerLoadTimeSetupDone = importerLoadTimeSetup();
}  // namespace detail

}  // namespace arvo::importer
