// Loaders of CImageARGB (embedded PNG and BITMAP resources, bitmaps, files) and the file saver:
// PNG through libpng, JPEG through libjpeg-turbo, TIFF through libtiff, BMP through our DIB code.
// A decoder fills a fresh image that replaces this one only when the whole picture was read,
// so a failure leaves the image as it was. The libraries report errors by long jumps; every
// function that sets a jump point keeps nothing that needs destroying between it and the calls
// that may jump, and nothing is ever printed.
#include "resources/bitmap_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

// clang-format off
#include <cstdio>    // before jpeglib.h, which uses FILE without including its header
#include <jpeglib.h>
#include <jerror.h>  // after jpeglib.h; it only names the message codes
// clang-format on

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "resources/dib.h"
#include "resources/resources.h"

namespace QFXImageUtility {
namespace {

// Largest file read: an uncompressed 16-bit RGBA picture of the largest size, and some.
constexpr uint64_t kMaxFileBytes = static_cast<uint64_t>(kMaxDecodePixels) * 8 + (1u << 20);
// A progressive JPEG may declare any number of scans; real ones have about ten.
constexpr int kMaxJpegScans = 256;

// Each side is held to the limit before the two are multiplied, which keeps the product from
// wrapping. The limit is on the area, so a long thin strip may pass, while a zero side is refused.
bool SizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= static_cast<uint64_t>(kMaxDecodePixels) &&
         height <= static_cast<uint64_t>(kMaxDecodePixels) &&
         width * height <= static_cast<uint64_t>(kMaxDecodePixels);
}

// Straight colour from a colour premultiplied by alpha.
void Unpremultiply(uint8_t* px) {
  // Adding a / 2 rounds to the nearest value: 64 under alpha 128 gives (16320 + 64) / 128 = 128. A
  // colour larger than its alpha is cut to 255, and alpha 0 gives black, which also avoids the
  // division by zero.
  const unsigned a = px[3];
  if (a == 255) return;
  for (int c = 0; c < 3; ++c) {
    const unsigned v = a == 0 ? 0 : (px[c] * 255u + a / 2) / a;
    px[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PngSource {
  const uint8_t* data;
  size_t size;
  // Never exceeds size, which is what lets PngReadData subtract the two without wrapping.
  size_t pos;
};

void PngReadData(png_structp png, png_bytep dst, size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // The length is compared with the bytes left, not added to pos, so a huge length cannot
  // overflow. png_error does not return, so the copy runs only with enough data.
  if (length > src->size - src->pos) png_error(png, "truncated");
  std::memcpy(dst, src->data + src->pos, length);
  src->pos += length;
}

// libpng requires that an error handler does not return. This one jumps back to the setjmp in the
// running step function and drops the message.
[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

// Holds the libpng calls that may jump. A jump skips the destructors of this frame, so the image
// and the row table belong to the caller and come in as pointers.
bool PngDecodeSteps(png_structp png, png_infop info, CImageARGB* out,
                    std::vector<png_bytep>* rows) {
  // Gives 0 when the jump point is set and 1 when PngFail jumps here, so any later libpng error
  // ends as a plain false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Checked before Create, so the size in a header cannot demand a larger buffer than the limit
  // allows.
  if (!SizeAllowed(width, height)) return false;
  // Everything becomes 8-bit B, G, R, A with straight alpha, as PNG stores it.
  png_set_expand(png);
  // Scales 16-bit samples to 8 bits in proportion, where png_set_strip_16 would just cut off the
  // low byte.
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  // Adds the fourth byte, 255, to pictures without alpha. Those with alpha, or with a transparency
  // chunk that the expansion turned into alpha, keep their own.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the transformations a row must be exactly four bytes per pixel, or libpng would write
  // past the rows of the image.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) return false;
  out->Create(static_cast<int32_t>(width), static_cast<int32_t>(height));
  // png_read_image needs the addresses of all rows at once, because an interlaced picture goes
  // over them in several passes.
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    (*rows)[y] = out->GetPixelAddress(0, static_cast<int32_t>(y));
  png_read_image(png, rows->data());
  return true;
}

// Tests the full eight-byte signature itself, since LoadPNGResource comes here without passing
// DecodeAny.
bool DecodePng(const uint8_t* data, size_t size, CImageARGB& out) {
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Keeps the addresses of both pointers, as the destroy call expects. It is set up before info is
  // tested, so the read structure is freed even if info could not be made.
  struct Guard {
    png_structp* png;
    png_infop* info;
    ~Guard() { png_destroy_read_struct(png, info, nullptr); }
  } guard{&png, &info};
  if (info == nullptr) return false;
  PngSource source{data, size, 0};
  png_set_read_fn(png, &source, PngReadData);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);  // the pixel count is checked instead
  // The vector lives in this frame and not in PngDecodeSteps, where a jump would skip its
  // destructor.
  std::vector<png_bytep> rows;
  return PngDecodeSteps(png, info, &out, &rows);
}

// Mirrors PngDecodeSteps: the jump point comes first, and whatever needs freeing is left to
// WritePng.
bool PngEncodeSteps(png_structp png, png_infop info, std::FILE* file, const CImageARGB* image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image->GetWidth()),
               static_cast<png_uint_32>(image->GetHeight()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The image holds B, G, R, A while PNG stores R, G, B, A, so libpng swaps red and blue in each
  // row it writes.
  png_set_bgr(png);
  // libpng copies each row before transforming it, so the image is only read.
  for (int32_t y = 0; y < image->GetHeight(); ++y) png_write_row(png, image->GetPixelAddress(0, y));
  png_write_end(png, nullptr);
  return true;
}

// Writes to a stream it does not own; flushing and closing it is left to WriteAtomically.
bool WritePng(std::FILE* file, const CImageARGB& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* png;
    png_infop* info;
    ~Guard() { png_destroy_write_struct(png, info); }
  } guard{&png, &info};
  if (info == nullptr) return false;
  return PngEncodeSteps(png, info, file, &image);
}

// ---------------------------------------------------------------------------------------------
// JPEG

struct JpegErrors {
  // Must stay the first member. libjpeg knows only the address of mgr, and JpegFail casts that
  // address back to the whole struct to find the jump buffer.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg expects error_exit not to return. The jump lands in the step function that last filled
// the buffer.
[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings about missing or damaged data mean a part of the picture would be invented: refuse.
// A few warnings concern harmless irregularities and let the decode go on.
void JpegMessage(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace messages, so only warnings reach the
  // switch.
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

// libjpeg calls this again and again while it works. A file may open 256 scans; the next one ends
// the decode, which bounds the time spent on one picture.
void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans)
    JpegFail(cinfo);
}

void InitJpegErrors(JpegErrors* errors) {
  // Fills in the whole table of handlers, so the three replacements must come after it.
  jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = JpegFail;
  errors->mgr.emit_message = JpegMessage;
  errors->mgr.output_message = JpegQuiet;
}

// Holds the libjpeg calls that may jump. The decoder, the error table and the image belong to the
// callers, so nothing here is lost when a jump skips destructors.
bool JpegDecodeSteps(jpeg_decompress_struct* cinfo, JpegErrors* errors, jpeg_progress_mgr* progress,
                     const uint8_t* data, size_t size, CImageARGB* out) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(cinfo);
  // jpeg_create_decompress clears the structure except for a few fields such as err, so the
  // progress monitor must be attached after it.
  cinfo->progress = progress;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  // TRUE demands an actual picture, so a stream that holds only tables counts as an error.
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (!SizeAllowed(cinfo->image_width, cinfo->image_height)) return false;
  // libjpeg can bring YCCK to CMYK but not CMYK to RGB, so those pictures are read as four inks
  // and converted row by row below.
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(cinfo);
  // The buffer is sized for four bytes per pixel, so any other output layout has to stop before
  // the first row is written.
  if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
      cinfo->output_components != 4)
    return false;
  out->Create(static_cast<int32_t>(cinfo->output_width),
              static_cast<int32_t>(cinfo->output_height));
  while (cinfo->output_scanline < cinfo->output_height) {
    // Rows are decoded straight into the image, so a CMYK row sits there as inks until the loop
    // below has replaced it.
    JSAMPROW row = out->GetPixelAddress(0, static_cast<int32_t>(cinfo->output_scanline));
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (cmyk) {
      // Adobe writes CMYK inverted (0 = full ink); others store ink amounts.
      const bool inverted = cinfo->saw_Adobe_marker;
      for (uint32_t x = 0; x < cinfo->output_width; ++x) {
        uint8_t* px = row + 4 * x;
        // The inks are copied out first because the result overwrites the same four bytes in
        // another order.
        unsigned c = px[0], m = px[1], y = px[2], k = px[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // Multiplies by the black channel and scales back to 0 to 255; adding 127 rounds to the
        // nearest value.
        px[0] = static_cast<uint8_t>((y * k + 127) / 255);
        px[1] = static_cast<uint8_t>((m * k + 127) / 255);
        px[2] = static_cast<uint8_t>((c * k + 127) / 255);
        px[3] = 255;
      }
    }
  }
  return true;
}

bool DecodeJpeg(const uint8_t* data, size_t size, CImageARGB& out) {
  jpeg_decompress_struct cinfo;
  // Zeroed so that the Guard can run even if creating the decoder failed: jpeg_destroy_decompress
  // does nothing when the memory manager is null.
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
  return JpegDecodeSteps(&cinfo, &errors, &progress, data, size, &out);
}

// The writing twin of JpegDecodeSteps, with the same rule that the structures belong to the
// caller.
bool JpegEncodeSteps(jpeg_compress_struct* cinfo, JpegErrors* errors, std::FILE* file,
                     const CImageARGB* image) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, file);
  cinfo->image_width = static_cast<JDIMENSION>(image->GetWidth());
  cinfo->image_height = static_cast<JDIMENSION>(image->GetHeight());
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRX;  // alpha is dropped: JPEG has none
  // Derives the file's colour space and sampling from in_color_space, so that field must be set
  // before the call.
  jpeg_set_defaults(cinfo);
  // Quality 90 on the library's scale to 100; TRUE keeps the quantisation values within what
  // baseline decoders accept.
  jpeg_set_quality(cinfo, 90, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = image->GetPixelAddress(0, static_cast<int32_t>(cinfo->next_scanline));
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  // Writes the data still held back and the end marker, so without it the file would be cut short.
  jpeg_finish_compress(cinfo);
  return true;
}

bool WriteJpeg(std::FILE* file, const CImageARGB& image) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  JpegErrors errors;
  InitJpegErrors(&errors);
  cinfo.err = &errors.mgr;
  struct Guard {
    jpeg_compress_struct* cinfo;
    ~Guard() { jpeg_destroy_compress(cinfo); }
  } guard{&cinfo};
  return JpegEncodeSteps(&cinfo, &errors, file, &image);
}

// ---------------------------------------------------------------------------------------------
// TIFF, through client procedures over memory (reading) or an open file (writing)

struct TiffMemory {
  const uint8_t* data;
  uint64_t size;
  // May lie beyond size, because seeking past the end is allowed; a read from there returns 0
  // bytes.
  uint64_t pos;
};

tmsize_t TiffMemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  if (n <= 0) return 0;
  // Tested before the subtraction, since pos may be larger than size and the difference would
  // wrap.
  const uint64_t left = m->pos < m->size ? m->size - m->pos : 0;
  const uint64_t count = static_cast<uint64_t>(n) < left ? static_cast<uint64_t>(n) : left;
  std::memcpy(buf, m->data + m->pos, count);
  m->pos += count;
  return static_cast<tmsize_t>(count);
}
// The memory is only read, so an attempt to write is answered with an error.
tmsize_t TiffMemWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffMemSeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
    return static_cast<toff_t>(-1);
  // toff_t is unsigned. Refusing an offset or a sum above half its range keeps the addition from
  // wrapping, and a negative offset, which arrives as a huge number, is refused as well.
  if (offset > UINT64_MAX / 2 || base + offset > UINT64_MAX / 2) return static_cast<toff_t>(-1);
  m->pos = base + offset;
  return m->pos;
}
// The memory or stream belongs to the caller, so TIFFClose must not close it.
int TiffNoClose(thandle_t) { return 0; }
toff_t TiffMemSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
// Zero tells libtiff that there is no mapping, so it goes through the read procedure instead.
int TiffNoMap(thandle_t, void**, toff_t*) { return 0; }
// libtiff reads some layouts (tiles among them) only from a mapped file; in read mode it treats
// the mapping as read-only, as a file mapping would be.
int TiffMemMap(thandle_t h, void** base, toff_t* size) {
  // Hands out the caller's own bytes without a copy, which is why there is nothing to undo in
  // TiffNoUnmap.
  auto* m = static_cast<TiffMemory*>(h);
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
void TiffNoUnmap(thandle_t, void*, toff_t) {}

tmsize_t TiffFileRead(thandle_t h, void* buf, tmsize_t n) {
  return n <= 0 ? 0
                : static_cast<tmsize_t>(
                      std::fread(buf, 1, static_cast<size_t>(n), static_cast<std::FILE*>(h)));
}
tmsize_t TiffFileWrite(thandle_t h, void* buf, tmsize_t n) {
  return n <= 0 ? 0
                : static_cast<tmsize_t>(
                      std::fwrite(buf, 1, static_cast<size_t>(n), static_cast<std::FILE*>(h)));
}
toff_t TiffFileSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<std::FILE*>(h);
  // off_t is signed, so an offset that would turn negative in the cast is refused first.
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(f));
}
toff_t TiffFileSize(thandle_t h) {
  auto* f = static_cast<std::FILE*>(h);
  struct stat st {};
  // fstat sees only what has reached the descriptor, so the stream's buffer is flushed before the
  // size is taken.
  if (std::fflush(f) != 0 || fstat(fileno(f), &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

// Errors only mark the operation failed; warnings are dropped.
int TiffError(TIFF*, void* user, const char*, const char*, va_list) {
  // `user` is the flag that was passed to TiffOptions. Returning 1 reports the message as handled,
  // which keeps libtiff from going on to its global handler, which could print.
  if (user != nullptr) *static_cast<bool*>(user) = true;
  return 1;
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns the open options and installs the quiet handlers. The flag it is given must outlive the
// TIFF handle, because closing the handle can still report errors.
struct TiffOptions {
  TIFFOpenOptions* opts;
  explicit TiffOptions(bool* failed) : opts(TIFFOpenOptionsAlloc()) {
    if (opts == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffError, failed);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffWarning, nullptr);
    // Caps a single allocation inside libtiff, so a tag with an absurd size fails instead of
    // claiming that much memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxFileBytes));
  }
  ~TiffOptions() { TIFFOpenOptionsFree(opts); }
  TiffOptions(const TiffOptions&) = delete;
  TiffOptions& operator=(const TiffOptions&) = delete;
};

// Closes the handle on every way out. Declared after the options and the memory, it runs before
// they are gone.
struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

// 8-bit stripped RGB(A) and grey(+alpha) pictures in file order are read row by row, which keeps
// unassociated alpha exact; everything else goes through libtiff's RGBA reader.
bool ReadTiffRows(TIFF* tif, uint32_t width, uint32_t height, CImageARGB& out) {
  // False means either a layout this path does not take or a failed read; DecodeTiff tries the
  // RGBA reader in both cases.
  uint16_t bits = 0, samples = 0, planar = 0, orientation = 0, photometric = 0;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  // The photometric tag has no default, so its absence ends this path, while the four fields after
  // it fall back on the standard's defaults.
  if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  const bool hasExtra = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) != 0;
  if (bits != 8 || planar != PLANARCONFIG_CONTIG || orientation != ORIENTATION_TOPLEFT)
    return false;
  int colours;
  if (photometric == PHOTOMETRIC_RGB) {
    colours = 3;
  } else if (photometric == PHOTOMETRIC_MINISBLACK) {
    colours = 1;
  } else {
    return false;
  }
  // RGB needs 3 or 4 samples and grey 1 or 2; `colours` is therefore also the position of the
  // extra sample.
  if (samples != colours && samples != colours + 1) return false;
  // The fourth sample: unassociated alpha, associated alpha, or (type "unspecified") nothing.
  // RGB with four samples and no ExtraSamples tag counts as associated alpha.
  uint16_t alphaType = EXTRASAMPLE_UNSPECIFIED;
  if (samples == colours + 1) {
    // A tag must describe exactly one extra sample. Grey with a second sample but no tag is not
    // guessed at and goes to the RGBA reader.
    if (hasExtra && extraCount == 1 && extraTypes != nullptr) {
      alphaType = extraTypes[0];
    } else if (!hasExtra && colours == 3) {
      alphaType = EXTRASAMPLE_ASSOCALPHA;
    } else {
      return false;
    }
  }
  // TIFFReadScanline writes this many bytes into `line`, so its size must match exactly: 100 RGBA
  // pixels need 400 bytes.
  if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != static_cast<uint64_t>(width) * samples)
    return false;

  std::vector<uint8_t> line(static_cast<size_t>(width) * samples);
  out.Create(static_cast<int32_t>(width), static_cast<int32_t>(height));
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
    uint8_t* dst = out.GetPixelAddress(0, static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* s = line.data() + static_cast<size_t>(x) * samples;
      uint8_t* px = dst + 4 * static_cast<size_t>(x);
      if (colours == 3) {
        px[0] = s[2];
        px[1] = s[1];
        px[2] = s[0];
      } else {
        px[0] = px[1] = px[2] = s[0];
      }
      // An unspecified extra sample is skipped and the pixel made opaque, since its meaning as
      // alpha is not given.
      px[3] = alphaType == EXTRASAMPLE_UNSPECIFIED ? 255 : s[colours];
      // Must follow the alpha byte, which Unpremultiply reads from the pixel.
      if (alphaType == EXTRASAMPLE_ASSOCALPHA) Unpremultiply(px);
    }
  }
  return true;
}

