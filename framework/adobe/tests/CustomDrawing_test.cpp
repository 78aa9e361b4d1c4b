// The custom-drawn panel rows as the host's drawing layer records them: the message wrapping of the
// note and status rows, the summary, the background and the release of every drawing object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/adobe/AdobeCustomUIManager.h"
#include "vop/host/Host.h"
#include "vop/platform/TextMeasurer.h"

using namespace vop::host;
using vop::platform::DrawOp;
using zenoth::framework::adobe::AdobeCustomUIManager;

namespace {

// What the in-process effect draws for a draw event.
struct Drawing {
  enum Kind { Note, Analyze, Summary } kind = Note;
  std::wstring text;
  bool success = true;
  std::int32_t width = 0, height = 0;
  double magnification = 1;
};
Drawing g_drawing;

FxErr drawingEffect(std::int32_t cmd, FxInData* in, FxOutData* out, FxParamDef** params, FxLayer* output, void* extra) {
  if (cmd != FX_CMD_EVENT) return FX_ERR_NONE;
  auto* event = static_cast<FxEventExtra*>(extra);
  switch (g_drawing.kind) {
    case Drawing::Note: return AdobeCustomUIManager::DrawEvent_Note(in, out, params, output, event, g_drawing.text);
    case Drawing::Analyze:
      return AdobeCustomUIManager::DrawEvent_Analyze(in, out, params, output, event, g_drawing.text, g_drawing.success);
    case Drawing::Summary:
      return AdobeCustomUIManager::DrawEvent_Summary(in, out, params, output, event, g_drawing.width, g_drawing.height,
                                                     g_drawing.magnification);
  }
  return FX_ERR_NONE;
}

struct CustomDrawing : ::testing::Test {
  void SetUp() override {
    host.attach(nullptr, drawingEffect);
    id = host.newInstance();
  }
  // A row 300 wide and 40 high at (0, 0) unless told otherwise.
  DrawRecord draw(const Drawing& drawing, DrawArea area = {}) {
    g_drawing = drawing;
    DrawRecord record = host.drawEvent(id, 15, area);
    EXPECT_EQ(record.objectsLeft, 0u) << "every drawing object is released";
    return record;
  }
  static std::vector<DrawOp> texts(const DrawRecord& r) {
    std::vector<DrawOp> out;
    for (const DrawOp& op : r.ops) {
      if (op.kind == DrawOp::Kind::Text) out.push_back(op);
    }
    return out;
  }
  static std::vector<std::string> lines(const DrawRecord& r) {
    std::vector<std::string> out;
    for (const DrawOp& op : texts(r)) out.push_back(op.text);
    return out;
  }
  Host host;
  std::int32_t id = 0;
};

std::string utf8(const std::u32string& text) {
  std::u16string units;
  for (char32_t c : text) {
    if (c > 0xFFFF) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return vop::platform::utf16ToUtf8(units);
}

std::wstring wide(const std::u32string& text) { return std::wstring(text.begin(), text.end()); }

TEST_F(CustomDrawing, TheBackgroundComesFirstInThePanelColourOverTheRow) {
  DrawArea area;
  area.frame = FxRect{10, 100, 310, 139};
  const DrawRecord r = draw({Drawing::Note, L"Hello"}, area);
  EXPECT_EQ(r.result.err, 0);
  ASSERT_FALSE(r.ops.empty());
  EXPECT_EQ(r.ops[0].kind, DrawOp::Kind::FillRect);
  EXPECT_EQ(r.ops[0].rect, (vop::platform::RectF{10, 100, 300, 40}));  // the height counts both edges
  const float grey = 0x3333 * 1.5259022e-05f;
  EXPECT_EQ(r.ops[0].colour, (vop::platform::Colour{grey, grey, grey, 1}));
  const auto t = texts(r);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].from, (vop::platform::PointF{10 + 36, 100 + 14}));
  EXPECT_NEAR(t[0].colour.red, 138.0f / 255.0f, 1e-6f);
  EXPECT_EQ(t[0].fontSize, 12.0f);
  EXPECT_EQ(t[0].style.truncation, vop::platform::TextTruncation::EndEllipsis);
  EXPECT_EQ(t[0].style.truncationWidth, 300 - (10 + 36));  // clip width less the text's x
}

