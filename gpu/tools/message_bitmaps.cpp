// Draws the eleven message bitmaps that the plug-in embeds: white anti-aliased text, centred, in
// English, Japanese, Simplified Chinese, German and French, over black at alpha 153; 32-bit BMP
// files with a version 5 header, bottom row first, each written deflated (zlib) as <name>.bmp.z:
// the plug-in embeds them so and expands each on first use.
//
//   message_bitmaps OUTPUT_FOLDER FONT_COLLECTION
//
// FONT_COLLECTION is Noto Sans CJK (fonts-noto-cjk), whose faces "Noto Sans CJK JP" (also used for
// the Latin lines) and "Noto Sans CJK SC" are taken by family name.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <utf8.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "arvo/vulkan/MessageBitmapList.h"

namespace {

// Lays out text with FreeType and writes it as a compressed bitmap, once for each row of the
// bitmap list. For each row main() passes the Coverage that draw() paints to write(), which
// colours, deflates and stores it. draw() takes its lines from blocksOf() and runs layLine() first
// to measure, then to paint. The faces in Fonts carry the current size as shared state, so
// setSize() has to come before any measuring or painting at a new size. Failures travel as
// exceptions to main().
enum class Message { NotAnalyzed, NotAnalyzedSelect, ReAnalyzed };
enum class Script { Latin, Japanese, Chinese };

struct Line {
  Script script;
  bool title;  // titles are drawn larger than the sentences under them
  const char* text;
};

struct Bitmap {
  const char* name;
  Message message;
  int width;
  int height;
};

// Each row of the shared list becomes one entry: #name gives the file name and Message::message
// the enumerator, so a row naming a message that the enum lacks does not compile.
constexpr Bitmap kBitmaps[] = {
#define VOP_BITMAP_ROW(name, message, width, height) {#name, Message::message, width, height},
    VOP_MESSAGE_BITMAPS(VOP_BITMAP_ROW)
#undef VOP_BITMAP_ROW
};

// The same index means the same language in kTitle, kSelect, kReAnalyze and kScripts. A language
// added to one must be added to the others, and to the count of 5 in blocksOf().
constexpr const char* kTitle[] = {"Preview not analyzed", "プレビューは解析されていません", "预览未分析",
                                  "Vorschau nicht analysiert", "Aperçu non analysé"};
constexpr const char* kSelect[] = {
    "Please select the path of the same clip to which this plugin is applied.",
    "このプラグインを適用したクリップと同じクリップのパスを選択してください。",
    "请选择应用此插件的同一剪辑的路径。",
    "Bitte wählen Sie den Pfad desselben Clips aus, auf den dieses Plug-in angewendet wird.",
    "Veuillez sélectionner le chemin du clip auquel ce plug-in est appliqué.",
};
constexpr const char* kReAnalyze[] = {"Adjustment must be re-analyzed", "調整を再解析する必要があります",
                                      "调整需要重新分析", "Die Anpassung muss erneut analysiert werden",
                                      "Le réglage doit être analysé à nouveau"};
constexpr Script kScripts[] = {Script::Latin, Script::Japanese, Script::Chinese, Script::Latin, Script::Latin};

// The message's blocks of lines, one block per language, in order from the top.
std::vector<std::vector<Line>> blocksOf(Message message) {
  std::vector<std::vector<Line>> blocks;
  for (int language = 0; language < 5; ++language) {
    const Script script = kScripts[language];
    switch (message) {
      case Message::NotAnalyzed: blocks.push_back({{script, true, kTitle[language]}}); break;
      case Message::NotAnalyzedSelect:
        blocks.push_back({{script, true, kTitle[language]}, {script, false, kSelect[language]}});
        break;
      case Message::ReAnalyzed: blocks.push_back({{script, true, kReAnalyze[language]}}); break;
    }
  }
  return blocks;
}

// Owns the FreeType library and the two faces opened from it, and releases them in its destructor;
// pass it by reference, as the functions below do.
class Fonts {
 public:
  explicit Fonts(const std::string& path) {
    if (FT_Init_FreeType(&library_) != 0) {
      throw std::runtime_error("FreeType cannot start");
    }
    FT_Face first = nullptr;
    // Face index -1 asks FreeType only how many faces the file holds, so this handle is released
    // once the count is read.
    if (FT_New_Face(library_, path.c_str(), -1, &first) != 0) {
      throw std::runtime_error("cannot open the font collection " + path);
    }
    const FT_Long count = first->num_faces;
    FT_Done_Face(first);
    for (FT_Long i = 0; i < count; ++i) {
      FT_Face face = nullptr;
      // A face that does not open is passed over; if it was one of the two needed, the check after
      // the loop reports it.
      if (FT_New_Face(library_, path.c_str(), i, &face) != 0) {
        continue;
      }
      const std::string family = face->family_name != nullptr ? face->family_name : "";
      // The first face of each wanted family is kept. Later faces of the same family, and those of
      // other families, are released in the last branch.
      if (family == "Noto Sans CJK JP" && japanese_ == nullptr) {
        japanese_ = face;
      } else if (family == "Noto Sans CJK SC" && chinese_ == nullptr) {
        chinese_ = face;
      } else {
        FT_Done_Face(face);
      }
    }
    if (japanese_ == nullptr || chinese_ == nullptr) {
      throw std::runtime_error(path + " lacks the faces Noto Sans CJK JP and SC");
    }
  }
  ~Fonts() {
    // The faces go before the library, because FT_Done_FreeType also discards faces still open and
    // these handles would then be stale.
    FT_Done_Face(japanese_);
    FT_Done_Face(chinese_);
    FT_Done_FreeType(library_);
  }
  // Latin shares the Japanese face, so giving one of them a size gives it to the other too.
  FT_Face face(Script script) const { return script == Script::Chinese ? chinese_ : japanese_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face japanese_ = nullptr;
  FT_Face chinese_ = nullptr;
};

// Coverage (0..255) of the whole picture, top row first.
struct Coverage {
  int width;
  int height;
  std::vector<std::uint8_t> values;
  Coverage(int w, int h) : width(w), height(h), values(static_cast<std::size_t>(w) * h, 0) {}

