// JPEG through libjpeg-turbo: the decoder of files (grey, colour, CMYK) and the 8-bit grey and
// colour encoder. The library reports errors by long jumps: a function that sets a jump point
// keeps nothing that needs destroying between it and the calls that may jump, and nothing is
// ever printed.
// clang-format off
#include <cstdio>    // before jpeglib.h, which uses FILE without including its header
#include <jpeglib.h>
#include <jerror.h>  // after jpeglib.h; it only names the message codes
// clang-format on

#include <csetjmp>
#include <cstring>
#include <vector>

#include "resources/codecs.h"

namespace QFXImageUtility {
namespace {

// A progressive JPEG may declare any number of scans; real ones have about ten.
constexpr int kMaxJpegScans = 256;

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings about missing or damaged data mean a part of the picture would be invented: refuse.
// A few warnings concern harmless irregularities and let the decode go on.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
      return;
    default:
      JpegFail(cinfo);
  }
}

void JpegQuiet(j_common_ptr) {}

void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans)
    JpegFail(cinfo);
}

void InitJpegErrors(JpegErrors* errors) {
  jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = JpegFail;
  errors->mgr.emit_message = JpegMessage;
  errors->mgr.output_message = JpegQuiet;
}

bool JpegDecodeSteps(jpeg_decompress_struct* cinfo, JpegErrors* errors, jpeg_progress_mgr* progress,
                     const uint8_t* data, size_t size, CImageARGB* out, FileDepth* depth) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->progress = progress;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (!SizeAllowed(cinfo->image_width, cinfo->image_height)) return false;
  if (depth != nullptr) {
    depth->grey = cinfo->num_components == 1;
    depth->alpha = false;
    depth->bits = 8;
  }
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
      cinfo->output_components != 4)
    return false;
  out->Create(static_cast<int32_t>(cinfo->output_width),
              static_cast<int32_t>(cinfo->output_height));
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out->GetPixelAddress(0, static_cast<int32_t>(cinfo->output_scanline));
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (cmyk) {
      // Adobe writes CMYK inverted (0 = full ink); others store ink amounts.
      const bool inverted = cinfo->saw_Adobe_marker;
      for (uint32_t x = 0; x < cinfo->output_width; ++x) {
        uint8_t* px = row + 4 * x;
        unsigned c = px[0], m = px[1], y = px[2], k = px[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        px[0] = static_cast<uint8_t>((y * k + 127) / 255);
        px[1] = static_cast<uint8_t>((m * k + 127) / 255);
        px[2] = static_cast<uint8_t>((c * k + 127) / 255);
        px[3] = 255;
      }
    }
  }
  return true;
}

bool JpegEncodeSteps(jpeg_compress_struct* cinfo, JpegErrors* errors, std::FILE* file,
                     const EncodeRows* rows, uint8_t* row) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, file);
  cinfo->image_width = static_cast<JDIMENSION>(rows->width);
  cinfo->image_height = static_cast<JDIMENSION>(rows->height);
  cinfo->input_components = rows->channels;
  cinfo->in_color_space = rows->channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, 90, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    rows->fill(rows->context, static_cast<int32_t>(cinfo->next_scanline), row);
    JSAMPROW line = row;
    jpeg_write_scanlines(cinfo, &line, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, CImageARGB& out, FileDepth* depth) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  JpegErrors errors;
  InitJpegErrors(&errors);
  cinfo.err = &errors.mgr;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;
  struct Guard {
    jpeg_decompress_struct* cinfo;
    ~Guard() { jpeg_destroy_decompress(cinfo); }
  } guard{&cinfo};
  return JpegDecodeSteps(&cinfo, &errors, &progress, data, size, &out, depth);
}

bool WriteJpeg(std::FILE* file, const EncodeRows& rows) {
  if (rows.bits != 8 || (rows.channels != 1 && rows.channels != 3)) return false;  // no alpha
  std::vector<uint8_t> row(static_cast<size_t>(rows.width) * rows.channels);
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  JpegErrors errors;
  InitJpegErrors(&errors);
  cinfo.err = &errors.mgr;
  struct Guard {
    jpeg_compress_struct* cinfo;
    ~Guard() { jpeg_destroy_compress(cinfo); }
  } guard{&cinfo};
  return JpegEncodeSteps(&cinfo, &errors, file, &rows, row.data());
}

}  // namespace QFXImageUtility
