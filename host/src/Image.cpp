/*
 * Reads still pictures from PNG, PPM (P6) and PAM (P7) files into 8-bit BGRA, converts between
 * three pixel formats, and writes pictures out as PNG or PAM. readImage loads the whole file and
 * picks the decoder by its first bytes, not by its extension; each decoder checks the declared
 * size against the data before it allocates pixels. A change of format takes every channel through
 * a float fraction, so channel and setChannel have to agree on each format's full scale. Failures
 * come back as false with a message in the caller's error string.
 */
#include "vop/host/Image.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "vop/host/FxEffect.h"
#include "vop/host/Limits.h"

namespace vop::host {

std::uint32_t fxPixelFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra8: return FX_PIXEL_FORMAT_BGRA_8U;
    case PixelFormat::Bgra16: return FX_PIXEL_FORMAT_BGRA_16U;
    case PixelFormat::Bgra32f: return FX_PIXEL_FORMAT_BGRA_32F;
  }
  // Reached only by a value outside the enumeration, since each format returns above.
  return 0;
}

int bytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra8: return 4;
    case PixelFormat::Bgra16: return 8;
    case PixelFormat::Bgra32f: return 16;
  }
  return 4;
}

// Matches the exact texts 8, 16 and 32f; on any other text, format keeps the value the caller had.
bool parsePixelFormat(const std::string& text, PixelFormat& format) {
  if (text == "8")
    format = PixelFormat::Bgra8;
  else if (text == "16")
    format = PixelFormat::Bgra16;
  else if (text == "32f")
    format = PixelFormat::Bgra32f;
  else
    return false;
  return true;
}

// Drops the old contents and zero-fills the new pixels. Sizes must not be negative, because they
// are widened to size_t before the multiplication: 1920 by 1080 in Bgra16 gives 1920 * 1080 * 8 =
// 16588800 bytes.
void Image::allocate(std::int32_t w, std::int32_t h, PixelFormat f) {
  width = w;
  height = h;
  format = f;
  pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * bytesPerPixel(f), 0);
}

namespace {

// Channel value as a fraction 0..1.
float channel(const Image& image, std::size_t index) {
  // The index counts channels, not bytes: the red of pixel 5 is 5 * 4 + 2 = 22, which in Bgra16
  // starts at byte 44.
  switch (image.format) {
    case PixelFormat::Bgra8: return image.pixels[index] / 255.0f;
    case PixelFormat::Bgra16: {
      std::uint16_t v;
      std::memcpy(&v, image.pixels.data() + index * 2, 2);
      // Full scale is 32768, not 65535, so 16384 reads as exactly 0.5.
      return v / 32768.0f;
    }
    case PixelFormat::Bgra32f: {
      float v;
      std::memcpy(&v, image.pixels.data() + index * 4, 4);
      return v;
    }
  }
  return 0.0f;
}

// The inverse of channel, with the same scales. An 8-bit 128 becomes 128 / 255 * 32768 = 16448
// after rounding, and converts back to 128.
void setChannel(Image& image, std::size_t index, float value) {
  const float v = std::clamp(value, 0.0f, 1.0f);
  switch (image.format) {
    case PixelFormat::Bgra8: image.pixels[index] = static_cast<std::uint8_t>(std::lround(v * 255.0f)); break;
    case PixelFormat::Bgra16: {
      const auto c = static_cast<std::uint16_t>(std::lround(v * 32768.0f));
      std::memcpy(image.pixels.data() + index * 2, &c, 2);
      break;
    }
    // Float pixels take the value as given, not the clamped one, so a 16-bit channel above 32768
    // stays above 1.
    case PixelFormat::Bgra32f: std::memcpy(image.pixels.data() + index * 4, &value, 4); break;
  }
}

bool readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot read " + path.string() + ": " + ec.message();
    return false;
  }
  // Tested before the resize, so that an oversized file costs no memory.
  if (size > limits::kMaxImageFileBytes) {
    error = path.string() + ": file too large";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  bytes.resize(size);
  // Also fails when the file could not be opened, or has become shorter since its size was taken.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = "cannot read " + path.string();
    return false;
  }
  return true;
}