// The message wrapping, row by row: sub-lines, their baselines and what is left to the ellipsis.
TEST_F(CustomDrawing, MessagesWrapAsTheRowsExpect) {
  struct Case {
    const char* name;
    std::u32string text;
    float clipWidth;
    std::vector<std::string> subLines;
    std::vector<float> baselines;
  };
  const std::u32string japanese =
      U"手ぶれ補正を適用するにはクリップを解析してください。解析には時間がかかることがあります。";
  const std::u32string jp20 = japanese.substr(0, 20), jp40 = japanese.substr(20, 20);
  std::u32string latinThenJapanese = U"A" + japanese;
  const std::vector<Case> cases = {
      // One Latin line on a surface 300 wide: 20 characters doubled to 40, cut after the last space.
      {"latin",
       U"Rolling shutter reduction is only applied to distortion caused by camera movement.",
       300,
       {"Rolling shutter reduction is only ", "applied to distortion caused by camera ", "movement."},
       {14, 32, 50}},
      // Adjacent line feeds count once: two lines, each at most two sub-lines.
      {"two lines", U"First line\n\nSecond line", 300, {"First line", "Second line"}, {14, 32}},
      {"leading feed", U"\nAfter a feed", 300, {"After a feed"}, {14}},
      // Japanese breaks hard every 20 characters.
      {"japanese", japanese, 300, {utf8(jp20), utf8(jp40), utf8(japanese.substr(40))}, {14, 32, 50}},
      // A line that starts with a Latin letter keeps the doubled count for all its sub-lines.
      {"latin then japanese",
       latinThenJapanese,
       300,
       {utf8(latinThenJapanese.substr(0, 40)), utf8(latinThenJapanese.substr(40))},
       {14, 32}},
      // Narrower than 15: three empty sub-lines, each a line step, then the whole line.
      {"narrow", U"Too narrow to wrap", 10, {"", "", "", "Too narrow to wrap"}, {14, 32, 50, 68}},
      {"empty", U"", 300, {}, {}},
  };
  for (const Case& c : cases) {
    DrawArea area;
    area.clipWidth = c.clipWidth;
    const DrawRecord r = draw({Drawing::Note, wide(c.text)}, area);
    EXPECT_EQ(r.result.err, 0) << c.name;
    EXPECT_EQ(lines(r), c.subLines) << c.name;
    std::vector<float> baselines;
    for (const DrawOp& op : texts(r)) {
      baselines.push_back(op.from.y);
      EXPECT_EQ(op.from.x, 36.0f) << c.name;
    }
    EXPECT_EQ(baselines, c.baselines) << c.name;
    EXPECT_EQ(r.ops.front().kind, DrawOp::Kind::FillRect) << c.name;
  }
}

TEST_F(CustomDrawing, AOneLineMessageStopsAtFourSubLinesTheLastEndingInAnEllipsis) {
  std::wstring text;
  for (int i = 0; i < 40; ++i) text += L"abcd ";
  const DrawRecord r = draw({Drawing::Note, text});
  const auto t = texts(r);
  ASSERT_EQ(t.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t[i].text.size(), 40u);
  EXPECT_EQ(t[3].text.size(), 80u);  // the rest of the line
  EXPECT_NE(t[3].shown, t[3].text);
  EXPECT_EQ(t[3].shown.substr(t[3].shown.size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(t[3].width, 300.0f - 36.0f);
}

// Characters above U+FFFF travel as surrogate pairs, and a hard break never splits one.
TEST_F(CustomDrawing, CharactersAboveTheBasicPlaneAreDrawnAsSurrogatePairs) {
  const std::u32string clapper = U"Clip \U0001F3AC ready";
  DrawRecord r = draw({Drawing::Note, wide(clapper)});
  auto t = texts(r);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, utf8(clapper));
  EXPECT_EQ(t[0].units.size(), clapper.size() + 1);  // one pair for the one character

  const std::u32string extB(25, U'\U00020000');  // 50 code units, first character above U+0100
  r = draw({Drawing::Note, wide(extB)});
  t = texts(r);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, utf8(extB.substr(0, 10)));  // 20 units: ten whole pairs
  EXPECT_EQ(t[1].text, utf8(extB.substr(10, 10)));
  EXPECT_EQ(t[2].text, utf8(extB.substr(20)));

  // An odd count of units per sub-line moves the break before the pair it would split.
  DrawArea narrow;
  narrow.clipWidth = 45;  // 3 units
  r = draw({Drawing::Note, wide(extB.substr(0, 4))}, narrow);
  t = texts(r);
  ASSERT_EQ(t.size(), 4u);
  for (const DrawOp& op : t) EXPECT_EQ(op.text.find("\xEF\xBF\xBD"), std::string::npos) << op.text;
  EXPECT_EQ(t[0].text, utf8(extB.substr(0, 1)));
}

