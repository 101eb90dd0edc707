// Still images through the image library's file loader and saver (BMP, PNG, JPEG, TIFF), and
// what the library's 8-bit colour cannot hold: grey pictures and 16-bit samples, read and
// written here with libpng, libtiff and libjpeg.
#include "host/still_io.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/module_host.h"
#include "resources/bitmap_io.h"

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

std::string Ext(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::string& path, const char* mode) {
  return File(std::fopen(path.c_str(), mode));
}

// ---- PNG ----

[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

// Reads a 16-bit PNG as B, G, R, A samples per pixel; false on any failure.
bool ReadPng16(std::FILE* file, int32_t width, int32_t height, std::vector<uint16_t>* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  out->assign(static_cast<size_t>(width) * height * 4, 0);
  bool ok = false;
  if (info != nullptr && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_read_info(png, info);
    if (png_get_image_width(png, info) == static_cast<png_uint_32>(width) &&
        png_get_image_height(png, info) == static_cast<png_uint_32>(height) &&
        png_get_bit_depth(png, info) == 16) {
      png_set_expand(png);
      png_set_gray_to_rgb(png);
      png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
      png_set_bgr(png);
      png_set_swap(png);  // samples in this machine's byte order
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      if (png_get_rowbytes(png, info) == static_cast<size_t>(width) * 8) {
        for (int32_t y = 0; y < height; ++y)
          rows[y] = reinterpret_cast<png_bytep>(out->data() + static_cast<size_t>(y) * width * 4);
        png_read_image(png, rows.data());
        ok = true;
      }
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

// One row of samples as PNG stores them: bytes, or 16-bit values big-endian. Kept out of the
// function that calls setjmp, where g++ 12 at -O3 failed to compile the vectorised loop.
__attribute__((noinline)) void PackPngRow(const uint16_t* src, size_t count, int bits,
                                          uint8_t* row) {
  for (size_t i = 0; i < count; ++i) {
    if (bits == 16) {
      row[2 * i] = static_cast<uint8_t>(src[i] >> 8);
      row[2 * i + 1] = static_cast<uint8_t>(src[i] & 0xFF);
    } else {
      row[i] = static_cast<uint8_t>(src[i]);
    }
  }
}

// `samples` holds `channels` values per pixel (grey, grey+alpha, RGB or RGBA), 8 or 16 bits.
bool WritePng(std::FILE* file, int32_t width, int32_t height, int channels, int bits,
              const std::vector<uint16_t>& samples) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  const size_t row_samples = static_cast<size_t>(width) * channels;
  std::vector<uint8_t> row(row_samples * (bits / 8));
  static const int kTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  bool ok = false;
  if (info != nullptr && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits,
                 kTypes[channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
      PackPngRow(samples.data() + static_cast<size_t>(y) * row_samples, row_samples, bits,
                 row.data());
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

// ---- TIFF ----

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

Tiff OpenTiff(const std::string& path, const char* mode) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  return Tiff(TIFFOpen(path.c_str(), mode));
}

// Grey, alpha and depth from the tags; the 16-bit samples of contiguous grey or RGB files.
void ProbeTiff(const std::string& path, int32_t width, int32_t height, StillDepth* d,
               std::vector<uint16_t>* samples) {
  Tiff tif = OpenTiff(path, "r");
  if (!tif) return;
  uint16_t bits = 8, spp = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) return;
  const int colour = spp - extra_count;
  const bool grey =
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
      colour == 1;
  if (!grey && !(photometric == PHOTOMETRIC_RGB && colour == 3)) return;
  d->grey = grey;
  d->alpha = extra_count > 0;
  d->bits = bits == 16 ? 16 : 8;
  if (bits != 16 || planar != PLANARCONFIG_CONTIG || spp > 4) return;
  std::vector<uint16_t> line(static_cast<size_t>(width) * spp);
  if (static_cast<size_t>(TIFFScanlineSize(tif.get())) != line.size() * 2) return;
  samples->assign(static_cast<size_t>(width) * height * 4, 0xFFFF);
  for (int32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif.get(), line.data(), static_cast<uint32_t>(y), 0) < 0) {
      samples->clear();
      return;
    }
    uint16_t* out = samples->data() + static_cast<size_t>(y) * width * 4;
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t* in = line.data() + static_cast<size_t>(x) * spp;
      uint16_t r, g, b;
      if (grey) {
        r = g = b = photometric == PHOTOMETRIC_MINISWHITE ? 0xFFFF - in[0] : in[0];
      } else {
        r = in[0], g = in[1], b = in[2];
      }
      out[4 * x] = b, out[4 * x + 1] = g, out[4 * x + 2] = r;
      if (extra_count > 0) out[4 * x + 3] = in[colour];
    }
  }
}

bool WriteTiff(const std::string& path, int32_t width, int32_t height, int channels, int bits,
               const std::vector<uint16_t>& samples) {
  Tiff tif = OpenTiff(path, "w");
  if (!tif) return false;
  TIFF* t = tif.get();
  const bool grey = channels <= 2;
  const bool alpha = channels == 2 || channels == 4;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (alpha) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  const size_t row_samples = static_cast<size_t>(width) * channels;
  std::vector<uint8_t> row(row_samples * (bits / 8));
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* src = samples.data() + static_cast<size_t>(y) * row_samples;
    if (bits == 16)
      std::memcpy(row.data(), src, row.size());  // TIFF records the machine's byte order
    else
      for (size_t i = 0; i < row_samples; ++i) row[i] = static_cast<uint8_t>(src[i]);
    if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
  }
  return TIFFFlush(t) != 0;
}

