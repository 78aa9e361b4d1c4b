/*
 * Suites of the editor's effect interface: function tables that a plug-in acquires by name and
 * version through the basic suite of in_data, and releases when done.
 */
#ifndef VOP_HOST_FX_SUITES_H
#define VOP_HOST_FX_SUITES_H

#include "vop/host/FxDrawbot.h"
#include "vop/host/FxEffect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FxBasicSuite {
  /* FX_ERR_NONE and *suite set, or FX_ERR_MISSING_SUITE and *suite NULL. */
  FxErr (*acquire_suite)(const char* name, int32_t version, const void** suite);
  FxErr (*release_suite)(const char* name, int32_t version);
} FxBasicSuite;

/* ---- "PF Utility Suite" ---- */
#define FX_UTILITY_SUITE "PF Utility Suite"
#define FX_UTILITY_SUITE_VERSION 8
typedef struct FxUtilitySuite {
  FxErr (*get_filter_instance_id)(FxEffectRef ref, int32_t* id);
  FxErr (*get_containing_timeline_id)(FxEffectRef ref, int32_t* timeline_id);
  /* Ticks per frame of the instance's clip and of the sequence that holds it. */
  FxErr (*get_clip_ticks_per_frame)(FxEffectRef ref, int64_t* ticks);
  FxErr (*get_timeline_ticks_per_frame)(FxEffectRef ref, int64_t* ticks);
} FxUtilitySuite;

/* ---- "PF Param Utils Suite" ---- */
#define FX_PARAM_UTILS_SUITE "PF Param Utils Suite"
#define FX_PARAM_UTILS_SUITE_VERSION 3
typedef struct FxParamUtilsSuite {
  /* Takes the UI flags and the name of def for the parameter at index; when def carries
   * FX_CHANGE_FLAG_CHANGED_VALUE, also its value and default (for arbitrary data: its handles,
   * which the host then owns). */
  FxErr (*update_param_ui)(FxEffectRef ref, int32_t index, const FxParamDef* def);
} FxParamUtilsSuite;

/* ---- "PF Handle Suite" ---- */
#define FX_HANDLE_SUITE "PF Handle Suite"
#define FX_HANDLE_SUITE_VERSION 2
typedef struct FxHandleSuite {
  FxHandle (*new_handle)(uint64_t size);
  void (*dispose_handle)(FxHandle handle);
  void* (*lock_handle)(FxHandle handle);
  void (*unlock_handle)(FxHandle handle);
  uint64_t (*get_size)(FxHandle handle);
  FxErr (*resize_handle)(uint64_t new_size, FxHandle* handle);
} FxHandleSuite;

/* ---- "PF Pixel Format Suite" ---- */
#define FX_PIXEL_FORMAT_SUITE "PF Pixel Format Suite"
#define FX_PIXEL_FORMAT_SUITE_VERSION 1
typedef struct FxPixelFormatSuite {
  FxErr (*clear_supported_pixel_formats)(FxEffectRef ref);
  FxErr (*add_supported_pixel_format)(FxEffectRef ref, uint32_t format);
  FxErr (*get_pixel_format)(const FxLayer* layer, uint32_t* format);
} FxPixelFormatSuite;

/* ---- "Opaque Effect Data Suite": a block of per-instance data the host keeps for the effect ---- */
#define FX_OPAQUE_DATA_SUITE "Opaque Effect Data Suite"
#define FX_OPAQUE_DATA_SUITE_VERSION 2
typedef struct FxOpaqueDataSuite {
  /* The block registered for the instance, FX_ERR_BAD_CALLBACK_PARAM when there is none. */
  FxErr (*acquire_opaque_effect_data)(int32_t instance_id, void** data);
  /* Registers data (owned by the plug-in) for the instance; refused when one is registered. */
  FxErr (*register_opaque_effect_data)(int32_t instance_id, void* data);
  /* Hands the block back; the host forgets it. */
  FxErr (*release_opaque_effect_data)(int32_t instance_id, void* data);
} FxOpaqueDataSuite;

/* ---- "MediaCore App Info Suite" ---- */
#define FX_APP_INFO_SUITE "MediaCore App Info Suite"
#define FX_APP_INFO_SUITE_VERSION 3
enum {
  FX_APP_INFO_FOURCC = 0,  /* uint32_t: the application's four-character code */
  FX_APP_INFO_VERSION = 1, /* int32_t[3]: major, minor, patch */
  FX_APP_INFO_LANGUAGE = 3 /* char[8]: UI language such as "en_US", zero-terminated */
};
enum {
  FX_APP_FOURCC_PREMIERE = 0x50724D72u,     /* 'PrMr' */
  FX_APP_FOURCC_MEDIA_ENCODER = 0x414D4520u /* 'AME ' */
};
typedef struct FxAppInfoSuite {
  FxErr (*get_app_info)(int32_t selector, void* out);
} FxAppInfoSuite;

