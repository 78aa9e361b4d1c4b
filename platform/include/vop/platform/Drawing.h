// The drawing layer: what plug-ins and applications paint into a host-owned area (filled and
// stroked rectangles, lines, text runs, images) behind one small interface. On this platform the
// implementation in force records every operation with its position instead of rasterising it;
// text is measured with the text measurer, so truncation and extents are those of the real font.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vop/platform/TextMeasurer.h"

namespace vop::platform {

struct Colour {
  float red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const Colour&, const Colour&) = default;
};

struct PointF {
  float x = 0, y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct RectF {
  float left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

enum class TextAlignment : int { Left = 0, Center = 1, Right = 2 };
enum class TextTruncation : int { None = 0, EndEllipsis = 2 };

struct TextStyle {
  float fontSize = 12;
  Colour colour;
  TextAlignment alignment = TextAlignment::Left;
  TextTruncation truncation = TextTruncation::None;
  float truncationWidth = 0;  // with EndEllipsis: the width the drawn run must fit
};

// One recorded operation.
struct DrawOp {
  enum class Kind { FillRect, StrokeRect, Line, Text, Image, Clip };
  Kind kind = Kind::FillRect;
  RectF rect;            // FillRect, StrokeRect, Image (origin and size), Clip
  PointF from, to;       // Line; Text: from is the origin (baseline start)
  Colour colour;         // fill, pen or text colour
  float penWidth = 0;    // StrokeRect, Line
  float alpha = 1;       // Image
  std::u16string units;  // Text: the code units as handed over
  std::string text;      // Text: UTF-8 of the units
  std::string shown;     // Text: what is drawn after truncation
  float fontSize = 0;    // Text
  float width = 0;       // Text: measured width of the shown run
  TextStyle style;       // Text
};

class IDrawingSurface {
 public:
  virtual ~IDrawingSurface() = default;
  // The area drawing is limited to, in the surface's coordinates.
  virtual RectF clipBounds() const = 0;
  virtual void setClip(const RectF& clip) = 0;
  virtual void fillRect(const RectF& rect, const Colour& colour) = 0;
  virtual void strokeRect(const RectF& rect, float penWidth, const Colour& colour) = 0;
  virtual void drawLine(PointF from, PointF to, float penWidth, const Colour& colour) = 0;
  // Text as UTF-16 code units (surrogate pairs for characters above U+FFFF); origin is the start
  // of the baseline. False when the run cannot be drawn (no font).
  virtual bool drawText(std::u16string_view units, PointF origin, const TextStyle& style) = 0;
  virtual void drawImage(PointF origin, std::int32_t width, std::int32_t height, float alpha) = 0;
};

// The headless surface: keeps every operation in order.
class RecordingSurface : public IDrawingSurface {
 public:
  // measurer null: TextMeasurer::shared().
  explicit RecordingSurface(RectF clip, std::shared_ptr<const TextMeasurer> measurer = nullptr);

  RectF clipBounds() const override { return m_clip; }
  void setClip(const RectF& clip) override;
  void fillRect(const RectF& rect, const Colour& colour) override;
  void strokeRect(const RectF& rect, float penWidth, const Colour& colour) override;
  void drawLine(PointF from, PointF to, float penWidth, const Colour& colour) override;
  bool drawText(std::u16string_view units, PointF origin, const TextStyle& style) override;
  void drawImage(PointF origin, std::int32_t width, std::int32_t height, float alpha) override;

  const std::vector<DrawOp>& ops() const { return m_ops; }
  // The text operations alone, in order.
  std::vector<DrawOp> texts() const;
  void clear() { m_ops.clear(); }

 private:
  RectF m_clip;
  std::shared_ptr<const TextMeasurer> m_measurer;
  std::vector<DrawOp> m_ops;
};

// One line per operation, e.g. `text 36 14 "Analyzed" shown "Analyzed" size 12`, for people and
// for scripts.
std::string describe(const DrawOp& op);

}  // namespace vop::platform
