// Less common variants of the file formats: CMYK JPEG, and TIFF layouts that take libtiff's
// general RGBA path (16-bit samples, tiles, palettes, associated alpha).
#include <gtest/gtest.h>
#include <tiffio.h>

// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE without including its header
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resources/image_files.h"
#include "test_support.h"

namespace {

using qfx_test::ReadBytes;
using qfx_test::ScratchFolder;
using QFXImageUtility::CImageARGB;

// Encodes small JPEG and TIFF pictures with libjpeg and libtiff, decodes them from memory with
// CImageARGB and compares the result with expected pixels. CmykJpeg encodes straight into memory,
// while WriteTiff turns a TiffCase into a file of one repeated pixel in a scratch folder and hands
// back its bytes. TiffVariants and TiffDepth share that writer: the first checks the 8-bit BGRA
// pixels, the second the flags and 16-bit samples returned through FileDepth. The last test writes
// its own ramp, because a solid picture cannot cover the whole sample range, and compares two
// layouts with each other instead of with fixed numbers.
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

// A colour is expected to be stored * K / 255, with the stored values already inverted. For {255,
// 0, 0, 255} that gives R = 255 * 255 / 255 = 255 and G = B = 0, which is {0, 0, 255} in the BGR
// order of the table. A decoder that took 255 as full ink would fail the white and the black case.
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
    // JPEG is lossy even at quality 100, so the colours get a margin of 3. CMYK has no alpha, so
    // the fourth byte must be exactly 255.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], c.bgr[i], 3) << i;
    EXPECT_EQ(px[3], 255);
  }
}

// Describes one solid 16 by 16 TIFF and the pixel expected from it. The pixel bytes are in file
// order (R, G, B, then the extra sample), whereas bgra is in the order of the decoded image. The
// pixel must hold samples * bits / 8 bytes, since WriteTiff repeats it without checking its
// length.
struct TiffCase {
  const char* what;
  uint16_t bits, samples, photometric, extraType;  // extraType 0xFFFF: no ExtraSamples tag
  bool tiled;
  std::vector<uint8_t> pixel;  // one pixel's samples, 8 or 16 bits each (host order)
  uint8_t bgra[4];
  int tolerance;
};

// Writes the picture to disk and reads the file back as bytes. The tags that describe the layout
// are set before the first pixel is written, because libtiff sizes its strips and tiles from them.
// What, bgra and tolerance are not read here, so a caller may leave them empty.
std::vector<uint8_t> WriteTiff(const ScratchFolder& folder, const TiffCase& c) {
  const std::string path = folder.File("t.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves by hand.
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
    // This tag takes a count followed by an array, even for a single extra sample.
    const uint16_t extra[1] = {c.extraType};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  uint16_t map[3][256] = {};
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    // The palette holds 16-bit entries and the others stay black, so a wrong index shows up at
    // once. Entry 3 is R 0x1000, G 0x8000, B 0xFFFF, whose high bytes 16, 128 and 255 are the
    // expected colour.
    map[0][3] = 0x1000, map[1][3] = 0x8000, map[2][3] = 0xFFFF;  // entry 3
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
  }
  const size_t pixelBytes = c.pixel.size();
  if (c.tiled) {
    // TIFF tile sides must be multiples of 16, so the smallest tile already covers the whole
    // picture and one TIFFWriteTile call at (0, 0) is enough.
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile;
    for (uint32_t i = 0; i < side * side; ++i)
      tile.insert(tile.end(), c.pixel.begin(), c.pixel.end());
    TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
  } else {
    // All 16 rows go into a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    std::vector<uint8_t> row;
    for (uint32_t i = 0; i < side; ++i) row.insert(row.end(), c.pixel.begin(), c.pixel.end());
    for (uint32_t y = 0; y < side; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
  }
  (void)pixelBytes;
  // Closing writes the remaining data and the directory, so the file must not be read before this.
  TIFFClose(tif);
  return ReadBytes(path);
}

// Lays 16-bit samples out as bytes in host order, which is what libtiff expects in its write
// buffers. Three values give six bytes, matching a 16-bit pixel of three samples.
std::vector<uint8_t> Samples16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out(values.size() * 2);
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(MoreFormats, TiffVariants) {
  // Worked values: associated alpha is divided out, so 100 at alpha 128 becomes 100 * 255 / 128 =
  // 199. A 16-bit sample is divided by 257 and rounded: 0x9000 is 36864 / 257 = 143.4, so 143, and
  // 1000 gives 4. In the faint case 200 of alpha 300 is two thirds, so 170, while the alpha itself
  // rounds to 1. White-is-zero is inverted: 255 - 55 = 200. An unspecified extra sample is not
  // alpha, so that pixel stays opaque.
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
      // Stripped 16-bit files are read row by row: the pixels are the straight samples rounded.
      {"16-bit RGBA, associated alpha",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_ASSOCALPHA,
       false,
       Samples16({0x4000, 0x2000, 0x1000, 0x8000}),
       {32, 64, 128, 128},
       0},
      {"16-bit RGBA, associated, faint",  // 8-bit premultiplied samples would lose the colour
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_ASSOCALPHA,
       false,
       Samples16({200, 100, 0, 300}),
       {0, 85, 170, 1},
       0},
      {"16-bit RGB + unspecified extra",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNSPECIFIED,
       false,
       Samples16({0xC800, 0x6400, 0x3200, 0x0010}),
       {50, 100, 199, 255},
       0},
      {"16-bit grey + alpha",
       16,
       2,
       PHOTOMETRIC_MINISBLACK,
       EXTRASAMPLE_UNASSALPHA,
       false,
       Samples16({0x9000, 1000}),
       {143, 143, 143, 4},
       0},
      {"16-bit white-is-zero",
       16,
       1,
       PHOTOMETRIC_MINISWHITE,
       0xFFFF,
       false,
       Samples16({0x3700}),
       {200, 200, 200, 255},
       0},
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
    // Every pixel of the picture is the same, so a single inner one stands for all of them.
    const uint8_t* px = image.GetPixelAddress(5, 9);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(px[i], c.bgra[i], c.tolerance) << "byte " << i;
  }
}