bool DecodeTiff(const uint8_t* data, size_t size, CImageARGB& out) {
  // Declared first and so destroyed last: the error handler may write to it as long as the handle
  // is open.
  bool failed = false;
  TiffOptions options(&failed);
  TiffMemory memory{data, size, 0};
  TiffCloser tiff{TIFFClientOpenExt("memory", "r", &memory, TiffMemRead, TiffMemWrite, TiffMemSeek,
                                    TiffNoClose, TiffMemSize, TiffMemMap, TiffNoUnmap,
                                    options.opts)};
  // An error reported while opening counts even if a handle came back.
  if (tiff.tif == nullptr || failed) return false;
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff.tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.tif, TIFFTAG_IMAGELENGTH, &height) || !SizeAllowed(width, height))
    return false;

  // A complete read still fails if libtiff reported an error on the way.
  if (ReadTiffRows(tiff.tif, width, height, out)) return !failed;
  // Errors from the row reader must not condemn the second attempt, so the flag starts afresh.
  failed = false;
  char message[1024];
  // Asks first whether the RGBA reader can take this layout. The call needs room for its message,
  // which is not used.
  if (!TIFFRGBAImageOK(tiff.tif, message)) return false;
  out.Create(static_cast<int32_t>(width), static_cast<int32_t>(height));
  // The RGBA reader packs R, G, B, A from the low byte up and premultiplies any alpha.
  if (!TIFFReadRGBAImageOriented(tiff.tif, width, height,
                                 reinterpret_cast<uint32_t*>(out.GetBuffer()), ORIENTATION_TOPLEFT,
                                 1) ||
      failed)
    return false;
  const size_t count = static_cast<size_t>(width) * height;
  uint8_t* px = out.GetBuffer();
  for (size_t i = 0; i < count; ++i, px += 4) {
    // The swap leaves alpha in place as the fourth byte, so Unpremultiply can work on the pixel
    // right after it.
    std::swap(px[0], px[2]);
    Unpremultiply(px);
  }
  return true;
}