  // Clips pixel by pixel, so a glyph may lie partly or wholly outside the picture, at negative
  // positions too.
  void blit(const FT_Bitmap& glyph, int left, int top) {
    for (unsigned r = 0; r < glyph.rows; ++r) {
      const int y = top + static_cast<int>(r);
      if (y < 0 || y >= height) continue;
      // Rows in the glyph's buffer are pitch bytes apart, which can be more than its width.
      const std::uint8_t* source = glyph.buffer + static_cast<std::ptrdiff_t>(r) * glyph.pitch;
      for (unsigned c = 0; c < glyph.width; ++c) {
        const int x = left + static_cast<int>(c);
        if (x < 0 || x >= width) continue;
        std::uint8_t& v = values[static_cast<std::size_t>(y) * width + x];
        // Boxes of neighbouring glyphs can overlap, so the larger coverage stays: 0 arriving over
        // 200 leaves 200, where a plain store would cut into the glyph already drawn.
        v = std::max(v, source[c]);
      }
    }
  }
};

// Width in pixels of a line at the face's current size, or draws it with its baseline at `baseline`.
int layLine(FT_Face face, const std::string& text, Coverage* target, int left, int baseline) {
  std::u32string characters;
  utf8::utf8to32(text.begin(), text.end(), std::back_inserter(characters));
  // Counts 64ths of a pixel, so fractions add up along the line and are rounded only where a glyph
  // is placed or the width is returned.
  long pen = 0;  // 26.6 fixed point
  FT_UInt previous = 0;
  for (char32_t c : characters) {
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    // Index 0 means the font lacks the character; stopping here prevents a picture with
    // placeholder boxes.
    if (glyph == 0) {
      throw std::runtime_error("the font has no glyph for U+" + std::to_string(static_cast<unsigned>(c)));
    }
    // The first character has no left neighbour and so no kerning; a failed query just leaves the
    // pair unadjusted.
    if (previous != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kerning;
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kerning) == 0) pen += kerning.x;
    }
    // Measuring needs only the advance, while painting also needs the slot's bitmap, which
    // FT_LOAD_RENDER fills.
    if (FT_Load_Glyph(face, glyph, target != nullptr ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) {
      throw std::runtime_error("cannot load a glyph");
    }
    if (target != nullptr) {
      const FT_GlyphSlot slot = face->glyph;
      // Adding 32 before the shift rounds to the nearest pixel: a pen of 100 (1.56 pixels) gives
      // 132 >> 6 = 2. bitmap_top counts upwards from the baseline, hence the subtraction on a
      // picture whose rows run downwards.
      target->blit(slot->bitmap, left + static_cast<int>((pen + 32) >> 6) + slot->bitmap_left,
                   baseline - slot->bitmap_top);
    }
    pen += face->glyph->advance.x;
    previous = glyph;
  }
  // Rounds up, so a partly used pixel counts: 100 gives 2, and 128 gives exactly 2.
  return static_cast<int>((pen + 63) >> 6);
}

// Latin and Chinese together reach both faces, since Japanese shares the Latin one. The floor of 4
// keeps a tiny size from rounding to 0, and a width of 0 makes FreeType use the height for both.
void setSize(const Fonts& fonts, int pixels) {
  for (Script s : {Script::Latin, Script::Chinese}) {
    if (FT_Set_Pixel_Sizes(fonts.face(s), 0, static_cast<FT_UInt>(std::max(pixels, 4))) != 0) {
      throw std::runtime_error("cannot size the font");
    }
  }
}

// Measures the text at the preferred sizes, shrinks it if needed, measures again, then paints
// downwards from the top of the vertically centred stack.
Coverage draw(const Fonts& fonts, const Bitmap& bitmap) {
  const auto blocks = blocksOf(bitmap.message);
  const bool twoLines = bitmap.message == Message::NotAnalyzedSelect;
  // Sizes follow the bitmap's height: at 1000 pixels a title starts at 65, or at 50 when 32-pixel
  // sentences go under it.
  double titleSize = bitmap.height * (twoLines ? 0.050 : 0.065);
  double textSize = bitmap.height * 0.032;
  const double lineAdvance = 1.35;
  const double blockGap = twoLines ? 0.9 : 0.5;  // in title sizes

  // Reads titleSize and textSize by reference, so the second call sees the shrunken sizes. It
  // returns the stack's height and leaves the widest line in its argument; no gap is added above
  // the first block.
  auto measure = [&](double& widest) {
    double height = 0;
    widest = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (b > 0) height += blockGap * titleSize;
      for (const Line& line : blocks[b]) {
        const double size = line.title ? titleSize : textSize;
        setSize(fonts, static_cast<int>(std::lround(size)));
        widest = std::max<double>(widest, layLine(fonts.face(line.script), line.text, nullptr, 0, 0));
        height += lineAdvance * size;
      }
    }
    return height;
  };
  double widest = 0;
  const double height = measure(widest);
  // The text may fill 92% of either direction and is never enlarged. With a width of 1000 and a
  // widest line of 1150, fit is 920 / 1150 = 0.8, and a title of 50 becomes 40.
  const double fit = std::min({1.0, 0.92 * bitmap.width / widest, 0.92 * bitmap.height / height});
  titleSize *= fit;
  textSize *= fit;
  const double total = measure(widest);