// What a file holds beyond its 8-bit pixels: straight 16-bit samples from stripped deep files,
// within half an 8-bit step of the pixels (so that the difference, kept beside a frame, writes
// the file's samples back), and alpha only where a sample means alpha.
TEST(MoreFormats, TiffDepth) {
  struct Case {
    const char* what;
    uint16_t bits, samples, photometric, extraType;  // of the file, as in TiffCase
    bool tiled;
    std::vector<uint8_t> pixel;
    bool grey, alpha;
    // The depth of the file, not of what was kept: the tiled 16-bit case expects 16 here together
    // with an empty sample list.
    int depthBits;
    std::vector<uint16_t> bgra;  // the pixel's samples; empty: none kept
  };
  const Case cases[] = {
      {"16-bit RGBA, associated alpha",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_ASSOCALPHA,
       false,
       Samples16({0x4000, 0x2000, 0x1000, 0x8000}),
       false,
       true,
       16,
       {0x2000, 0x4000, 0x8000, 0x8000}},
      {"16-bit RGBA, associated, faint",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_ASSOCALPHA,
       false,
       Samples16({200, 100, 0, 300}),
       false,
       true,
       16,
       {0, 21845, 43690, 300}},
      {"16-bit RGBA, associated, clear",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_ASSOCALPHA,
       false,
       Samples16({0, 0, 0, 0}),
       false,
       true,
       16,
       {0, 0, 0, 0}},
      {"16-bit RGBA, unassociated",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNASSALPHA,
       false,
       Samples16({0x4000, 0x2000, 0x1000, 0x8000}),
       false,
       true,
       16,
       {0x1000, 0x2000, 0x4000, 0x8000}},
      {"16-bit RGB + unspecified extra",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNSPECIFIED,
       false,
       Samples16({0xC800, 0x6400, 0x3200, 0x0010}),
       false,
       false,
       16,
       {0x3200, 0x6400, 0xC800, 0xFFFF}},
      {"16-bit grey + alpha",
       16,
       2,
       PHOTOMETRIC_MINISBLACK,
       EXTRASAMPLE_UNASSALPHA,
       false,
       Samples16({0x9000, 1000}),
       true,
       true,
       16,
       {0x9000, 0x9000, 0x9000, 1000}},
      {"16-bit white-is-zero",
       16,
       1,
       PHOTOMETRIC_MINISWHITE,
       0xFFFF,
       false,
       Samples16({0x3700}),
       true,
       false,
       16,
       {0xC8FF, 0xC8FF, 0xC8FF, 0xFFFF}},
      {"16-bit RGBA tiled",
       16,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNASSALPHA,
       true,
       Samples16({0xC800, 0x6400, 0x3200, 0xFFFF}),
       false,
       true,
       16,
       {}},
      {"8-bit RGB + unspecified extra",
       8,
       4,
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNSPECIFIED,
       false,
       {1, 2, 3, 4},
       false,
       false,
       8,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    // The expected pixel and tolerance are left blank, because WriteTiff does not use them and
    // this test has its own expectations.
    TiffCase t{c.what, c.bits, c.samples, c.photometric, c.extraType, c.tiled, c.pixel, {}, 0};
    const std::vector<uint8_t> file = WriteTiff(folder, t);
    CImageARGB image;
    QFXImageUtility::FileDepth depth;
    image.LoadFromMemory(file.data(), file.size(), &depth);
    ASSERT_NE(image.GetBuffer(), nullptr);
    EXPECT_EQ(depth.grey, c.grey);
    EXPECT_EQ(depth.alpha, c.alpha);
    EXPECT_EQ(depth.bits, c.depthBits);
    if (c.bgra.empty()) {
      EXPECT_TRUE(depth.samples.empty());
      continue;
    }
    // Four samples for each pixel, with no row padding. This has to hold before the indexing
    // below, so it is an ASSERT.
    ASSERT_EQ(depth.samples.size(), 16u * 16u * 4u);
    // Index of pixel (5, 9) in row order: (9 * 16 + 5) * 4 = 596, where its blue sample lies.
    const size_t at = (9 * 16 + 5) * 4;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(depth.samples[at + i], c.bgra[i]) << "sample " << i;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const uint8_t* px = image.GetPixelAddress(x, y);
        const uint16_t* s = depth.samples.data() + (static_cast<size_t>(y) * 16 + x) * 4;
        // Multiplying by 257 widens 8 bits to 16, as 255 * 257 = 65535, so one 8-bit step is 257
        // and half of it, in whole numbers, 128. A sample of 0x8000 with pixel 128 is right at the
        // limit: 32768 - 32896 = -128.
        for (int i = 0; i < 4; ++i) ASSERT_LE(std::abs(s[i] - 257 * px[i]), 128) << x << "," << y;
      }
  }
}