// Stores R, G, B and unassociated alpha, 8 bits each in top-down order: a layout that ReadTiffRows
// takes, so alpha comes back exact.
bool WriteTiff(std::FILE* file, const CImageARGB& image) {
  const uint32_t width = static_cast<uint32_t>(image.GetWidth());
  const uint32_t height = static_cast<uint32_t>(image.GetHeight());
  std::vector<uint8_t> line(static_cast<size_t>(width) * 4);
  bool failed = false;
  TiffOptions options(&failed);
  TiffCloser tiff{TIFFClientOpenExt("file", "w", file, TiffFileRead, TiffFileWrite, TiffFileSeek,
                                    TiffNoClose, TiffFileSize, TiffNoMap, TiffNoUnmap,
                                    options.opts)};
  TIFF* tif = tiff.tif;
  if (tif == nullptr) return false;
  const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  // Deflate is an optional part of libtiff; a build without it writes LZW instead.
  const uint16_t compression = TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE)
                                   ? COMPRESSION_ADOBE_DEFLATE
                                   : COMPRESSION_LZW;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // The predictor belongs to the codec, so libtiff knows this tag only after the compression has
  // been set. Deflate and LZW both have it.
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // The default strip size is worked out from the length of a row, so width, bits and samples must
  // be set before.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  for (uint32_t y = 0; y < height && !failed; ++y) {
    const uint8_t* src = image.GetPixelAddress(0, static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      // Rows are rebuilt in a separate buffer, because TIFF wants R, G, B, A and the image must
      // stay as it is.
      line[4 * x + 0] = src[4 * x + 2];
      line[4 * x + 1] = src[4 * x + 1];
      line[4 * x + 2] = src[4 * x + 0];
      line[4 * x + 3] = src[4 * x + 3];
    }
    if (TIFFWriteScanline(tif, line.data(), y, 0) < 0) failed = true;
  }
  if (!failed && !TIFFFlush(tif)) failed = true;
  // Closing may still write and fail, and the handler then sets the flag. That is why the handle
  // is closed here, before the result is read, and not by TiffCloser.
  TIFFClose(tif);
  // Keeps TiffCloser from closing the handle a second time.
  tiff.tif = nullptr;
  return !failed;
}

