// The source and result images of the stylize filters' processor renders.
#include "stylize/frame_images.h"

namespace qfx::stylize {

using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageAYUV;

namespace {

bool Overlap(const uint8_t* a, const uint8_t* b, size_t bytes) {
  return a < b + bytes && b < a + bytes;
}

}  // namespace

void FrameImages::Begin(const DspFrameContext& ctx, const FrameView& view, const uint8_t* input,
                        uint8_t* output, bool untouchedSource) {
  output_ = output;
  view_ = view;
  ayuv_ = ctx.pixelFormat == QFX_PIXEL_AYUV;
  simdLevel_ = ctx.simdLevel;
  const int32_t w = view.width, h = view.height;
  const int32_t pitch = static_cast<int32_t>(view.Pitch());
  uint8_t* in = const_cast<uint8_t*>(view.At(input));
  uint8_t* out = view.At(output);
  if (ayuv_) {
    sourceStore_.Fit(w, h, simdLevel_);
    resultStore_.Fit(w, h, simdLevel_);
    CImageARGB& a = sourceStore_[0];
    source_.Attach(a.GetBuffer(), w, h, a.GetPitch());
    result_.Attach(resultStore_[0].GetBuffer(), w, h, resultStore_[0].GetPitch());
    CImageAYUV yuv(in, w, h, pitch);
    yuv.SetSimdLevel(simdLevel_);
    yuv.ToARGB(source_);
  } else {
    if (untouchedSource && Overlap(input, output, view.BufferBytes())) {
      // The copy keeps the frame's row pitch (a stereo view leaves half of it unused): the ray
      // routine steps through source and result with one pitch.
      sourceStore_.Fit(view.stride, h, simdLevel_);
      source_.Attach(sourceStore_[0].GetBuffer(), w, h, pitch);
      source_.SetSimdLevel(simdLevel_);
      source_.CopyFrom(CImageARGB(in, w, h, pitch));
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
  CImageAYUV target(view_.At(output_), view_.width, view_.height,
                    static_cast<int32_t>(view_.Pitch()));
  result_.ToAYUV(target);
}

void FrameImages::Clear() {
  source_.Attach(nullptr, 0, 0, 0);
  result_.Attach(nullptr, 0, 0, 0);
  sourceStore_.Clear();
  resultStore_.Clear();
}

}  // namespace qfx::stylize
