// The one rule for a damaged frame: whatever a clip reader throws while reading a frame makes that
// frame damaged, with the reason; running out of memory is no damage and reaches the caller.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "arvo/metadata/FrameDamage.h"
#include "arvo/metadata/klv/KLVErrors.h"

namespace {

using arvo::metadata::BinaryNRTItem;
using arvo::metadata::IReader;

// A reader whose frame reads throw what it is told to.
class ThrowingReader final : public IReader {
 public:
  std::function<void()> fault;
  std::uint64_t getFrameCount() override { return 3; }
  Pavro getPavro(std::uint64_t) override {
    if (fault) fault();
    return {1600u, 800u};
  }
  std::vector<std::uint8_t> getRT(std::uint64_t) override {
    if (fault) fault();
    return {1, 2, 3};
  }
  std::vector<std::uint8_t> getBinaryNRT(BinaryNRTItem) override { return {}; }
  std::string getNRT() override { return {}; }
  std::int32_t getRotate() override { return -1; }
};

TEST(FrameDamage, WhateverTheReaderThrowsDamagesTheFrameButRunningOutOfMemory) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* reason;
  };
  const Case cases[] = {
      {"a packet that does not parse",
       [] { throw klvutil::parse_error("unsuccessful read()", klvutil::stream_error_id); }, "unsuccessful read()"},
      {"a failed structure check", [] { util::failRequirement("valid external length"); },
       "assertion failure: valid external length"},
      {"a range outside the clip", [] { throw std::runtime_error("file error"); }, "file error"},
      {"a logic error", [] { throw std::out_of_range("index"); }, "index"},
      {"no standard exception", [] { throw 42; }, "unknown error"},
  };
  ThrowingReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reader.fault = c.fault;
    IReader::Pavro values{7u, 7u};
    std::vector<std::uint8_t> bytes{9};
    std::string damage;
    EXPECT_FALSE(arvo::metadata::readFramePavro(reader, 1, values, damage));
    EXPECT_EQ(damage, c.reason);
    EXPECT_FALSE(values.first || values.second);
    damage.clear();
    EXPECT_FALSE(arvo::metadata::readFrameRT(reader, 1, bytes, damage));
    EXPECT_EQ(damage, c.reason);
    EXPECT_TRUE(bytes.empty());
  }
  reader.fault = [] { throw std::bad_alloc(); };
  IReader::Pavro values;
  std::vector<std::uint8_t> bytes;
  std::string damage;
  EXPECT_THROW(arvo::metadata::readFramePavro(reader, 1, values, damage), std::bad_alloc);
  EXPECT_THROW(arvo::metadata::readFrameRT(reader, 1, bytes, damage), std::bad_alloc);
  // A sound frame: its values and bytes.
  reader.fault = nullptr;
  ASSERT_TRUE(arvo::metadata::readFramePavro(reader, 1, values, damage));
  EXPECT_EQ(values, (IReader::Pavro{1600u, 800u}));
  ASSERT_TRUE(arvo::metadata::readFrameRT(reader, 1, bytes, damage));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
