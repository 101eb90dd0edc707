// Boundary records shared with the host, with their layout pinned down, and the result codes
// the module's C++ code uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qfx/dsp_module.h"

namespace qfx {

// The Windows headers define several of these names, such as S_OK and E_FAIL, as macros; a source
// that includes them before this header would not compile.
constexpr DspResult S_OK = QFX_S_OK;
constexpr DspResult E_FAIL = QFX_E_FAIL;
constexpr DspResult E_OUTOFMEMORY = QFX_E_OUTOFMEMORY;
constexpr DspResult E_POINTER = QFX_E_POINTER;
constexpr DspResult E_INVALIDARG = QFX_E_INVALIDARG;
constexpr DspResult E_ABORT = QFX_E_ABORT;
constexpr DspResult WAIT_TIMEOUT_RESULT = QFX_E_TIMEOUT;

}  // namespace qfx

// Turns the type, field and expected offset into the message, so a failed build names the member:
// the check of effects in DspModuleInfo reports "DspModuleInfo.effects is at 0x40". The figure
// shown is the expected offset, not the one the compiler found.
#define QFX_CHECK_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " is at " #offset)

// The offsets below count 8 bytes for a pointer.
static_assert(sizeof(void*) == 8, "the boundary records are laid out for 64-bit hosts");

// The size check covers what offsets alone miss: effects starts at 64, so 72 leaves 8 bytes for it
// and none for a member appended after it.
static_assert(sizeof(DspModuleInfo) == 72);
QFX_CHECK_OFFSET(DspModuleInfo, version, 0x00);
QFX_CHECK_OFFSET(DspModuleInfo, nameKey, 0x08);
QFX_CHECK_OFFSET(DspModuleInfo, descKey, 0x10);
QFX_CHECK_OFFSET(DspModuleInfo, author, 0x18);
QFX_CHECK_OFFSET(DspModuleInfo, vendor, 0x20);
QFX_CHECK_OFFSET(DspModuleInfo, moduleHandle, 0x28);
QFX_CHECK_OFFSET(DspModuleInfo, resourceHandle, 0x30);
QFX_CHECK_OFFSET(DspModuleInfo, effectCount, 0x38);
QFX_CHECK_OFFSET(DspModuleInfo, effects, 0x40);

// This size is also the step between rows, since GenericReset and ParamReader index paramTable as
// an array. Both add up paramSize (0x5c) row by row to find a value in the packed block, so a
// shift of that one field would misplace the values that follow.
static_assert(sizeof(DspParamInfo) == 120);
QFX_CHECK_OFFSET(DspParamInfo, id, 0x00);
QFX_CHECK_OFFSET(DspParamInfo, nameKey, 0x08);
QFX_CHECK_OFFSET(DspParamInfo, descKey, 0x10);
QFX_CHECK_OFFSET(DspParamInfo, valueMin, 0x18);
QFX_CHECK_OFFSET(DspParamInfo, valueMax, 0x20);
QFX_CHECK_OFFSET(DspParamInfo, valueDefault, 0x28);
QFX_CHECK_OFFSET(DspParamInfo, valueExtra, 0x30);
QFX_CHECK_OFFSET(DspParamInfo, reserved0, 0x48);
QFX_CHECK_OFFSET(DspParamInfo, paramType, 0x54);
QFX_CHECK_OFFSET(DspParamInfo, editorKind, 0x58);
QFX_CHECK_OFFSET(DspParamInfo, paramSize, 0x5c);
QFX_CHECK_OFFSET(DspParamInfo, paramFlags, 0x60);
QFX_CHECK_OFFSET(DspParamInfo, reserved1, 0x64);
QFX_CHECK_OFFSET(DspParamInfo, paramIndex, 0x70);
QFX_CHECK_OFFSET(DspParamInfo, reserved2, 0x74);

