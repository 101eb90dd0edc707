// TIFF through libtiff, over client procedures on memory (reading) or an open file (writing):
// the decoder of files (8-bit rows read exactly, anything else through the RGBA reader, and the
// 16-bit samples of deep grey or RGB files) and the encoder of every sample layout.
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "resources/codecs.h"

namespace QFXImageUtility {
namespace {

struct TiffMemory {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
};

tmsize_t TiffMemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  if (n <= 0) return 0;
  const uint64_t left = m->pos < m->size ? m->size - m->pos : 0;
  const uint64_t count = static_cast<uint64_t>(n) < left ? static_cast<uint64_t>(n) : left;
  std::memcpy(buf, m->data + m->pos, count);
  m->pos += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t TiffMemWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffMemSeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
    return static_cast<toff_t>(-1);
  if (offset > UINT64_MAX / 2 || base + offset > UINT64_MAX / 2) return static_cast<toff_t>(-1);
  m->pos = base + offset;
  return m->pos;
}
int TiffNoClose(thandle_t) { return 0; }
toff_t TiffMemSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
int TiffNoMap(thandle_t, void**, toff_t*) { return 0; }
// libtiff reads some layouts (tiles among them) only from a mapped file; in read mode it treats
// the mapping as read-only, as a file mapping would be.
int TiffMemMap(thandle_t h, void** base, toff_t* size) {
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
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(f));
}
toff_t TiffFileSize(thandle_t h) {
  auto* f = static_cast<std::FILE*>(h);
  struct stat st {};
  if (std::fflush(f) != 0 || fstat(fileno(f), &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

// Errors only mark the operation failed; warnings are dropped.
int TiffError(TIFF*, void* user, const char*, const char*, va_list) {
  if (user != nullptr) *static_cast<bool*>(user) = true;
  return 1;
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptions {
  TIFFOpenOptions* opts;
  explicit TiffOptions(bool* failed) : opts(TIFFOpenOptionsAlloc()) {
    if (opts == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffError, failed);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxFileBytes));
  }
  ~TiffOptions() { TIFFOpenOptionsFree(opts); }
  TiffOptions(const TiffOptions&) = delete;
  TiffOptions& operator=(const TiffOptions&) = delete;
};

struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

// 8-bit stripped RGB(A) and grey(+alpha) pictures in file order are read row by row, which keeps
// unassociated alpha exact; everything else goes through libtiff's RGBA reader.
bool ReadTiffRows(TIFF* tif, uint32_t width, uint32_t height, CImageARGB& out) {
  uint16_t bits = 0, samples = 0, planar = 0, orientation = 0, photometric = 0;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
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
  if (samples != colours && samples != colours + 1) return false;
  // The fourth sample: unassociated alpha, associated alpha, or (type "unspecified") nothing.
  // RGB with four samples and no ExtraSamples tag counts as associated alpha.
  uint16_t alphaType = EXTRASAMPLE_UNSPECIFIED;
  if (samples == colours + 1) {
    if (hasExtra && extraCount == 1 && extraTypes != nullptr) {
      alphaType = extraTypes[0];
    } else if (!hasExtra && colours == 3) {
      alphaType = EXTRASAMPLE_ASSOCALPHA;
    } else {
      return false;
    }
  }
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
      px[3] = alphaType == EXTRASAMPLE_UNSPECIFIED ? 255 : s[colours];
      if (alphaType == EXTRASAMPLE_ASSOCALPHA) Unpremultiply(px);
    }
  }
  return true;
}

TiffCloser OpenMemory(TiffMemory* memory, const TiffOptions& options) {
  return TiffCloser{TIFFClientOpenExt("memory", "r", memory, TiffMemRead, TiffMemWrite,
                                      TiffMemSeek, TiffNoClose, TiffMemSize, TiffMemMap,
                                      TiffNoUnmap, options.opts)};
}

