// Still images. PNG through libpng until the image library's file loader is available.
#include <png.h>

#include <cstdio>
#include <cstring>

#include "host/media.h"
#include "host/module_host.h"

namespace qfx::host {

Frame LoadStill(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw RenderError{"cannot read " + path + ": " + image.message};
  image.format = PNG_FORMAT_BGRA;
  Frame f;
  f.Resize(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
  if (!png_image_finish_read(&image, nullptr, f.data(), 0, nullptr)) {
    png_image_free(&image);
    throw RenderError{"cannot decode " + path + ": " + image.message};
  }
  return f;
}

void SaveStill(const Frame& frame, const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(frame.width);
  image.height = static_cast<png_uint_32>(frame.height);
  image.format = PNG_FORMAT_BGRA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, frame.data(), 0, nullptr))
    throw RenderError{"cannot write " + path + ": " + image.message};
}

}  // namespace qfx::host
