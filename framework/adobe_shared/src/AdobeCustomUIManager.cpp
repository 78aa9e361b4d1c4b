/*
 * Draws the effect's custom rows in the host's panel: a note, an analysis message with an optional
 * warning icon, a resolution summary and the exposure values. Each DrawEvent routine builds a
 * RowContext, which takes the drawing suites, looks up the supplier and surface, and reads the
 * background colour and row rectangle. The routine then paints the background, makes a font and
 * brush, draws its text and returns through finish(), which releases both objects and yields the
 * first error recorded. Text reaches the host as UTF-16 made by toDrawingUnits.
 */
#include "framework/adobe/AdobeCustomUIManager.h"

#include <cstdio>
#include <vector>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "me_plugin/Resource.h"
#include "zenoth/module/Translation.h"

namespace zenoth::framework::adobe {

namespace {

constexpr FxDrawbotColorRGBA kTextColour{0.5411765f, 0.5411765f, 0.5411765f, 1.0f};    // 138/255
constexpr FxDrawbotColorRGBA kDimmedColour{0.2901961f, 0.2901961f, 0.2901961f, 1.0f};  // 74/255
constexpr FxDrawbotColorRGBA kSeparatorColour{0.3f, 0.3f, 0.3f, 1.0f};

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The first error met stays the routine's result.
void keep(FxErr& first, FxErr err) {
  if (first == FX_ERR_NONE) first = err;
}

// The drawing suites held for one routine, released when it returns.
class DrawbotSuitesScoper {
 public:
  // A null in_data is accepted: each take() then gives null, and RowContext finds that out through
  // suites().ok().
  explicit DrawbotSuitesScoper(const FxInData* in_data) : m_basic(in_data != nullptr ? in_data->basic : nullptr) {
    m_suites.draw = static_cast<const FxDrawbotDrawSuite*>(take(FX_DRAWBOT_DRAW_SUITE, FX_DRAWBOT_DRAW_SUITE_VERSION));
    m_suites.supplier =
        static_cast<const FxDrawbotSupplierSuite*>(take(FX_DRAWBOT_SUPPLIER_SUITE, FX_DRAWBOT_SUPPLIER_SUITE_VERSION));
    m_suites.surface =
        static_cast<const FxDrawbotSurfaceSuite*>(take(FX_DRAWBOT_SURFACE_SUITE, FX_DRAWBOT_SURFACE_SUITE_VERSION));
    m_suites.path = static_cast<const FxDrawbotPathSuite*>(take(FX_DRAWBOT_PATH_SUITE, FX_DRAWBOT_PATH_SUITE_VERSION));
  }
  // An entry in m_taken exists only if take() saw both m_basic and its release_suite, so neither
  // needs a test here.
  ~DrawbotSuitesScoper() {
    for (const auto& [name, version] : m_taken) m_basic->release_suite(name, version);
  }
  DrawbotSuitesScoper(const DrawbotSuitesScoper&) = delete;
  DrawbotSuitesScoper& operator=(const DrawbotSuitesScoper&) = delete;
  const DrawbotSuites& suites() const { return m_suites; }