// Takes long long so that PNG's unsigned 32-bit sizes and the Netpbm numbers arrive unchanged;
// only sizes that pass are narrowed to int32_t by the readers.
bool checkSize(long long w, long long h, std::string& error) {
  if (w <= 0 || h <= 0 || w > limits::kMaxImageWidth || h > limits::kMaxImageHeight) {
    error = "unsupported image size " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  return true;
}

bool readPng(const std::vector<std::uint8_t>& bytes, Image& image, std::string& error) {
  png_image png;
  // libpng's simplified API wants the structure zeroed and its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    error = std::string("bad PNG: ") + png.message;
    return false;
  }
  // From here on png holds libpng's read state, so an early return has to free it.
  if (!checkSize(png.width, png.height, error)) {
    png_image_free(&png);
    return false;
  }
  // The header chunk follows the signature: width, height, bit depth, colour type.
  const std::uint8_t* header = bytes.data() + 16;
  // Offset 16 lies past the 8-byte signature and the chunk's 4-byte length and 4-byte type. Bit
  // depth and colour type are then bytes 24 and 25 of the file, hence the test for 26 bytes.
  const unsigned bitDepth = bytes.size() >= 26 ? header[8] : 1;
  // Indexed by PNG colour type: grey, RGB, palette index, grey with alpha and RGB with alpha are
  // 0, 2, 3, 4 and 6. A zero marks a number PNG does not define, which counts as one channel
  // below.
  static constexpr unsigned kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned colourType = bytes.size() >= 26 ? header[9] : 0;
  const unsigned channels = colourType < 7 && kChannels[colourType] != 0 ? kChannels[colourType] : 1;
  // Size of the unpacked samples: 1920 by 1080 with 4 channels of 8 bits gives 8294400 bytes. The
  // first factor is 64 bits wide so that the product is not computed in 32.
  const std::uint64_t packedBytes = std::uint64_t{png.width} * png.height * channels * std::max(bitDepth, 1u) / 8;
  // Turns away a small file with a huge declared size before the pixels are allocated: even at
  // kMaxDeflateRatio its bytes could not inflate to that many.
  if (std::uint64_t{bytes.size()} * limits::kMaxDeflateRatio < packedBytes) {
    error = "bad PNG: the file is too short for its " + std::to_string(png.width) + "x" + std::to_string(png.height) +
            " image";
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_BGRA;
  image.allocate(static_cast<std::int32_t>(png.width), static_cast<std::int32_t>(png.height), PixelFormat::Bgra8);
  // No background colour is needed because the output keeps its alpha. libpng counts the row
  // stride in components, which for 8-bit channels equals bytes.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), image.rowBytes(), nullptr)) {
    error = std::string("bad PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

// Netpbm header: magic, then whitespace-separated fields with '#' comments (PPM), or
// KEY VALUE lines up to ENDHDR (PAM).
struct NetpbmReader {
  const std::vector<std::uint8_t>& bytes;
  std::size_t pos = 2;

  void skipSpace() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(bytes[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  }
  // Stops on the delimiter without consuming it, which readNetpbm relies on to find the raster. An
  // empty result means the data has ended; a run longer than 32 characters comes back in pieces.
  std::string token() {
    skipSpace();
    std::string t;
    while (pos < bytes.size() && !std::isspace(bytes[pos]) && t.size() < 32)
      t.push_back(static_cast<char>(bytes[pos++]));
    return t;
  }
  static bool number(const std::string& t, long long& v) {
    // At most nine digits, so stoll cannot overflow; a sign fails the digit test.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), ::isdigit)) return false;
    v = std::stoll(t);
    return true;
  }
};

bool readNetpbm(const std::vector<std::uint8_t>& bytes, Image& image, std::string& error) {
  NetpbmReader r{bytes};
  long long w = 0, h = 0, maxval = 0, depth = 0;
  // readImage has already made sure of at least three bytes.
  const bool pam = bytes[1] == '7';
  if (!pam) {
    if (!NetpbmReader::number(r.token(), w) || !NetpbmReader::number(r.token(), h) ||
        !NetpbmReader::number(r.token(), maxval)) {
      error = "bad PPM header";
      return false;
    }
    depth = 3;
    if (r.pos >= bytes.size()) {
      error = "truncated PPM";
      return false;
    }
    ++r.pos;  // the single whitespace before the raster
  } else {
    std::string tupltype;
    // Fields may come in any order. One that is missing keeps its zero, which the checks after the
    // loop reject; an unknown key is skipped together with its value.
    for (;;) {
      const std::string key = r.token();
      if (key.empty()) {
        error = "bad PAM header";
        return false;
      }
      if (key == "ENDHDR") break;
      const std::string value = r.token();
      bool ok = true;
      if (key == "WIDTH")
        ok = NetpbmReader::number(value, w);
      else if (key == "HEIGHT")
        ok = NetpbmReader::number(value, h);
      else if (key == "DEPTH")
        ok = NetpbmReader::number(value, depth);
      else if (key == "MAXVAL")
        ok = NetpbmReader::number(value, maxval);
      else if (key == "TUPLTYPE")
        tupltype = value;
      if (!ok) {
        error = "bad PAM header field " + key;
        return false;
      }
    }
    while (r.pos < bytes.size() && bytes[r.pos] != '\n') ++r.pos;
    // Steps over the newline; if there was none, pos ends up one past the end of the data.
    ++r.pos;
    if (depth != 3 && depth != 4) {
      error = "unsupported PAM depth " + std::to_string(depth);
      return false;
    }
  }
  if (maxval != 255) {
    error = "unsupported maximum value " + std::to_string(maxval);
    return false;
  }
  if (!checkSize(w, h, error)) return false;
  const std::size_t need = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(depth);
  // The first comparison has to come first: with pos past the end, the unsigned subtraction would
  // wrap round to a huge number and pass.
  if (r.pos > bytes.size() || bytes.size() - r.pos < need) {
    error = "truncated image data";
    return false;
  }
  image.allocate(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), PixelFormat::Bgra8);
  const std::uint8_t* src = bytes.data() + r.pos;
  std::uint8_t* dst = image.pixels.data();
  // The file stores red first and memory stores blue first, so the outer two channels swap. Pixels
  // without alpha become opaque.
  for (long long i = 0; i < w * h; ++i, src += depth, dst += 4) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst[3] = depth == 4 ? src[3] : 255;
  }
  return true;
}

}  // namespace

Image Image::converted(PixelFormat to) const {
  Image out;
  out.allocate(width, height, to);
  // A plain copy avoids the trip through setChannel and leaves the bytes exactly as they were.
  if (to == format) {
    out.pixels = pixels;
    return out;
  }
  const std::size_t channels = static_cast<std::size_t>(width) * height * 4;
  for (std::size_t i = 0; i < channels; ++i) setChannel(out, i, channel(*this, i));
  return out;
}

bool readImage(const std::filesystem::path& path, Image& image, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!readFile(path, bytes, error)) return false;
  static const std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngMagic, 8) == 0) return readPng(bytes, image, error);
  if (bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == '6' || bytes[1] == '7')) {
    return readNetpbm(bytes, image, error);
  }
  error = path.string() + ": not a PNG, PPM or PAM file";
  return false;
}