TEST_F(CustomDrawing, TheStatusRowDrawsNoIconForAnEmptyMessageOrASuccess) {
  for (const auto& [text, success] : {std::pair<std::wstring, bool>{L"", false}, {L"Analyzed.", true}}) {
    const DrawRecord r = draw({Drawing::Analyze, text, success});
    for (const DrawOp& op : r.ops) EXPECT_NE(op.kind, DrawOp::Kind::Image);
    EXPECT_EQ(texts(r).size(), text.empty() ? 0u : 1u);
  }
}

TEST_F(CustomDrawing, TheSummaryShowsSourceAndCorrectedSizes) {
  Drawing summary;
  summary.kind = Drawing::Summary;
  summary.width = 3840;
  summary.height = 2160;
  summary.magnification = 1.25;
  DrawRecord r = draw(summary);
  auto t = texts(r);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text, "Source resolution");
  EXPECT_EQ(t[0].from, (vop::platform::PointF{36, 14}));
  EXPECT_EQ(t[0].style.truncationWidth, 300 * 0.5f + 8 - 36);
  EXPECT_EQ(t[1].text, "3840 x 2160");
  EXPECT_EQ(t[1].from, (vop::platform::PointF{300 * 0.5f + 8, 14}));
  EXPECT_EQ(t[2].text, "Corrected crop resolution");
  EXPECT_EQ(t[2].from.y, 32.0f);
  EXPECT_EQ(t[3].text, "3072 x 1728 (80.00%)");

  summary.magnification = 1;
  r = draw(summary);
  t = texts(r);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[3].text, "3840 x 2160 (100.00%)");
}

TEST_F(CustomDrawing, ARowOutsideTheControlAreaDrawsFromTheOriginOverNothing) {
  DrawArea area;
  area.frame = FxRect{50, 60, 350, 99};
  area.area = FX_EFFECT_AREA_TITLE;
  area.clipWidth = 300;
  const DrawRecord r = draw({Drawing::Note, L"Title"}, area);
  ASSERT_FALSE(r.ops.empty());
  EXPECT_EQ(r.ops[0].rect, (vop::platform::RectF{0, 0, 0, 0}));
  ASSERT_EQ(texts(r).size(), 1u);
  EXPECT_EQ(texts(r)[0].from, (vop::platform::PointF{36, 14}));
}

TEST_F(CustomDrawing, MissingSuitesAreTheCommandsResultNeverAnException) {
  host.setSuiteAvailable(FX_CUSTOM_UI_SUITE, false);
  DrawRecord r = draw({Drawing::Note, L"Hello"});
  EXPECT_EQ(r.result.err, FX_ERR_MISSING_SUITE);
  EXPECT_EQ(r.result.message, "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(r.result.outFlags & FX_OUT_FLAG_DISPLAY_ERROR_MESSAGE);
  EXPECT_TRUE(r.ops.empty());
  host.setSuiteAvailable(FX_CUSTOM_UI_SUITE, true);

  host.setSuiteAvailable(FX_DRAWBOT_SURFACE_SUITE, false);
  r = draw({Drawing::Note, L"Hello"});
  EXPECT_EQ(r.result.err, FX_ERR_MISSING_SUITE);
  EXPECT_TRUE(r.ops.empty());
  host.setSuiteAvailable(FX_DRAWBOT_SURFACE_SUITE, true);

  // Without the background colour the row is still drawn; the failure is the result.
  host.setSuiteAvailable(FX_APP_SUITE, false);
  r = draw({Drawing::Note, L"Hello"});
  EXPECT_EQ(r.result.err, FX_ERR_MISSING_SUITE);
  EXPECT_EQ(texts(r).size(), 1u);
}

}  // namespace
