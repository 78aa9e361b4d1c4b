// The small value types of application views: rectangles in the window's coordinates (origin at
// the bottom left, y grows upwards), colours with components 0 to 1, fonts, cursors, pointer
// events and the layer a view may draw on.
#pragma once

#include <functional>
#include <string>

namespace vop::platform {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Red, green, blue and alpha, each 0 to 1.
struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;

  static constexpr Rgba white() { return {1, 1, 1, 1}; }
  static constexpr Rgba black() { return {0, 0, 0, 1}; }
  static constexpr Rgba clear() { return {0, 0, 0, 0}; }
  static constexpr Rgba lightGray() { return {2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1}; }
  static constexpr Rgba gray() { return {0.5, 0.5, 0.5, 1}; }
};
// "#RRGGBBAA", each component taken to the nearest of 0 to 255 (records and messages).
std::string describe(const Rgba& colour);

enum class FontWeight { Regular, Medium, Bold };
// The system font at a point size (measured in the drawing layer's font, TextMeasurer.h).
struct Font {
  double pointSize = 13;
  FontWeight weight = FontWeight::Regular;
  friend bool operator==(const Font&, const Font&) = default;
  static Font system(double pointSize, FontWeight weight = FontWeight::Regular) { return {pointSize, weight}; }
};

enum class Cursor { Arrow, PointingHand, IBeam };
const char* cursorName(Cursor cursor);

enum class PointerEventKind { Entered, Exited, Down, Up };
// "entered", "exited", "down", "up".
const char* pointerEventName(PointerEventKind kind);

struct PointerEvent {
  PointerEventKind kind = PointerEventKind::Down;
  int trackingTag = -1;  // entered and exited: the tracking rectangle crossed
};

// The layer a view draws on. Each change is shown to the UI in force as
// "layer <view name> <property> <value>".
class Layer {
 public:
  explicit Layer(std::string owner) : m_owner(std::move(owner)) {}
  const Rect& bounds() const { return m_bounds; }
  void setBounds(const Rect& bounds) { m_bounds = bounds; }
  const Rgba& backgroundColor() const { return m_background; }
  void setBackgroundColor(const Rgba& colour);
  const Rgba& borderColor() const { return m_borderColour; }
  void setBorderColor(const Rgba& colour);
  double borderWidth() const { return m_borderWidth; }
  void setBorderWidth(double width);
  double cornerRadius() const { return m_cornerRadius; }
  void setCornerRadius(double radius);
  double opacity() const { return m_opacity; }
  void setOpacity(double opacity);
  bool masksToBounds() const { return m_masksToBounds; }
  void setMasksToBounds(bool masks) { m_masksToBounds = masks; }

 private:
  void show(const std::string& property, const std::string& value) const;
  std::string m_owner;
  Rect m_bounds;
  Rgba m_background = Rgba::clear();
  Rgba m_borderColour = Rgba::black();
  double m_borderWidth = 0;
  double m_cornerRadius = 0;
  double m_opacity = 1;
  bool m_masksToBounds = false;
};

}  // namespace vop::platform
