// What an effect file declares about itself: its parameter rows with their value cells, its
// catalogue row and its callbacks, with named codes in place of the host's bare numbers. Each
// effect defines `const DspEffectInfo kEffect` in its own namespace and names it once in
// module/effect_list.h; the catalogue points the rows at the module record when it lists them,
// so nothing below the catalogue refers to that record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fxkit/boundary.h"
#include "fxkit/params.h"
#include "fxkit/records.h"

namespace qfx {

// Slot 0 of every effect: notify the host object, then write every default into the block.
DspResult GenericReset(DspFrameContext* ctx);

// ---- parameter rows ----

// What a value in the parameter block is (DspParamInfo.paramType).
enum ParamType : int32_t {
  kTypeByte = QFX_PARAM_BYTE,
  kTypeList = QFX_PARAM_LIST,
  kTypeInt = QFX_PARAM_INT,
  kTypeFloat = QFX_PARAM_FLOAT,
  kTypeColor = QFX_PARAM_COLOR,
  kTypeBool = QFX_PARAM_BOOL,
  kTypeRect = QFX_PARAM_RECT,
  kTypePoint = QFX_PARAM_POINT,
};

// How the host edits it (DspParamInfo.editorKind); the module never reads it.
enum EditorKind : int32_t {
  kEditSlider = QFX_EDITOR_SLIDER,
  kEditColor = QFX_EDITOR_COLOR,
  kEditColorPicker = QFX_EDITOR_COLOR_PICKER,
  kEditCheckBox = QFX_EDITOR_CHECKBOX,
  kEditList = QFX_EDITOR_LIST,
  kEditRect = QFX_EDITOR_RECT,
  kEditPoint = QFX_EDITOR_POINT,
  kEditDepth = QFX_EDITOR_DEPTH,
};

// DspParamInfo.paramFlags: a per-row word that only the host interprets.
enum ParamFlags : int32_t {
  kHostFlagOff = 0,
  kHostFlagOn = 1,
};

// One parameter row over its six value cells: minimum, maximum, default and the three extra
// values. `index` is the row's named position; `id` and the keys are the host's strings.
template <class T>
constexpr DspParamInfo ParamRow(int32_t index, const char* id, const char* nameKey,
                                const char* descKey, ParamType type, EditorKind editor,
                                ParamFlags flags, const T (&cells)[6]) {
  DspParamInfo p{};
  p.id = id;
  p.nameKey = nameKey;
  p.descKey = descKey;
  p.valueMin = &cells[0];
  p.valueMax = &cells[1];
  p.valueDefault = &cells[2];
  p.valueExtra[0] = &cells[3];
  p.valueExtra[1] = &cells[4];
  p.valueExtra[2] = &cells[5];
  p.paramType = type;
  p.editorKind = editor;
  p.paramSize = static_cast<int32_t>(sizeof(T));
  p.paramFlags = flags;
  p.paramIndex = index;
  return p;
}

// True when every row sits at the position its name gives it: an effect asserts this so that
// reading a parameter by name reads the row declared under that name.
template <size_t N>
constexpr bool RowsInOrder(const DspParamInfo (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (rows[i].paramIndex != static_cast<int32_t>(i)) return false;
  return true;
}

// ---- the catalogue row ----

// Attribute word 0: the family the host files the effect under.
enum EffectCategory : int32_t {
  kCategoryVideo = 10,
  kCategoryTransition = 20,
  kCategoryPictureInPicture = 40,
  kCategoryColor = 50,
};

// Attribute word 1: the host's grouping number.
enum EffectGroup : int32_t {
  kGroupStylize = 1,
  kGroupParticles = 4,
  kGroupTransitions = 58,
  kGroupPictureInPicture = 150,
  kGroupColor = 200,
};

// Attribute word 10: the processors an effect can render on; the bits pair with the accelMode
// values the effect handles.
enum AccelCaps : int32_t {
  kAccelProcessor = 1,
  kAccelCuda = 4,      // accelMode 2 / 4
  kAccelBrook = 16,    // accelMode 8 / 16
  kAccelHostB = 256,   // accelMode 128 / 256
  kAccelHostA = 1024,  // accelMode 512 / 1024
};

// Attribute words 0 .. 16 of a row (word 17 is the parameter count), named as the record
// names them. Words with no known meaning keep their numbers; the values every effect shares
// are the defaults here, and the family functions below set the rest.
struct EffectAttributes {
  int32_t category = kCategoryVideo;  // EffectCategory
  int32_t groupId = kGroupStylize;    // EffectGroup
  int32_t attr2 = 1;                  // 2 for the particle effects, dreamy glow, alpha transition
  int32_t attr3 = 1;
  int32_t inputCount = 1;  // 2 for effects that take a second clip
  int32_t attr5 = 0;
  int32_t attr6 = 1;  // 0 for the transitions
  int32_t attr7 = 1;
  int32_t stereo3D = 0;  // 1 for the effects with a 3D depth parameter
  int32_t attr9 = 0;     // 1 for the transitions
  int32_t accelCaps = kAccelProcessor;
  int32_t attr11 = 0;
  int32_t attr12 = 0;
  int32_t attr13 = 2;
  int32_t attr14 = 2;
  int32_t attr15 = 1;
  int32_t attr16 = 3;  // 2 for the stylize filters
};

constexpr EffectAttributes ParticleAttributes(bool stereo3D) {
  EffectAttributes a;
  a.groupId = kGroupParticles;
  a.attr2 = 2;
  a.stereo3D = stereo3D ? 1 : 0;
  return a;
}

constexpr EffectAttributes PictureInPictureAttributes() {
  EffectAttributes a;
  a.category = kCategoryPictureInPicture;
  a.groupId = kGroupPictureInPicture;
  a.inputCount = 2;
  return a;
}

constexpr EffectAttributes TransitionAttributes(int32_t attr2) {
  EffectAttributes a;
  a.category = kCategoryTransition;
  a.groupId = kGroupTransitions;
  a.attr2 = attr2;
  a.inputCount = 2;
  a.attr6 = 0;
  a.attr9 = 1;
  return a;
}

constexpr EffectAttributes StylizeAttributes(int32_t attr2, int32_t accelCaps) {
  EffectAttributes a;
  a.attr2 = attr2;
  a.accelCaps = accelCaps;
  a.attr16 = 2;
  return a;
}

constexpr EffectAttributes ColorAttributes() {
  EffectAttributes a;
  a.category = kCategoryColor;
  a.groupId = kGroupColor;
  return a;
}

// The display strings of a row: the effect id, the string-table keys and the literal author
// and vendor.
struct EffectNames {
  const char* id;
  const char* nameKey;
  const char* descKey;
  const char* author;
  const char* vendor;
};

// The callback slots: Reset is the generic one, slots 4, 7 and 8 stay empty.
struct EffectCallbacks {
  DspReleaseFn release;
  DspSetInputFn setInput;
  DspProcessFn process;
  DspPrepareFn prepare;
  DspUnprepareFn unprepare;
};

template <size_t N>
constexpr DspEffectInfo EffectRow(const EffectNames& names, const EffectAttributes& a,
                                  const DspParamInfo (&params)[N], uint64_t instanceDataSize,
                                  const EffectCallbacks& cb) {
  DspEffectInfo e{};
  e.id = names.id;
  e.nameKey = names.nameKey;
  e.descKey = names.descKey;
  e.author = names.author;
  e.vendor = names.vendor;
  e.category = a.category;
  e.groupId = a.groupId;
  e.attr2 = a.attr2;
  e.attr3 = a.attr3;
  e.inputCount = a.inputCount;
  e.attr5 = a.attr5;
  e.attr6 = a.attr6;
  e.attr7 = a.attr7;
  e.stereo3D = a.stereo3D;
  e.attr9 = a.attr9;
  e.accelCaps = a.accelCaps;
  e.attr11 = a.attr11;
  e.attr12 = a.attr12;
  e.attr13 = a.attr13;
  e.attr14 = a.attr14;
  e.attr15 = a.attr15;
  e.attr16 = a.attr16;
  e.paramCount = static_cast<int32_t>(N);
  e.paramTable = params;
  e.module = nullptr;  // set by the catalogue (module/catalogue.cpp)
  e.instanceDataSize = instanceDataSize;
  e.callbacks = DspCallbacks{&GenericReset, cb.release,   cb.setInput, cb.process, nullptr,
                             cb.prepare,    cb.unprepare, nullptr,     nullptr};
  return e;
}

}  // namespace qfx
