// Feeds arbitrary bytes to the file loader (format told by content: BMP, PNG, JPEG, TIFF).
#include <cstddef>
#include <cstdint>

#include "resources/bitmap_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QFXImageUtility::CImageARGB image(2, 2);
  uint8_t* before = image.GetBuffer();
  image.LoadFromMemory(data, size);
  if (image.GetBuffer() != before) {
    // A decoded picture: every byte of it must be addressable and initialised.
    unsigned sum = 0;
    for (int32_t y = 0; y < image.GetHeight(); ++y)
      for (int32_t x = 0; x < image.GetWidth() * 4; ++x) sum += image.GetPixelAddress(0, y)[x];
    if (image.GetPitch() != image.GetWidth() * 4) __builtin_trap();
    volatile unsigned sink = sum;
    (void)sink;
  }
  return 0;
}