// ---------------------------------------------------------------------------------------------
// BMP

bool DecodeBmp(const uint8_t* data, size_t size, CImageARGB& out) {
  // A whole file goes through ParseFile, whereas a resource goes through ParsePacked because it
  // has no file header. The pixels are asked for top-down, as the other decoders deliver them.
  CDib dib;
  if (!dib.ParseFile(data, size)) return false;
  out.Create(dib.Width(), dib.Height());
  dib.ReadPixels(out.GetBuffer(), out.GetPitch(), true, CDib::FourthByte::kAlphaOrOpaque);
  return true;
}

bool WriteBmp(std::FILE* file, const CImageARGB& image) {
  const int32_t pitch = image.GetPitch();
  return WriteBmp32(file, image.GetBuffer(), pitch, image.GetWidth(), image.GetHeight());
}

// ---------------------------------------------------------------------------------------------
// Files

// The format is told by the content, whatever the name says.
bool DecodeAny(const uint8_t* data, size_t size, CImageARGB& out) {
  // Four bytes cover the longest prefix compared below; the decoders do their own checks on the
  // rest.
  if (data == nullptr || size < 4) return false;
  if (data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, out);
  if (data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
    return DecodePng(data, size, out);
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return DecodeJpeg(data, size, out);
  // "II" marks little-endian and "MM" big-endian files, so the version number 42, or 43 for
  // BigTIFF, has its bytes in the matching order.
  if ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)))
    return DecodeTiff(data, size, out);
  return false;
}

