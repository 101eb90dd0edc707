// Less common variants of the file formats: CMYK JPEG, and TIFF layouts that take libtiff's
// general RGBA path (16-bit samples, tiles, palettes, associated alpha).
#include <gtest/gtest.h>
#include <tiffio.h>

// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE without including its header
#include <jpeglib.h>
// clang-format on

#include <cstring>
#include <string>
#include <vector>

#include "resources/image_files.h"
#include "test_support.h"

namespace {

using qfx_test::ReadBytes;
using qfx_test::ScratchFolder;
using QFXImageUtility::CImageARGB;

std::vector<uint8_t> CmykJpeg(const uint8_t cmyk[4]) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_CMYK);  // writes the Adobe marker
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(16 * 4);
  for (int x = 0; x < 16; ++x) std::memcpy(&row[4 * x], cmyk, 4);
  while (cinfo.next_scanline < 16) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

TEST(MoreFormats, AdobeCmykJpegBecomesRgb) {
  struct Case {
    uint8_t stored[4];  // Adobe convention: 255 = no ink
    uint8_t bgr[3];
  };
  const Case cases[] = {
      {{255, 0, 0, 255}, {0, 0, 255}},          // magenta + yellow ink: red
      {{255, 255, 255, 255}, {255, 255, 255}},  // no ink: white
      {{255, 255, 255, 0}, {0, 0, 0}},          // full black
      {{0, 255, 255, 255}, {255, 255, 0}},      // cyan
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = CmykJpeg(c.stored);
    CImageARGB image;
    image.LoadFromMemory(file.data(), file.size());
    ASSERT_NE(image.GetBuffer(), nullptr);
    const uint8_t* px = image.GetPixelAddress(7, 7);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], c.bgr[i], 3) << i;
    EXPECT_EQ(px[3], 255);
  }
}

struct TiffCase {
  const char* what;
  uint16_t bits, samples, photometric, extraType;  // extraType 0xFFFF: no ExtraSamples tag
  bool tiled;
  std::vector<uint8_t> pixel;  // one pixel's samples, 8 or 16 bits each (host order)
  uint8_t bgra[4];
  int tolerance;
};

std::vector<uint8_t> WriteTiff(const ScratchFolder& folder, const TiffCase& c) {
  const std::string path = folder.File("t.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return {};
  const uint32_t side = 16;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (c.extraType != 0xFFFF) {
    const uint16_t extra[1] = {c.extraType};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  uint16_t map[3][256] = {};
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    map[0][3] = 0x1000, map[1][3] = 0x8000, map[2][3] = 0xFFFF;  // entry 3
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
  }
  const size_t pixelBytes = c.pixel.size();
  if (c.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile;
    for (uint32_t i = 0; i < side * side; ++i)
      tile.insert(tile.end(), c.pixel.begin(), c.pixel.end());
    TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    std::vector<uint8_t> row;
    for (uint32_t i = 0; i < side; ++i) row.insert(row.end(), c.pixel.begin(), c.pixel.end());
    for (uint32_t y = 0; y < side; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
  }
  (void)pixelBytes;
  TIFFClose(tif);
  return ReadBytes(path);
}

std::vector<uint8_t> Samples16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out(values.size() * 2);
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(MoreFormats, TiffVariants) {
  const TiffCase cases[] = {
      {"8-bit RGBA, unassociated alpha",
       8,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNASSALPHA,
       false,
       {200, 100, 50, 128},
       {50, 100, 200, 128},
       0},
      {"8-bit RGBA, associated alpha",
       8,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_ASSOCALPHA,
       false,
       {100, 50, 25, 128},
       {50, 100, 199, 128},
       1},
      {"8-bit RGB + unspecified extra",
       8,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNSPECIFIED,
       false,
       {1, 2, 3, 4},
       {3, 2, 1, 255},
       0},
      {"8-bit grey + alpha",
       8,
       2,
       PHOTOMETRIC_MINISBLACK,
       EXTRASAMPLE_UNASSALPHA,
       false,
       {90, 30},
       {90, 90, 90, 30},
       0},
      {"8-bit RGB tiled", 8, 3, PHOTOMETRIC_RGB, 0xFFFF, true, {10, 20, 30}, {30, 20, 10, 255}, 0},
      {"16-bit RGB",
       16,
       3,
       PHOTOMETRIC_RGB,
       0xFFFF,
       false,
       Samples16({0xFFFF, 0x8000, 0x0100}),
       {1, 128, 255, 255},
       1},
      {"16-bit RGBA tiled, unassociated",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNASSALPHA,
       true,
       Samples16({0xC800, 0x6400, 0x3200, 0xFFFF}),
       {50, 100, 200, 255},
       1},
      {"8-bit white-is-zero",
       8,
       1,
       PHOTOMETRIC_MINISWHITE,
       0xFFFF,
       false,
       {55},
       {200, 200, 200, 255},
       0},
      {"palette", 8, 1, PHOTOMETRIC_PALETTE, 0xFFFF, false, {3}, {255, 128, 16, 255}, 1},
  };
  for (const TiffCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::vector<uint8_t> file = WriteTiff(folder, c);
    CImageARGB image;
    image.LoadFromMemory(file.data(), file.size());
    ASSERT_NE(image.GetBuffer(), nullptr);
    ASSERT_EQ(image.GetWidth(), 16);
    const uint8_t* px = image.GetPixelAddress(5, 9);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(px[i], c.bgra[i], c.tolerance) << "byte " << i;
  }
}

}  // namespace
