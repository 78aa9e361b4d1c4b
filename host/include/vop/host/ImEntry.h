/*
 * The editor's importer interface as the importer plug-in uses it: the selectors, the standard
 * parameters with the host's suites, the import-info, format-description and file records
 * (packed to one byte, every field the plug-in touches pinned to its offset) and the basic and
 * app-info suites.
 */
#ifndef VOP_HOST_IM_ENTRY_H
#define VOP_HOST_IM_ENTRY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IM_ENTRY_NAME "xImportEntry"

typedef int32_t ImErr;
typedef char** ImHandle;

/* Selectors that the importer answers with more than "unsupported". */
enum {
  IM_SEL_INIT = 0,
  IM_SEL_SYNC = 8,
  IM_SEL_CLOSE_FILE = 9,
  IM_SEL_FORMAT_DESCRIPTION = 14,
  IM_SEL_QUERY_CONTENT = 36,
  IM_SEL_PREPARE = 38,
  IM_SEL_IMPORT_METADATA = 39,
  IM_SEL_LAST = 39
};

/* Results. */
enum {
  IM_RESULT_NONE = 0,
  IM_RESULT_UNSUPPORTED = 3,
  IM_RESULT_OTHER_ERROR = 5,
  IM_RESULT_METADATA_WRITTEN = 23,
  IM_RESULT_QUERY_ANSWER = 101,
  IM_RESULT_BAD_FORMAT_INDEX = 301,
  IM_RESULT_INIT_DONE = 400
};

/* Four-character codes, first character in the most significant byte. */
#define IM_FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))
#define IM_APP_CODE_EDITOR IM_FOURCC('P', 'P', 'r', 'o')
#define IM_APP_CODE_ENCODER IM_FOURCC('A', 'M', 'E', ' ')

#pragma pack(push, 1)

typedef struct ImBasicSuite {
  /* 0 and *suite set, or non-zero and *suite NULL. */
  ImErr (*acquire_suite)(const char* name, int32_t version, const void** suite);
  ImErr (*release_suite)(const char* name, int32_t version);
} ImBasicSuite;

#define IM_APP_INFO_SUITE "MediaCore App Info Suite"
#define IM_APP_INFO_SUITE_VERSION 3
enum { IM_APP_INFO_APP_CODE = 0 };
typedef struct ImAppInfoSuite {
  /* IM_APP_INFO_APP_CODE: *value (32-bit) = the application's four-character code. */
  ImErr (*get_info)(int32_t selector, void* value);
} ImAppInfoSuite;

typedef struct ImMemoryFuncs {
  void* reserved0[9];
  ImHandle (*new_handle_clear)(int32_t size); /* offset 72: a zero-filled handle */
  void (*dispose_handle)(ImHandle handle);
  int32_t (*get_handle_size)(ImHandle handle);
} ImMemoryFuncs;

typedef struct ImUtilFuncs {
  void* reserved0[7];
  const ImBasicSuite* (*get_basic_suite)(void); /* offset 56 */
} ImUtilFuncs;

typedef struct ImPiSuites {
  int32_t pi_interface_version;
  ImMemoryFuncs* memory_funcs; /* offset 4 */
  void* reserved12;
  void* reserved20;
  ImUtilFuncs* util_funcs; /* offset 28 */
} ImPiSuites;

typedef struct ImStdParms {
  int32_t interface_version; /* offset 0 */
  int32_t reserved4;
  int32_t reserved8;
  ImPiSuites* pi_suites; /* offset 12 */
} ImStdParms;

typedef struct ImImportInfoRec {
  int32_t importer_type;
  int32_t reserved4;
  int32_t can_save;            /* 8 */
  int32_t can_delete;          /* 12 */
  int32_t can_resize;          /* 16 */
  int32_t reserved20[4];       /* 20..35 */
  int32_t has_setup;           /* 36 */
  int32_t do_not_cache;        /* 40 */
  int32_t setup_on_dbl_click;  /* 44 */
  int32_t keep_loaded;         /* 48 */
  int32_t priority;            /* 52 */
  int32_t reserved56[4];       /* 56..71 */
  int32_t avoid_audio_conform; /* 72 */
  uint8_t reserved76[69];      /* 76..144 */
  int32_t flag145;             /* 145 */
  int32_t flag149;             /* 149 */
  uint8_t reserved153[7];      /* 153..159 */
} ImImportInfoRec;

typedef struct ImFormatDescriptionRec {
  uint32_t file_type; /* 0 */
  int32_t reserved4;
  int32_t can_write_timecode;   /* 8 */
  char format_name[256];        /* 12 */
  char format_short_name[32];   /* 268 */
  char platform_extension[256]; /* 300 */
} ImFormatDescriptionRec;

typedef struct ImFileRec {
  int32_t reserved0[3];
  const uint16_t* path; /* 12: NUL-terminated UTF-16 */
  int32_t reserved20[4];
  ImHandle private_data; /* 36 */
} ImFileRec;

#pragma pack(pop)

#define IM_STATIC_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " at " #offset)
#ifdef __cplusplus
#undef IM_STATIC_OFFSET
#define IM_STATIC_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
#endif

IM_STATIC_OFFSET(ImStdParms, interface_version, 0);
IM_STATIC_OFFSET(ImStdParms, pi_suites, 12);
IM_STATIC_OFFSET(ImPiSuites, memory_funcs, 4);
IM_STATIC_OFFSET(ImPiSuites, util_funcs, 28);
IM_STATIC_OFFSET(ImMemoryFuncs, new_handle_clear, 72);
IM_STATIC_OFFSET(ImUtilFuncs, get_basic_suite, 56);
IM_STATIC_OFFSET(ImImportInfoRec, can_save, 8);
IM_STATIC_OFFSET(ImImportInfoRec, can_resize, 16);
IM_STATIC_OFFSET(ImImportInfoRec, has_setup, 36);
IM_STATIC_OFFSET(ImImportInfoRec, do_not_cache, 40);
IM_STATIC_OFFSET(ImImportInfoRec, setup_on_dbl_click, 44);
IM_STATIC_OFFSET(ImImportInfoRec, keep_loaded, 48);
IM_STATIC_OFFSET(ImImportInfoRec, priority, 52);
IM_STATIC_OFFSET(ImImportInfoRec, avoid_audio_conform, 72);
IM_STATIC_OFFSET(ImImportInfoRec, flag145, 145);
IM_STATIC_OFFSET(ImImportInfoRec, flag149, 149);
IM_STATIC_OFFSET(ImFormatDescriptionRec, file_type, 0);
IM_STATIC_OFFSET(ImFormatDescriptionRec, can_write_timecode, 8);
IM_STATIC_OFFSET(ImFormatDescriptionRec, format_name, 12);
IM_STATIC_OFFSET(ImFormatDescriptionRec, format_short_name, 268);
IM_STATIC_OFFSET(ImFormatDescriptionRec, platform_extension, 300);
IM_STATIC_OFFSET(ImFileRec, path, 12);
IM_STATIC_OFFSET(ImFileRec, private_data, 36);

/* The importer's one entry point. */
typedef ImErr (*ImEntryFn)(int32_t selector, ImStdParms* std_parms, void* param1, void* param2);

#ifdef __cplusplus
}
#endif

#endif
