/*
 * qfx/dsp_module.h - the interface between a host video editor and the qfx-dsp effect module.
 *
 * Everything a host needs to load the module, read its effect catalogue and drive effect
 * instances frame by frame. Usable from C (C99 or later) and C++. All records have a fixed
 * x86-64 layout (little-endian, 8-byte pointers, 4-byte int, natural alignment); the offsets
 * in the comments are part of the contract.
 *
 * Loading
 *   void* lib = dlopen("libqfxdsp.so", RTLD_NOW | RTLD_LOCAL);
 *   QFX_DSP_InitModuleFn init = (QFX_DSP_InitModuleFn)dlsym(lib, "QFX_DSP_InitModule");
 *   const DspModuleInfo* info; init(&info);       ... use info->effects[0 .. effectCount-1]
 *   ((QFX_DSP_DeInitModuleFn)dlsym(lib, "QFX_DSP_DeInitModule"))();  dlclose(lib);
 *
 * Display strings
 *   Names, descriptions and labels are string-table keys ("IDS_..."). The module looks for a
 *   localised string library beside itself when it is initialised: for a module file
 *   /usr/lib/qfx/libqfxdsp.so and a German user locale it tries libqfxdsp_DEU.DLL, then
 *   libqfxdsp_RES.DLL (these are ordinary shared objects despite the suffix). The chosen
 *   library's dlopen handle is stored in DspModuleInfo.resourceHandle; when none was found,
 *   resourceHandle equals moduleHandle (the module's load address, not a dlopen handle).
 *   A string library exports QFX_DSP_LookupString (type QFX_DSP_LookupStringFn):
 *     const char* s = lookup("IDS_DSP_Co_Temperature_Name");   UTF-8, or NULL if unknown.
 *   A parameter's nameKey may carry list items after the key, each introduced by ';'
 *   ("IDS_Vi_Param_MaskType_Name;box;circle"); look up the part before the first ';' and each
 *   item on its own (an item is shown as it stands when the library has no text for it).
 *
 * Driving an instance (the order the module relies on)
 *   1. Allocate a DspFrameContext (zero it), an instance block of effect->instanceDataSize
 *      bytes (zero-filled) and a parameter block (the sum of every row's paramSize); fill
 *      effectInfo, host, instanceData, params, width, height, pixelFormat, the aspect and the
 *      time fields, simdLevel, threadCount and randomSeed.
 *   2. Reset (slot 0) writes every parameter's default into the parameter block. It calls the
 *      host object's first virtual operation (host may be NULL).
 *   3. Prepare (slot 5) before the first Process; a second Prepare (e.g. after a size change)
 *      must be preceded by Unprepare or Release.
 *   4. Per frame: for each input index 0 .. inputCount-1 set frameBuffer to that input and
 *      call SetInput(index, ctx); then set frameBuffer to the output buffer, set position,
 *      duration, progress, and call Process. Input and output may be the same buffer. An input
 *      stays valid and unchanged until the following Process returns.
 *   5. Side-by-side stereo: buffers hold rows of 2 x width pixels; call Process twice on the
 *      same buffers, with stereoView 1 (left) then 2 (right).
 *   6. Unprepare (slot 6) or Release (slot 1) at the end; both are safe to repeat.
 *   Callbacks of one instance must never overlap; different instances may run on different
 *   threads at once.
 *   qfx/dsp_host.hpp (C++17, `pkg-config --cflags --libs qfx-dsp`) does all of this for a host.
 *
 * Inputs of the two-input effects (inputCount 2)
 *   Transitions (category 20): input 0 is clip A, the outgoing picture, input 1 clip B, the
 *   incoming one. Picture-in-picture (category 40): input 0 is the background, input 1 the
 *   picture drawn into the region. Any index above 0 counts as input 1.
 *
 * Time
 *   position and duration are in 100-ns units; the particle effects keep them as 32-bit
 *   milliseconds. duration 0 means unknown: particles then run without fade-out or end.
 *   progress (0..1) is how far the host is through the effect; it is read only when
 *   useProgressTime is non-zero, and then the particle effects take their clock from it
 *   instead of from position (a preview scrubbing through an effect of unknown length).
 *   Transitions do not move by time at all: they move by their Percentage row ("P1", a float
 *   0..1, 0 showing A and 1 showing B), which the host writes before each Process.
 *
 * Parameter block
 *   Values packed in row order with no padding: row i starts at the sum of paramSize of the
 *   rows before it. An effect reads a value only when the row's paramSize is the size it
 *   expects (4 for floats, integers and colours, 1 for bytes, 8 for points, 16 for
 *   rectangles) and uses 0 otherwise.
 *   valueMin, valueMax and valueDefault point at one value of the row's type (a point's or
 *   rectangle's per-component bounds; bounds with max not above min mean "no range").
 *   valueExtra[0..2] point at three further values of the same type. The module never reads
 *   them, nor paramFlags (1 or 0 per row): both are fixed per row in the catalogue and carry
 *   no meaning the module relies on, so a host may ignore them or use them as it sees fit.
 *
 * Instance block
 *   Owned by the host, zero-filled before the first callback, never resized. Its first words
 *   are the input pointer(s) stored by SetInput (one, or two for inputCount 2) followed by
 *   the output pointer stored by Process; the rest belongs to the effect.
 *
 * Pixels
 *   4 bytes per pixel, rows of width pixels (2 x width in stereo) without padding, top row
 *   first. pixelFormat 2 (ARGB): bytes B, G, R, A, straight alpha. pixelFormat 1 (AYUV): bytes
 *   V, U, Y, A, BT.601 studio range. Colour parameters are 0x00BBGGRR words (red low).
 *
 * Frame size
 *   Every effect takes the same frames: width >= 1 and height >= 1, a buffer row of
 *   w = width pixels (2 x width in stereo) with 8 x w <= 2^31 - 1 (twice the row's bytes, the
 *   pitch of field rows, fits 32 bits) and w x height <= 2^31 - 1 pixels. Process refuses any
 *   other size with a failure code and writes nothing. Pictures an effect sizes from the display aspect rather than the
 *   frame are held to 4 x the frame's width and height and 16384 pixels on a side; an aspect
 *   that asks for more is refused.
 *
 * Results
 *   0 success; negative values are failures (see the E_ codes below).
 */
