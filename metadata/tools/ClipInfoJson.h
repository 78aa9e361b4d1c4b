// One frame's entry of clipinfo's JSON, written straight into the output text: the same bytes as
// nlohmann-json's compact dump of the frame's object (keys in sorted order, numbers as it writes
// them, text that is not valid UTF-8 written with U+FFFD), without a value tree per frame.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The entry's text is made in a buffer on the stack and appended once.
class Text {
 public:
  Text& literal(std::string_view s) {
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
    return *this;
  }
  template <class Integer>
  Text& number(Integer value) {
    at_ = std::to_chars(at_, end_, value).ptr;
    return *this;
  }
  template <class T>
  Text& optional(const std::optional<T>& value) {
    return value ? number(*value) : literal("null");
  }
  // A float as the library writes the double it holds: the shortest text that reads back as that
  // double, and null for a value that is not finite.
  Text& roll(const std::optional<float>& roll) {
    if (!roll || !std::isfinite(*roll)) return literal("null");
    at_ = nlohmann::detail::to_chars(at_, end_, static_cast<double>(*roll));
    return *this;
  }
  void appendTo(std::string& out) const { out.append(buf_, static_cast<std::size_t>(at_ - buf_)); }

 private:
  char buf_[256];  // the longest entry without an error text is under 200 characters
  char* at_ = buf_;
  char* end_ = buf_ + sizeof buf_;
};

}  // namespace detail

inline void appendFrameJson(std::string& out, const FrameEntry& frame) {
  detail::Text text;
  if (!frame.error.empty()) {
    // Rare: the library writes the message, with its escapes and replacements.
    out += "{\"error\":";
    out += nlohmann::json(std::string(frame.error)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.literal(",\"index\":").number(frame.index);
  } else {
    text.literal("{\"exposure_index\":").optional(frame.exposureIndex);
    text.literal(",\"index\":").number(frame.index);
    text.literal(",\"iso\":").optional(frame.iso);
    text.literal(",\"roll\":").roll(frame.roll);
  }
  if (frame.rt)
    text.literal(",\"rt\":{\"offset\":")
        .number(frame.rt->offset)
        .literal(",\"size\":")
        .number(frame.rt->size)
        .literal("}");
  if (frame.error.empty()) text.literal(",\"sets\":").number(frame.sets);
  text.literal("}").appendTo(out);
}

}  // namespace clipinfo
