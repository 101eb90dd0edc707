// The DIB reader behind LoadBitmapResource, LoadFromHBITMAP and ReadBitmapBits.
#include "resources/dib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "test_support.h"

namespace {

using QFXImageUtility::CDib;
using QFXImageUtility::CImageARGB;
using QFXImageUtility::ReadBitmapBits;
using Bgrx = std::array<uint8_t, 4>;

// Stores the low 16 bits of x little-endian over bytes that already exist. It does not grow the
// vector, so at + 1 must lie inside it.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
// The four-byte counterpart of Put16, under the same size rule. Signed values arrive as their
// two's complement bits, which is how a negative height gets into a header.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// How BuildDib lays out a test DIB: pixel depth, size, row order, header and colour table.
struct DibLayout {
  const char* name;
  int bits;
  int width;
  int height;
  bool topDown;
  uint32_t headerSize;   // 12, 40 or 124
  uint32_t compression;  // 0 BI_RGB, 3 BI_BITFIELDS
  uint32_t masks[4];     // for bit fields: in the 124-byte header, or after a 40-byte one
  int paletteEntries;    // written colour-table entries (clrUsed when below 2^bits)
};

// Builds a packed DIB whose top-down pixel values are `values` (palette indices up to 8 bits,
// else the little-endian pixel word).
std::vector<uint8_t> BuildDib(const DibLayout& s, const std::vector<uint32_t>& values,
                              const std::vector<Bgrx>& palette) {
  // Colour-table entries are B, G, R after the 12-byte core header, and B, G, R plus a reserved
  // byte after the longer ones.
  const size_t entrySize = s.headerSize == 12 ? 3 : 4;
  // A 40-byte header has no room for masks, so with bit fields three 4-byte masks follow it and
  // push the colour table and pixels back by 12. The 124-byte header holds them inside itself.
  const size_t masksAfter = s.headerSize == 40 && s.compression == 3 ? 12 : 0;
  // Rows are padded to a multiple of 4 bytes. Five 24-bit pixels are 120 bits: (120 + 31) / 32 * 4
  // = 16 bytes, 15 of them used.
  const size_t stride = (static_cast<size_t>(s.width) * s.bits + 31) / 32 * 4;
  const size_t bitsAt = s.headerSize + masksAfter + entrySize * s.paletteEntries;
  std::vector<uint8_t> dib(bitsAt + stride * s.height, 0xEE);  // padding bytes are not zero
  // Everything before the pixels goes back to zero, so header fields that are not set below read
  // as 0 and not as the filler.
  std::fill(dib.begin(), dib.begin() + bitsAt, 0);
  Put32(dib, 0, s.headerSize);
  if (s.headerSize == 12) {
    Put16(dib, 4, s.width);
    Put16(dib, 6, s.height);
    Put16(dib, 8, 1);
    Put16(dib, 10, s.bits);
  } else {
    Put32(dib, 4, s.width);
    // A negative height marks top-down rows. The core header above stores its height without a
    // sign, so a 12-byte layout must keep topDown false or its row order and header would
    // disagree.
    Put32(dib, 8, static_cast<uint32_t>(s.topDown ? -s.height : s.height));
    Put16(dib, 12, 1);
    Put16(dib, 14, s.bits);
    Put32(dib, 16, s.compression);
    // Offset 32 holds the number of colours used, where 0 stands for the full 2^bits. A 4-bit
    // layout with 5 entries writes 5; one with 16 entries leaves the zero.
    if (s.bits <= 8 && s.paletteEntries < (1 << s.bits)) Put32(dib, 32, s.paletteEntries);
    // Offset 40 suits both forms: it is the first byte after a 40-byte header and the mask field
    // within a 124-byte one. The fourth mask, alpha, is written just for the longer header; after
    // a 40-byte one it would run into the pixels.
    if (s.compression == 3)
      for (int i = 0; i < (s.headerSize >= 56 ? 4 : 3); ++i) Put32(dib, 40 + 4 * i, s.masks[i]);
  }
  for (int i = 0; i < s.paletteEntries; ++i)
    std::memcpy(&dib[s.headerSize + masksAfter + entrySize * i], palette[i].data(), entrySize);
  for (int y = 0; y < s.height; ++y) {
    // Bottom-up storage puts the last picture row first: with height 3, picture row 0 becomes
    // stored row 2.
    const int stored = s.topDown ? y : s.height - 1 - y;
    uint8_t* row = &dib[bitsAt + stride * stored];
    for (int x = 0; x < s.width; ++x) {
      const uint32_t v = values[static_cast<size_t>(y) * s.width + x];
      if (s.bits <= 8) {
        const int perByte = 8 / s.bits;
        // The leftmost pixel takes the highest bits. For 4-bit pixels, x = 0 gives shift 4 and x =
        // 1 gives shift 0; for 1-bit pixels, x = 0 gives shift 7.
        const int shift = 8 - s.bits * (x % perByte + 1);
        uint8_t& byte = row[x / perByte];
        // The first pixel of a byte clears the 0xEE filler, because the pixels are ORed in. Whole
        // padding bytes after the row keep the filler.
        if (x % perByte == 0) byte = 0;
        byte = static_cast<uint8_t>(byte | (v << shift));
      } else {
        for (int b = 0; b < s.bits / 8; ++b)
          row[x * (s.bits / 8) + b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }
  return dib;
}

// The reserved fourth byte is 0x5A on purpose: Expected asks for 0 there, so a reader that copies
// whole table entries is caught. Entry 1 is {7, 254, 18, 0x5A}.
std::vector<Bgrx> TestPalette() {
  std::vector<Bgrx> p;
  for (int i = 0; i < 256; ++i)
    p.push_back({static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                 static_cast<uint8_t>(i * 13 + 5), 0x5A});
  return p;
}

// Expected B, G, R for each pixel value of a layout.
Bgrx Expected(const DibLayout& s, uint32_t v, const std::vector<Bgrx>& palette) {
  if (s.bits <= 8) {
    if (static_cast<int>(v) >= s.paletteEntries) return {0, 0, 0, 0};  // past the table
    return {palette[v][0], palette[v][1], palette[v][2], 0};
  }
  // The lowest byte of the pixel word is blue, then green, then red. The top byte of a 32-bit word
  // is dropped and 0 is expected in its place.
  if (s.bits == 24 || (s.bits == 32 && s.compression == 0))
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            0};
  return {};  // bit-field cases are checked with worked values
}

// Layouts whose pixels Expected can compute, so no bit fields here. Several widths leave row
// padding: 13 one-bit pixels fill 2 of 4 bytes, 5 eight-bit pixels 5 of 8. The truncation test
// walks the same table.
const DibLayout kLayouts[] = {
    {"1-bit bottom-up", 1, 13, 3, false, 40, 0, {}, 2},
    {"1-bit top-down", 1, 13, 3, true, 40, 0, {}, 2},
    {"4-bit, 16 colours", 4, 7, 4, false, 40, 0, {}, 16},
    {"4-bit, 5 colours used", 4, 7, 4, true, 40, 0, {}, 5},
    {"8-bit bottom-up", 8, 5, 3, false, 40, 0, {}, 256},
    {"8-bit top-down", 8, 5, 3, true, 40, 0, {}, 256},
    {"8-bit, 20 colours used", 8, 9, 2, false, 40, 0, {}, 20},
    {"24-bit bottom-up", 24, 5, 3, false, 40, 0, {}, 0},
    {"24-bit top-down", 24, 5, 3, true, 40, 0, {}, 0},
    {"32-bit bottom-up", 32, 3, 4, false, 40, 0, {}, 0},
    {"32-bit top-down", 32, 3, 4, true, 40, 0, {}, 0},
    {"core header, 8-bit", 8, 6, 2, false, 12, 0, {}, 256},
    {"core header, 24-bit", 24, 6, 2, false, 12, 0, {}, 0},
    {"124-byte header, 24-bit", 24, 4, 2, true, 124, 0, {}, 0},
};

// Pixel values in top-down row order, derived from the position alone, so each run sees the same
// picture. The unsigned product wraps, and narrow depths take its top bits. 32-bit values keep
// their fourth byte, which lets the tests see whether the reader drops it.
std::vector<uint32_t> Values(const DibLayout& s) {
  std::vector<uint32_t> v;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint32_t seed = static_cast<uint32_t>(x * 7919 + y * 104729 + 12345) * 2654435761u;
      if (s.bits <= 8)
        v.push_back(seed >> (32 - s.bits));  // may index past a short table
      else
        v.push_back(s.bits == 32 ? seed : seed & 0xFFFFFF);
    }
  return v;
}

TEST(DibReader, LoadFromHBITMAPGivesTopDownRowsWithAZeroFourthByte) {
  const std::vector<Bgrx> palette = TestPalette();
  for (const DibLayout& s : kLayouts) {
    SCOPED_TRACE(s.name);
    const std::vector<uint32_t> values = Values(s);
    const std::vector<uint8_t> bytes = BuildDib(s, values, palette);
    CDib dib;
    ASSERT_TRUE(dib.ParsePacked(bytes.data(), bytes.size()));
    EXPECT_EQ(dib.Width(), s.width);
    EXPECT_EQ(dib.Height(), s.height);
    EXPECT_EQ(dib.IsTopDown(), s.topDown);
    CImageARGB image;
    image.LoadFromHBITMAP(&dib);
    ASSERT_NE(image.GetBuffer(), nullptr);
    ASSERT_EQ(image.GetWidth(), s.width);
    ASSERT_EQ(image.GetHeight(), s.height);
    // The image is tightly packed even when the DIB rows were padded.
    EXPECT_EQ(image.GetPitch(), s.width * 4);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const Bgrx want = Expected(s, values[static_cast<size_t>(y) * s.width + x], palette);
        const uint8_t* got = image.GetPixelAddress(x, y);
        ASSERT_EQ(0, std::memcmp(got, want.data(), 4)) << x << "," << y;
      }
  }
}

TEST(DibReader, ReadBitmapBitsHonoursTheOrientation) {
  const std::vector<Bgrx> palette = TestPalette();
  for (bool topDown : {false, true}) {
    const DibLayout s{"8-bit", 8, 3, 4, topDown, 40, 0, {}, 256};
    const std::vector<uint32_t> values = Values(s);
    const std::vector<uint8_t> bytes = BuildDib(s, values, palette);
    CDib dib;
    ASSERT_TRUE(dib.ParsePacked(bytes.data(), bytes.size()));
    // With no buffer to fill, the call returns the byte count: 3 pixels x 4 rows x 4 bytes = 48. A
    // null pointer and a pointer to a null buffer both count as a size query.
    EXPECT_EQ(ReadBitmapBits(&dib, 1, nullptr), 3 * 4 * 4) << "size query only";
    uint8_t* none = nullptr;
    EXPECT_EQ(ReadBitmapBits(&dib, 1, &none), 3 * 4 * 4);

    struct Case {
      int32_t orientation;
      bool firstRowIsTop;
    };
    // Orientation 1 delivers the top row first and 2 the bottom row first. Other values, here 0
    // and 7, keep the stored order, so the expected first row follows topDown.
    const Case cases[] = {{1, true}, {2, false}, {0, topDown}, {7, topDown}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "top-down DIB " << topDown << ", orientation " << c.orientation);
      // Four guard bytes follow the 48 that may be written; the first of them is checked after the
      // call.
      std::vector<uint8_t> buffer(3 * 4 * 4 + 4, 0xCD);
      uint8_t* p = buffer.data();
      ASSERT_EQ(ReadBitmapBits(&dib, c.orientation, &p), 48);
      for (int row = 0; row < 4; ++row) {
        const int pictureRow = c.firstRowIsTop ? row : 3 - row;
        for (int x = 0; x < 3; ++x) {
          const Bgrx want = Expected(s, values[pictureRow * 3 + x], palette);
          ASSERT_EQ(0, std::memcmp(&buffer[row * 12 + x * 4], want.data(), 4)) << row << "," << x;
        }
      }
      EXPECT_EQ(buffer[48], 0xCD) << "nothing past width x lines x 4";
    }
  }
  EXPECT_EQ(ReadBitmapBits(nullptr, 1, nullptr), 0);
  CDib empty;
  EXPECT_EQ(ReadBitmapBits(&empty, 1, nullptr), 0);
}