#ifndef QFX_DSP_MODULE_H
#define QFX_DSP_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t DspResult;

#define QFX_S_OK ((DspResult)0)
#define QFX_E_FAIL ((DspResult)0x80004005u)        /* null context, missing resource, unsupported */
#define QFX_E_OUTOFMEMORY ((DspResult)0x8007000Eu) /* an allocation failed */
#define QFX_E_POINTER ((DspResult)0x80004003u)
#define QFX_E_INVALIDARG ((DspResult)0x80070057u)
#define QFX_E_ABORT ((DspResult)0x80004004u)
#define QFX_E_TIMEOUT ((DspResult)0xE0000102u) /* worker-pool wait timed out */

/* Pixel formats (DspFrameContext.pixelFormat). */
#define QFX_PIXEL_AYUV 1
#define QFX_PIXEL_ARGB 2

/* Parameter types (DspParamInfo.paramType) and what the value in the block is. */
#define QFX_PARAM_BYTE 1   /* uint8_t, paramSize 1 */
#define QFX_PARAM_LIST 3   /* int32_t; with editorKind 9 the index of the chosen ';' item */
#define QFX_PARAM_INT 4    /* int32_t */
#define QFX_PARAM_FLOAT 5  /* float */
#define QFX_PARAM_COLOR 7  /* uint32_t 0x00BBGGRR */
#define QFX_PARAM_BOOL 8   /* int32_t 0/1, or one byte where paramSize is 1 */
#define QFX_PARAM_RECT 13  /* float left, top, right, bottom in fractions of the frame */
#define QFX_PARAM_POINT 15 /* float x, y in fractions of the frame */

/* Effect categories (DspEffectInfo.category). */
#define QFX_CATEGORY_VIDEO_FILTER 10
#define QFX_CATEGORY_TRANSITION 20 /* two inputs; moves by its Percentage row */
#define QFX_CATEGORY_PICTURE_IN_PICTURE 40
#define QFX_CATEGORY_COLOUR 50

/* Editor kinds (DspParamInfo.editorKind), a hint for the host's user interface. */
#define QFX_EDITOR_SLIDER 2
#define QFX_EDITOR_COLOR 4
#define QFX_EDITOR_COLOR_PICKER 5
#define QFX_EDITOR_CHECKBOX 6
#define QFX_EDITOR_LIST 9
#define QFX_EDITOR_RECT 10
#define QFX_EDITOR_POINT 11
#define QFX_EDITOR_DEPTH 12

