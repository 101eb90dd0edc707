// PNG through libpng: the decoder of the module's embedded pictures and of files (8-bit colour,
// and the 16-bit samples of deep files), and the encoder of every sample layout. libpng reports
// errors by long jumps: a function that sets a jump point keeps nothing that needs destroying
// between it and the calls that may jump, and nothing is ever printed.
#include <png.h>

#include <cstring>
#include <vector>

#include "resources/codecs.h"

namespace QFXImageUtility {
namespace {

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void PngReadData(png_structp png, png_bytep dst, size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->size - src->pos) png_error(png, "truncated");
  std::memcpy(dst, src->data + src->pos, length);
  src->pos += length;
}

[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

// Where the rows go: 8-bit B, G, R, A into an image, or 16-bit B, G, R, A samples.
struct PngTarget {
  CImageARGB* image;
  std::vector<uint16_t>* samples;
  std::vector<png_bytep>* rows;
  FileDepth* depth;
};

bool PngDecodeSteps(png_structp png, png_infop info, const PngTarget* target) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!SizeAllowed(width, height)) return false;
  if (target->depth != nullptr) {
    const int type = png_get_color_type(png, info);
    target->depth->grey = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    target->depth->alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
    target->depth->bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  }
  const bool wide = target->samples != nullptr;
  if (wide && png_get_bit_depth(png, info) != 16) return false;
  // Everything becomes B, G, R, A with straight alpha, as PNG stores it.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (wide) {
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    if (LittleEndian()) png_set_swap(png);
  } else {
    png_set_scale_16(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * (wide ? 8 : 4)) return false;
  target->rows->resize(height);
  if (wide) {
    target->samples->assign(static_cast<size_t>(width) * height * 4, 0);
    for (png_uint_32 y = 0; y < height; ++y)
      (*target->rows)[y] =
          reinterpret_cast<png_bytep>(target->samples->data() + static_cast<size_t>(y) * width * 4);
  } else {
    target->image->Create(static_cast<int32_t>(width), static_cast<int32_t>(height));
    for (png_uint_32 y = 0; y < height; ++y)
      (*target->rows)[y] = target->image->GetPixelAddress(0, static_cast<int32_t>(y));
  }
  png_read_image(png, target->rows->data());
  return true;
}

bool DecodeInto(const uint8_t* data, size_t size, const PngTarget& target) {
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* png;
    png_infop* info;
    ~Guard() { png_destroy_read_struct(png, info, nullptr); }
  } guard{&png, &info};
  if (info == nullptr) return false;
  PngSource source{data, size, 0};
  png_set_read_fn(png, &source, PngReadData);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);  // the pixel count is checked instead
  return PngDecodeSteps(png, info, &target);
}

bool PngEncodeSteps(png_structp png, png_infop info, std::FILE* file, const EncodeRows* rows,
                    uint8_t* row) {
  static const int kTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows->width),
               static_cast<png_uint_32>(rows->height), rows->bits, kTypes[rows->channels],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // zlib level 2 with the Sub filter is most of the size of the best setting at a fraction of
  // the time; every filter and level 9 squeezes out the last few percent.
  if (rows->png == PngCompression::kFast) {
    png_set_compression_level(png, 2);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  } else {
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  }
  png_write_info(png, info);
  if (rows->bits == 16 && LittleEndian()) png_set_swap(png);  // PNG stores big-endian
  for (int32_t y = 0; y < rows->height; ++y) {
    rows->fill(rows->context, y, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, CImageARGB& out, FileDepth* depth) {
  std::vector<png_bytep> rows;
  if (!DecodeInto(data, size, PngTarget{&out, nullptr, &rows, depth})) return false;
  // Deep files are read a second time for the samples the 8-bit pixels lost.
  if (depth != nullptr && depth->bits == 16 &&
      !DecodeInto(data, size, PngTarget{nullptr, &depth->samples, &rows, nullptr}))
    depth->samples.clear();
  return true;
}

bool WritePng(std::FILE* file, const EncodeRows& rows) {
  if (rows.channels < 1 || rows.channels > 4 || (rows.bits != 8 && rows.bits != 16)) return false;
  std::vector<uint8_t> row(static_cast<size_t>(rows.width) * rows.channels * (rows.bits / 8));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* png;
    png_infop* info;
    ~Guard() { png_destroy_write_struct(png, info); }
  } guard{&png, &info};
  if (info == nullptr) return false;
  return PngEncodeSteps(png, info, file, &rows, row.data());
}

}  // namespace QFXImageUtility
