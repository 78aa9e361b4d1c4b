// One frame's entry of clipinfo's JSON, written straight into the output text: the same bytes as
// nlohmann-json's compact dump of the frame's object (keys in sorted order, numbers as it writes
// them, text that is not valid UTF-8 written with U+FFFD), without a value tree per frame.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "arvo/metadata/IReader.h"

namespace clipinfo {

struct FrameEntry {
  std::uint64_t index = 0;
  std::optional<arvo::metadata::Index> rt;  // the range of its real-time metadata, when read
  std::string_view error;                   // empty: the metadata was parsed
  std::uint64_t sets = 0;
  std::optional<std::uint32_t> exposureIndex;
  std::optional<std::uint32_t> iso;
  std::optional<float> roll;
};

namespace detail {

template <class Integer>
void appendNumber(std::string& out, Integer value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

template <class T>
void appendOptional(std::string& out, const std::optional<T>& value) {
  if (value)
    appendNumber(out, *value);
  else
    out += "null";
}

// A float as the library writes the double it holds: the shortest text that reads back as that
// double, and null for a value that is not finite.
inline void appendRoll(std::string& out, const std::optional<float>& roll) {
  const double value = roll ? static_cast<double>(*roll) : 0.0;
  if (!roll || !std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[64];
  out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, value));
}

}  // namespace detail

inline void appendFrameJson(std::string& out, const FrameEntry& frame) {
  if (!frame.error.empty()) {
    // Rare: the library writes the message, with its escapes and replacements.
    out += "{\"error\":";
    out += nlohmann::json(std::string(frame.error)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ",\"index\":";
    detail::appendNumber(out, frame.index);
  } else {
    out += "{\"exposure_index\":";
    detail::appendOptional(out, frame.exposureIndex);
    out += ",\"index\":";
    detail::appendNumber(out, frame.index);
    out += ",\"iso\":";
    detail::appendOptional(out, frame.iso);
    out += ",\"roll\":";
    detail::appendRoll(out, frame.roll);
  }
  if (frame.rt) {
    out += ",\"rt\":{\"offset\":";
    detail::appendNumber(out, frame.rt->offset);
    out += ",\"size\":";
    detail::appendNumber(out, frame.rt->size);
    out += '}';
  }
  if (frame.error.empty()) {
    out += ",\"sets\":";
    detail::appendNumber(out, frame.sets);
  }
  out += '}';
}

}  // namespace clipinfo