typedef struct DspModuleInfo DspModuleInfo;
typedef struct DspEffectInfo DspEffectInfo;
typedef struct DspParamInfo DspParamInfo;
typedef struct DspFrameContext DspFrameContext;

/* The host's callback object: a C++ object whose first virtual operation Reset calls with the
 * object as its only argument (result ignored). From C, lay it out as a pointer to a table of
 * functions. */
typedef struct DspHostObject DspHostObject;
typedef int32_t (*DspHostOperationFn)(DspHostObject* self);
struct DspHostObject {
  const DspHostOperationFn* vtable;
};

typedef DspResult (*DspResetFn)(DspFrameContext* ctx);
typedef DspResult (*DspReleaseFn)(DspFrameContext* ctx);
typedef DspResult (*DspSetInputFn)(int32_t inputIndex, DspFrameContext* ctx);
typedef DspResult (*DspProcessFn)(DspFrameContext* ctx);
typedef DspResult (*DspPrepareFn)(DspFrameContext* ctx);
typedef DspResult (*DspUnprepareFn)(DspFrameContext* ctx);

/* The nine callback slots; 4, 7 and 8 are always NULL. */
typedef struct DspCallbacks {
  DspResetFn Reset;         /* slot 0 */
  DspReleaseFn Release;     /* slot 1 */
  DspSetInputFn SetInput;   /* slot 2 */
  DspProcessFn Process;     /* slot 3 */
  void* slot4;              /* slot 4 */
  DspPrepareFn Prepare;     /* slot 5 */
  DspUnprepareFn Unprepare; /* slot 6 */
  void* slot7;              /* slot 7 */
  void* slot8;              /* slot 8 */
} DspCallbacks;

/* 72 bytes; QFX_DSP_InitModule hands out its address. */
struct DspModuleInfo {
  int32_t version;              /* 0x00: 10 */
  int32_t reserved0;            /* 0x04 */
  const char* nameKey;          /* 0x08 */
  const char* descKey;          /* 0x10 */
  const char* author;           /* 0x18 */
  const char* vendor;           /* 0x20 */
  void* moduleHandle;           /* 0x28: the module's load address */
  void* resourceHandle;         /* 0x30: dlopen handle of the string library, else moduleHandle */
  int32_t effectCount;          /* 0x38: 12 */
  int32_t reserved1;            /* 0x3c */
  const DspEffectInfo* effects; /* 0x40 */
};

/* 120 bytes. Six pointers to values of the parameter's type and size. */
struct DspParamInfo {
  const char* id;            /* 0x00: "P1", "P2", ... ("P0" first in the free-form effect) */
  const char* nameKey;       /* 0x08: label key, optionally followed by ";item;item..." */
  const char* descKey;       /* 0x10: tooltip key, "none", or NULL */
  const void* valueMin;      /* 0x18 */
  const void* valueMax;      /* 0x20 */
  const void* valueDefault;  /* 0x28: what Reset writes */
  const void* valueExtra[3]; /* 0x30: never read by the module */
  int32_t reserved0[3];      /* 0x48 */
  int32_t paramType;         /* 0x54: QFX_PARAM_* */
  int32_t editorKind;        /* 0x58: QFX_EDITOR_* */
  int32_t paramSize;         /* 0x5c: bytes in the parameter block */
  int32_t paramFlags;        /* 0x60: 1 or 0; never read by the module */
  int32_t reserved1[3];      /* 0x64 */
  int32_t paramIndex;        /* 0x70: 0-based row number */
  int32_t reserved2;         /* 0x74 */
};

/* 208 bytes. */
struct DspEffectInfo {
  const char* id;      /* 0x00: e.g. "Qfx_Dsp_Co_Temperature" */
  const char* nameKey; /* 0x08 */
  const char* descKey; /* 0x10: key or "none" */
  const char* author;  /* 0x18 */
  const char* vendor;  /* 0x20 */
  int32_t category;    /* 0x28: QFX_CATEGORY_* */
  int32_t groupId;     /* 0x2c */
  int32_t attr2;       /* 0x30 */
  int32_t attr3;       /* 0x34 */
  int32_t inputCount;  /* 0x38: 1, or 2 for effects that take a second clip */
  int32_t attr5;       /* 0x3c */
  int32_t attr6;       /* 0x40 */
  int32_t attr7;       /* 0x44 */
  int32_t stereo3D;    /* 0x48: 1 when the effect has a 3D depth parameter */
  int32_t attr9;       /* 0x4c: 1 for transitions */
  int32_t accelCaps;   /* 0x50: 1 processor; +4 CUDA, +16 Brook, +256 accel B, +1024 accel A
                          (the interfaces are in qfx/dsp_accel.hpp) */
  int32_t attr11;      /* 0x54 */
  int32_t attr12;      /* 0x58 */
  int32_t attr13;      /* 0x5c */
  int32_t attr14;      /* 0x60 */
  int32_t attr15;      /* 0x64 */
  int32_t attr16;      /* 0x68 */
  int32_t paramCount;  /* 0x6c */
  const DspParamInfo* paramTable; /* 0x70 */
  const DspModuleInfo* module;    /* 0x78 */
  uint64_t instanceDataSize;      /* 0x80 */
  DspCallbacks callbacks;         /* 0x88 */
};

