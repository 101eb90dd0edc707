// Typed access to the host's parameter block with the size rule applied: a value is read only
// when its row declares the size the reader expects, otherwise it reads as zero.
#pragma once

#include <cstdint>
#include <cstring>

#include "fxkit/records.h"

namespace qfx {

struct ParamRect {
  float left, top, right, bottom;
};
struct ParamPoint {
  float x, y;
};

class ParamReader {
 public:
  explicit ParamReader(const DspFrameContext& ctx)
      : info_(ctx.effectInfo), block_(static_cast<const uint8_t*>(ctx.params)) {}

  float Float(int row) const { return Read<float>(row); }
  int32_t Int(int row) const { return Read<int32_t>(row); }
  uint32_t Color(int row) const { return Read<uint32_t>(row); }
  bool Bool(int row) const { return Read<int32_t>(row) != 0; }
  uint8_t Byte(int row) const { return Read<uint8_t>(row); }
  ParamRect Rect(int row) const { return Read<ParamRect>(row); }
  ParamPoint Point(int row) const { return Read<ParamPoint>(row); }

  // Reads row `row` as a T when the row's size is sizeof(T); zero otherwise (also for a
  // missing block, effect record or row).
  template <class T>
  T Read(int row) const {
    T value{};
    if (block_ == nullptr || info_ == nullptr || info_->paramTable == nullptr) return value;
    if (row < 0 || row >= info_->paramCount) return value;
    size_t offset = 0;
    for (int i = 0; i < row; ++i) offset += static_cast<size_t>(info_->paramTable[i].paramSize);
    if (info_->paramTable[row].paramSize != static_cast<int32_t>(sizeof(T))) return value;
    std::memcpy(&value, block_ + offset, sizeof(T));
    return value;
  }

 private:
  const DspEffectInfo* info_;
  const uint8_t* block_;
};

}  // namespace qfx
