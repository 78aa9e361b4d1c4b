// Measures UTF-8 text set in one font (FreeType; DejaVu Sans unless another file is named) at a
// point size, one point being one pixel: the width of a run, the height of a line, where a run
// must be cut to fit a width, and breaking a text into lines of a width.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vop::platform {

struct TextExtent {
  float width = 0;    // advance width of the run, kerning included
  float height = 0;   // the font's line height at the size
  float ascent = 0;   // above the baseline
  float descent = 0;  // below the baseline (positive)
};

class TextMeasurer {
 public:
  // The font file the project sets in (DejaVu Sans, package fonts-dejavu-core).
  static const char* defaultFontFile();
  // One process-wide measurer over the default font; null when the font cannot be opened.
  static std::shared_ptr<const TextMeasurer> shared();

  // Opens the font file; throws std::runtime_error when it cannot be read as a font.
  explicit TextMeasurer(const std::string& fontFile = defaultFontFile());
  ~TextMeasurer();
  TextMeasurer(const TextMeasurer&) = delete;
  TextMeasurer& operator=(const TextMeasurer&) = delete;

  // Invalid UTF-8 bytes are measured as U+FFFD, one each; characters the font lacks take the
  // font's missing-glyph advance. A size of 0 or less measures as zero width.
  TextExtent measure(std::string_view utf8, float pointSize) const;
  float width(std::string_view utf8, float pointSize) const { return measure(utf8, pointSize).width; }

  // Bytes of the longest leading run, cut between characters, whose width is at most maxWidth.
  std::size_t fitPrefix(std::string_view utf8, float pointSize, float maxWidth) const;
  // The text when it fits maxWidth; else the longest leading run followed by "…" that fits (only
  // "…", or nothing, when not even that fits).
  std::string truncateWithEllipsis(std::string_view utf8, float pointSize, float maxWidth) const;
  // Lines of at most maxWidth: breaks after the last space that keeps a line within the width,
  // else between characters (a line holds at least one character); line feeds always break.
  std::vector<std::string> wrap(std::string_view utf8, float pointSize, float maxWidth) const;

 private:
  struct Face;
  std::unique_ptr<Face> m_face;
  mutable std::mutex m_mutex;  // a FreeType face serves one caller at a time
};

// UTF-8 helpers shared by the drawing layer: decoding that never fails (a bad byte is U+FFFD) and
// UTF-16 code units, surrogate pairs included, to UTF-8 (a lone surrogate is U+FFFD).
std::u32string decodeUtf8Lenient(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view units);
std::u16string utf8ToUtf16(std::string_view utf8);

}  // namespace vop::platform