// Reads a regular file whole; false for anything else (directories, pipes, devices) and for
// files beyond the largest picture accepted.
bool ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
  if (path == nullptr || *path == '\0') return false;
  // O_NONBLOCK keeps the open from waiting for a writer on a pipe, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. The file type is examined afterwards, on the open
  // descriptor.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  // fstat looks at the file that is really open, so the path cannot come to mean another one
  // between the test and the read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // read may deliver less than asked for, so it is repeated until the buffer is full. A signal
  // only causes another try; the end of the file or another error ends the loop.
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);  // a file that shrank meanwhile is decoded as far as it goes
  return done > 0;
}

// Paths are bytes on this system; wide paths are taken as Unicode and written in UTF-8.
bool WideToUtf8(const wchar_t* wide, std::string& out) {
  // After a failure `out` may hold the part converted so far, so callers use it only when the
  // result is true.
  out.clear();
  if (wide == nullptr) return false;
  for (const wchar_t* p = wide; *p != L'\0'; ++p) {
    // Each wchar_t is taken as a whole code point: U+00E9 takes the second branch and becomes the
    // bytes C3 A9. A negative value turns into a huge number and is refused by the last branch.
    const uint32_t c = static_cast<uint32_t>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Surrogates are not characters of their own and have no valid UTF-8 form.
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Encoders

using WriteFunction = bool (*)(std::FILE*, const CImageARGB&);

// Ties a MIME type to its class id and to the function that writes the format.
struct Encoder {
  const wchar_t* mime;
  EncoderClsid clsid;
  WriteFunction write;
};

// GetEncoderClsid returns the position in this table, and SaveToFile uses that position to pick
// the writer. The MIME strings must match those of MimeForPath exactly.
const Encoder kEncoders[] = {
    {L"image/bmp",
     {0x035C2DA2, 0xA4AC, 0x43C3, {0xA5, 0x0F, 0x23, 0x81, 0x0D, 0x7A, 0x27, 0xC8}},
     WriteBmp},
    {L"image/jpeg",
     {0xF6DDD2DB, 0x2325, 0x4B12, {0xAF, 0xB1, 0x8F, 0xB3, 0xA3, 0x12, 0x20, 0x38}},
     WriteJpeg},
    {L"image/tiff",
     {0x4FA5C810, 0xE940, 0x4BC8, {0xA8, 0xF5, 0xCB, 0xD6, 0x4E, 0x1E, 0x4C, 0x5C}},
     WriteTiff},
    {L"image/png",
     {0x4D87356D, 0x4D49, 0x4D13, {0xA5, 0x90, 0x78, 0x4C, 0x5C, 0x1F, 0xF3, 0x8F}},
     WritePng},
};

// Ignores case for ASCII letters only, so the locale plays no part. The second string must already
// be in capitals. The final test demands that both end together: ".jpg" matches ".JPG", but
// ".jpgx" does not.
bool SameAscii(const wchar_t* a, const char* upper) {
  for (; *a != L'\0' && *upper != '\0'; ++a, ++upper) {
    wchar_t c = *a;
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c != static_cast<wchar_t>(*upper)) return false;
  }
  return *a == L'\0' && *upper == '\0';
}

// MIME type for the extension of the file-name part of `path`, or null.
const wchar_t* MimeForPath(const wchar_t* path) {
  // The folder part is cut off first, so the dot in "a.b/photo" does not count as the start of an
  // extension.
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p)
    if (*p == L'/') name = p + 1;
  const wchar_t* ext = nullptr;
  // The last dot wins: "scan.tar.png" is a PNG.
  for (const wchar_t* p = name; *p != L'\0'; ++p)
    if (*p == L'.') ext = p;
  if (ext == nullptr) return nullptr;
  if (SameAscii(ext, ".BMP")) return L"image/bmp";
  if (SameAscii(ext, ".JPG") || SameAscii(ext, ".JPEG")) return L"image/jpeg";
  if (SameAscii(ext, ".PNG")) return L"image/png";
  if (SameAscii(ext, ".TIF") || SameAscii(ext, ".TIFF")) return L"image/tiff";
  return nullptr;
}

