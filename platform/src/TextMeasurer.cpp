/*
 * Measures UTF-8 text in one font through FreeType, and uses the widths to cut, shorten and wrap
 * it. measure adds up advances and kerning; fitPrefix searches for the longest start of a text
 * that fits, and truncateWithEllipsis and wrap build on it. All calls share one face whose size
 * they change, so measure holds a lock while it uses it. Invalid bytes are measured as replacement
 * characters, and cuts fall on character starts.
 */
#include "vop/platform/TextMeasurer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include <utf8.h>

#ifndef VOP_DEFAULT_FONT_FILE
#define VOP_DEFAULT_FONT_FILE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace vop::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

// Byte offset of every character start in text, and the text's size at the end.
std::vector<std::size_t> characterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    auto it = text.begin() + static_cast<std::ptrdiff_t>(i);
    const auto before = it;
    // A bad sequence counts as one byte, so the loop moves on: "a", 0xFF, "b" give the starts 0, 1
    // and 2.
    if (utf8::internal::validate_next(it, text.end()) != utf8::internal::UTF8_OK) it = before + 1;
    i += static_cast<std::size_t>(it - before);
  }
  // The list is therefore never empty, which fitPrefix needs for its size() - 1.
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::u32string decodeUtf8Lenient(std::string_view utf8) {
  std::string valid;
  valid.reserve(utf8.size());
  // The conversion below throws on invalid input, so bad sequences are replaced first.
  utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid), kReplacement);
  std::u32string out;
  utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

std::string utf16ToUtf8(std::u16string_view units) {
  std::string out;
  auto put = [&](char32_t c) { utf8::append(static_cast<std::uint32_t>(c), std::back_inserter(out)); };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner goes
      // to the next branch, as it has no UTF-8 form and append would throw.
      put(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      put(kReplacement);
    } else {
      put(unit);
    }
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  for (char32_t c : decodeUtf8Lenient(utf8)) {
    if (c > 0xFFFF) {
      // The reverse: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and whose
      // lower ten bits 0x200 give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// The face is freed before the library it came from. Either can be null when the TextMeasurer
// constructor throws halfway. The size starts at -1, which no measured size equals, so the first
// setSize takes effect.
struct TextMeasurer::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  float size = -1;
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
  void setSize(float pointSize) {
    if (pointSize == size) return;
    // Sizes are in 1/64 points: 12.5 becomes 800. At 72 dpi a point is one pixel.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pointSize * 64.0f)), 72, 72);
    size = pointSize;
  }
  // Advance of one character in 1/64 pixels, with the kerning after previous (0: none).
  long advance(char32_t c, FT_UInt& previous) {
    const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
    long kerning = 0;
    // Glyph 0 stands for a character the font lacks, so no kerning applies on either side of it.
    if (previous != 0 && glyph != 0 && FT_HAS_KERNING(face)) {
      FT_Vector delta{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) kerning = delta.x;
    }
    previous = glyph;
    FT_Fixed advance = 0;
    // Without an advance the character adds only its kerning. Otherwise the shift turns 1/65536
    // into 1/64 pixels: 655360 becomes 640, that is 10 pixels.
    if (FT_Get_Advance(face, glyph, FT_LOAD_DEFAULT, &advance) != 0) return kerning;
    // Advances without hinting come in 16.16 pixels.
    return kerning + static_cast<long>(advance >> 10);
  }
};

const char* TextMeasurer::defaultFontFile() { return VOP_DEFAULT_FONT_FILE; }

// Made once, on the first call. A failure is kept as well: null comes back from then on without
// another try, so callers have to test for it.
std::shared_ptr<const TextMeasurer> TextMeasurer::shared() {
  static const std::shared_ptr<const TextMeasurer> measurer = []() -> std::shared_ptr<const TextMeasurer> {
    try {
      return std::make_shared<const TextMeasurer>();
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return measurer;
}

TextMeasurer::TextMeasurer(const std::string& fontFile) : m_face(std::make_unique<Face>()) {
  if (FT_Init_FreeType(&m_face->library) != 0) throw std::runtime_error("FreeType could not be started");
  if (FT_New_Face(m_face->library, fontFile.c_str(), 0, &m_face->face) != 0) {
    throw std::runtime_error("not a readable font: " + fontFile);
  }
}

// Defined here because the unique_ptr needs the complete Face to delete it.
TextMeasurer::~TextMeasurer() = default;

TextExtent TextMeasurer::measure(std::string_view utf8, float pointSize) const {
  TextExtent extent;
  // Written this way round so that NaN is caught together with zero and negative sizes.
  if (!(pointSize > 0)) return extent;
  std::lock_guard lock(m_mutex);
  m_face->setSize(pointSize);
  const FT_Size_Metrics& metrics = m_face->face->size->metrics;
  extent.ascent = static_cast<float>(metrics.ascender) / 64.0f;
  // FreeType gives the descender as a negative number below the baseline; the extent has it
  // positive.
  extent.descent = static_cast<float>(-metrics.descender) / 64.0f;
  extent.height = static_cast<float>(metrics.height) / 64.0f;
  long total = 0;
  FT_UInt previous = 0;
  for (char32_t c : decodeUtf8Lenient(utf8)) total += m_face->advance(c, previous);
  extent.width = static_cast<float>(total) / 64.0f;
  return extent;
}

std::size_t TextMeasurer::fitPrefix(std::string_view utf8, float pointSize, float maxWidth) const {
  const std::vector<std::size_t> starts = characterStarts(utf8);
  // Widths grow with the run: search the last start whose run fits.
  std::size_t lo = 0, hi = starts.size() - 1;
  while (lo < hi) {
    // Rounding up is needed: with lo 2 and hi 3, rounding down would give 2 again and never end.
    // Offset 0 is not tested, so it is the answer when no character fits.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (width(utf8.substr(0, starts[mid]), pointSize) <= maxWidth)
      lo = mid;
    else
      hi = mid - 1;
  }
  return starts[lo];
}

std::string TextMeasurer::truncateWithEllipsis(std::string_view utf8, float pointSize, float maxWidth) const {
  if (width(utf8, pointSize) <= maxWidth) return std::string(utf8);
  const float room = maxWidth - width(kEllipsis, pointSize);
  if (room < 0) return width(kEllipsis, pointSize) <= maxWidth ? kEllipsis : "";
  return std::string(utf8.substr(0, fitPrefix(utf8, pointSize, room))) + kEllipsis;
}

std::vector<std::string> TextMeasurer::wrap(std::string_view utf8, float pointSize, float maxWidth) const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = utf8.find('\n', start);
    std::string_view paragraph =
        utf8.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    // The body runs once even for an empty paragraph, so "a\n\nb" gives three lines and an empty
    // text gives one empty line.
    do {
      std::size_t cut = fitPrefix(paragraph, pointSize, maxWidth);
      if (cut < paragraph.size()) {
        // The search includes the space right at the cut: "ab cd" with room for "ab" gives "ab "
        // and "cd". Spaces stay at the line's end, so a paragraph's lines joined give it back
        // unchanged.
        const std::size_t space = paragraph.rfind(' ', cut);
        if (space != std::string_view::npos && space > 0) cut = space + 1;
        // When not even the first character fits, taking nothing would leave the paragraph as it
        // is and loop forever.
        if (cut == 0) cut = characterStarts(paragraph)[1];  // at least one character a line
      }
      lines.emplace_back(paragraph.substr(0, cut));
      paragraph.remove_prefix(cut);
    } while (!paragraph.empty());
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

}  // namespace vop::platform