TEST(DibReader, BitFieldsAndSixteenBitPixels) {
  struct Case {
    const char* name;
    DibLayout layout;
    uint32_t pixel;
    Bgrx hbitmap;       // LoadFromHBITMAP: fourth byte 0
    uint8_t fileAlpha;  // the file loader: alpha field, else 255
  };
  // Fields narrower than 8 bits are stretched to the full range. Half blue is 16 of 31, which
  // becomes 132; a plain shift left by 3 would give 128, and white would stop at 248. With an
  // alpha mask, 0x80112233 loses its 0x80 through LoadFromHBITMAP but keeps it through the file
  // loader.
  const Case cases[] = {
      {"16-bit 5-5-5 white", {"", 16, 3, 1, false, 40, 0, {}, 0}, 0x7FFF, {255, 255, 255, 0}, 255},
      {"16-bit 5-5-5 red", {"", 16, 3, 1, false, 40, 0, {}, 0}, 0x7C00, {0, 0, 255, 0}, 255},
      {"16-bit 5-5-5 half blue", {"", 16, 3, 1, false, 40, 0, {}, 0}, 0x0010, {132, 0, 0, 0}, 255},
      {"16-bit 5-6-5 green",
       {"", 16, 3, 1, true, 40, 3, {0xF800, 0x07E0, 0x001F, 0}, 0},
       0x07E0,
       {0, 255, 0, 0},
       255},
      {"32-bit with alpha field",
       {"", 32, 2, 2, false, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0},
       0x80112233,
       {0x33, 0x22, 0x11, 0},
       0x80},
      {"32-bit R and B swapped",
       {"", 32, 2, 2, false, 40, 3, {0xFF, 0xFF00, 0xFF0000, 0}, 0},
       0x00112233,
       {0x11, 0x22, 0x33, 0},
       255},
      {"32-bit BI_RGB ignores the fourth byte",
       {"", 32, 2, 2, false, 40, 0, {}, 0},
       0x7F010203,
       {3, 2, 1, 0},
       255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> values(static_cast<size_t>(c.layout.width) * c.layout.height,
                                       c.pixel);
    const std::vector<uint8_t> bytes = BuildDib(c.layout, values, {});
    CDib dib;
    ASSERT_TRUE(dib.ParsePacked(bytes.data(), bytes.size()));
    CImageARGB image;
    image.LoadFromHBITMAP(&dib);
    ASSERT_NE(image.GetBuffer(), nullptr);
    for (int y = 0; y < c.layout.height; ++y)
      for (int x = 0; x < c.layout.width; ++x)
        ASSERT_EQ(0, std::memcmp(image.GetPixelAddress(x, y), c.hbitmap.data(), 4));
    // As a .bmp file the alpha field is kept.
    std::vector<uint8_t> file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(14 + bytes.size()));
    const size_t stride = (static_cast<size_t>(c.layout.width) * c.layout.bits + 31) / 32 * 4;
    // The pixel offset is the file size less the pixel bytes, so it also covers masks that follow
    // the header. For the 5-5-5 cases it is 14 + 40 = 54, for 5-6-5 it is 66. The stride must
    // match the one BuildDib uses.
    Put32(file, 10, static_cast<uint32_t>(14 + bytes.size() - stride * c.layout.height));
    file.insert(file.end(), bytes.begin(), bytes.end());
    CImageARGB loaded;
    loaded.LoadFromMemory(file.data(), file.size());
    ASSERT_NE(loaded.GetBuffer(), nullptr);
    const Bgrx want{c.hbitmap[0], c.hbitmap[1], c.hbitmap[2], c.fileAlpha};
    EXPECT_EQ(0, std::memcmp(loaded.GetPixelAddress(0, 0), want.data(), 4));
  }
}

