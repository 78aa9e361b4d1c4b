/*
 * Keeps drawing calls as a list of DrawOp values in call order and turns an op into one line of
 * text, so that drawing can be inspected without a screen. The draw methods of the surface fill in
 * the fields their kind needs and append to m_ops. Text is also measured and shortened as it is
 * recorded, so an op holds both the given text and what would be shown. describe() then picks the
 * fields to print by the op's kind.
 */
#include "vop/platform/Drawing.h"

#include <cstdio>

namespace vop::platform {

// A null measurer is replaced by the shared one. The starting clip is stored without an op, unlike
// later changes through setClip().
RecordingSurface::RecordingSurface(RectF clip, std::shared_ptr<const TextMeasurer> measurer)
    : m_clip(clip), m_measurer(measurer ? std::move(measurer) : TextMeasurer::shared()) {}

void RecordingSurface::setClip(const RectF& clip) {
  m_clip = clip;
  DrawOp op;
  op.kind = DrawOp::Kind::Clip;
  op.rect = clip;
  m_ops.push_back(op);
}

void RecordingSurface::fillRect(const RectF& rect, const Colour& colour) {
  DrawOp op;
  op.kind = DrawOp::Kind::FillRect;
  op.rect = rect;
  op.colour = colour;
  m_ops.push_back(op);
}

void RecordingSurface::strokeRect(const RectF& rect, float penWidth, const Colour& colour) {
  DrawOp op;
  op.kind = DrawOp::Kind::StrokeRect;
  op.rect = rect;
  op.penWidth = penWidth;
  op.colour = colour;
  m_ops.push_back(op);
}

void RecordingSurface::drawLine(PointF from, PointF to, float penWidth, const Colour& colour) {
  DrawOp op;
  op.kind = DrawOp::Kind::Line;
  op.from = from;
  op.to = to;
  op.penWidth = penWidth;
  op.colour = colour;
  m_ops.push_back(op);
}

// Without a measurer nothing is recorded and the result is false.
bool RecordingSurface::drawText(std::u16string_view units, PointF origin, const TextStyle& style) {
  if (!m_measurer) return false;
  DrawOp op;
  op.kind = DrawOp::Kind::Text;
  op.from = origin;
  op.colour = style.colour;
  op.units = std::u16string(units);
  op.text = utf16ToUtf8(units);
  op.fontSize = style.fontSize;
  op.style = style;
  // Truncation works on the UTF-8 form, and the width below is that of the shortened text, not of
  // the full one.
  op.shown = style.truncation == TextTruncation::EndEllipsis
                 ? m_measurer->truncateWithEllipsis(op.text, style.fontSize, style.truncationWidth)
                 : op.text;
  op.width = m_measurer->width(op.shown, style.fontSize);
  m_ops.push_back(std::move(op));
  return true;
}

void RecordingSurface::drawImage(PointF origin, std::int32_t width, std::int32_t height, float alpha) {
  DrawOp op;
  op.kind = DrawOp::Kind::Image;
  op.rect = RectF{origin.x, origin.y, static_cast<float>(width), static_cast<float>(height)};
  op.alpha = alpha;
  m_ops.push_back(op);
}

std::vector<DrawOp> RecordingSurface::texts() const {
  std::vector<DrawOp> out;
  for (const DrawOp& op : m_ops) {
    if (op.kind == DrawOp::Kind::Text) out.push_back(op);
  }
  return out;
}

namespace {

// %g keeps six significant digits and drops trailing zeros: 12.0 gives "12", 0.5 gives "0.5" and
// 1234567 gives "1.23457e+06".
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string colourText(const Colour& c) {
  return "rgba(" + number(c.red) + "," + number(c.green) + "," + number(c.blue) + "," + number(c.alpha) + ")";
}

std::string rectText(const RectF& r) {
  return number(r.left) + " " + number(r.top) + " " + number(r.width) + " " + number(r.height);
}

// A quoted text with control characters and quotes escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // A newline becomes \x0a: four characters and the terminator, which fit in eight. Bytes of
      // 0x80 and up do not come here, so UTF-8 text stays readable.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string describe(const DrawOp& op) {
  switch (op.kind) {
    case DrawOp::Kind::FillRect: return "fill " + rectText(op.rect) + " " + colourText(op.colour);
    case DrawOp::Kind::StrokeRect:
      return "stroke " + rectText(op.rect) + " pen " + number(op.penWidth) + " " + colourText(op.colour);
    case DrawOp::Kind::Line:
      return "line " + number(op.from.x) + " " + number(op.from.y) + " " + number(op.to.x) + " " + number(op.to.y) +
             " pen " + number(op.penWidth) + " " + colourText(op.colour);
    case DrawOp::Kind::Text: {
      std::string line = "text " + number(op.from.x) + " " + number(op.from.y) + " " + quoted(op.text);
      // The shown text is printed only when truncation changed it, which keeps the lines of
      // untouched texts short.
      if (op.shown != op.text) line += " shown " + quoted(op.shown);
      line += " size " + number(op.fontSize) + " width " + number(op.width) + " " + colourText(op.colour);
      if (op.style.truncation == TextTruncation::EndEllipsis) line += " truncate " + number(op.style.truncationWidth);
      return line;
    }
    case DrawOp::Kind::Image: return "image " + rectText(op.rect) + " alpha " + number(op.alpha);
    case DrawOp::Kind::Clip: return "clip " + rectText(op.rect);
  }
  return "?";
}

}  // namespace vop::platform