// callbacks starts at 0x88, which is 136, and the 72 bytes of a DspCallbacks bring the record to
// 208. Adding a callback therefore changes this size too, and with it the step between records in
// an array of effects.
static_assert(sizeof(DspEffectInfo) == 208);
QFX_CHECK_OFFSET(DspEffectInfo, id, 0x00);
QFX_CHECK_OFFSET(DspEffectInfo, nameKey, 0x08);
QFX_CHECK_OFFSET(DspEffectInfo, descKey, 0x10);
QFX_CHECK_OFFSET(DspEffectInfo, author, 0x18);
QFX_CHECK_OFFSET(DspEffectInfo, vendor, 0x20);
QFX_CHECK_OFFSET(DspEffectInfo, category, 0x28);
QFX_CHECK_OFFSET(DspEffectInfo, groupId, 0x2c);
QFX_CHECK_OFFSET(DspEffectInfo, inputCount, 0x38);
QFX_CHECK_OFFSET(DspEffectInfo, stereo3D, 0x48);
QFX_CHECK_OFFSET(DspEffectInfo, accelCaps, 0x50);
QFX_CHECK_OFFSET(DspEffectInfo, attr16, 0x68);
QFX_CHECK_OFFSET(DspEffectInfo, paramCount, 0x6c);
QFX_CHECK_OFFSET(DspEffectInfo, paramTable, 0x70);
QFX_CHECK_OFFSET(DspEffectInfo, module, 0x78);
QFX_CHECK_OFFSET(DspEffectInfo, instanceDataSize, 0x80);
QFX_CHECK_OFFSET(DspEffectInfo, callbacks, 0x88);
// Nine slots of 8 bytes, so an offset divided by 8 is the slot number: Reset is slot 0, Process
// slot 3, Prepare slot 5 and Unprepare slot 6. Slots 4, 7 and 8 have no check by name, but the
// total size still counts them.
static_assert(sizeof(DspCallbacks) == 9 * 8);
QFX_CHECK_OFFSET(DspCallbacks, Reset, 0);
QFX_CHECK_OFFSET(DspCallbacks, Release, 8);
QFX_CHECK_OFFSET(DspCallbacks, SetInput, 16);
QFX_CHECK_OFFSET(DspCallbacks, Process, 24);
QFX_CHECK_OFFSET(DspCallbacks, Prepare, 40);
QFX_CHECK_OFFSET(DspCallbacks, Unprepare, 48);

// 0x130 is 304 bytes; accelOptionC at 0x12c takes up the last 4. Gaps in the list, such as the one
// between height and params, are not checked by name, but a member that grows there moves the
// later ones and trips their checks.
static_assert(sizeof(DspFrameContext) == 0x130);
QFX_CHECK_OFFSET(DspFrameContext, effectInfo, 0x08);
QFX_CHECK_OFFSET(DspFrameContext, host, 0x10);
QFX_CHECK_OFFSET(DspFrameContext, instanceData, 0x20);
QFX_CHECK_OFFSET(DspFrameContext, frameBuffer, 0x28);
QFX_CHECK_OFFSET(DspFrameContext, pixelFormat, 0x30);
QFX_CHECK_OFFSET(DspFrameContext, fieldMode, 0x38);
QFX_CHECK_OFFSET(DspFrameContext, accelMode, 0x3c);
QFX_CHECK_OFFSET(DspFrameContext, accelOption, 0x40);
QFX_CHECK_OFFSET(DspFrameContext, stereoView, 0x44);
QFX_CHECK_OFFSET(DspFrameContext, gpuModule, 0x50);
QFX_CHECK_OFFSET(DspFrameContext, accelDeviceB, 0x60);
QFX_CHECK_OFFSET(DspFrameContext, accelDeviceA, 0x68);
QFX_CHECK_OFFSET(DspFrameContext, width, 0x74);
QFX_CHECK_OFFSET(DspFrameContext, height, 0x78);
QFX_CHECK_OFFSET(DspFrameContext, params, 0x90);
QFX_CHECK_OFFSET(DspFrameContext, displayAspectX, 0xb0);
QFX_CHECK_OFFSET(DspFrameContext, displayAspectY, 0xb4);
QFX_CHECK_OFFSET(DspFrameContext, position, 0xb8);
QFX_CHECK_OFFSET(DspFrameContext, duration, 0xc0);
QFX_CHECK_OFFSET(DspFrameContext, useProgressTime, 0xc8);
QFX_CHECK_OFFSET(DspFrameContext, progress, 0xcc);
QFX_CHECK_OFFSET(DspFrameContext, threadCount, 0xd0);
QFX_CHECK_OFFSET(DspFrameContext, prepareFlagA, 0xe0);
QFX_CHECK_OFFSET(DspFrameContext, gpuBuffer, 0xf8);
QFX_CHECK_OFFSET(DspFrameContext, gpuChainMode, 0x100);
QFX_CHECK_OFFSET(DspFrameContext, simdLevel, 0x104);
QFX_CHECK_OFFSET(DspFrameContext, randomSeed, 0x10c);
QFX_CHECK_OFFSET(DspFrameContext, prepareFlagB, 0x110);
QFX_CHECK_OFFSET(DspFrameContext, accelArgA, 0x118);
QFX_CHECK_OFFSET(DspFrameContext, accelArgB, 0x120);
QFX_CHECK_OFFSET(DspFrameContext, accelOptionB, 0x128);
QFX_CHECK_OFFSET(DspFrameContext, accelOptionC, 0x12c);
