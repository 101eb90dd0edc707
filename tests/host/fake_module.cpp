// A small effect module written only against the public header, for testing the qfx host:
// it logs every callback and the context fields it sees (QFX_TEST_LOG names the log file),
// and its effects are simple enough that tests can predict every output byte.
//   0 "Qfx_Test_Invert": B, G = 255 - input; R = Level; A kept. Fails in Process from the
//     time FailAt (seconds) on when FailAt >= 0.
//   1 "Qfx_Test_Wipe": a transition; columns left of Percentage x width show input 1.
//   2 "Qfx_Test_Broken": Prepare fails.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qfx/dsp_module.h"

namespace {

// Implements three small effects and the two exported functions that open and close the module.
// QFX_DSP_InitModule hands out g_module, which leads to g_effects and from there to the callbacks
// and parameter rows. Reset writes the defaults into a packed parameter block, SetInput keeps
// frame pointers in an Instance, and the process functions read both. ctx->frameBuffer means an
// input during SetInput and the output during Process. The invert also needs a successful Prepare
// before Process.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens the file for appending and closes it again on each call, so the lines are on disk in
// calling order even if the process stops abruptly.
void Log(const char* fmt, ...) {
  const char* path = std::getenv("QFX_TEST_LOG");
  if (path == nullptr) return;
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  va_list args;
  va_start(args, fmt);
  std::vfprintf(f, fmt, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

// Lives in the memory at ctx->instanceData. Reset does not clear it, so the null and prepared
// tests below rely on the host supplying zeroed memory.
struct Instance {
  uint8_t* input[2];
  uint8_t* output;
  int32_t prepared;
};

// Values of the rows: min, max, default, three extras.
const float kGain[6] = {0, 2, 1, 1, 1, 1};
// The default of -1 is what keeps a plain render from failing.
const float kFailAt[6] = {-1, 1000, -1, -1, -1, -1};
const uint8_t kLevel[6] = {0, 255, 0, 0, 0, 0};
const float kPercentage[6] = {0, 1, 0.3f, 0, 0, 1};

// Points into the caller's array and copies nothing, so the array needs six entries and must
// outlive the row. With value_size 4 the default is at byte 8; with value_size 1 it is at byte 2.
DspParamInfo Row(const char* id, const char* key, const void* values, size_t value_size,
                 int32_t type, int32_t size, int32_t index) {
  DspParamInfo p{};
  p.id = id;
  p.nameKey = key;
  p.descKey = "none";
  const uint8_t* v = static_cast<const uint8_t*>(values);
  p.valueMin = v;
  p.valueMax = v + value_size;
  p.valueDefault = v + 2 * value_size;
  for (int i = 0; i < 3; ++i) p.valueExtra[i] = v + (3 + i) * value_size;
  p.paramType = type;
  p.editorKind = QFX_EDITOR_SLIDER;
  p.paramSize = size;
  p.paramIndex = index;
  return p;
}

// The sizes 4, 4 and 1 put FailAt at byte 4 and Level at byte 8 of the block. ProcessInvert uses
// those offsets as plain numbers, so a change here must be made there too.
DspParamInfo g_invertParams[3] = {
    Row("P1", "IDS_Test_Param_Gain_Name", kGain, 4, QFX_PARAM_FLOAT, 4, 0),
    Row("P2", "IDS_Test_Param_FailAt_Name", kFailAt, 4, QFX_PARAM_FLOAT, 4, 1),
    Row("P3", "IDS_Test_Param_Level_Name", kLevel, 1, QFX_PARAM_BYTE, 1, 2),
};
DspParamInfo g_wipeParams[1] = {
    Row("P1", "IDS_Tr_Param_Percentage_Name", kPercentage, 4, QFX_PARAM_FLOAT, 4, 0),
};

DspResult Reset(DspFrameContext* ctx) {
  if (ctx == nullptr) return QFX_E_FAIL;
  Log("Reset");
  const DspEffectInfo* e = ctx->effectInfo;
  uint8_t* block = static_cast<uint8_t*>(ctx->params);
  // Values are packed without padding. An effect with no parameters skips the loop, so its null
  // table is not read.
  for (int i = 0; i < e->paramCount; ++i) {
    std::memcpy(block, e->paramTable[i].valueDefault, e->paramTable[i].paramSize);
    block += e->paramTable[i].paramSize;
  }
  return 0;
}

DspResult Release(DspFrameContext* ctx) {
  if (ctx == nullptr) return QFX_E_FAIL;
  Log("Release");
  std::memset(ctx->instanceData, 0, sizeof(Instance));
  return 0;
}

DspResult Unprepare(DspFrameContext* ctx) {
  if (ctx == nullptr) return QFX_E_FAIL;
  Log("Unprepare");
  static_cast<Instance*>(ctx->instanceData)->prepared = 0;
  return 0;
}

DspResult SetInput(int32_t index, DspFrameContext* ctx) {
  if (ctx == nullptr) return QFX_E_FAIL;
  Log("SetInput %d", index);
  Instance* inst = static_cast<Instance*>(ctx->instanceData);
  // A one-input effect stores to slot 0 whatever the index; with two inputs, any index but 0 goes
  // to slot 1. The pointer alone is kept, so the frame must stay alive until Process.
  inst->input[ctx->effectInfo->inputCount > 1 && index != 0 ? 1 : 0] = ctx->frameBuffer;
  return 0;
}

DspResult Prepare(DspFrameContext* ctx) {
  if (ctx == nullptr) return QFX_E_FAIL;
  Log("Prepare w=%d h=%d format=%d simd=%d threads=%d seed=%d aspect=%d:%d field=%d accel=%d",
      ctx->width, ctx->height, ctx->pixelFormat, ctx->simdLevel, ctx->threadCount, ctx->randomSeed,
      ctx->displayAspectX, ctx->displayAspectY, ctx->fieldMode, ctx->accelMode);
  static_cast<Instance*>(ctx->instanceData)->prepared = 1;
  return 0;
}

// Leaves prepared at 0, so ProcessInvert would refuse to run as well.
DspResult PrepareBroken(DspFrameContext* ctx) {
  if (ctx == nullptr) return QFX_E_FAIL;
  Log("Prepare");
  return QFX_E_FAIL;
}

void LogProcess(const DspFrameContext* ctx) {
  // The tests compare this text exactly: a progress of one half has to read 0.5000.
  Log("Process pos=%lld dur=%lld progress=%.4f view=%d field=%d",
      static_cast<long long>(ctx->position), static_cast<long long>(ctx->duration),
      static_cast<double>(ctx->progress), ctx->stereoView, ctx->fieldMode);
}

DspResult ProcessInvert(DspFrameContext* ctx) {
  if (ctx == nullptr) return QFX_E_FAIL;
  LogProcess(ctx);
  Instance* inst = static_cast<Instance*>(ctx->instanceData);
  inst->output = ctx->frameBuffer;
  if (!inst->prepared || inst->input[0] == nullptr) return QFX_E_FAIL;
  const uint8_t* block = static_cast<const uint8_t*>(ctx->params);
  float fail_at;
  // Copied out by bytes, since a packed block promises no alignment.
  std::memcpy(&fail_at, block + 4, 4);
  // Positions count 100 ns units: FailAt = 1 means 10000000, which at 4 frames a second is the
  // fifth frame.
  if (fail_at >= 0 && ctx->position >= static_cast<int64_t>(fail_at * 1e7)) return QFX_E_FAIL;
  const uint8_t level = block[8];
  // A stereo row is two views wide. With width 5 the stride is 10, and view 2 covers columns 5 to
  // 9.
  const int32_t stride = ctx->stereoView ? 2 * ctx->width : ctx->width;
  const int32_t x0 = ctx->stereoView == 2 ? ctx->width : 0;
  for (int32_t y = 0; y < ctx->height; ++y) {
    // Mode 1 renders the even rows and mode 2 the odd ones; skipped rows keep what the buffer
    // held.
    if ((ctx->fieldMode == 1 && y % 2 != 0) || (ctx->fieldMode == 2 && y % 2 == 0)) continue;
    for (int32_t x = x0; x < x0 + ctx->width; ++x) {
      const size_t o = (static_cast<size_t>(y) * stride + x) * 4;
      const uint8_t* in = inst->input[0] + o;
      uint8_t* out = inst->output + o;
      // The input is read before anything is stored, so input and output may be the same buffer.
      const uint8_t b = in[0], g = in[1], a = in[3];
      out[0] = static_cast<uint8_t>(255 - b);
      out[1] = static_cast<uint8_t>(255 - g);
      out[2] = level;
      out[3] = a;
    }
  }
  return 0;
}

DspResult ProcessWipe(DspFrameContext* ctx) {
  if (ctx == nullptr) return QFX_E_FAIL;
  LogProcess(ctx);
  Instance* inst = static_cast<Instance*>(ctx->instanceData);
  inst->output = ctx->frameBuffer;
  if (inst->input[0] == nullptr || inst->input[1] == nullptr) return QFX_E_FAIL;
  float p;
  std::memcpy(&p, ctx->params, 4);
  // Rounds to the nearest column: width 8 at 0.3 gives 2.9, cut to 2. At 0 no column shows input
  // 1, at 1 the full width does.
  const int32_t edge = static_cast<int32_t>(p * ctx->width + 0.5f);
  for (int32_t y = 0; y < ctx->height; ++y)
    for (int32_t x = 0; x < ctx->width; ++x) {
      const size_t o = (static_cast<size_t>(y) * ctx->width + x) * 4;
      std::memcpy(inst->output + o, (x < edge ? inst->input[1] : inst->input[0]) + o, 4);
    }
  return 0;
}

// Declared early because Effect stores its address, while its definition below needs g_effects.
extern DspModuleInfo g_module;

DspEffectInfo Effect(const char* id, const char* name_key, int32_t category, int32_t inputs,
                     DspParamInfo* params, int32_t count, DspPrepareFn prepare,
                     DspProcessFn process) {
  DspEffectInfo e{};
  e.id = id;
  e.nameKey = name_key;
  e.descKey = "none";
  e.author = "tests";
  e.vendor = "tests";
  e.category = category;
  e.inputCount = inputs;
  e.attr9 = category == 20 ? 1 : 0;
  e.paramCount = count;
  e.paramTable = params;
  e.module = &g_module;
  e.instanceDataSize = sizeof(Instance);
  e.callbacks.Reset = Reset;
  e.callbacks.Release = Release;
  e.callbacks.SetInput = SetInput;
  e.callbacks.Process = process;
  e.callbacks.Prepare = prepare;
  e.callbacks.Unprepare = Unprepare;
  return e;
}

DspEffectInfo g_effects[3] = {
    Effect("Qfx_Test_Invert", "IDS_Test_Invert_Name", 10, 1, g_invertParams, 3, Prepare,
           ProcessInvert),
    Effect("Qfx_Test_Wipe", "IDS_Test_Wipe_Name", 20, 2, g_wipeParams, 1, Prepare, ProcessWipe),
    Effect("Qfx_Test_Broken", "IDS_Test_Broken_Name", 10, 1, nullptr, 0, PrepareBroken,
           ProcessInvert),
};

// The 3 matches the number of entries in g_effects and has to change with it.
DspModuleInfo g_module = {10,      0,       "IDS_Module_Name", "IDS_Module_Desc",
                          "tests", "tests", nullptr,           nullptr,
                          3,       0,       g_effects};

}  // namespace

// C linkage and default visibility keep the plain name exported, so a host can look it up.
extern "C" __attribute__((visibility("default"))) DspResult QFX_DSP_InitModule(
    const DspModuleInfo** out) {
  if (out == nullptr) return QFX_E_FAIL;
  Log("InitModule");
  g_module.moduleHandle = &g_module;
  g_module.resourceHandle = &g_module;
  *out = &g_module;
  return 0;
}

extern "C" __attribute__((visibility("default"))) DspResult QFX_DSP_DeInitModule() {
  Log("DeInitModule");
  g_module.resourceHandle = nullptr;
  return 0;
}