/* Host-owned, one per effect instance, 0x130 bytes. reserved_* bytes are the host's own. */
struct DspFrameContext {
  uint8_t reserved_00[8];          /* 0x00 */
  const DspEffectInfo* effectInfo; /* 0x08 */
  DspHostObject* host;             /* 0x10: may be NULL */
  uint8_t reserved_18[8];          /* 0x18 */
  void* instanceData;              /* 0x20 */
  uint8_t* frameBuffer;            /* 0x28: input at SetInput, output at Process */
  int32_t pixelFormat;             /* 0x30: QFX_PIXEL_AYUV or QFX_PIXEL_ARGB */
  uint8_t reserved_34[4];          /* 0x34 */
  int32_t fieldMode;               /* 0x38: 0 frame, 1 even rows, 2 odd rows */
  int32_t accelMode;               /* 0x3c: 1 processor (the module may write 1 back) */
  int32_t accelOption;             /* 0x40 */
  int32_t stereoView;              /* 0x44: 0 mono, 1 left view, 2 right view */
  uint8_t reserved_48[8];          /* 0x48 */
  void* gpuModule;                 /* 0x50: dlopen handle of a GPU wrapper library, or NULL
                                      (qfx/dsp_accel.hpp) */
  uint8_t reserved_58[8];          /* 0x58 */
  void* accelDeviceB;              /* 0x60: a qfx::AcceleratorB (qfx/dsp_accel.hpp), or NULL */
  void* accelDeviceA;              /* 0x68: a qfx::AcceleratorA, or NULL */
  uint8_t reserved_70[4];          /* 0x70 */
  int32_t width;                   /* 0x74: view width in pixels */
  int32_t height;                  /* 0x78 */
  uint8_t reserved_7c[20];         /* 0x7c */
  void* params;                    /* 0x90: the parameter block */
  uint8_t reserved_98[24];         /* 0x98 */
  int32_t displayAspectX;          /* 0xb0: 0 stands for width */
  int32_t displayAspectY;          /* 0xb4: 0 stands for height */
  int64_t position;                /* 0xb8: 100-ns units from the effect's start */
  int64_t duration;                /* 0xc0: 100-ns units */
  int32_t useProgressTime;         /* 0xc8: non-zero: particles run on progress (see Time) */
  float progress;                  /* 0xcc: 0..1 through the effect */
  int32_t threadCount;             /* 0xd0 */
  uint8_t reserved_d4[12];         /* 0xd4 */
  uint8_t prepareFlagA;            /* 0xe0: written by some Prepare calls */
  uint8_t reserved_e1[23];         /* 0xe1 */
  void* gpuBuffer;                 /* 0xf8 */
  int32_t gpuChainMode;            /* 0x100 */
  int32_t simdLevel;               /* 0x104: <3 scalar, 3 SSE2, >=4 SSSE3 */
  uint8_t reserved_108[4];         /* 0x108 */
  int32_t randomSeed;              /* 0x10c */
  uint8_t prepareFlagB;            /* 0x110: written by some Prepare calls */
  uint8_t reserved_111[7];         /* 0x111 */
  void* accelArgA;                 /* 0x118 */
  void* accelArgB;                 /* 0x120 */
  int32_t accelOptionB;            /* 0x128 */
  int32_t accelOptionC;            /* 0x12c */
};

/* Exports of the module. */
typedef DspResult (*QFX_DSP_InitModuleFn)(const DspModuleInfo** out);
typedef DspResult (*QFX_DSP_DeInitModuleFn)(void);

/* Export of a localised string library (libqfxdsp_XXX.DLL). */
typedef const char* (*QFX_DSP_LookupStringFn)(const char* key);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QFX_DSP_MODULE_H */