// A file under a temporary name beside the target, removed unless it was renamed.
struct TempFile {
  // Filled in only once the file has been created here, so the destructor cannot delete a file
  // that belongs to someone else.
  std::string name;
  bool renamed = false;
  ~TempFile() {
    if (!name.empty() && !renamed) unlink(name.c_str());
  }
};

// Gives concurrent saves in one process different names, even if they read the same clock value.
std::atomic<unsigned> g_tempCounter{0};

// Writes the whole picture to a temporary file and then renames it over the target. A reader sees
// either the old file or the complete new one, and a failure leaves the old one alone.
bool WriteAtomically(const std::string& path, WriteFunction write, const CImageARGB& image) {
  const size_t slash = path.rfind('/');
  // The slash stays in the folder, so "a/b.png" gives "a/". Being in the same folder also keeps
  // both names on one file system, which rename needs.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  TempFile temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".qfx-save-%ld-%u-%lx.tmp", static_cast<long>(getpid()),
                  g_tempCounter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    const std::string name = folder + suffix;
    // O_EXCL makes the call fail if the name is taken instead of opening that file. Only this
    // failure leads to another attempt with a new counter value; the umask trims the permissions.
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.name = name;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (fd < 0) return false;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    // While fdopen has not succeeded the descriptor is still ours to close; after that fclose does
    // it.
    close(fd);
    return false;
  }
  bool ok = write(file, image);
  // fflush comes first so that it runs even if the encoder failed. fsync comes before the rename,
  // so the target's name does not move to data that has yet to reach the disk.
  ok = std::fflush(file) == 0 && ok && !std::ferror(file) && fsync(fileno(file)) == 0;
  // fclose stands on the left of && because the stream must be closed whatever happened before,
  // and its own failure counts too.
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temp.name.c_str(), path.c_str()) != 0) return false;
  temp.renamed = true;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CImageARGB