// An opaque 16-bit picture gives the same 8-bit pixels read row by row (stripped) as through
// libtiff's RGBA reader (tiled), over every sample value.
TEST(MoreFormats, Tiff16BitRowsMatchTheRgbaReader) {
  // Indexed by the loop's bool: 0 holds the stripped result, 1 the tiled one.
  std::vector<uint8_t> decoded[2];
  for (bool tiled : {false, true}) {
    ScratchFolder folder;
    const std::string path = folder.File("ramp.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // 256 * 256 is 65536 pixels, exactly one for each 16-bit value.
    const uint32_t side = 256;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint16_t> picture(side * side * 3);
    // Red climbs through all values and green falls through them. Blue is i * 7919 modulo 65536;
    // the factor is odd, so blue also takes every value once, but in scattered order, which makes
    // neighbouring pixels differ strongly. The product stays below 2^32.
    for (uint32_t i = 0; i < side * side; ++i) {
      picture[3 * i] = static_cast<uint16_t>(i);
      picture[3 * i + 1] = static_cast<uint16_t>(65535 - i);
      picture[3 * i + 2] = static_cast<uint16_t>(i * 7919);
    }
    if (tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 64);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 64);
      // One buffer serves all 16 tiles, since the loops below overwrite it completely each time.
      std::vector<uint16_t> tile(64 * 64 * 3);
      for (uint32_t ty = 0; ty < side; ty += 64)
        for (uint32_t tx = 0; tx < side; tx += 64) {
          // Copies one tile row of 64 * 3 samples, 2 bytes each, out of the larger picture. For
          // the tile at (128, 64), its row 1 starts at sample ((64 + 1) * 256 + 128) * 3 = 50304.
          for (uint32_t y = 0; y < 64; ++y)
            std::memcpy(&tile[y * 64 * 3], &picture[((ty + y) * side + tx) * 3], 64 * 3 * 2);
          // The position is given in pixels, not as a tile number. The call returns the bytes
          // written, or -1 on failure.
          ASSERT_GT(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
        }
    } else {
      // Sixteen strips of 16 rows, so the row reader also has to cross strip borders.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
      for (uint32_t y = 0; y < side; ++y)
        ASSERT_GE(TIFFWriteScanline(tif, &picture[y * side * 3], y, 0), 0);
    }
    TIFFClose(tif);
    const std::vector<uint8_t> file = ReadBytes(path);
    CImageARGB image;
    image.LoadFromMemory(file.data(), file.size());
    ASSERT_NE(image.GetBuffer(), nullptr);
    ASSERT_EQ(image.GetWidth(), 256);
    for (int32_t y = 0; y < 256; ++y) {
      // Rows are gathered one at a time, so padding between them, if the image had it, would not
      // enter the comparison.
      const uint8_t* row = image.GetPixelAddress(0, y);
      decoded[tiled].insert(decoded[tiled].end(), row, row + 256 * 4);
    }
  }
  EXPECT_EQ(decoded[0], decoded[1]);
}

}  // namespace
