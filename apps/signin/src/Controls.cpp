/*
 * Turns numbers and hex text into colours, and runs two clickable controls, a text link and a
 * button, that answer the pointer. Both follow one scheme: entering, leaving and pressing change
 * the colour, isCanceled records that the pointer has left, and release acts only if it has not.
 * The remaining functions shift or resize a view and switch off the key window's zoom button.
 */
#include "signin/Controls.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "vop/platform/Application.h"
#include "vop/platform/TextMeasurer.h"
#include "vop/platform/Workspace.h"

namespace signin {

using vop::platform::PointerEvent;
using vop::platform::Rect;

// ---- colours ----

std::optional<Rgba> colorFromComponents(long long red, long long green, long long blue, double transparency) {
  const auto inRange = [](long long c) { return c >= 0 && c <= 255; };
  // A colour part out of range rejects the whole colour, while the transparency is clamped
  // instead: 300 for red gives nothing, 1.5 for transparency gives 1.
  if (!inRange(red) || !inRange(green) || !inRange(blue)) return std::nullopt;
  // Held to 0 to 1; a transparency that is no number counts as 0.
  const double alpha = !(transparency > 0) ? 0.0 : transparency > 1 ? 1.0 : transparency;
  return Rgba{static_cast<double>(red) / 255.0, static_cast<double>(green) / 255.0, static_cast<double>(blue) / 255.0,
              alpha};
}

namespace {

// A signed 64-bit number in base 16: an optional sign, then one or more digits, nothing else.
std::optional<std::int64_t> readHex(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // The magnitude, up to 2^63 for a negative number.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    const unsigned digit = std::isdigit(c) ? c - '0' : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    // Tests whether value * 16 + digit would pass the limit without computing it, since the
    // product could wrap past 64 bits.
    if (value > (limit - digit) / 16) return std::nullopt;
    value = value * 16 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(value);
  // 2^63 has no positive int64 form, so it cannot be cast and then negated like the others.
  return value == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<Rgba> colorFromHex(const std::string& hexString, double transparency) {
  std::string lower = hexString;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string prefix;
  if (lower.rfind("0x", 0) == 0)
    prefix = "0x";
  else if (hexString.rfind('#', 0) == 0)
    prefix = "#";
  std::string text = hexString;
  if (!prefix.empty()) {
    for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
  }
  // The short form doubles each digit: "#F80" has become "F80" and turns into "FF8800", that is
  // 255, 136, 0.
  if (text.size() == 3) text = {text[0], text[0], text[1], text[1], text[2], text[2]};
  const auto value = readHex(text);
  if (!value) return std::nullopt;
  // Only the low 24 bits count: F05A23 splits into 240, 90 and 35, and digits above them are
  // ignored. The masks keep each part within 0 to 255, so colorFromComponents cannot refuse it.
  return colorFromComponents((*value >> 16) & 255, (*value >> 8) & 255, *value & 255, transparency);
}

Rgba colorOf(const char* hex, double opacity) { return colorFromHex(hex, opacity).value_or(Rgba::black()); }

namespace LinkColors {
// Built on the first call, so the colour is ready even if used while other globals are still being
// initialised.
const Rgba& restColor() {
  static const Rgba colour = colorOf("#F05A23", 1.0);
  return colour;
}
const Rgba& hoverColor() {
  static const Rgba colour{0.9686, 0.3922, 0.251, 1.0};
  return colour;
}
const Rgba& pressedColor() {
  static const Rgba colour{0.8471, 0.2627, 0.1373, 1.0};
  return colour;
}
const Rgba& disableColor() {
  static const Rgba colour{0.2627, 0.1529, 0.1216, 1.0};
  return colour;
}
}  // namespace LinkColors

// ---- HyperlinkTextField ----

HyperlinkTextField::HyperlinkTextField(std::string name, std::string value, bool hidden)
    : TextField(std::move(name), std::move(value), hidden) {}

void HyperlinkTextField::setEnabled(bool enabled) {
  TextField::setEnabled(enabled);
  changeTextColor(enabled ? LinkColors::restColor() : LinkColors::disableColor(), false);
}

void HyperlinkTextField::retrack() {
  // The old rectangle has to go first, or its tag would be overwritten and could no longer be used
  // to remove it.
  removeTrackingRect(trackingTag);
  trackingTag = addTrackingRect(bounds(), true);
}

void HyperlinkTextField::setStringValue(const std::string& value) {
  TextField::setStringValue(value);
  // The order matters: sizeToFit fits the bounds to the new text, and retrack then registers those
  // bounds. The other way round, the pointer area would still fit the old text.
  sizeToFit();
  retrack();
}

void HyperlinkTextField::awakeFromNib() {
  TextField::awakeFromNib();
  trackingTag = addTrackingRect(bounds(), true);
  changeTextColor(isEnabled() ? LinkColors::restColor() : LinkColors::disableColor(), false);
}

void HyperlinkTextField::resetCursorRects() {
  discardCursorRects();
  addCursorRect(bounds(), vop::platform::Cursor::PointingHand);
}

void HyperlinkTextField::changeTextColor(const Rgba& colour, bool linkStyle) {
  setAttributedStringValue({stringValue(), colour, linkStyle});
}

void HyperlinkTextField::mouseEntered(const PointerEvent&) {
  if (!isEnabled()) return;
  changeTextColor(LinkColors::hoverColor(), true);
  isCanceled = false;
}

void HyperlinkTextField::mouseExited(const PointerEvent&) {
  if (!isEnabled()) return;
  changeTextColor(LinkColors::restColor(), false);
  isCanceled = true;
}

void HyperlinkTextField::mouseDown(const PointerEvent&) {
  if (!isEnabled()) return;
  changeTextColor(LinkColors::pressedColor(), true);
}

void HyperlinkTextField::mouseUp(const PointerEvent&) {
  // A press that is dragged off the link and released outside does nothing, because mouseExited
  // has set isCanceled; dragging back in clears it again.
  if (!isEnabled() || isCanceled) return;
  changeTextColor(LinkColors::hoverColor(), false);
  if (clickAction) {
    const std::function<void()> action = clickAction;  // the action may replace itself
    action();
  } else if (vop::platform::isWebAddress(href)) {
    // Only web addresses go to the browser; any other text does nothing, as an invalid one.
    vop::platform::openAddress(href);
  }
}

// ---- MyButton ----

MyButton::MyButton(std::string name, Rect frame)
    : View(name, false, frame), titleLayer(std::make_shared<vop::platform::TextField>(name + "Title", "", false)) {
  setupUI();
}

void MyButton::setupUI() {
  trackingTag = addTrackingRect(bounds(), true);
  setWantsLayer(true);
  titleLayer->alignment = vop::platform::TextAlignmentKind::Center;
  titleLayer->truncatesTail = true;
  titleLayer->bordered = false;
  titleLayer->editable = false;
  titleLayer->drawsBackground = false;
  addSubview(titleLayer);
  updateUI();
}

void MyButton::updateUI() {
  vop::platform::Layer* drawn = layer();
  if (drawn == nullptr) {
    setWantsLayer(true);
    drawn = layer();
  }
  drawn->setMasksToBounds(false);
  drawn->setCornerRadius(2.0);
  drawn->setBorderWidth(borderWidth);
  drawn->setBorderColor(borderColor);
  // Puts the resting colour back, so a call while the pointer is over the button drops the hover
  // or pressed colour until the next pointer event.
  drawn->setBackgroundColor(restColor);
  drawn->setOpacity(isEnabled ? 1.0 : 0.2);
  updateTitle();
}

void MyButton::updateTitle() {
  // Without a font nothing below is applied, not even the title text, so a font must be set before
  // this call has an effect.
  if (!font) return;
  titleLayer->setStringValue(title);
  titleLayer->setFont(*font);
  positionTitle();
  if (vop::platform::Layer* drawn = layer()) drawn->setBorderColor(borderColor);
  titleLayer->setTextColor(fontColor);
  if (vop::platform::Layer* drawn = layer()) drawn->setOpacity(isEnabled ? 1.0 : 0.2);
}

Rect titleFrame(const Rect& viewBounds, std::optional<double> layerWidth, double measuredWidth, double measuredHeight) {
  // With a layer, the title gets the layer's width less 12, and the measured width is ignored. A
  // 100 by 30 button with text 15 high gives x 6, y 8 (7.5 rounded away from zero), width 88 and
  // height 15.
  const double w = layerWidth ? *layerWidth - 12 : measuredWidth;
  const double h = measuredHeight;
  return {std::round((viewBounds.width - w) / 2), std::round((viewBounds.height - h) / 2), w, h};
}

void MyButton::positionTitle() {
  const vop::platform::Font used = font.value_or(vop::platform::Font::system(12));
  double width = 0, height = 0;
  if (const auto measurer = vop::platform::TextMeasurer::shared()) {
    const auto extent = measurer->measure(title, static_cast<float>(used.pointSize));
    width = extent.width;
    height = extent.height;
  }
  const vop::platform::Layer* drawn = layer();
  titleLayer->setFrame(
      titleFrame(bounds(), drawn ? std::optional<double>(drawn->bounds().width) : std::nullopt, width, height));
}

void MyButton::mouseEntered(const PointerEvent&) {
  if (!isEnabled) return;
  if (layer()) layer()->setBackgroundColor(hoverColor);
  isCanceled = false;
}

void MyButton::mouseExited(const PointerEvent&) {
  if (!isEnabled) return;
  if (layer()) layer()->setBackgroundColor(restColor);
  isCanceled = true;
}

void MyButton::mouseDown(const PointerEvent&) {
  if (!isEnabled) return;
  if (layer()) layer()->setBackgroundColor(pressedColor);
}

void MyButton::mouseUp(const PointerEvent&) {
  if (!isEnabled || isCanceled) return;
  if (layer()) layer()->setBackgroundColor(hoverColor);
  if (action) {
    // Run from a copy, because the action may assign a new one to this field, which would destroy
    // the callable in mid-run.
    const std::function<void()> run = action;
    run();
  }
}

// ---- view operations ----

void setOriginBy(vop::platform::View& view, double x, double y) {
  // x and y are offsets from the present origin, not a new position; setSizeBy treats w and h the
  // same way, so negative amounts shrink the view.
  view.setFrameOrigin(view.frame().x + x, view.frame().y + y);
}

void setSizeBy(vop::platform::View& view, double w, double h) {
  view.setFrameSize(view.frame().width + w, view.frame().height + h);
}

void removeFullScreenButton(double delay) {
  auto task = [] {
    // The key window is looked up when the task runs, not when it is scheduled, so a window that
    // becomes key during the delay is the one changed.
    const auto key = vop::platform::Window::keyWindow();
    if (!key) return;
    key->setStyleMask(key->styleMask() | vop::platform::kWindowMiniaturizable);
    if (vop::platform::WindowButton* zoom =
            key->standardWindowButton(static_cast<int>(vop::platform::WindowButtonKind::Zoom))) {
      zoom->setEnabled(false);
    }
  };
  auto* app = vop::platform::Application::shared();
  // With no application to post to, the work is done at once and the delay is ignored.
  if (app == nullptr) {
    task();
    return;
  }
  // Zero, negative and NaN delays all give 0, and the cap keeps the milliseconds in range for the
  // cast. A delay of 1.5 becomes 1500 ms.
  const double seconds = delay > 0 ? (delay < 86400 ? delay : 86400) : 0;  // a day at most
  app->postAfter(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), task);
}

}  // namespace signin