bool writeImage(const std::filesystem::path& path, const Image& image, std::string& error) {
  if (image.width <= 0 || image.height <= 0) {
    error = "empty image";
    return false;
  }
  const Image out8 = image.converted(PixelFormat::Bgra8);
  const std::string ext = path.extension().string();
  // Just these two spellings select PNG; any other extension, .ppm included, gets a PAM file.
  if (ext == ".png" || ext == ".PNG") {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(out8.width);
    png.height = static_cast<png_uint_32>(out8.height);
    png.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&png, path.c_str(), 0, out8.pixels.data(), out8.rowBytes(), nullptr)) {
      error = std::string("cannot write PNG: ") + png.message;
      return false;
    }
    return true;
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << "P7\nWIDTH " << out8.width << "\nHEIGHT " << out8.height
    << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<std::uint8_t> row(static_cast<std::size_t>(out8.width) * 4);
  for (std::int32_t y = 0; y < out8.height; ++y) {
    const std::uint8_t* s = out8.row(y);
    for (std::int32_t x = 0; x < out8.width; ++x) {
      row[x * 4 + 0] = s[x * 4 + 2];
      row[x * 4 + 1] = s[x * 4 + 1];
      row[x * 4 + 2] = s[x * 4 + 0];
      row[x * 4 + 3] = s[x * 4 + 3];
    }
    f.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  // A stream that failed to open or to write stays failed, so one test after the loop is enough
  // for both.
  if (!f) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace vop::host