// ---- JPEG ----

// Components of the first frame header, 0 when the file is not a readable JPEG.
int JpegComponents(std::FILE* file) {
  uint8_t head[2];
  if (std::fread(head, 1, 2, file) != 2 || head[0] != 0xFF || head[1] != 0xD8) return 0;
  for (;;) {
    int c = std::fgetc(file);
    while (c == 0xFF) c = std::fgetc(file);
    if (c == EOF) return 0;
    const int marker = c;
    uint8_t len[2];
    if (std::fread(len, 1, 2, file) != 2) return 0;
    const int length = (len[0] << 8) | len[1];
    if (length < 2) return 0;
    const bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      uint8_t body[6];
      if (length < 8 || std::fread(body, 1, 6, file) != 6) return 0;
      return body[5];
    }
    if (std::fseek(file, length - 2, SEEK_CUR) != 0) return 0;
  }
}

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}
void JpegQuiet(j_common_ptr) {}

bool WriteGreyJpeg(std::FILE* file, int32_t width, int32_t height,
                   const std::vector<uint16_t>& samples) {
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = JpegFail;
  errors.mgr.output_message = JpegQuiet;
  std::vector<uint8_t> row(static_cast<size_t>(width));
  bool ok = false;
  if (!setjmp(errors.jump)) {
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);  // as the image library writes colour JPEGs
    jpeg_start_compress(&cinfo, TRUE);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x)
        row[x] = static_cast<uint8_t>(samples[static_cast<size_t>(y) * width + x]);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    ok = true;
  }
  jpeg_destroy_compress(&cinfo);
  return ok;
}

// What the file holds beyond the 8-bit colour the library gave (`frame`).
void ProbeDepth(const std::string& path, const Frame& frame, StillDepth* d) {
  *d = StillDepth{};
  d->width = frame.width;
  d->height = frame.height;
  std::vector<uint16_t> samples;
  const std::string ext = Ext(path);
  File file = Open(path, "rb");
  if (!file) return;
  uint8_t head[33];
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got == sizeof head && png_sig_cmp(head, 0, 8) == 0 &&
      std::memcmp(head + 12, "IHDR", 4) == 0) {
    const int bits = head[24], type = head[25];
    d->grey = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    d->alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
    d->bits = bits == 16 ? 16 : 8;
    if (d->bits == 16) {
      std::rewind(file.get());
      if (!ReadPng16(file.get(), frame.width, frame.height, &samples)) samples.clear();
    }
  } else if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
    std::rewind(file.get());
    d->grey = JpegComponents(file.get()) == 1;
    d->alpha = false;
  } else if (got >= 4 &&
             (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)) {
    file.reset();
    ProbeTiff(path, frame.width, frame.height, d, &samples);
  }
  if (samples.size() != static_cast<size_t>(frame.width) * frame.height * 4) return;
  d->residual.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    d->residual[i] = static_cast<int16_t>(
        std::clamp(static_cast<int>(samples[i]) - 257 * frame.pixels[i], -32768, 32767));
}