 private:
  const void* take(const char* name, std::int32_t version) {
    const void* suite = nullptr;
    // A suite counts as taken only if the host reports success and also hands back a pointer.
    if (m_basic == nullptr || m_basic->acquire_suite == nullptr ||
        m_basic->acquire_suite(name, version, &suite) != FX_ERR_NONE || suite == nullptr) {
      return nullptr;
    }
    if (m_basic->release_suite != nullptr) m_taken.emplace_back(name, version);
    return suite;
  }
  const FxBasicSuite* m_basic;
  DrawbotSuites m_suites;
  // Holds the name pointers, not copies, so the names passed to take() must outlive this object.
  std::vector<std::pair<const char*, std::int32_t>> m_taken;
};

// Everything a row routine sets up before it draws its content, and releases afterwards.
class RowContext {
 public:
  // Stops early only for a missing suite, and ready then stays false. Later failures go into err
  // but leave ready true, so the routines go on with whatever could be obtained.
  RowContext(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxEventExtra* event)
      : m_drawbot(in_data), m_customUi(in_data, FX_CUSTOM_UI_SUITE, FX_CUSTOM_UI_SUITE_VERSION) {
    if (!m_drawbot.suites().ok()) {
      err = FX_ERR_MISSING_SUITE;
      return;
    }
    if (!m_customUi || m_customUi->get_drawing_reference == nullptr) {
      // Reported to the host like every missing suite, without leaving the entry point by throwing.
      out_data->out_flags |= FX_OUT_FLAG_DISPLAY_ERROR_MESSAGE;
      std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", kSuiteMissingMessage);
      err = FX_ERR_MISSING_SUITE;
      return;
    }
    ready = true;
    const DrawbotSuites& s = m_drawbot.suites();
    // Without an event or a reference, m_ref, supplier and surface stay null. paintBackground()
    // and makeFontAndBrush() test for that and return false.
    keep(err, m_customUi->get_drawing_reference(event != nullptr ? event->drawing_ref : nullptr, &m_ref));
    if (m_ref != nullptr) {
      keep(err, s.draw->get_supplier(m_ref, &supplier));
      keep(err, s.draw->get_surface(m_ref, &surface));
    }
    // A failure here is recorded but does not stop the drawing; the row is then filled with the
    // opaque black that background starts with.
    keep(err, AdobeCustomUIManager::AcquireBackgroundColor(in_data, out_data, params, event, &background));
    // For an event outside the control area the row stays an empty rectangle at 0, 0. The height
    // takes one extra unit: top 10 and bottom 50 give 41, while the width is the plain difference.
    if (event != nullptr && event->effect_win.area == FX_EFFECT_AREA_CONTROL) {
      const FxRect& f = event->effect_win.current_frame;
      row = FxDrawbotRectF32{static_cast<float>(f.left), static_cast<float>(f.top),
                             static_cast<float>(f.right - f.left), static_cast<float>(f.bottom - f.top + 1)};
    }
  }
  // Covers a routine that leaves without finish(). The members are destroyed after this body, so
  // the font and brush are released while the supplier suite is still held.
  ~RowContext() {
    // Release failures count only when nothing failed before.
    if (m_released) return;
    releaseAll();
  }
  RowContext(const RowContext&) = delete;
  RowContext& operator=(const RowContext&) = delete;

  const DrawbotSuites& suites() const { return m_drawbot.suites(); }

  // Paints the row rectangle with the background colour; false when it could not.
  bool paintBackground() {
    if (surface == nullptr) return false;
    const FxErr e = suites().surface->paint_rect(surface, &background, &row);
    keep(err, e);
    return e == FX_ERR_NONE;
  }
  // The default font at the panel size and a brush of the colour; false when either is missing.
  bool makeFontAndBrush(const FxDrawbotColorRGBA& colour) {
    if (supplier == nullptr) return false;
    // If only one of the two can be made it stays in its field, and releaseAll() still frees it.
    keep(err, suites().supplier->new_default_font(supplier, AdobeCustomUIManager::kFontSize, &font));
    keep(err, suites().supplier->new_brush(supplier, &colour, &brush));
    return font != nullptr && brush != nullptr;
  }
  // Releases the font and brush; the routine's result.
  FxErr finish() {
    // Must run before err is read, so that a failed release is reported when nothing failed
    // earlier.
    releaseAll();
    m_released = true;
    return err;
  }

  // False means a suite was missing: the routine must return err at once and draw nothing.
  bool ready = false;
  FxErr err = FX_ERR_NONE;
  FxDrawbotSupplier supplier = nullptr;
  FxDrawbotSurface surface = nullptr;
  FxDrawbotColorRGBA background{0, 0, 0, 1};
  FxDrawbotRectF32 row{0, 0, 0, 0};
  FxDrawbotObject font = nullptr;
  FxDrawbotObject brush = nullptr;

