/*
 * Implements the function tables through which a plug-in draws, turning its calls into fills,
 * strokes, text and images on a RecordingSurface. A Session publishes its State in g_state, and
 * context() gives out an address that the custom-UI and draw suites exchange for the drawing,
 * supplier and surface handles. Pens, brushes, fonts, paths and images made through the supplier
 * suite belong to the session until released, and surface calls look them up there before use. A
 * session must therefore exist before any drawing call succeeds, while suite() itself works
 * without one.
 */
#include "HostDrawing.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "vop/host/Host.h"
#include "vop/host/Limits.h"

namespace vop::host::drawing {

using vop::platform::Colour;
using vop::platform::PointF;
using vop::platform::RectF;

}  // namespace vop::host::drawing

// One record type serves every kind of drawing object, and kind tells which fields count. An
// object of another kind leaves the rest at their defaults.
struct FxDrawbotObjectRec {
  enum Kind { Pen, Brush, Font, Path, Image } kind = Pen;
  vop::platform::Colour colour;
  // Stroke width for a pen, font size for a font.
  float size = 0;
  std::vector<vop::platform::RectF> rects;                                     // a path's rectangles
  std::vector<std::pair<vop::platform::PointF, vop::platform::PointF>> lines;  // a path's lines
  // Where the next lineTo starts; moveTo and lineTo move it, addRect does not.
  vop::platform::PointF cursor;
  // Set for images only. The pixels themselves are not kept, just the dimensions.
  std::int32_t width = 0, height = 0;
};

