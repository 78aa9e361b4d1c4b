/*
 * Sends a known picture and hand-made byte strings through files in the temporary folder and
 * checks the pixels, sizes and errors that readImage gives back; the last test converts between
 * pixel formats in memory. The tests use different file names, so they can run in any order.
 */
#include "vop/host/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace vop::host;

namespace {

// TMPDIR must be set, since a path cannot be built from a null pointer; TestHome.cpp sets it
// before main runs.
std::filesystem::path temp(const std::string& name) { return std::filesystem::path(std::getenv("TMPDIR")) / name; }

Image sample() {
  Image image;
  image.allocate(13, 7, PixelFormat::Bgra8);
  // The pattern wraps modulo 256 over 13 x 7 x 4 = 364 bytes, so swapped channels or shifted rows
  // show; the next loop makes the picture opaque.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 37);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Image, PngAndPamKeepThePicture) {
  const Image image = sample();
  for (const char* name : {"a.png", "a.pam"}) {
    std::string error;
    ASSERT_TRUE(writeImage(temp(name), image, error)) << error;
    Image back;
    ASSERT_TRUE(readImage(temp(name), back, error)) << error;
    EXPECT_EQ(back.width, 13);
    EXPECT_EQ(back.height, 7);
    EXPECT_EQ(back.pixels, image.pixels) << name;
  }
}

TEST(Image, ReadsPpmWithComments) {
  writeBytes(temp("p.ppm"), std::string("P6\n# made by hand\n2 1\n255\n") + std::string("\x01\x02\x03\x04\x05\x06", 6));
  Image image;
  std::string error;
  ASSERT_TRUE(readImage(temp("p.ppm"), image, error)) << error;
  // The file holds RGB, the image BGRA: 1 2 3 becomes 3 2 1 with alpha 255 added.
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(Image, BadFilesGiveAClearError) {
  // maxval.ppm and depth.pam carry as many bytes as their headers ask for, so the header value
  // itself must be refused, not a short file.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated.ppm", std::string("P6\n4 4\n255\n") + std::string(10, 'x')},
      {"huge.ppm", "P6\n100000 100000\n255\n"},
      {"zero.ppm", "P6\n0 5\n255\n"},
      {"maxval.ppm", "P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06"},
      {"header.pam", "P7\nWIDTH x\nENDHDR\n"},
      {"depth.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n\x01\x02"},
      {"truncated.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage"},
      {"text.txt", "hello"},
  };
  for (const auto& [name, bytes] : cases) {
    writeBytes(temp(name), bytes);
    Image image;
    std::string error;
    EXPECT_FALSE(readImage(temp(name), image, error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  Image image;
  std::string error;
  EXPECT_FALSE(readImage(temp("missing.png"), image, error));
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // The bracket is all ones when the low bit is set, else zero, so the polynomial is applied
    // without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(Image, PngTooShortForItsDeclaredSizeIsRefused) {
  // A real 13x7 PNG whose header is made to declare 16384x16384 pixels (with a matching CRC).
  std::string error;
  ASSERT_TRUE(writeImage(temp("small.png"), sample(), error)) << error;
  std::ifstream in(temp("small.png"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 33u);
  // Width and height as big-endian 32-bit numbers, 0x4000 = 16384 each; the explicit length keeps
  // the zero bytes.
  const std::string size("\x00\x00\x40\x00\x00\x00\x40\x00", 8);
  bytes.replace(16, 8, size);
  // The CRC covers the IHDR type and data, 4 + 13 bytes from offset 12, and is stored big-endian
  // at offset 29.
  const std::uint32_t crc = crc32(bytes.substr(12, 17));
  for (int k = 0; k < 4; ++k) bytes[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
  writeBytes(temp("declared.png"), bytes);
  Image image;
  EXPECT_FALSE(readImage(temp("declared.png"), image, error));
  EXPECT_NE(error.find("too short"), std::string::npos) << error;
  EXPECT_TRUE(image.pixels.empty());
}

TEST(Image, ConversionsRoundTrip) {
  const Image image = sample();
  for (PixelFormat f : {PixelFormat::Bgra16, PixelFormat::Bgra32f}) {
    const Image wide = image.converted(f);
    // A channel takes 2 bytes in Bgra16 and 4 in Bgra32f, against 1 in Bgra8.
    EXPECT_EQ(wide.pixels.size(), image.pixels.size() * (f == PixelFormat::Bgra16 ? 2 : 4));
    EXPECT_EQ(wide.converted(PixelFormat::Bgra8).pixels, image.pixels);
  }
  PixelFormat f;
  EXPECT_TRUE(parsePixelFormat("32f", f));
  EXPECT_EQ(f, PixelFormat::Bgra32f);
  EXPECT_FALSE(parsePixelFormat("12", f));
}

}  // namespace
