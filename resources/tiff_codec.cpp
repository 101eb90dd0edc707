// TIFF through libtiff, over client procedures on memory (reading) or an open file (writing):
// the decoder of files (stripped grey and RGB rows read directly, with the 16-bit samples of deep
// ones; anything else through the RGBA reader) and the encoder of every sample layout.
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

// What the tags say of the samples. `colours` is 1 (grey), 3 (RGB) or 0 for any other layout.
struct TiffLayout {
  uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_RGB;
  int colours = 0;
  bool extra = false;                            // samples after the colours
  uint16_t extraType = EXTRASAMPLE_UNSPECIFIED;  // what the first of them means
  // An extra sample of type "unspecified" is not alpha: such pixels are opaque.
  bool alpha() const { return extra && extraType != EXTRASAMPLE_UNSPECIFIED; }
};

TiffLayout LayoutOf(TIFF* tif) {
  TiffLayout l;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) return l;
  int colours;
  if (l.photometric == PHOTOMETRIC_RGB) {
    colours = 3;
  } else if (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) {
    colours = 1;
  } else {
    return l;
  }
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) != 0) {
    if (l.samples != colours + extraCount || (extraCount > 0 && extraTypes == nullptr)) return l;
    l.extra = extraCount > 0;
    if (l.extra) l.extraType = extraTypes[0];
  } else if (l.samples == colours + 1 && colours == 3) {
    // RGB with four samples and no ExtraSamples tag counts as associated alpha.
    l.extra = true;
    l.extraType = EXTRASAMPLE_ASSOCALPHA;
  } else if (l.samples != colours) {
    return l;
  }
  l.colours = colours;
  return l;
}

// Straight colour from a 16-bit colour premultiplied by alpha, rounded as Unpremultiply does.
void Unpremultiply16(uint16_t* px) {
  const uint32_t a = px[3];
  if (a == 0xFFFF) return;
  for (int c = 0; c < 3; ++c) {
    const uint32_t v = a == 0 ? 0 : (px[c] * 65535u + a / 2) / a;
    px[c] = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
  }
}

// 8- and 16-bit stripped grey and RGB pictures (alpha or not) in file order are read row by row,
// which keeps unassociated alpha exact and alpha beside grey; everything else goes through
// libtiff's RGBA reader. Of 16-bit files the 8-bit pixels are the straight 16-bit samples
// rounded, so that those samples (into `samples`, when given) differ from them by at most half
// a step.
bool ReadTiffRows(TIFF* tif, const TiffLayout& l, uint32_t width, uint32_t height, CImageARGB& out,
                  std::vector<uint16_t>* samples) {
  uint16_t planar = 0, orientation = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (TIFFIsTiled(tif) || l.colours == 0 || (l.bits != 8 && l.bits != 16) ||
      planar != PLANARCONFIG_CONTIG || orientation != ORIENTATION_TOPLEFT)
    return false;
  const size_t bytes = l.bits / 8;
  const size_t stride = l.samples;  // samples per pixel
  if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != uint64_t{width} * stride * bytes)
    return false;
  const bool wide = l.bits == 16;
  const bool white = l.photometric == PHOTOMETRIC_MINISWHITE;
  const bool alpha = l.alpha(), associated = alpha && l.extraType == EXTRASAMPLE_ASSOCALPHA;
  if (samples != nullptr) samples->clear();
  std::vector<uint16_t> deep;  // B, G, R, A of the whole picture, when kept
  if (wide && samples != nullptr) deep.resize(static_cast<size_t>(width) * height * 4);

  std::vector<uint8_t> line(static_cast<size_t>(width) * stride * bytes);
  out.Create(static_cast<int32_t>(width), static_cast<int32_t>(height));
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
    uint8_t* dst = out.GetPixelAddress(0, static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = dst + 4 * static_cast<size_t>(x);
      if (wide) {
        uint16_t in[4];  // libtiff gives 16-bit samples in this machine's byte order
        std::memcpy(in, line.data() + static_cast<size_t>(x) * stride * 2,
                    (l.colours + (alpha ? 1 : 0)) * 2);
        uint16_t v[4];
        if (l.colours == 3) {
          v[0] = in[2], v[1] = in[1], v[2] = in[0];
        } else {
          v[0] = v[1] = v[2] = white ? 0xFFFF - in[0] : in[0];
        }
        v[3] = alpha ? in[l.colours] : 0xFFFF;
        if (associated) Unpremultiply16(v);
        for (int c = 0; c < 4; ++c) px[c] = static_cast<uint8_t>((v[c] + 128u) / 257u);
        if (!deep.empty())
          std::memcpy(deep.data() + (static_cast<size_t>(y) * width + x) * 4, v, sizeof v);
      } else {
        const uint8_t* s = line.data() + static_cast<size_t>(x) * stride;
        if (l.colours == 3) {
          px[0] = s[2];
          px[1] = s[1];
          px[2] = s[0];
        } else {
          px[0] = px[1] = px[2] = white ? 255 - s[0] : s[0];
        }
        px[3] = alpha ? s[l.colours] : 255;
        if (associated) Unpremultiply(px);
      }
    }
  }
  if (samples != nullptr) samples->swap(deep);
  return true;
}

TiffCloser OpenMemory(TiffMemory* memory, const TiffOptions& options) {
  return TiffCloser{TIFFClientOpenExt("memory", "r", memory, TiffMemRead, TiffMemWrite,
                                      TiffMemSeek, TiffNoClose, TiffMemSize, TiffMemMap,
                                      TiffNoUnmap, options.opts)};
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
  const TiffLayout layout = LayoutOf(tiff.tif);

  // Only a file read row by row gives 16-bit samples: they then match the pixels exactly.
  std::vector<uint16_t> samples;
  if (ReadTiffRows(tiff.tif, layout, width, height, out,
                   depth != nullptr && layout.bits == 16 ? &samples : nullptr)) {
    if (failed) return false;
  } else {
    failed = false;
    samples.clear();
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
  // Grey, alpha and depth from the tags, for the layouts they describe.
  if (depth != nullptr && layout.colours != 0) {
    depth->grey = layout.colours == 1;
    depth->alpha = layout.alpha();
    depth->bits = layout.bits == 16 ? 16 : 8;
    depth->samples = std::move(samples);
  }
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
