// Results of the image library (0 or a negative HRESULT-style code) as module results.
#pragma once

#include <cstdint>

#include "fxkit/records.h"
#include "imageutil/image_base.h"

namespace qfx {

// 0 is S_OK, the library's out-of-memory code E_OUTOFMEMORY, anything else E_FAIL.
constexpr DspResult FromImageResult(int32_t r) {
  if (r == 0) return S_OK;
  return r == QFXImageUtility::kResultOutOfMemory ? E_OUTOFMEMORY : E_FAIL;
}

}  // namespace qfx
