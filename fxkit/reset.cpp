// Slot 0 of every effect: tell the host object, then write each row's default into the
// parameter block, packed in row order.
#include <cstring>

#include "fxkit/boundary.h"
#include "fxkit/effect.h"

namespace qfx {

DspResult GenericReset(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (c.host != nullptr && c.host->vtable != nullptr && c.host->vtable[0] != nullptr)
      (void)c.host->vtable[0](c.host);
    const DspEffectInfo* info = c.effectInfo;
    auto* block = static_cast<uint8_t*>(c.params);
    if (info == nullptr || block == nullptr) return E_FAIL;
    size_t offset = 0;
    for (int32_t i = 0; i < info->paramCount; ++i) {
      const DspParamInfo& row = info->paramTable[i];
      if (row.valueDefault != nullptr && row.paramSize > 0)
        std::memcpy(block + offset, row.valueDefault, static_cast<size_t>(row.paramSize));
      offset += static_cast<size_t>(row.paramSize);
    }
    return S_OK;
  });
}

}  // namespace qfx
