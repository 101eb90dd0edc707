// Feeds arbitrary bytes to the DIB reader, as a packed bitmap and as a .bmp file, and reads
// every accepted bitmap in each orientation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageutil/image_base.h"
#include "resources/dib.h"

using QFXImageUtility::CDib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the end is caught even for size 0.
  std::vector<uint8_t> bytes(data, data + size);
  CDib packed, file;
  packed.ParsePacked(bytes.data(), bytes.size());
  file.ParseFile(bytes.data(), bytes.size());
  for (const CDib* dib : {&packed, &file}) {
    if (!dib->IsValid()) continue;
    const int32_t total = QFXImageUtility::ReadBitmapBits(dib, 1, nullptr);
    if (total != dib->Width() * dib->Height() * 4) __builtin_trap();
    std::vector<uint8_t> pixels(static_cast<size_t>(total));
    uint8_t* p = pixels.data();
    for (int32_t orientation : {0, 1, 2}) QFXImageUtility::ReadBitmapBits(dib, orientation, &p);
    dib->ReadPixels(p, static_cast<ptrdiff_t>(dib->Width()) * 4, true,
                    CDib::FourthByte::kAlphaOrOpaque);
    QFXImageUtility::CImageARGB image;
    image.LoadFromHBITMAP(dib);
    if (image.GetBuffer() == nullptr) __builtin_trap();
  }
  return 0;
}
