// Feeds arbitrary bytes to the file loader (format told by content: BMP, PNG, JPEG, TIFF), with
// and without the depth probe that reads deep files a second time.
#include <cstddef>
#include <cstdint>

#include "resources/image_files.h"

namespace {

void Check(const QFXImageUtility::CImageARGB& image) {
  // A decoded picture: every byte of it must be addressable and initialised.
  unsigned sum = 0;
  for (int32_t y = 0; y < image.GetHeight(); ++y)
    for (int32_t x = 0; x < image.GetWidth() * 4; ++x) sum += image.GetPixelAddress(0, y)[x];
  if (image.GetPitch() != image.GetWidth() * 4) __builtin_trap();
  volatile unsigned sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QFXImageUtility::CImageARGB image(2, 2);
  uint8_t* before = image.GetBuffer();
  image.LoadFromMemory(data, size);
  const bool decoded = image.GetBuffer() != before;
  if (decoded) Check(image);

  QFXImageUtility::CImageARGB deep(2, 2);
  QFXImageUtility::FileDepth depth;
  depth.bits = 0;  // must stay untouched when nothing is decoded
  before = deep.GetBuffer();
  deep.LoadFromMemory(data, size, &depth);
  if ((deep.GetBuffer() != before) != decoded) __builtin_trap();
  if (!decoded) {
    if (depth.bits != 0) __builtin_trap();
    return 0;
  }
  Check(deep);
  if (deep.GetWidth() != image.GetWidth() || deep.GetHeight() != image.GetHeight())
    __builtin_trap();
  if (depth.bits != 8 && depth.bits != 16) __builtin_trap();
  const size_t samples = static_cast<size_t>(deep.GetWidth()) * deep.GetHeight() * 4;
  if (!depth.samples.empty() && (depth.bits != 16 || depth.samples.size() != samples))
    __builtin_trap();
  unsigned sum = 0;
  for (uint16_t v : depth.samples) sum += v;  // initialised, as the pixels are
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
