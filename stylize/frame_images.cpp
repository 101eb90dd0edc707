// Frame checks, frame-sized working buffers and the source and result images of the stylize
// filters.
#include "stylize/frame_images.h"

#include <climits>
#include <cstring>
#include <new>

#include "fxkit/frame_view.h"
#include "platform/aligned_memory.h"

namespace qfx::stylize {

using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageAYUV;

namespace {

DspResult CheckSize(const DspFrameContext& ctx, const uint8_t* input, int64_t stride) {
  if (ctx.frameBuffer == nullptr || input == nullptr) return E_FAIL;
  if (ctx.width <= 0 || ctx.height <= 0) return E_FAIL;
  // The kit's frame-size rule, and (until these filters address frames beyond 2 GiB) a byte
  // count that fits an int32.
  if (!FrameSizeAllowed(ctx.width, ctx.height, stride / ctx.width)) return E_FAIL;
  if (stride * ctx.height > INT32_MAX / 4) return E_FAIL;
  return S_OK;
}

// The store's header: the size it was made for, padded so the pixels stay 16-byte aligned.
struct StoreHeader {
  int32_t width;
  int32_t height;
  int32_t pad[2];
};
static_assert(sizeof(StoreHeader) == 16);

StoreHeader* HeaderOf(uint8_t* pixels) {
  return reinterpret_cast<StoreHeader*>(pixels - sizeof(StoreHeader));
}

bool Overlap(const uint8_t* a, const uint8_t* b, size_t bytes) {
  return a < b + bytes && b < a + bytes;
}

}  // namespace

bool FrameSizeValid(int32_t width, int32_t height) {
  return width > 0 && height > 0 && int64_t{width} * 4 <= INT32_MAX &&
         int64_t{width} * height <= INT32_MAX / 4;
}

DspResult CheckFrame(const DspFrameContext& ctx, const uint8_t* input, FrameView* view) {
  if (DspResult r = CheckSize(ctx, input, ctx.width); r != S_OK) return r;
  *view = FrameView{ctx.width, ctx.height, ctx.width, 0};
  return S_OK;
}

DspResult CheckStereoFrame(const DspFrameContext& ctx, const uint8_t* input, FrameView* view) {
  if (ctx.stereoView < 0 || ctx.stereoView > 2) return E_FAIL;
  const int64_t stride = ctx.stereoView == 0 ? int64_t{ctx.width} : 2 * int64_t{ctx.width};
  if (DspResult r = CheckSize(ctx, input, stride); r != S_OK) return r;
  *view = FrameView{ctx.width, ctx.height, static_cast<int32_t>(stride),
                    ctx.stereoView == 2 ? ctx.width : 0};
  return S_OK;
}

uint8_t* AllocateFrameStore(int32_t width, int32_t height) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  auto* block = static_cast<uint8_t*>(platform::AlignedMalloc(sizeof(StoreHeader) + bytes, 16));
  if (block == nullptr) throw std::bad_alloc();
  auto* header = reinterpret_cast<StoreHeader*>(block);
  *header = StoreHeader{width, height, {0, 0}};
  return block + sizeof(StoreHeader);
}

void FreeFrameStore(uint8_t*& pixels) {
  if (pixels != nullptr) platform::AlignedFree(HeaderOf(pixels));
  pixels = nullptr;
}

bool FrameStoreFits(const uint8_t* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr) return false;
  const StoreHeader* h = HeaderOf(const_cast<uint8_t*>(pixels));
  return h->width == width && h->height == height;
}

FrameImages::FrameImages(const DspFrameContext& ctx, const FrameView& view, const uint8_t* input,
                         uint8_t* output, bool untouchedSource)
    : output_(output),
      view_(view),
      ayuv_(ctx.pixelFormat == QFX_PIXEL_AYUV),
      simdLevel_(ctx.simdLevel) {
  const int32_t w = view.width, h = view.height;
  const int32_t pitch = view.stride * 4;
  const size_t offset = static_cast<size_t>(view.offset) * 4;
  uint8_t* in = const_cast<uint8_t*>(input) + offset;
  uint8_t* out = output + offset;
  if (ayuv_) {
    CImageAYUV yuv(in, w, h, pitch);
    yuv.SetSimdLevel(simdLevel_);
    source_.Create(w, h);
    result_.Create(w, h);
    yuv.ToARGB(source_);
  } else {
    const size_t frameBytes = static_cast<size_t>(pitch) * static_cast<size_t>(h);
    if (untouchedSource && Overlap(input, output, frameBytes)) {
      // The copy keeps the frame's row pitch (a stereo view leaves half of it unused): the ray
      // routine steps through source and result with one pitch.
      sourceStore_.Create(view.stride, h);
      source_.Attach(sourceStore_.GetBuffer(), w, h, pitch);
      CImageARGB shared(in, w, h, pitch);
      source_.CopyFrom(shared);
    } else {
      source_.Attach(in, w, h, pitch);
    }
    result_.Attach(out, w, h, pitch);
  }
  source_.SetSimdLevel(simdLevel_);
  result_.SetSimdLevel(simdLevel_);
}

void FrameImages::Finish() {
  if (!ayuv_) return;
  CImageAYUV target(output_ + static_cast<size_t>(view_.offset) * 4, view_.width, view_.height,
                    view_.stride * 4);
  result_.ToAYUV(target);
}

}  // namespace qfx::stylize
