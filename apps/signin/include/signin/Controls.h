// The sign-in application's small interface kit: colours from hexadecimal texts, the link label
// HyperlinkTextField with its four link colours, the layer-drawn button MyButton, the view
// operations the screens use and the full-screen button's removal. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vop/platform/ViewTypes.h"
#include "vop/platform/Window.h"

namespace signin {

using vop::platform::Rgba;

// ---- colours ----

// A colour from three components 0 to 255 and a transparency (held to 0 to 1); none when a
// component lies outside 0 to 255.
std::optional<Rgba> colorFromComponents(long long red, long long green, long long blue, double transparency);
// A colour from a hexadecimal text: an optional prefix "0x" (recognised in any case, removed only
// as written) or "#", three digits (each doubled) or more, read as a signed 64-bit number of
// which the lowest six digits count; none for any other text.
std::optional<Rgba> colorFromHex(const std::string& hexString, double transparency);
// colorFromHex of a constant colour (Constants.h); black for one that does not read.
Rgba colorOf(const char* hex, double opacity);

// The four colours of every link label.
namespace LinkColors {
const Rgba& restColor();
const Rgba& hoverColor();
const Rgba& pressedColor();
const Rgba& disableColor();
}  // namespace LinkColors

// ---- HyperlinkTextField ----

// A text field that acts as a link: coloured and underlined as the pointer moves over it and
// presses it; a click runs clickAction, else opens href (http and https addresses only).
class HyperlinkTextField : public vop::platform::TextField {
 public:
  HyperlinkTextField(std::string name, std::string value = {}, bool hidden = false);

  std::string href;
  std::function<void()> clickAction;
  int trackingTag = -1;
  bool isCanceled = false;

  // Recoloured at rest (enabled) or disabled, without underline.
  void setEnabled(bool enabled) override;
  // The text, fitted, with a new tracking rectangle over the new bounds; the colour stays.
  void setStringValue(const std::string& value) override;
  // Once the layout has connected the label: the tracking rectangle and the colour.
  void awakeFromNib();
  void resetCursorRects() override;
  // The label's plain text in that colour, underlined or not (no other attribute).
  void changeTextColor(const Rgba& colour, bool linkStyle);

  void mouseEntered(const vop::platform::PointerEvent& event) override;
  void mouseExited(const vop::platform::PointerEvent& event) override;
  void mouseDown(const vop::platform::PointerEvent& event) override;
  void mouseUp(const vop::platform::PointerEvent& event) override;

 private:
  void retrack();
};

// ---- MyButton ----

// A button drawn on the view's layer with a centred title field.
class MyButton : public vop::platform::View {
 public:
  explicit MyButton(std::string name = {}, vop::platform::Rect frame = {});

  std::function<void()> action;
  std::string title = "[MyBtn2]";
  std::optional<vop::platform::Font> font = vop::platform::Font::system(12);
  Rgba fontColor = Rgba::white();
  bool isEnabled = true;
  Rgba borderColor = Rgba::clear();
  double borderWidth = 1.0;
  Rgba restColor = Rgba::black();
  Rgba hoverColor = Rgba::lightGray();
  Rgba pressedColor = Rgba::gray();
  std::shared_ptr<vop::platform::TextField> titleLayer;
  int trackingTag = -1;
  bool isCanceled = false;

  // The drawing steps: the layer's look, then the title.
  void updateUI();
  void updateTitle();
  void positionTitle();

  void mouseEntered(const vop::platform::PointerEvent& event) override;
  void mouseExited(const vop::platform::PointerEvent& event) override;
  void mouseDown(const vop::platform::PointerEvent& event) override;
  void mouseUp(const vop::platform::PointerEvent& event) override;

 private:
  void setupUI();
};

// Where a title of the measured size stands in a view of the bounds: with a layer its width is
// the layer's width less 6-point margins on both sides; centred, x and y each rounded to the
// nearest whole number, halves away from zero.
vop::platform::Rect titleFrame(const vop::platform::Rect& viewBounds, std::optional<double> layerWidth,
                               double measuredWidth, double measuredHeight);

// ---- view operations ----

// The frame's origin moves by (x, y).
void setOriginBy(vop::platform::View& view, double x, double y);
// The frame's size grows by (w, h).
void setSizeBy(vop::platform::View& view, double w, double h);
// The first descendant of class T, depth first in pre-order; the view itself is not tested.
template <class T>
std::shared_ptr<T> subview(const vop::platform::View& view) {
  return view.firstDescendant<T>();
}
// The view itself when of class T, else its nearest superview of class T; null when none.
template <class T>
T* nearestAncestor(vop::platform::View& view) {
  return view.nearestAncestor<T>();
}

// After the delay (seconds) on the main queue (at once when no application runs): the key
// window, when there is one, gets the miniaturizable style bit and its zoom button is disabled.
void removeFullScreenButton(double delay);

// The layout's connection `name` among the view's direct subviews, as a T; null when there is none
// or it is of another kind.
template <class T>
std::shared_ptr<T> outlet(const vop::platform::View& view, const std::string& name) {
  for (const auto& child : view.subviews()) {
    if (child->name() == name) return std::dynamic_pointer_cast<T>(child);
  }
  return nullptr;
}

}  // namespace signin