void CImageARGB::AdoptPixels(CImageARGB& decoded) {
  // Moves the buffer over without copying pixels. The old buffer is released first, so `decoded`
  // must be a different image.
  ReleaseBuffer();
  m_pBuffer = decoded.m_pBuffer;
  m_nWidth = decoded.m_nWidth;
  m_nHeight = decoded.m_nHeight;
  m_nPitch = decoded.m_nPitch;
  m_nBytesPerPixel = 4;
  m_bOwnsBuffer = decoded.m_bOwnsBuffer;
  // Both images would otherwise hold the same buffer; with the pointer and the ownership flag
  // cleared, the destructor of `decoded` leaves it alone.
  decoded.m_pBuffer = nullptr;
  decoded.m_bOwnsBuffer = 0;
}

void CImageARGB::LoadPNGResource(const void* module, const char* type, int32_t id) {
  namespace res = qfx::resources;
  const res::ResourceRecord* found = res::FindResource(module, static_cast<uint32_t>(id), type);
  const uint32_t size = res::SizeofResource(module, found);
  if (size == 0) return;
  const void* bytes = res::LockResource(res::LoadResource(module, found));
  if (bytes == nullptr) return;
  // Decoding goes into a separate image, so a damaged resource leaves the current pixels in place
  // and is not reported.
  CImageARGB decoded;
  if (DecodePng(static_cast<const uint8_t*>(bytes), size, decoded)) AdoptPixels(decoded);
}