namespace vop::host::drawing {

struct Session::State {
  explicit State(RectF clip) : surface(clip) {}
  vop::platform::RecordingSurface surface;
  // Guards objects and made; mutable so that the const counters of Session can lock it.
  mutable std::mutex mutex;
  // Owns its pointers: an object leaves either through releaseObject or when the session is
  // destroyed.
  std::set<FxDrawbotObjectRec*> objects;
  // Counts every object created and does not go down on release, unlike the size of the set.
  std::size_t made = 0;
  int ref = 0;  // the address stands for the drawing reference, the supplier and the surface
};

namespace {

// The session now in force. Release and path calls carry no session handle, so they find their
// session here.
std::atomic<Session::State*> g_state{nullptr};

// Compares the address without reading through it, so a null or foreign handle gives null. Since
// all handles share one address, this check serves the context, drawing reference, supplier and
// surface alike.
Session::State* fromHandle(const void* handle) {
  Session::State* s = g_state.load();
  return s != nullptr && handle == &s->ref ? s : nullptr;
}

Colour toColour(const FxDrawbotColorRGBA* c) { return Colour{c->red, c->green, c->blue, c->alpha}; }

// Shared last step of the supplier's new functions. Both pointers are checked before anything is
// allocated, so a failed call leaves *out untouched and adds nothing to the session.
FxErr makeObject(const void* supplier, FxDrawbotObject* out, FxDrawbotObjectRec rec) {
  Session::State* s = fromHandle(supplier);
  if (s == nullptr || out == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  auto* object = new FxDrawbotObjectRec(std::move(rec));
  std::lock_guard lock(s->mutex);
  s->objects.insert(object);
  ++s->made;
  *out = object;
  return FX_ERR_NONE;
}

// The live object of the session, of the kind asked for; null otherwise.
FxDrawbotObjectRec* object(Session::State* s, FxDrawbotObject o, FxDrawbotObjectRec::Kind kind) {
  std::lock_guard lock(s->mutex);
  // Membership is tested by address first, and kind is read only if that succeeds, so a null or
  // already released pointer is not dereferenced here.
  return s->objects.count(o) != 0 && o->kind == kind ? o : nullptr;
}

// ---- the draw suite ----
FxErr getSupplier(FxDrawbotRef ref, FxDrawbotSupplier* supplier) {
  Session::State* s = fromHandle(ref);
  if (s == nullptr || supplier == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *supplier = reinterpret_cast<FxDrawbotSupplier>(&s->ref);
  return FX_ERR_NONE;
}
FxErr getSurface(FxDrawbotRef ref, FxDrawbotSurface* surface) {
  Session::State* s = fromHandle(ref);
  if (s == nullptr || surface == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *surface = reinterpret_cast<FxDrawbotSurface>(&s->ref);
  return FX_ERR_NONE;
}

// ---- the supplier suite ----
FxErr newPen(FxDrawbotSupplier supplier, const FxDrawbotColorRGBA* colour, float size, FxDrawbotObject* pen) {
  if (colour == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxDrawbotObjectRec rec;
  rec.kind = FxDrawbotObjectRec::Pen;
  rec.colour = toColour(colour);
  rec.size = size;
  return makeObject(supplier, pen, std::move(rec));
}
FxErr newBrush(FxDrawbotSupplier supplier, const FxDrawbotColorRGBA* colour, FxDrawbotObject* brush) {
  if (colour == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxDrawbotObjectRec rec;
  rec.kind = FxDrawbotObjectRec::Brush;
  rec.colour = toColour(colour);
  return makeObject(supplier, brush, std::move(rec));
}
FxErr newFont(FxDrawbotSupplier supplier, float size, FxDrawbotObject* font) {
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(size > 0)) return FX_ERR_BAD_CALLBACK_PARAM;
  FxDrawbotObjectRec rec;
  rec.kind = FxDrawbotObjectRec::Font;
  rec.size = size;
  return makeObject(supplier, font, std::move(rec));
}
FxErr newPath(FxDrawbotSupplier supplier, FxDrawbotObject* path) {
  FxDrawbotObjectRec rec;
  rec.kind = FxDrawbotObjectRec::Path;
  return makeObject(supplier, path, std::move(rec));
}
FxErr newImage(FxDrawbotSupplier supplier, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
               std::int32_t layout, const void* pixels, FxDrawbotObject* image) {
  // A row needs at least 4 bytes per pixel, and padding is allowed: for width 10, rowBytes of 40
  // or 48 passes and 39 is refused.
  if (width <= 0 || height <= 0 || rowBytes < width * 4 || pixels == nullptr ||
      layout != FX_DRAWBOT_PIXEL_LAYOUT_BGRA_STRAIGHT) {
    return FX_ERR_BAD_CALLBACK_PARAM;
  }
  FxDrawbotObjectRec rec;
  rec.kind = FxDrawbotObjectRec::Image;
  rec.width = width;
  rec.height = height;
  return makeObject(supplier, image, std::move(rec));
}
FxErr releaseObject(FxDrawbotObject o) {
  Session::State* s = g_state.load();
  if (s == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(s->mutex);
  // Erasing comes before the delete and doubles as the check: null, an unknown pointer or a second
  // release finds nothing to erase and returns the error.
  if (s->objects.erase(o) == 0) return FX_ERR_BAD_CALLBACK_PARAM;
  delete o;
  return FX_ERR_NONE;
}

// ---- the surface suite ----
FxErr clipBounds(FxDrawbotSurface surface, FxDrawbotRectF32* bounds) {
  Session::State* s = fromHandle(surface);
  if (s == nullptr || bounds == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  const RectF clip = s->surface.clipBounds();
  *bounds = FxDrawbotRectF32{clip.left, clip.top, clip.width, clip.height};
  return FX_ERR_NONE;
}
FxErr paintRect(FxDrawbotSurface surface, const FxDrawbotColorRGBA* colour, const FxDrawbotRectF32* rect) {
  Session::State* s = fromHandle(surface);
  if (s == nullptr || colour == nullptr || rect == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  s->surface.fillRect(RectF{rect->left, rect->top, rect->width, rect->height}, toColour(colour));
  return FX_ERR_NONE;
}
FxErr fillPath(FxDrawbotSurface surface, FxDrawbotObject brush, FxDrawbotObject path) {
  Session::State* s = fromHandle(surface);
  if (s == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxDrawbotObjectRec* b = object(s, brush, FxDrawbotObjectRec::Brush);
  FxDrawbotObjectRec* p = object(s, path, FxDrawbotObjectRec::Path);
  if (b == nullptr || p == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  // Only rectangles are filled. A path made of lines alone draws nothing and still returns
  // FX_ERR_NONE.
  for (const RectF& r : p->rects) s->surface.fillRect(r, b->colour);
  return FX_ERR_NONE;
}
FxErr strokePath(FxDrawbotSurface surface, FxDrawbotObject pen, FxDrawbotObject path) {
  Session::State* s = fromHandle(surface);
  if (s == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxDrawbotObjectRec* q = object(s, pen, FxDrawbotObjectRec::Pen);
  FxDrawbotObjectRec* p = object(s, path, FxDrawbotObjectRec::Path);
  if (q == nullptr || p == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  // Rectangles are stroked before lines, whatever order the path received them in.
  for (const RectF& r : p->rects) s->surface.strokeRect(r, q->size, q->colour);
  for (const auto& [from, to] : p->lines) s->surface.drawLine(from, to, q->size, q->colour);
  return FX_ERR_NONE;
}
FxErr drawString(FxDrawbotSurface surface, FxDrawbotObject brush, FxDrawbotObject font, const std::uint16_t* text,
                 const FxDrawbotPointF32* origin, std::int32_t alignment, std::int32_t truncation,
                 float truncationWidth) {
  Session::State* s = fromHandle(surface);
  if (s == nullptr || text == nullptr || origin == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxDrawbotObjectRec* b = object(s, brush, FxDrawbotObjectRec::Brush);
  FxDrawbotObjectRec* f = object(s, font, FxDrawbotObjectRec::Font);
  if (b == nullptr || f == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  // Counts units up to the terminating zero, so "abc" gives 3. Text longer than
  // kMaxDrawStringUnits is cut at that limit rather than refused.
  std::size_t length = 0;
  while (text[length] != 0 && length < limits::kMaxDrawStringUnits) ++length;
  vop::platform::TextStyle style;
  style.fontSize = f->size;
  style.colour = b->colour;
  // The number is passed on unchanged, so the suite's alignment values and TextAlignment must
  // agree.
  style.alignment = static_cast<vop::platform::TextAlignment>(alignment);
  // Any value other than the end ellipsis counts as no truncation.
  style.truncation = truncation == FX_DRAWBOT_TRUNCATE_END_ELLIPSIS ? vop::platform::TextTruncation::EndEllipsis
                                                                    : vop::platform::TextTruncation::None;
  style.truncationWidth = truncationWidth;
  const std::u16string units(reinterpret_cast<const char16_t*>(text), length);
  // A false result from the surface is the one failure here reported as internal rather than as a
  // bad parameter.
  return s->surface.drawText(units, PointF{origin->x, origin->y}, style) ? FX_ERR_NONE : FX_ERR_INTERNAL;
}
FxErr drawImage(FxDrawbotSurface surface, FxDrawbotObject image, const FxDrawbotPointF32* origin, float alpha) {
  Session::State* s = fromHandle(surface);
  if (s == nullptr || origin == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxDrawbotObjectRec* i = object(s, image, FxDrawbotObjectRec::Image);
  if (i == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  // The surface gets position, size and alpha, but no pixels.
  s->surface.drawImage(PointF{origin->x, origin->y}, i->width, i->height, alpha);
  return FX_ERR_NONE;
}

// ---- the path suite ----
FxDrawbotObjectRec* livePath(FxDrawbotObject path) {
  Session::State* s = g_state.load();
  return s != nullptr ? object(s, path, FxDrawbotObjectRec::Path) : nullptr;
}
FxErr moveTo(FxDrawbotObject path, float x, float y) {
  FxDrawbotObjectRec* p = livePath(path);
  if (p == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  p->cursor = PointF{x, y};
  return FX_ERR_NONE;
}
FxErr lineTo(FxDrawbotObject path, float x, float y) {
  FxDrawbotObjectRec* p = livePath(path);
  if (p == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  // Each segment stores both ends. After moveTo(0, 0), lineTo(10, 0) and lineTo(10, 5) the path
  // holds (0, 0)-(10, 0) and (10, 0)-(10, 5).
  p->lines.emplace_back(p->cursor, PointF{x, y});
  p->cursor = PointF{x, y};
  return FX_ERR_NONE;
}
FxErr addRect(FxDrawbotObject path, const FxDrawbotRectF32* rect) {
  FxDrawbotObjectRec* p = livePath(path);
  if (p == nullptr || rect == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  p->rects.push_back(RectF{rect->left, rect->top, rect->width, rect->height});
  return FX_ERR_NONE;
}

// ---- the custom-UI suite ----
FxErr drawingReference(const void* context, FxDrawbotRef* ref) {
  // Expects the pointer that Session::context() returned.
  Session::State* s = fromHandle(context);
  if (s == nullptr || ref == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *ref = reinterpret_cast<FxDrawbotRef>(&s->ref);
  return FX_ERR_NONE;
}

// ---- the application suite ----
FxErr appColor(std::int32_t which, FxAppColor* colour) {
  // Depends on the current Host, not on a session, so it can answer outside drawing.
  const Host* host = Host::current();
  if (host == nullptr || colour == nullptr || which != FX_APP_COLOR_BACKGROUND) return FX_ERR_BAD_CALLBACK_PARAM;
  const auto& c = host->settings().panelColour;
  *colour = FxAppColor{c[0], c[1], c[2]};
  return FX_ERR_NONE;
}

// These tables are filled by position, so the order of functions must follow the members of each
// suite struct. They have static lifetime, so pointers from suite() outlast any session.
const FxDrawbotDrawSuite kDraw{getSupplier, getSurface};
const FxDrawbotSupplierSuite kSupplier{newPen, newBrush, newFont, newPath, newImage, releaseObject};
const FxDrawbotSurfaceSuite kSurface{clipBounds, paintRect, fillPath, strokePath, drawString, drawImage};
const FxDrawbotPathSuite kPath{moveTo, lineTo, addRect};
const FxCustomUISuite kCustomUi{drawingReference};
const FxAppSuite kApp{appColor};

}  // namespace

// The state is published only once it is fully built.
Session::Session(RectF clip) : m_state(std::make_unique<State>(clip)) { g_state.store(m_state.get()); }

Session::~Session() {
  // Cleared before the objects are deleted, so that later calls find no session and return an
  // error.
  g_state.store(nullptr);
  // Frees whatever the plug-in did not release.
  for (FxDrawbotObjectRec* o : m_state->objects) delete o;
}

void* Session::context() { return &m_state->ref; }
vop::platform::RecordingSurface& Session::surface() { return m_state->surface; }
// Together with objectsLeft() this shows what was not released: after three creations and one
// release, the two return 3 and 2.
std::size_t Session::objectsMade() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->made;
}
std::size_t Session::objectsLeft() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->objects.size();
}

// Name and version must both match exactly; a known name with another version gives null, just as
// an unknown name does.
const void* suite(const std::string& name, std::int32_t version) {
  struct Entry {
    const char* name;
    std::int32_t version;
    const void* suite;
  };
  static const Entry entries[] = {
      {FX_DRAWBOT_DRAW_SUITE, FX_DRAWBOT_DRAW_SUITE_VERSION, &kDraw},
      {FX_DRAWBOT_SUPPLIER_SUITE, FX_DRAWBOT_SUPPLIER_SUITE_VERSION, &kSupplier},
      {FX_DRAWBOT_SURFACE_SUITE, FX_DRAWBOT_SURFACE_SUITE_VERSION, &kSurface},
      {FX_DRAWBOT_PATH_SUITE, FX_DRAWBOT_PATH_SUITE_VERSION, &kPath},
      {FX_CUSTOM_UI_SUITE, FX_CUSTOM_UI_SUITE_VERSION, &kCustomUi},
      {FX_APP_SUITE, FX_APP_SUITE_VERSION, &kApp},
  };
  for (const Entry& e : entries) {
    if (name == e.name && version == e.version) return e.suite;
  }
  return nullptr;
}

}  // namespace vop::host::drawing
