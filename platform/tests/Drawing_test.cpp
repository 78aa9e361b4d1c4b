/*
 * Checks text measurement, conversion between UTF-8 and UTF-16, and the recording of drawing
 * operations. The measuring tests use the real shared font, so they compare widths with each other
 * or with loose bounds instead of exact values. Limits for fitting, cutting and wrapping are
 * themselves computed from measured widths, which keeps the tests independent of the font's exact
 * metrics. The surface test ties the two areas together, since a recorded text carries both its
 * full and its truncated form.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "vop/platform/Drawing.h"
#include "vop/platform/TextMeasurer.h"

namespace vop::platform {
namespace {

const TextMeasurer& measurer() {
  // The local pointer ends with this function, so the returned reference relies on TextMeasurer
  // keeping its shared object alive.
  auto shared = TextMeasurer::shared();
  EXPECT_NE(shared, nullptr) << "font missing: " << TextMeasurer::defaultFontFile();
  return *shared;
}

TEST(TextMeasurer, WidthsGrowWithTextAndSizeAndHeightFollowsTheFont) {
  const TextMeasurer& m = measurer();
  const TextExtent a = m.measure("Source resolution", 12);
  EXPECT_GT(a.width, 60.f);
  EXPECT_LT(a.width, 140.f);
  EXPECT_GT(a.height, 12.f);
  EXPECT_GT(a.ascent, a.descent);
  // Doubling the size should double the width; the tolerance absorbs small deviations from exact
  // scaling.
  EXPECT_NEAR(m.width("Source resolution", 24), 2 * a.width, 2.f);
  EXPECT_LT(m.width("Source", 12), a.width);
  EXPECT_EQ(m.width("", 12), 0.f);
  EXPECT_EQ(m.width("abc", 0), 0.f);
  // "i" is narrower than "W" in a proportional font.
  EXPECT_LT(m.width("iiii", 12), m.width("WWWW", 12));
}

TEST(TextMeasurer, FitsAndTruncatesBetweenCharacters) {
  const TextMeasurer& m = measurer();
  const std::string text = "The clip has not been analysed yet";
  const float full = m.width(text, 12);
  // The limit is inclusive: a text exactly as wide as the space is neither shortened nor given an
  // ellipsis.
  EXPECT_EQ(m.fitPrefix(text, 12, full), text.size());
  EXPECT_EQ(m.truncateWithEllipsis(text, 12, full), text);
  const std::string cut = m.truncateWithEllipsis(text, 12, full / 2);
  // The ellipsis is three bytes in UTF-8, and the substr() calls below need at least that many.
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(m.width(cut, 12), full / 2);
  // Searching backwards from position 0 can only match at the start, so this checks that the kept
  // part is a prefix of the text.
  EXPECT_EQ(text.rfind(cut.substr(0, cut.size() - 3), 0), 0u);
  EXPECT_EQ(m.truncateWithEllipsis(text, 12, 0), "");
  // Multi-byte characters are never cut in the middle.
  const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  // Each accented letter takes two bytes, so an odd length would mean a cut inside a character.
  EXPECT_EQ(m.fitPrefix(accents, 12, m.width("\xC3\xA9\xC3\xA9", 12) + 0.1f) % 2, 0u);
}

TEST(TextMeasurer, WrapsAtSpacesThenBetweenCharacters) {
  const TextMeasurer& m = measurer();
  // Wide enough for the wider of the two phrases, so the only soft break falls after "beta". The
  // space at that break stays on its line, while the line feed belongs to neither neighbour.
  const float w = std::max(m.width("alpha beta", 12), m.width("gamma delta", 12)) + 0.5f;
  const auto lines = m.wrap("alpha beta gamma delta\nx", 12, w);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "alpha beta ");
  EXPECT_EQ(lines[1], "gamma delta");
  EXPECT_EQ(lines[2], "x");
  // There is no space to break at, so eight letters at about three a line make three lines.
  const auto hard = m.wrap("abcdefgh", 12, m.width("abc", 12) + 0.1f);
  ASSERT_EQ(hard.size(), 3u);
  EXPECT_EQ(hard[0], "abc");
  EXPECT_EQ(m.wrap("abc", 12, 0).size(), 3u);  // one character a line when nothing fits
}

TEST(TextConversion, SurrogatePairsAndBadInput) {
  const std::u16string pair = u"a\U0001F600b";
  // The character above U+FFFF takes two UTF-16 units, so with "a" and "b" there are four; in
  // UTF-8 it takes four bytes.
  ASSERT_EQ(pair.size(), 4u);
  EXPECT_EQ(utf16ToUtf8(pair),
            "a\xF0\x9F\x98\x80"
            "b");
  EXPECT_EQ(utf8ToUtf16("a\xF0\x9F\x98\x80"
                        "b"),
            pair);
  // A surrogate without its partner, like the cut-off byte sequence below, becomes the replacement
  // character U+FFFD instead of failing the conversion.
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(decodeUtf8Lenient("a\xC3"), (std::u32string{U'a', 0xFFFD}));
}

TEST(RecordingSurface, RecordsOperationsInOrderWithTruncatedText) {
  RecordingSurface surface(RectF{0, 0, 300, 40});
  EXPECT_EQ(surface.clipBounds(), (RectF{0, 0, 300, 40}));
  surface.fillRect(RectF{0, 0, 300, 40}, Colour{0.1f, 0.1f, 0.1f, 1});
  TextStyle style;
  style.truncation = TextTruncation::EndEllipsis;
  style.truncationWidth = 40;
  ASSERT_TRUE(surface.drawText(u"A long status message", PointF{36, 14}, style));
  surface.strokeRect(RectF{36, 20, 300, 0.15f}, 0.15f, Colour{0.3f, 0.3f, 0.3f, 1});
  surface.drawImage(PointF{0, 0}, 16, 16, 1.0f);
  ASSERT_EQ(surface.ops().size(), 4u);
  // The operation keeps the requested text beside the shown one, and its width is that of the
  // shortened form, hence at most 40.
  const DrawOp& text = surface.ops()[1];
  EXPECT_EQ(text.kind, DrawOp::Kind::Text);
  EXPECT_EQ(text.from, (PointF{36, 14}));
  EXPECT_EQ(text.text, "A long status message");
  EXPECT_NE(text.shown, text.text);
  EXPECT_LE(text.width, 40.f);
  EXPECT_EQ(describe(surface.ops()[0]), "fill 0 0 300 40 rgba(0.1,0.1,0.1,1)");
  EXPECT_EQ(describe(surface.ops()[3]), "image 0 0 16 16 alpha 1");
  EXPECT_EQ(surface.texts().size(), 1u);
}

}  // namespace
}  // namespace vop::platform
