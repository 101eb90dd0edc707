// Still images through the image library's file loader and saver (BMP, PNG, JPEG, TIFF).
#include "host/still_io.h"

#include <cstring>

#include "host/module_host.h"
#include "imageutil/image_utility.h"

namespace qfx::host {
namespace {

// The saver takes wide paths and writes them back as UTF-8, so a path must be valid UTF-8 to
// come out as the same bytes.
bool Utf8ToWide(const std::string& in, std::wstring* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, n = 4;
    else
      return false;
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and surrogates would not survive the way back.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(static_cast<wchar_t>(cp));
    i += n;
  }
  return true;
}

}  // namespace

Frame LoadStill(const std::string& path, StillDepth* depth) {
  QFXImageUtility::CImageARGB image;
  image.LoadFromFile(path.c_str());
  if (image.GetBuffer() == nullptr || image.GetWidth() <= 0 || image.GetHeight() <= 0)
    throw RenderError{"cannot read " + path + " (missing, unreadable or not a BMP, PNG, JPEG " +
                      "or TIFF image)"};
  if (depth != nullptr) *depth = StillDepth{};
  Frame f;
  f.Resize(image.GetWidth(), image.GetHeight());
  const size_t row = static_cast<size_t>(f.width) * 4;
  for (int32_t y = 0; y < f.height; ++y)
    std::memcpy(f.data() + y * row, image.GetPixelAddress(0, y), row);
  return f;
}

void SaveStill(const Frame& frame, const std::string& path, const StillDepth* depth) {
  (void)depth;
  std::wstring wide;
  if (!Utf8ToWide(path, &wide)) throw RenderError{"cannot write " + path + ": not a UTF-8 name"};
  QFXImageUtility::CImageARGB image(const_cast<uint8_t*>(frame.data()), frame.width, frame.height,
                                    frame.width * 4);
  const int32_t r = QFXImageUtility::SaveToFile(&image, wide.c_str());
  if (r != 0) throw RenderError{"cannot write " + path + ": " + ResultText(r)};
}

}  // namespace qfx::host
