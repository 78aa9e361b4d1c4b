// clipinfo's frame entries are written as nlohmann-json's compact dump of the object clipinfo
// used to build for each frame: byte for byte, for every kind of frame and number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "ClipInfoJson.h"

namespace {

using nlohmann::json;

// The frame's object as a value tree, dumped as clipinfo wrote it before.
std::string libraryDump(const clipinfo::FrameEntry& frame) {
  const auto optional = [](const auto& v) { return v ? json(*v) : json(nullptr); };
  json item{{"index", frame.index}};
  if (frame.rt) item["rt"] = json{{"offset", frame.rt->offset}, {"size", frame.rt->size}};
  if (frame.error.empty()) {
    item["sets"] = frame.sets;
    item["exposure_index"] = optional(frame.exposureIndex);
    item["iso"] = optional(frame.iso);
    item["roll"] = optional(frame.roll);
  } else {
    item["error"] = std::string(frame.error);
  }
  return item.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(ClipInfoJson, FrameEntriesAreTheLibrarysDump) {
  const float rolls[] = {0.0f,
                         -0.0f,
                         90.0f,
                         -12.5f,
                         0.1f,
                         1.0f / 3.0f,
                         1e-7f,
                         123456789.0f,
                         1e15f,
                         3.0e38f,
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  std::vector<clipinfo::FrameEntry> frames;
  clipinfo::FrameEntry frame;
  frames.push_back(frame);  // nothing read, nothing parsed
  frame.index = 18446744073709551615u;
  frame.rt = arvo::metadata::Index{};  // not located: offset -1
  frame.sets = 3;
  frame.exposureIndex = 800;
  frame.iso = 4294967295u;
  frames.push_back(frame);
  frame.rt = arvo::metadata::Index{9223372036854775807, 18446744073709551615u};
  for (const float roll : rolls) {
    frame.roll = roll;
    frames.push_back(frame);
  }
  // Failures: a message with quotes, control characters, non-ASCII and bytes that are not UTF-8.
  for (const char* error : {"short read", "bad \"value\"\n\t\x01 here", "caf\xC3\xA9 \xFF\xFE end \xE2\x82"}) {
    frame.error = error;
    frames.push_back(frame);
    frame.rt.reset();
    frames.push_back(frame);
  }
  for (const auto& f : frames) {
    std::string out = "[";
    clipinfo::appendFrameJson(out, f);
    EXPECT_EQ(out, "[" + libraryDump(f)) << f.index;
  }
}

}  // namespace