  Coverage coverage(bitmap.width, bitmap.height);
  double top = (bitmap.height - total) / 2.0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b > 0) top += blockGap * titleSize;
    for (const Line& line : blocks[b]) {
      const double size = line.title ? titleSize : textSize;
      setSize(fonts, static_cast<int>(std::lround(size)));
      const FT_Face face = fonts.face(line.script);
      // Measured again at this line's own size, to centre the line horizontally; without a target,
      // left and baseline go unused.
      const int width = layLine(face, line.text, nullptr, 0, 0);
      const double ascender = face->size->metrics.ascender / 64.0;
      const double descender = -face->size->metrics.descender / 64.0;
      // Centres the font's box in the line's advance. At size 40 the advance is 54; an ascender of
      // 46 and a descender of 12 give (54 - 58) / 2 + 46, a baseline 44 below top. FreeType's
      // descender is negative below the baseline, so its sign was turned above.
      const double baseline = top + (lineAdvance * size - (ascender + descender)) / 2.0 + ascender;
      layLine(face, line.text, &coverage, (bitmap.width - width) / 2, static_cast<int>(std::lround(baseline)));
      top += lineAdvance * size;
    }
  }
  return coverage;
}

// Stores the low byte first whatever the host's byte order, so 0x1234 becomes 34 12; the caller
// must make sure that both bytes fit.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// White text of coverage m over black at alpha 153, as straight (not premultiplied) colour: the
// blend of the pixel over a picture gives m of white plus (1 - m) of the dimmed picture.
void write(const Coverage& coverage, const std::filesystem::path& path) {
  const std::uint32_t w = static_cast<std::uint32_t>(coverage.width);
  const std::uint32_t h = static_cast<std::uint32_t>(coverage.height);
  // Starts zeroed, so fields not set below stay 0. The last write ends at byte 125, so the header
  // must reach at least that far.
  std::vector<std::uint8_t> header(VOP_MESSAGE_BITMAP_HEADER_BYTES, 0);
  header[0] = 'B';
  header[1] = 'M';
  // With 4 bytes a pixel a row is already a multiple of 4 bytes, as BMP requires, so no row
  // padding enters the sizes.
  put32(header, 2, VOP_MESSAGE_BITMAP_HEADER_BYTES + 4 * w * h);
  put32(header, 10, VOP_MESSAGE_BITMAP_HEADER_BYTES);
  put32(header, 14, 124);
  put32(header, 18, w);
  put32(header, 22, h);  // positive: bottom row first
  put16(header, 26, 1);
  put16(header, 28, 32);
  put32(header, 30, 3);  // bit fields
  put32(header, 34, 4 * w * h);
  put32(header, 38, 2835);
  put32(header, 42, 2835);
  // The four masks for red, green, blue and alpha match the byte order blue, green, red, alpha in
  // which pixels are stored.
  put32(header, 54, 0x00FF0000);
  put32(header, 58, 0x0000FF00);
  put32(header, 62, 0x000000FF);
  put32(header, 66, 0xFF000000);
  put32(header, 70, 0x73524742);  // sRGB
  put32(header, 122, 2);          // graphics

  std::uint8_t pixel[256][4];
  for (int m = 0; m < 256; ++m) {
    // Alpha runs from 153 at m = 0 to 255 at m = 255, and the colour is divided by it because it
    // is stored straight. For m = 128, alpha is 153 + 51 = 204 and colour is 32742 / 204 = 160;
    // 204 * 160 equals 255 * 128, the white intended.
    const int alpha = 153 + (102 * m + 127) / 255;
    const int colour = (255 * m + alpha / 2) / alpha;
    pixel[m][0] = pixel[m][1] = pixel[m][2] = static_cast<std::uint8_t>(colour);
    pixel[m][3] = static_cast<std::uint8_t>(alpha);
  }

  std::vector<std::uint8_t> file(header);
  file.reserve(header.size() + 4 * static_cast<std::size_t>(w) * h);
  // Coverage has its top row first and the file its bottom row, so rows are taken backwards.
  // Testing before the decrement lets the unsigned counter finish row 0 and stop.
  for (std::uint32_t r = h; r-- > 0;) {
    const std::uint8_t* values = coverage.values.data() + static_cast<std::size_t>(r) * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      file.insert(file.end(), pixel[values[x]], pixel[values[x]] + 4);
    }
  }
  // compressBound gives the worst-case size for the buffer; compress2 then replaces deflatedBytes
  // with the real length, and only that many bytes are written.
  uLongf deflatedBytes = compressBound(static_cast<uLong>(file.size()));
  std::vector<std::uint8_t> deflated(deflatedBytes);
  if (compress2(deflated.data(), &deflatedBytes, file.data(), static_cast<uLong>(file.size()), Z_BEST_COMPRESSION) !=
      Z_OK) {
    throw std::runtime_error("cannot deflate " + path.string());
  }

  // The data goes to a neighbouring name and is renamed when complete, so a failed or interrupted
  // run leaves no half-written file under the final name.
  const std::filesystem::path partial = path.string() + ".part";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(deflated.data()), static_cast<std::streamsize>(deflatedBytes));
  // Closing before the test flushes the stream, so a write error that appears only then is caught
  // as well.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: message_bitmaps OUTPUT_FOLDER FONT_COLLECTION\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // Built inside the try block, so a missing font ends with a message and status 1, before any
    // bitmap is written.
    const Fonts fonts(argv[2]);
    // The first failure ends the run, and bitmaps finished before it stay in the folder.
    for (const Bitmap& bitmap : kBitmaps) {
      write(draw(fonts, bitmap), folder / (std::string(bitmap.name) + ".bmp.z"));
    }
  } catch (const std::exception& e) {
    std::cerr << "message_bitmaps: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
