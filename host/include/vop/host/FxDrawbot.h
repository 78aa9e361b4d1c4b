/*
 * The drawing suites of the editor's effect interface, through which a plug-in paints its custom
 * parameter rows: the drawing reference of a draw event gives a supplier (which makes pens,
 * brushes, fonts, paths and images, each released through it) and a surface (which paints them).
 * Also the custom-UI suite (the drawing reference of an event's context) and the application
 * suite (the panel's background colour). Plain C.
 */
#ifndef VOP_HOST_FX_DRAWBOT_H
#define VOP_HOST_FX_DRAWBOT_H

#include "vop/host/FxEffect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FxDrawbotRefRec* FxDrawbotRef;
typedef struct FxDrawbotSupplierRec* FxDrawbotSupplier;
typedef struct FxDrawbotSurfaceRec* FxDrawbotSurface;
/* Pens, brushes, fonts, paths and images; release each with the supplier's release_object. */
typedef struct FxDrawbotObjectRec* FxDrawbotObject;

typedef struct FxDrawbotColorRGBA {
  float red, green, blue, alpha;
} FxDrawbotColorRGBA;
typedef struct FxDrawbotPointF32 {
  float x, y;
} FxDrawbotPointF32;
typedef struct FxDrawbotRectF32 {
  float left, top, width, height;
} FxDrawbotRectF32;

enum { FX_DRAWBOT_ALIGN_LEFT = 0, FX_DRAWBOT_ALIGN_CENTER = 1, FX_DRAWBOT_ALIGN_RIGHT = 2 };
enum { FX_DRAWBOT_TRUNCATE_NONE = 0, FX_DRAWBOT_TRUNCATE_END_ELLIPSIS = 2 };
enum { FX_DRAWBOT_PIXEL_LAYOUT_BGRA_STRAIGHT = 6 }; /* 32-bit BGRA, straight alpha */

#define FX_DRAWBOT_DRAW_SUITE "DRAWBOT Draw Suite"
#define FX_DRAWBOT_DRAW_SUITE_VERSION 1
typedef struct FxDrawbotDrawSuite {
  FxErr (*get_supplier)(FxDrawbotRef ref, FxDrawbotSupplier* supplier);
  FxErr (*get_surface)(FxDrawbotRef ref, FxDrawbotSurface* surface);
} FxDrawbotDrawSuite;

#define FX_DRAWBOT_SUPPLIER_SUITE "DRAWBOT Supplier Suite"
#define FX_DRAWBOT_SUPPLIER_SUITE_VERSION 1
typedef struct FxDrawbotSupplierSuite {
  FxErr (*new_pen)(FxDrawbotSupplier supplier, const FxDrawbotColorRGBA* colour, float size, FxDrawbotObject* pen);
  FxErr (*new_brush)(FxDrawbotSupplier supplier, const FxDrawbotColorRGBA* colour, FxDrawbotObject* brush);
  FxErr (*new_default_font)(FxDrawbotSupplier supplier, float size, FxDrawbotObject* font);
  FxErr (*new_path)(FxDrawbotSupplier supplier, FxDrawbotObject* path);
  /* width x height pixels, rows row_bytes apart, in the given pixel layout; the pixels are copied. */
  FxErr (*new_image_from_buffer)(FxDrawbotSupplier supplier, int32_t width, int32_t height, int32_t row_bytes,
                                 int32_t pixel_layout, const void* pixels, FxDrawbotObject* image);
  FxErr (*release_object)(FxDrawbotObject object);
} FxDrawbotSupplierSuite;

#define FX_DRAWBOT_SURFACE_SUITE "DRAWBOT Surface Suite"
#define FX_DRAWBOT_SURFACE_SUITE_VERSION 1
typedef struct FxDrawbotSurfaceSuite {
  FxErr (*get_clip_bounds)(FxDrawbotSurface surface, FxDrawbotRectF32* bounds);
  FxErr (*paint_rect)(FxDrawbotSurface surface, const FxDrawbotColorRGBA* colour, const FxDrawbotRectF32* rect);
  FxErr (*fill_path)(FxDrawbotSurface surface, FxDrawbotObject brush, FxDrawbotObject path);
  FxErr (*stroke_path)(FxDrawbotSurface surface, FxDrawbotObject pen, FxDrawbotObject path);
  /* text: UTF-16 code units ending in a zero unit; origin: the start of the baseline. */
  FxErr (*draw_string)(FxDrawbotSurface surface, FxDrawbotObject brush, FxDrawbotObject font, const uint16_t* text,
                       const FxDrawbotPointF32* origin, int32_t alignment, int32_t truncation, float truncation_width);
  FxErr (*draw_image)(FxDrawbotSurface surface, FxDrawbotObject image, const FxDrawbotPointF32* origin, float alpha);
} FxDrawbotSurfaceSuite;

#define FX_DRAWBOT_PATH_SUITE "DRAWBOT Path Suite"
#define FX_DRAWBOT_PATH_SUITE_VERSION 1
typedef struct FxDrawbotPathSuite {
  FxErr (*move_to)(FxDrawbotObject path, float x, float y);
  FxErr (*line_to)(FxDrawbotObject path, float x, float y);
  FxErr (*add_rect)(FxDrawbotObject path, const FxDrawbotRectF32* rect);
} FxDrawbotPathSuite;

/* ---- "PF Effect Custom UI Suite": the drawing reference of a draw event's context ---- */
#define FX_CUSTOM_UI_SUITE "PF Effect Custom UI Suite"
#define FX_CUSTOM_UI_SUITE_VERSION 1
typedef struct FxCustomUISuite {
  FxErr (*get_drawing_reference)(const void* context, FxDrawbotRef* ref);
} FxCustomUISuite;

/* ---- "PF AE App Suite": the application's colours ---- */
#define FX_APP_SUITE "PF AE App Suite"
#define FX_APP_SUITE_VERSION 6
typedef struct FxAppColor {
  uint16_t red, green, blue;
} FxAppColor;
enum { FX_APP_COLOR_BACKGROUND = 0 };
typedef struct FxAppSuite {
  FxErr (*get_color)(int32_t which, FxAppColor* colour);
} FxAppSuite;

#ifdef __cplusplus
}
#endif

#endif