void CImageARGB::LoadBitmapResource(const void* module, int32_t id) {
  namespace res = qfx::resources;
  const res::ResourceRecord* found =
      res::FindResource(module, static_cast<uint32_t>(id), res::kResourceTypeBitmap);
  const uint32_t size = res::SizeofResource(module, found);
  const void* bytes = res::LockResource(res::LoadResource(module, found));
  if (size == 0 || bytes == nullptr) return;
  // The DIB refers to the resource only within this call; LoadFromHBITMAP fills an image of its
  // own from it.
  CDib bitmap;
  if (bitmap.ParsePacked(static_cast<const uint8_t*>(bytes), size)) LoadFromHBITMAP(&bitmap);
}

void CImageARGB::LoadFromHBITMAP(const CDib* bitmap) {
  if (bitmap == nullptr || !bitmap->IsValid()) return;
  CImageARGB decoded;
  decoded.Create(bitmap->Width(), bitmap->Height());
  uint8_t* buffer = decoded.GetBuffer();
  // Orientation 1 asks for top-down rows, the order in which the new image is filled. A result of
  // 0 means nothing was read, and the image stays as it was.
  if (ReadBitmapBits(bitmap, 1, &buffer) == 0) return;
  AdoptPixels(decoded);
}

// Returns nothing on failure; a caller can tell only by looking at the image, which then still has
// its former contents.
void CImageARGB::LoadFromMemory(const uint8_t* data, size_t size) {
  CImageARGB decoded;
  if (DecodeAny(data, size, decoded)) AdoptPixels(decoded);
}

void CImageARGB::LoadFromFile(const char* path) {
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(path, bytes)) LoadFromMemory(bytes.data(), bytes.size());
}

void CImageARGB::LoadFromFile(const wchar_t* path) {
  std::string narrow;
  if (WideToUtf8(path, narrow)) LoadFromFile(narrow.c_str());
}

// ---------------------------------------------------------------------------------------------
// Free functions

int32_t ReadBitmapBits(const CDib* bitmap, int32_t orientation, uint8_t* const* ppBuffer) {
  // Returns the number of bytes the pixels take, or 0 for an invalid bitmap. With a null buffer it
  // just reports that size, so a caller can ask first and allocate afterwards.
  if (bitmap == nullptr || !bitmap->IsValid()) return 0;
  const int32_t width = bitmap->Width();
  const int32_t lines = bitmap->Height();
  if (ppBuffer != nullptr && *ppBuffer != nullptr) {
    // 1 forces top-down and 2 bottom-up; any other value keeps the order of the bitmap itself.
    const bool topDown = orientation == 1 ? true : orientation == 2 ? false : bitmap->IsTopDown();
    bitmap->ReadPixels(*ppBuffer, static_cast<ptrdiff_t>(width) * 4, topDown,
                       CDib::FourthByte::kZero);
  }
  return width * lines * 4;  // at most 2^30 by the decode limit
}

// Returns the table position, or -1 for an unknown type. The comparison is exact, case included,
// and clsid may be null if only the position is wanted.
int32_t GetEncoderClsid(const wchar_t* mime, EncoderClsid* clsid) {
  if (mime == nullptr) return -1;
  for (size_t i = 0; i < sizeof(kEncoders) / sizeof(kEncoders[0]); ++i) {
    if (std::wcscmp(kEncoders[i].mime, mime) == 0) {
      if (clsid != nullptr) *clsid = kEncoders[i].clsid;
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// The extension alone chooses the format here, whereas loading goes by content. Success is 0.
int32_t SaveToFile(const CImageARGB* image, const wchar_t* path) {
  if (image == nullptr || path == nullptr) return kResultFail;
  const wchar_t* mime = MimeForPath(path);
  if (mime == nullptr) return kResultFail;
  EncoderClsid clsid{};
  const int32_t index = GetEncoderClsid(mime, &clsid);
  if (index < 0) return kResultFail;
  // Taken as 64-bit numbers so that neither width * 4 nor the negated pitch can overflow.
  const int64_t width = image->GetWidth();
  const int64_t height = image->GetHeight();
  const int64_t pitch = image->GetPitch();
  // A negative pitch is accepted for images stored bottom-up; its size must still cover a full row
  // of pixels.
  if (image->GetBuffer() == nullptr || width <= 0 || height <= 0 ||
      (pitch < 0 ? -pitch : pitch) < width * 4)
    return kResultFail;
  std::string narrow;
  if (!WideToUtf8(path, narrow) || narrow.empty()) return kResultFail;
  // Encoders may allocate, such as the row buffer of WriteTiff, so running out of memory becomes a
  // result code and does not leave this function as an exception.
  try {
    return WriteAtomically(narrow, kEncoders[index].write, *image) ? 0 : kResultFail;
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

}  // namespace QFXImageUtility
