/*
 * The editor's effect plug-in interface as this system uses it: commands, error codes, handles,
 * the per-command in/out records, parameter definitions, frames (layers) and the records that
 * some commands pass as their extra argument. Plain C so that any C or C++ plug-in can use it.
 *
 * Suites (function tables acquired by name and version) are in FxSuites.h, the two entry points
 * in FxEntry.h.
 */
#ifndef VOP_HOST_FX_EFFECT_H
#define VOP_HOST_FX_EFFECT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Four-character codes are stored with the first character in the most significant byte. */
#define FX_FOURCC(a, b, c, d) \
  ((uint32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

/* ---- Error codes: 0 is success; every other value is returned to the host unchanged. ---- */
typedef int32_t FxErr;
enum {
  FX_ERR_NONE = 0,
  FX_ERR_OUT_OF_MEMORY = 4,
  FX_ERR_MISSING_SUITE = 13, /* a suite could not be acquired */
  FX_ERR_INTERNAL = 512,     /* the plug-in failed inside (exceptions) */
  FX_ERR_INVALID_INDEX = 513,
  FX_ERR_UNSUPPORTED = 514,       /* request not supported for this parameter */
  FX_ERR_OPERATION_FAILED = 515,  /* the plug-in refused or could not complete the operation */
  FX_ERR_BAD_CALLBACK_PARAM = 516 /* a callback or the handle suite was not usable */
};

/* ---- Commands (the cmd argument of the command entry point). ---- */
enum {
  FX_CMD_ABOUT = 0,
  FX_CMD_GLOBAL_SETUP = 1,
  FX_CMD_GLOBAL_SETDOWN = 3,
  FX_CMD_PARAMS_SETUP = 4,
  FX_CMD_SEQUENCE_SETUP = 5,
  FX_CMD_SEQUENCE_RESETUP = 6,
  FX_CMD_SEQUENCE_FLATTEN = 7,
  FX_CMD_SEQUENCE_SETDOWN = 8,
  FX_CMD_RENDER = 11,
  FX_CMD_USER_CHANGED_PARAM = 13,
  FX_CMD_UPDATE_PARAMS_UI = 14,
  FX_CMD_EVENT = 15,
  FX_CMD_ARBITRARY_CALLBACK = 22
};

/* ---- Handles: host-owned relocatable memory blocks, reached through lock/unlock. ---- */
typedef struct FxHandleRec* FxHandle;

/* Identifies the effect instance (or the plug-in, for global commands) in callbacks. */
typedef struct FxEffectRefRec* FxEffectRef;

/* ---- Pixel formats, as the pixel-format suite reports them. ---- */
enum {
  FX_PIXEL_FORMAT_BGRA_8U = 0x61726762u,  /* 'bgra': 4 bytes a pixel */
  FX_PIXEL_FORMAT_BGRA_16U = 0x61726742u, /* 'Bgra': 8 bytes a pixel, channels 0..32768 */
  FX_PIXEL_FORMAT_BGRA_32F = 0x61724742u  /* 'BGra': 16 bytes a pixel */
};

/* A frame. data points at the top row of the picture; rowbytes is negative when the rows run
 * bottom-up in memory (the top row then has the highest address). */
typedef struct FxLayer {
  void* data;
  int32_t rowbytes;
  int32_t width;
  int32_t height;
  uint32_t flags;
  uint32_t host_format; /* host-owned: plug-ins ask the pixel-format suite for the format */
  void* host_reserved;
} FxLayer;

/* ---- Parameter definitions. ---- */
enum {
  FX_PARAM_LAYER = 0,
  FX_PARAM_FLOAT_SLIDER = 1,
  FX_PARAM_CHECKBOX = 2,
  FX_PARAM_POPUP = 3,
  FX_PARAM_GROUP_START = 4,
  FX_PARAM_GROUP_END = 5,
  FX_PARAM_BUTTON = 6,
  FX_PARAM_ARBITRARY = 7
};

/* change_flags */
enum { FX_CHANGE_FLAG_CHANGED_VALUE = 1 };

/* ui_flags */
enum {
  FX_PUI_CUSTOM_CONTROL = 0x001, /* the plug-in draws the control */
  FX_PUI_DISABLED = 0x020,
  FX_PUI_INVISIBLE = 0x200
};

/* flags */
enum { FX_PARAM_FLAG_CANNOT_TIME_VARY = 0x02, FX_PARAM_FLAG_START_COLLAPSED = 0x20, FX_PARAM_FLAG_SUPERVISE = 0x40 };

enum { FX_MAX_PARAM_NAME_LEN = 32 };

typedef struct FxFloatSliderDef {
  double value;
  float valid_min, valid_max;
  float slider_min, slider_max;
  float dflt;
  int16_t precision;
  int16_t display_flags;
  float curve_tolerance;
  uint32_t fs_flags;
} FxFloatSliderDef;

typedef struct FxCheckBoxDef {
  int32_t value;
  uint8_t dflt;
  const char* text; /* text right of the box; the host copies it at add_param */
} FxCheckBoxDef;

typedef struct FxPopupDef {
  int32_t value; /* the first item is 1 */
  int16_t num_choices;
  int16_t dflt;
  const char* names; /* items separated by '|'; the host copies it at add_param */
} FxPopupDef;

typedef struct FxButtonDef {
  const char* text; /* the host copies it at add_param */
} FxButtonDef;

typedef struct FxArbitraryDef {
  int16_t id;
  FxHandle dflt;
  FxHandle value;
  uint64_t refcon; /* the plug-in's reference constant, passed back in arbitrary-data requests */
} FxArbitraryDef;

typedef union FxParamDefUnion {
  FxLayer layer;
  FxFloatSliderDef fs;
  FxCheckBoxDef cb;
  FxPopupDef pd;
  FxButtonDef button;
  FxArbitraryDef arb;
} FxParamDefUnion;

typedef struct FxParamDef {
  int32_t change_flags; /* set FX_CHANGE_FLAG_CHANGED_VALUE after writing value or default */
  uint32_t ui_flags;
  int16_t ui_width;
  int16_t ui_height;
  int32_t param_type;
  char name[FX_MAX_PARAM_NAME_LEN];
  uint32_t flags;
  int32_t id; /* disk id: identifies the parameter in saved projects */
  FxParamDefUnion u;
} FxParamDef;

/* ---- Custom user interface registration. ---- */
enum { FX_CUSTOM_UI_EFFECT_WINDOW = 4 };
typedef struct FxCustomUIInfo {
  int32_t events; /* windows the plug-in draws in, e.g. FX_CUSTOM_UI_EFFECT_WINDOW */
} FxCustomUIInfo;

/* ---- Callbacks that come with every command (in_data). ---- */
typedef struct FxInteractCallbacks {
  /* Copies the parameter at index (at the given time) into *param; pair every check-out with a
   * check-in. The checked-out record borrows the host's handles until it is checked in. */
  FxErr (*checkout_param)(FxEffectRef ref, int32_t index, int32_t time, int32_t time_step, uint32_t time_scale,
                          FxParamDef* param);
  FxErr (*checkin_param)(FxEffectRef ref, FxParamDef* param);
  /* Parameter set-up only: appends a definition (index -1: after the last). The host copies the
   * definition and its texts and takes ownership of its handles. */
  FxErr (*add_param)(FxEffectRef ref, int32_t index, const FxParamDef* def);
  FxErr (*register_ui)(FxEffectRef ref, const FxCustomUIInfo* info);
} FxInteractCallbacks;

typedef struct FxUtilCallbacks {
  FxHandle (*new_handle)(uint64_t size);
  void* (*lock_handle)(FxHandle handle);
  void (*unlock_handle)(FxHandle handle);
  void (*dispose_handle)(FxHandle handle);
  uint64_t (*get_handle_size)(FxHandle handle);
  FxErr (*resize_handle)(uint64_t new_size, FxHandle* handle);
  /* printf-style formatting into buffer (at most size bytes including the terminating zero);
   * returns the characters written, negative on failure. */
  int32_t (*format)(char* buffer, size_t size, const char* format, ...);
} FxUtilCallbacks;

struct FxBasicSuite;

/* ---- The per-command records. ---- */
typedef struct FxInData {
  const FxInteractCallbacks* inter;
  const FxUtilCallbacks* utils;
  FxEffectRef effect_ref;
  int32_t version_major; /* of this interface */
  int32_t version_minor;
  uint32_t appl_id; /* the host application, e.g. FX_APPL_ID_PREMIERE */
  int32_t num_params;
  int32_t current_time; /* in time_scale units */
  int32_t time_step;
  int32_t total_time;
  uint32_t time_scale;
  int32_t width; /* the input layer's size */
  int32_t height;
  FxHandle global_data;
  FxHandle sequence_data;           /* the instance's sequence data, or NULL */
  const struct FxBasicSuite* basic; /* suite acquisition */
} FxInData;

enum { FX_APPL_ID_PREMIERE = 0x50724D72u /* 'PrMr' */ };

enum { FX_RETURN_MSG_SIZE = 256 };

/* out_flags */
enum { FX_OUT_FLAG_DISPLAY_ERROR_MESSAGE = 1u << 8, FX_OUT_FLAG_DEEP_COLOR_AWARE = 1u << 25 };
/* out_flags2 */
enum { FX_OUT_FLAG2_FLOAT_COLOR_AWARE = 1u << 12 };

typedef struct FxOutData {
  uint32_t my_version;
  int32_t num_params;
  uint32_t out_flags;
  uint32_t out_flags2;
  FxHandle global_data;
  FxHandle sequence_data; /* starts as in_data->sequence_data; a new handle replaces it */
  char return_msg[FX_RETURN_MSG_SIZE];
} FxOutData;

/* ---- Extra argument of FX_CMD_USER_CHANGED_PARAM. ---- */
typedef struct FxUserChangedParamExtra {
  int32_t param_index;
} FxUserChangedParamExtra;

/* ---- Extra argument of FX_CMD_EVENT. ---- */
enum { FX_EVENT_DRAW = 4 };
typedef struct FxRect {
  int32_t left, top, right, bottom;
} FxRect;
enum { FX_EFFECT_AREA_NONE = 0, FX_EFFECT_AREA_TITLE = 1, FX_EFFECT_AREA_CONTROL = 2 };
typedef struct FxEffectWindowInfo {
  int32_t index; /* parameter index of the row */
  int32_t area;  /* FX_EFFECT_AREA_...: the part of the row to draw */
  FxRect current_frame;
} FxEffectWindowInfo;
typedef struct FxEventExtra {
  int32_t kind;
  FxEffectWindowInfo effect_win;
  void* drawing_ref; /* the event's context: the custom-UI suite gives its drawing reference */
  int32_t evt_out_flags;
} FxEventExtra;

/* ---- Extra argument of FX_CMD_ARBITRARY_CALLBACK: requests on arbitrary-data values. ---- */
enum {
  FX_ARB_NEW = 0,
  FX_ARB_DISPOSE = 1,
  FX_ARB_COPY = 2,
  FX_ARB_FLAT_SIZE = 3,
  FX_ARB_FLATTEN = 4,
  FX_ARB_UNFLATTEN = 5,
  FX_ARB_INTERPOLATE = 6,
  FX_ARB_COMPARE = 7,
  FX_ARB_PRINT_SIZE = 8,
  FX_ARB_PRINT = 9,
  FX_ARB_SCAN = 10
};
enum { FX_ARB_COMPARE_EQUAL = 0, FX_ARB_COMPARE_LESS = 1, FX_ARB_COMPARE_MORE = 2 };

typedef struct FxArbitraryExtra {
  int16_t id;
  uint64_t refcon;
  int32_t which_function;
  union {
    struct {
      FxHandle* arbP;
    } new_func;
    struct {
      FxHandle arb;
    } dispose_func;
    struct {
      FxHandle src;
      FxHandle* dstP;
    } copy_func;
    struct {
      FxHandle arb;
      uint32_t* flat_sizeP;
    } flat_size_func;
    struct {
      FxHandle arb;
      uint32_t buf_size;
      void* flat_data;
    } flatten_func;
    struct {
      uint32_t buf_size;
      const void* flat_data;
      FxHandle* arbP;
    } unflatten_func;
    struct {
      FxHandle left;
      FxHandle right;
      double t;
      FxHandle* resultP;
    } interp_func;
    struct {
      FxHandle a;
      FxHandle b;
      int32_t* compareP;
    } compare_func;
    struct {
      FxHandle arb;
      uint32_t* sizeP;
    } print_size_func;
    struct {
      FxHandle arb;
      uint32_t buf_size;
      char* buffer;
    } print_func;
    struct {
      const char* buffer;
      uint32_t bytes;
      FxHandle* arbP;
    } scan_func;
  } u;
} FxArbitraryExtra;

#ifdef __cplusplus
}
#endif

#endif
