// Frames the host hands to a plug-in, and reading and writing them as PNG or PPM/PAM files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vop::host {

enum class PixelFormat { Bgra8, Bgra16, Bgra32f };

std::uint32_t fxPixelFormat(PixelFormat format);
int bytesPerPixel(PixelFormat format);
// "8", "16" or "32f"; false for anything else.
bool parsePixelFormat(const std::string& text, PixelFormat& format);

// A top-down BGRA picture with tightly packed rows.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format = PixelFormat::Bgra8;
  std::vector<std::uint8_t> pixels;

  std::int32_t rowBytes() const { return width * bytesPerPixel(format); }
  void allocate(std::int32_t w, std::int32_t h, PixelFormat f);
  std::uint8_t* row(std::int32_t y) { return pixels.data() + static_cast<std::size_t>(y) * rowBytes(); }
  const std::uint8_t* row(std::int32_t y) const { return pixels.data() + static_cast<std::size_t>(y) * rowBytes(); }
  // The same picture in another format (16-bit channels run 0..32768, float 0..1).
  Image converted(PixelFormat to) const;
};

// PNG (any bit depth and colour type), PPM (P6) or PAM (P7, RGB or RGB_ALPHA), chosen by content;
// the result is 8-bit BGRA. False with a message on any error.
bool readImage(const std::filesystem::path& path, Image& image, std::string& error);
// PNG when the name ends in ".png" (8- or 16-bit as the image), else PAM (8-bit RGB_ALPHA).
bool writeImage(const std::filesystem::path& path, const Image& image, std::string& error);

}  // namespace vop::host