TEST(DibReader, RefusesEveryTruncation) {
  const std::vector<Bgrx> palette = TestPalette();
  for (const DibLayout& s : kLayouts) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> bytes = BuildDib(s, Values(s), palette);
    // The loop stops one byte short of the full DIB, which is valid. Losing nothing but row
    // padding counts as truncation too: the last of 16 bytes in a row of five 24-bit pixels holds
    // no pixel, yet its absence is refused.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      // A copy of exactly `cut` bytes, so ASan sees any read past it.
      std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
      CDib dib;
      ASSERT_FALSE(dib.ParsePacked(prefix.data(), prefix.size())) << cut;
      ASSERT_FALSE(dib.IsValid());
      CImageARGB image;
      image.LoadFromHBITMAP(&dib);
      ASSERT_EQ(image.GetBuffer(), nullptr);
    }
  }
}

TEST(DibReader, RefusesMalformedHeaders) {
  const DibLayout base{"8-bit", 8, 4, 2, false, 40, 0, {}, 256};
  const std::vector<uint8_t> good = BuildDib(base, Values(base), TestPalette());
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int width;  // 2 or 4 bytes
  };
  // Each case overwrites one field of a good DIB. 0xFFFFFFFF as width is -1, and the INT_MIN
  // height has no positive counterpart in 32 bits. With 2^32-1 colours, 40 + 4 * count would wrap
  // to 36 in 32-bit arithmetic and look like a small offset.
  const Case cases[] = {
      {"header size 7", 0, 7, 4},
      {"header size 64", 0, 64, 4},
      {"header larger than the data", 0, 100000, 4},
      {"width 0", 4, 0, 4},
      {"negative width", 4, 0xFFFFFFFF, 4},
      {"height 0", 8, 0, 4},
      {"height INT_MIN", 8, 0x80000000u, 4},
      {"two planes", 12, 2, 2},
      {"7 bits per pixel", 14, 7, 2},
      {"run-length compression", 16, 1, 4},
      {"JPEG inside", 16, 4, 4},
      {"bit fields on 8-bit pixels", 16, 3, 4},
      {"colour table of 2^32-1 entries", 32, 0xFFFFFFFF, 4},
      {"more than 2^28 pixels", 4, 1u << 20, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    // Planes and bit depth are neighbouring 16-bit fields at 12 and 14; a four-byte write at 12
    // would also change the depth.
    if (c.width == 2)
      Put16(bad, c.at, c.value);
    else
      Put32(bad, c.at, c.value);
    // This case needs both sizes changed: 2^20 x 2^9 = 2^29 pixels. It is found by its label, so
    // the two strings must stay equal.
    if (std::string(c.what) == "more than 2^28 pixels") Put32(bad, 8, 1u << 9);
    CDib dib;
    EXPECT_FALSE(dib.ParsePacked(bad.data(), bad.size()));
  }
  // Masks must be single runs of bits.
  const DibLayout fields{"32-bit", 32, 2, 2, false, 40, 3, {0xFF0000, 0xF0F0, 0xFF, 0}, 0};
  // The green mask 0xF0F0 has two runs, bits 4 to 7 and 12 to 15, and that alone must make the
  // parse fail.
  const std::vector<uint8_t> holey = BuildDib(fields, Values(fields), {});
  CDib dib;
  EXPECT_FALSE(dib.ParsePacked(holey.data(), holey.size()));
}

TEST(DibReader, FileHeaderOffsetIsChecked) {
  const DibLayout s{"24-bit", 24, 3, 3, false, 40, 0, {}, 0};
  const std::vector<uint8_t> packed = BuildDib(s, Values(s), {});
  std::vector<uint8_t> file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  file.insert(file.end(), packed.begin(), packed.end());
  struct Case {
    uint32_t offBits;
    bool ok;
  };
  // The pixels start at 14 + 40 = 54 and take 3 rows of 12 bytes, so the file has 90 bytes.
  // Offsets 13 and 20 fall inside the headers, 55 leaves 35 bytes for 36, and 0xFFFFFFF0 + 36
  // would wrap to 20 in 32 bits. The file size field stays 0, and offset 54 is still accepted.
  for (const Case& c : {Case{54, true}, Case{0, false}, Case{13, false}, Case{20, false},
                        Case{55, false}, Case{0xFFFFFFF0u, false}}) {
    Put32(file, 10, c.offBits);
    CDib dib;
    EXPECT_EQ(dib.ParseFile(file.data(), file.size()), c.ok) << c.offBits;
  }
}

}  // namespace