 private:
  void releaseAll() {
    for (FxDrawbotObject* o : {&font, &brush}) {
      // A non-null object can only have come from the supplier suite, so the suite is present
      // here. Clearing the pointer afterwards makes a second call harmless.
      if (*o != nullptr) keep(err, suites().supplier->release_object(*o));
      *o = nullptr;
    }
  }
  DrawbotSuitesScoper m_drawbot;
  OptionalSuite<FxCustomUISuite> m_customUi;
  FxDrawbotRef m_ref = nullptr;
  bool m_released = false;
};

std::wstring translated(const std::wstring& english) { return zenoth::module::utf8_to_system_codepage_direct(english); }

// Widens byte by byte, which suits the ASCII digits from snprintf. The step through unsigned char
// keeps a byte such as 0xE9 at 0x00E9 where char is signed. The text must not be null.
std::wstring wide(const char* text) {
  std::wstring out;
  for (const char* c = text; *c != '\0'; ++c) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  return out;
}

// One string at origin, left-aligned; true when it was drawn.
bool drawString(const DrawbotSuites& suites, FxDrawbotSurface surface, FxDrawbotObject brush, FxDrawbotObject font,
                const std::u16string& units, FxDrawbotPointF32 origin, bool truncate, float width) {
  std::u16string text = units;
  // The call is given no length, so the end of the text is the terminator that c_str() guarantees.
  // The pointer is valid only while the local copy lives.
  const auto* p = reinterpret_cast<const std::uint16_t*>(text.c_str());
  return suites.surface->draw_string(surface, brush, font, p, &origin, FX_DRAWBOT_ALIGN_LEFT,
                                     truncate ? FX_DRAWBOT_TRUNCATE_END_ELLIPSIS : FX_DRAWBOT_TRUNCATE_NONE,
                                     width) == FX_ERR_NONE;
}

}  // namespace

std::u16string toDrawingUnits(const std::wstring& text) {
  std::u16string units;
  units.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    // A value that is no Unicode character, such as a lone surrogate, becomes one U+FFFD, so the
    // result holds only well-formed UTF-16.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      units.push_back(u'\xFFFD');
    } else if (c > 0xFFFF) {
      // U+1F600 less 0x10000 is 0xF600. Its upper bits, 0x3D, give 0xD83D and its lower ten bits,
      // 0x200, give 0xDE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

// Maps 16-bit channels to the range 0 to 1, so 32768 becomes about 0.5. The result is always
// opaque.
FxDrawbotColorRGBA AdobeCustomUIManager::QDtoDRAWBOTColor(const FxAppColor* colour) {
  constexpr float kScale = 1.5259022e-05f;  // 1 / 65535
  return FxDrawbotColorRGBA{colour->red * kScale, colour->green * kScale, colour->blue * kScale, 1.0f};
}

FxErr AdobeCustomUIManager::AcquireBackgroundColor(FxInData* in_data, FxOutData*, FxParamDef*[], FxEventExtra*,
                                                   FxDrawbotColorRGBA* colour) {
  OptionalSuite<FxAppSuite> app(in_data, FX_APP_SUITE, FX_APP_SUITE_VERSION);
  if (!app || app->get_color == nullptr) return FX_ERR_MISSING_SUITE;
  FxAppColor host{};
  const FxErr err = app->get_color(FX_APP_COLOR_BACKGROUND, &host);
  // The output is written only on success, so the caller's starting colour survives a failure.
  if (err == FX_ERR_NONE && colour != nullptr) *colour = QDtoDRAWBOTColor(&host);
  return err;
}

// Breaks the text at line feeds, then wraps each line into sub-lines by an estimated character
// count, because no text is measured here. The origin gives the first baseline, and each sub-line
// moves down by kLineStep. An empty line draws nothing and takes no height, but still counts in
// lines.size().
void AdobeCustomUIManager::DrawMessage(const DrawbotSuites& suites, FxDrawbotObject brush, FxDrawbotObject font,
                                       FxDrawbotSurface surface, FxDrawbotPointF32 origin, const std::wstring& text) {
  // Lines at line feeds, a run of line feeds counting as one separator.
  std::vector<std::wstring> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\n') {
      lines.back().push_back(text[i]);
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    lines.emplace_back();
  }
  // The list starts with one entry, so this never divides by zero. One line gives k = 3, so up to
  // 4 sub-lines; two or three lines give 1, so up to 2 each; four or more give 0, so a single
  // sub-line each.
  const std::size_t k = 3 / lines.size();  // sub-lines before a line's last, which takes the rest
  const float x = origin.x + kTextInset;
  float y = origin.y;
  FxDrawbotRectF32 clip{0, 0, 0, 0};
  if (suites.surface->get_clip_bounds(surface, &clip) != FX_ERR_NONE) clip = FxDrawbotRectF32{0, 0, 0, 0};
  const float truncation = clip.width - x;
  // Estimates how many wide characters fit across the clip area. If the bounds are unknown, n is
  // 0.
  const std::size_t n =
      clip.width > 0 ? static_cast<std::size_t>(static_cast<std::int64_t>(clip.width) / kCharacterWidth) : 0;
  bool failed = false;
  for (const std::wstring& line : lines) {
    const std::u16string units = toDrawingUnits(line);
    // Only the first character decides. A line that starts below 0x100 is given twice as many
    // characters per sub-line and breaks at spaces, whatever follows later in it.
    const bool latin = !line.empty() && static_cast<std::uint32_t>(line.front()) < 0x100;
    const std::size_t m = latin ? 2 * n : n;
    std::size_t p = 0;
    for (std::size_t i = 0; p < units.size(); ++i) {
      std::size_t end = units.size();
      // Sub-line k takes all the remaining text and leaves the cutting to the host's ellipsis.
      // This also ends the loop when m is 0 and the earlier sub-lines make no progress.
      if (i != k) {
        end = std::min(p + m, units.size());
        if (latin && end < units.size()) {
          // The search includes position end itself, and the space stays with the left part. For
          // "aaaa bbbb cccc", m = 7 finds the space at 4 and ends at 5, while m = 9 finds the one
          // at 9 and ends at 10. A space at p is ignored, and with no usable space the cut stays
          // at m.
          const std::size_t s = units.rfind(u' ', end);
          if (s != std::u16string::npos && s > p) end = s + 1;
        }
        // A sub-line never ends between the two halves of a surrogate pair.
        if (end > p && end < units.size() && isLowSurrogate(units[end]) && isHighSurrogate(units[end - 1])) {
          // Normally the whole pair moves to the next sub-line. If the pair starts the sub-line,
          // as with p = 0 and end = 1, backing up would leave it empty, so it takes both halves
          // and ends at 2.
          end = end - 1 > p ? end - 1 : end + 1;
        }
      }
      // After one failed draw the rest of the message is skipped. The failure is not passed on to
      // the caller.
      if (!failed) {
        failed = !drawString(suites, surface, brush, font, units.substr(p, end - p), FxDrawbotPointF32{x, y}, true,
                             truncation);
      }
      y += kLineStep;
      p = end;
    }
  }
}

// The offsets are relative to origin.x. The label is cut with an ellipsis where the value column
// begins, while the value is drawn without truncation. The result tells only whether the label was
// drawn, and DrawEvent_Summary uses it to decide on its second row.
bool AdobeCustomUIManager::DrawParam(const DrawbotSuites& suites, FxDrawbotObject brush, FxDrawbotObject font,
                                     FxDrawbotSurface surface, FxDrawbotPointF32 origin, float labelOffset,
                                     float valueOffset, const std::wstring& label, const std::wstring& value) {
  if (!drawString(suites, surface, brush, font, toDrawingUnits(label),
                  FxDrawbotPointF32{origin.x + labelOffset, origin.y}, true, valueOffset - labelOffset)) {
    return false;
  }
  drawString(suites, surface, brush, font, toDrawingUnits(value), FxDrawbotPointF32{origin.x + valueOffset, origin.y},
             false, 0);
  return true;
}

void AdobeCustomUIManager::DrawSeperator(FxDrawbotPointF32 origin, float length, const DrawbotSuites& suites,
                                         FxDrawbotSurface surface, FxDrawbotSupplier supplier,
                                         FxDrawbotColorRGBA colour) {
  FxDrawbotObject pen = nullptr, path = nullptr;
  // The path is requested only once the pen exists. Both pointers start null, so the releases
  // below fit any partial success.
  if (suites.supplier->new_pen(supplier, &colour, kSeparatorHeight, &pen) == FX_ERR_NONE &&
      suites.supplier->new_path(supplier, &path) == FX_ERR_NONE) {
    const FxDrawbotRectF32 rect{origin.x, origin.y, length, kSeparatorHeight};
    suites.path->add_rect(path, &rect);
    suites.surface->stroke_path(surface, pen, path);
  }
  if (path != nullptr) suites.supplier->release_object(path);
  if (pen != nullptr) suites.supplier->release_object(pen);
}

FxErr AdobeCustomUIManager::DrawEvent_Note(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*,
                                           FxEventExtra* event, const std::wstring& text) {
  RowContext row(in_data, out_data, params, event);
  if (!row.ready) return row.err;
  // The note makes its font and brush before painting, so a failed fill still leaves its text.
  const bool canDraw = row.makeFontAndBrush(kTextColour);
  // The result can be ignored here because paintBackground() has already recorded a failure in
  // err.
  row.paintBackground();
  if (canDraw && row.surface != nullptr) {
    DrawMessage(row.suites(), row.brush, row.font, row.surface,
                FxDrawbotPointF32{row.row.left, row.row.top + kFirstBaseline}, translated(text));
  }
  return row.finish();
}

FxErr AdobeCustomUIManager::DrawEvent_Analyze(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*,
                                              FxEventExtra* event, const std::wstring& message, bool success) {
  RowContext row(in_data, out_data, params, event);
  if (!row.ready) return row.err;
  // Unlike the note, this row draws no text if its background could not be painted. The message is
  // drawn as passed in, without going through translated().
  if (row.paintBackground() && row.makeFontAndBrush(kTextColour)) {
    DrawMessage(row.suites(), row.brush, row.font, row.surface,
                FxDrawbotPointF32{row.row.left, row.row.top + kFirstBaseline}, message);
  }
  // The icon does not depend on the text having been drawn, only on a non-empty message and a
  // failed analysis. It comes last and so lies over the text. Its own errors are not recorded in
  // err.
  if (!message.empty() && !success && row.supplier != nullptr && row.surface != nullptr) {
    if (const me_plugin::IIcon* icon = AdobeEffectUtil::getIcon("warning.png")) {
      FxDrawbotObject image = nullptr;
      // The pixels are passed as BGRA with straight alpha, so icons from getIcon() must have that
      // layout.
      if (row.suites().supplier->new_image_from_buffer(
              row.supplier, static_cast<std::int32_t>(icon->width()), static_cast<std::int32_t>(icon->height()),
              static_cast<std::int32_t>(icon->rowBytes()), FX_DRAWBOT_PIXEL_LAYOUT_BGRA_STRAIGHT, icon->pixels(),
              &image) == FX_ERR_NONE &&
          image != nullptr) {
        const FxDrawbotPointF32 at{row.row.left, row.row.top};
        row.suites().surface->draw_image(row.surface, image, &at, 1.0f);
        row.suites().supplier->release_object(image);
      }
    }
  }
  return row.finish();
}

FxErr AdobeCustomUIManager::DrawEvent_Summary(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*,
                                              FxEventExtra* event, std::int32_t width, std::int32_t height,
                                              double magnification) {
  RowContext row(in_data, out_data, params, event);
  if (!row.ready) return row.err;
  if (row.paintBackground() && row.makeFontAndBrush(kTextColour)) {
    const FxDrawbotPointF32 origin{row.row.left, row.row.top + kFirstBaseline};
    // An offset from the row's left edge, since DrawParam adds origin.x itself: a 300-wide row
    // gives 158.
    const float valueColumn = row.row.width * 0.5f + 8.0f;
    const std::wstring source = std::to_wstring(width) + L" x " + std::to_wstring(height);
    char percent[64];
    // The magnification must not be 0, as it divides here and below. For 1920 x 1080 at 1.25 the
    // text is "1536 x 864 (80.00%)"; fractions of a pixel are dropped.
    std::snprintf(percent, sizeof percent, "%.2f", 100.0 / magnification);
    const std::wstring corrected = std::to_wstring(static_cast<std::int64_t>(width / magnification)) + L" x " +
                                   std::to_wstring(static_cast<std::int64_t>(height / magnification)) + L" (" +
                                   wide(percent) + L"%)";
    if (DrawParam(row.suites(), row.brush, row.font, row.surface, origin, kTextInset, valueColumn,
                  translated(L"Source resolution"), source)) {
      DrawParam(row.suites(), row.brush, row.font, row.surface, FxDrawbotPointF32{origin.x, origin.y + kLineStep},
                kTextInset, valueColumn, translated(L"Corrected crop resolution"), corrected);
    }
  }
  return row.finish();
}

FxErr AdobeCustomUIManager::DrawEvent_Exposure(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*,
                                               FxEventExtra* event, float exposureStops, std::uint32_t exposureIndex,
                                               std::uint32_t iso, bool hideValues, bool dimmed) {
  RowContext row(in_data, out_data, params, event);
  if (!row.ready) return row.err;
  // Has to come before paintBackground(), which fills exactly this rectangle.
  row.row.height += 20.0f;
  const bool painted = row.paintBackground();
  const float labelX = row.row.left + kTextInset;
  // An absolute position, unlike the offset in DrawEvent_Summary: with left 0 and width 300 the
  // values start at 123.
  const float valueX = row.row.left + row.row.width * 0.5f - 27.0f;
  float labelY = row.row.top + kFirstBaseline, valueY = labelY;
  const float labelWidth = valueX - labelX;
  const bool canDraw = painted && row.makeFontAndBrush(dimmed ? kDimmedColour : kTextColour);
  // Starting as failed turns every text() call below into a no-op when there is no font, brush or
  // painted background.
  bool failed = !canDraw;
  // The first string that fails stops all later ones and sets FX_ERR_OPERATION_FAILED, unless an
  // earlier error is already held.
  auto text = [&](const std::wstring& t, float x, float y, bool truncate) {
    if (failed) return;
    if (!drawString(row.suites(), row.surface, row.brush, row.font, toDrawingUnits(t), FxDrawbotPointF32{x, y},
                    truncate, labelWidth)) {
      failed = true;
      keep(row.err, FX_ERR_OPERATION_FAILED);
    }
  };
  // Depends only on the supplier and surface, so the lines appear even when the text has failed.
  // They sit 6 below the label's baseline.
  auto separator = [&](float y) {
    if (row.supplier != nullptr && row.surface != nullptr) {
      DrawSeperator(FxDrawbotPointF32{labelX, y + 6.0f}, row.row.width, row.suites(), row.surface, row.supplier,
                    kSeparatorColour);
    }
  };
  char stops[64];
  // The largest float prints as 39 digits, a point and 2 decimals, 43 characters with a sign, so
  // 64 bytes always suffice.
  std::snprintf(stops, sizeof stops, "%.2f", static_cast<double>(exposureStops));
  text(translated(L"Exposure(stops)"), labelX, labelY, true);
  if (!hideValues) text(wide(stops), valueX, valueY, false);
  separator(labelY);
  labelY += kExposureStep;
  valueY += kExposureStep;
  text(translated(L"EI"), labelX, labelY, true);
  if (!hideValues) text(std::to_wstring(exposureIndex), valueX, valueY, false);
  separator(labelY);
  labelY += kExposureStep;
  valueY += 19.0f;  // the ISO value sits 3 above its label's baseline
  text(translated(L"ISO"), labelX, labelY, true);
  if (!hideValues) text(std::to_wstring(iso), valueX, valueY, false);
  return row.finish();
}

}  // namespace zenoth::framework::adobe