/* ---- "MediaCore Video Segment Suite": the render graph of a timeline, as segments of nodes ---- */
#define FX_VIDEO_SEGMENT_SUITE "MediaCore Video Segment Suite"
#define FX_VIDEO_SEGMENT_SUITE_VERSION 7
typedef int32_t FxNodeId; /* 0: no node */
#define FX_NODE_TYPE_EFFECT "RenderableNodeEffectImpl"
#define FX_NODE_TYPE_MEDIA "RenderableNodeMediaImpl"
#define FX_NODE_PROPERTY_EFFECT_INSTANCE "EffectNode::RuntimeInstanceID"
#define FX_NODE_PROPERTY_MEDIA_PATH "MediaNode::MediaInstanceString"
#define FX_NODE_PROPERTY_STREAM_DATA "MediaNode::StreamOpaqueData"
/* A render node's parameter value: the field that `type` names is set. */
#define FX_NODE_PARAM_NONE 0
#define FX_NODE_PARAM_INT32 3
#define FX_NODE_PARAM_FLOAT64 6
#define FX_NODE_PARAM_BOOL 7
#define FX_NODE_PARAM_MEMORY_PTR 10 /* arbitrary data: a 32-bit byte count, then the bytes */
typedef struct FxNodeParam {
  int32_t type;
  union {
    int32_t int32_value;
    double float64_value;
    uint8_t bool_value;
    const char* memory_ptr;
  } value;
} FxNodeParam;
typedef struct FxVideoSegmentSuite {
  FxErr (*acquire_video_segments)(int32_t timeline_id, int32_t* segments);
  FxErr (*release_video_segments)(int32_t segments);
  FxErr (*get_segment_count)(int32_t segments, int32_t* count);
  FxErr (*get_segment_info)(int32_t segments, int32_t index, int64_t* start, int64_t* end, int64_t* offset,
                            uint64_t* hash);
  FxErr (*acquire_segment_node)(int32_t segments, uint64_t hash, FxNodeId* node);
  FxErr (*release_node)(FxNodeId node);
  /* type: at most 255 bytes and a zero */
  FxErr (*get_node_type)(FxNodeId node, char type[256]);
  /* *value is allocated by the host; free it with the memory manager suite's free_ptr */
  FxErr (*get_node_property)(FxNodeId node, const char* key, char** value);
  FxErr (*get_operator_count)(FxNodeId node, int32_t* count);
  FxErr (*acquire_operator_node)(FxNodeId node, int32_t index, FxNodeId* op);
  FxErr (*get_input_count)(FxNodeId node, int32_t* count);
  FxErr (*acquire_input_node)(FxNodeId node, int32_t index, FxNodeId* input);
  FxErr (*acquire_owning_node)(FxNodeId node, FxNodeId* owner);
  /* The value of an effect node's parameter at `index` in the node's own list (which has no entry
   * for the input layer, so host index - 1), at `time`. A memory pointer stays the host's, valid
   * until the next query of the same parameter or the instance's end. */
  FxErr (*get_param)(FxNodeId node, int32_t index, int64_t time, FxNodeParam* param);
} FxVideoSegmentSuite;

/* ---- "Premiere Memory Manager Suite" ---- */
#define FX_MEMORY_MANAGER_SUITE "Premiere Memory Manager Suite"
#define FX_MEMORY_MANAGER_SUITE_VERSION 4
typedef struct FxMemoryManagerSuite {
  void (*free_ptr)(void* ptr);
} FxMemoryManagerSuite;

/* ---- "VOP Test Fault Suite": offered only by test hosts. A plug-in built with its test hooks
 * asks it before each command it handles and fails the way it is told. ---- */
#define FX_TEST_FAULT_SUITE "VOP Test Fault Suite"
#define FX_TEST_FAULT_SUITE_VERSION 1
enum {
  FX_TEST_FAULT_NONE = 0,
  FX_TEST_FAULT_STD_EXCEPTION = 1, /* throw a standard exception with the text "injected fault" */
  FX_TEST_FAULT_BAD_ALLOC = 2,     /* throw the standard out-of-memory exception */
  FX_TEST_FAULT_HOST_CODE = 3,     /* throw *value as a host error code */
  FX_TEST_FAULT_UNKNOWN = 4,       /* throw something that is neither */
  FX_TEST_HOOK_PROGRESS = 5        /* instead of the command, run the plug-in's progress window
                                      while a worker advances it *value percent at a time; the
                                      command answers 0 when it ran to the end, 515 when cancelled */
};
typedef struct FxTestFaultSuite {
  int32_t (*fault_for_command)(int32_t cmd, int32_t* value);
} FxTestFaultSuite;

#ifdef __cplusplus
}
#endif

#endif