bool IsGrey(const Frame& f) {
  for (size_t i = 0; i < static_cast<size_t>(f.width) * f.height; ++i) {
    const uint8_t* p = f.data() + i * 4;
    if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

// The picture as `channels` samples per pixel at `bits` bits, with the 16-bit residual added.
std::vector<uint16_t> Samples(const Frame& f, int channels, int bits, const StillDepth& d) {
  const size_t n = static_cast<size_t>(f.width) * f.height;
  const bool residual =
      bits == 16 && d.residual.size() == n * 4 && d.width == f.width && d.height == f.height;
  std::vector<uint16_t> out(n * channels);
  static const int kOrder[5][4] = {{0}, {0}, {0, 3}, {2, 1, 0}, {2, 1, 0, 3}};  // from B,G,R,A
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) {
      const size_t at = i * 4 + kOrder[channels][c];
      int v = f.data()[at];
      if (bits == 16) v = std::clamp(v * 257 + (residual ? d.residual[at] : 0), 0, 65535);
      out[i * channels + c] = static_cast<uint16_t>(v);
    }
  return out;
}

}  // namespace

Frame LoadStill(const std::string& path, StillDepth* depth) {
  QFXImageUtility::CImageARGB image;
  image.LoadFromFile(path.c_str());
  if (image.GetBuffer() == nullptr || image.GetWidth() <= 0 || image.GetHeight() <= 0)
    throw RenderError{"cannot read " + path + " (missing, unreadable or not a BMP, PNG, JPEG " +
                      "or TIFF image)"};
  Frame f;
  f.Resize(image.GetWidth(), image.GetHeight());
  const size_t row = static_cast<size_t>(f.width) * 4;
  for (int32_t y = 0; y < f.height; ++y)
    std::memcpy(f.data() + y * row, image.GetPixelAddress(0, y), row);
  if (depth != nullptr) ProbeDepth(path, f, depth);
  return f;
}

void SaveStill(const Frame& frame, const std::string& path, const StillDepth* depth) {
  const std::string ext = Ext(path);
  const bool png = ext == "png", tiff = ext == "tif" || ext == "tiff";
  const bool jpeg = ext == "jpg" || ext == "jpeg";
  const bool grey = depth != nullptr && depth->grey && (png || tiff || jpeg) && IsGrey(frame);
  const int bits = depth != nullptr && depth->bits == 16 && (png || tiff) ? 16 : 8;
  if (grey || bits == 16) {
    const bool alpha = !jpeg && (depth->alpha || !IsOpaque(frame));
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const std::vector<uint16_t> samples = Samples(frame, channels, bits, *depth);
    bool ok;
    if (tiff) {
      ok = WriteTiff(path, frame.width, frame.height, channels, bits, samples);
    } else {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      ok = file != nullptr &&
           (png ? WritePng(file, frame.width, frame.height, channels, bits, samples)
                : WriteGreyJpeg(file, frame.width, frame.height, samples));
      // Closing is where a full disk shows.
      if (file != nullptr && std::fclose(file) != 0) ok = false;
    }
    if (!ok) {
      std::remove(path.c_str());
      throw RenderError{"cannot write " + path};
    }
    return;
  }
  std::wstring wide;
  if (!Utf8ToWide(path, &wide)) throw RenderError{"cannot write " + path + ": not a UTF-8 name"};
  QFXImageUtility::CImageARGB image(const_cast<uint8_t*>(frame.data()), frame.width, frame.height,
                                    frame.width * 4);
  const int32_t r = QFXImageUtility::SaveToFile(&image, wide.c_str());
  if (r != 0) throw RenderError{"cannot write " + path + ": " + ResultText(r)};
}

}  // namespace qfx::host