// Grey, alpha and depth from the tags; the 16-bit samples of contiguous grey or RGB files.
// A fresh handle, so that the decode before leaves no reading position behind.
void ProbeTiff(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
               FileDepth* d) {
  bool failed = false;
  TiffOptions options(&failed);
  TiffMemory memory{data, size, 0};
  TiffCloser tiff = OpenMemory(&memory, options);
  TIFF* tif = tiff.tif;
  if (tif == nullptr) return;
  uint16_t bits = 8, spp = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return;
  const int colour = spp - extraCount;
  const bool grey =
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
      colour == 1;
  if (!grey && !(photometric == PHOTOMETRIC_RGB && colour == 3)) return;
  d->grey = grey;
  d->alpha = extraCount > 0;
  d->bits = bits == 16 ? 16 : 8;
  if (bits != 16 || planar != PLANARCONFIG_CONTIG || spp > 4) return;
  std::vector<uint16_t> line(static_cast<size_t>(width) * spp);
  if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != line.size() * 2) return;
  std::vector<uint16_t>& samples = d->samples;
  samples.assign(static_cast<size_t>(width) * height * 4, 0xFFFF);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0 || failed) {
      samples.clear();
      return;
    }
    uint16_t* out = samples.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t* in = line.data() + static_cast<size_t>(x) * spp;
      uint16_t r, g, b;
      if (grey) {
        r = g = b = photometric == PHOTOMETRIC_MINISWHITE ? 0xFFFF - in[0] : in[0];
      } else {
        r = in[0], g = in[1], b = in[2];
      }
      out[4 * x] = b, out[4 * x + 1] = g, out[4 * x + 2] = r;
      if (extraCount > 0) out[4 * x + 3] = in[colour];
    }
  }
}

}  // namespace

bool DecodeTiff(const uint8_t* data, size_t size, CImageARGB& out, FileDepth* depth) {
  bool failed = false;
  TiffOptions options(&failed);
  TiffMemory memory{data, size, 0};
  TiffCloser tiff = OpenMemory(&memory, options);
  if (tiff.tif == nullptr || failed) return false;
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff.tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.tif, TIFFTAG_IMAGELENGTH, &height) || !SizeAllowed(width, height))
    return false;

  if (ReadTiffRows(tiff.tif, width, height, out)) {
    if (failed) return false;
  } else {
    failed = false;
    char message[1024];
    if (!TIFFRGBAImageOK(tiff.tif, message)) return false;
    out.Create(static_cast<int32_t>(width), static_cast<int32_t>(height));
    // The RGBA reader packs R, G, B, A from the low byte up and premultiplies any alpha.
    if (!TIFFReadRGBAImageOriented(tiff.tif, width, height,
                                   reinterpret_cast<uint32_t*>(out.GetBuffer()),
                                   ORIENTATION_TOPLEFT, 1) ||
        failed)
      return false;
    const size_t count = static_cast<size_t>(width) * height;
    uint8_t* px = out.GetBuffer();
    for (size_t i = 0; i < count; ++i, px += 4) {
      std::swap(px[0], px[2]);
      Unpremultiply(px);
    }
  }
  if (depth != nullptr) ProbeTiff(data, size, width, height, depth);
  return true;
}

bool WriteTiff(std::FILE* file, const EncodeRows& rows) {
  if (rows.channels < 1 || rows.channels > 4 || (rows.bits != 8 && rows.bits != 16)) return false;
  std::vector<uint8_t> line(static_cast<size_t>(rows.width) * rows.channels * (rows.bits / 8));
  bool failed = false;
  TiffOptions options(&failed);
  TiffCloser tiff{TIFFClientOpenExt("file", "w", file, TiffFileRead, TiffFileWrite, TiffFileSeek,
                                    TiffNoClose, TiffFileSize, TiffNoMap, TiffNoUnmap,
                                    options.opts)};
  TIFF* tif = tiff.tif;
  if (tif == nullptr) return false;
  const bool grey = rows.channels <= 2;
  const bool alpha = rows.channels == 2 || rows.channels == 4;
  const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  const uint16_t compression = TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE)
                                   ? COMPRESSION_ADOBE_DEFLATE
                                   : COMPRESSION_LZW;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rows.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(rows.bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(rows.channels));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (alpha) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  // 16-bit samples stay in this machine's byte order, which the file records.
  for (int32_t y = 0; y < rows.height && !failed; ++y) {
    rows.fill(rows.context, y, line.data());
    if (TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) failed = true;
  }
  if (!failed && !TIFFFlush(tif)) failed = true;
  TIFFClose(tif);
  tiff.tif = nullptr;
  return !failed;
}

}  // namespace QFXImageUtility
