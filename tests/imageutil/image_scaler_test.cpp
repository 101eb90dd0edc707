// CImageScaler and ResizeTo: step tables, table reuse, the three modes against independent
// per-pixel references, refusals and the bytes that must stay untouched; bilinear rows in bands
// and the source rows they read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "imageutil/image_utility.h"
#include "imageutil/resize_kernels.h"
#include "imageutil/simd_dispatch.h"
#include "tests/common/pixel_buffer.h"
#include "tests/common/strips.h"

using namespace QFXImageUtility;

namespace {

using qfx_test::PixelBuffer;

struct Entry {
  int left;     // left-index step
  int nearest;  // nearest-index step
  int weight;
};

Entry Decode(uint32_t e) {
  return {static_cast<int>((e >> 16) & 0xFF), static_cast<int>((e >> 8) & 0xFF),
          static_cast<int>(e & 0x7F)};
}

// Destination index i on a source of S pixels, straight from the definition: 24.8 position
// i * S * 256 / D; the last pixel is approached from its predecessor with weight 127.
void Definition(int i, int S, int D, int* left, int* nearest, int* w) {
  const int64_t pos = int64_t(i) * S * 256 / D;
  const int ip = int(pos >> 8);
  if (ip == S - 1) {
    *left = ip - 1;
    *nearest = ip;
    *w = 127;
  } else {
    *left = ip;
    *w = int((pos >> 1) & 0x7F);
    *nearest = *w >= 64 ? ip + 1 : ip;
  }
}

void Position(int i, int S, int D, int* left, int* w) {
  int nearest;
  Definition(i, S, D, left, &nearest, w);
}

int Lerp(int a, int b, int w) { return a + (((b - a) * w) >> 7); }

// Reference bilinear pixel per the fixed-point rule, with no step tables involved.
void ReferenceBilinear(const PixelBuffer& src, PixelBuffer* dst) {
  for (int i = 0; i < dst->height; ++i) {
    int y, wy;
    Position(i, src.height, dst->height, &y, &wy);
    for (int j = 0; j < dst->width; ++j) {
      int x, wx;
      Position(j, src.width, dst->width, &x, &wx);
      uint8_t* out = dst->data() + size_t(i) * dst->pitch + size_t(j) * 4;
      for (int c = 0; c < 4; ++c) {
        int t = Lerp(src.at(x, y)[c], src.at(x + 1, y)[c], wx);
        if (wy != 0) t = Lerp(t, Lerp(src.at(x, y + 1)[c], src.at(x + 1, y + 1)[c], wx), wy);
        out[c] = uint8_t(t);
      }
    }
  }
}

// Reference 4 x 4 box: sub-sample positions (left << 7 | w) + k * step, limited to the last
// source pixel; the four column sums of each sub-row are averaged first, then the four rows.
void ReferenceBox4(const PixelBuffer& src, PixelBuffer* dst) {
  const int stepX = (src.width * 32 + dst->width / 2) / dst->width;
  const int stepY = (src.height * 32 + dst->height / 2) / dst->height;
  for (int i = 0; i < dst->height; ++i) {
    int y, wy;
    Position(i, src.height, dst->height, &y, &wy);
    for (int j = 0; j < dst->width; ++j) {
      int x, wx;
      Position(j, src.width, dst->width, &x, &wx);
      uint8_t* out = dst->data() + size_t(i) * dst->pitch + size_t(j) * 4;
      for (int c = 0; c < 4; ++c) {
        int total = 0;
        for (int ky = 0; ky < 4; ++ky) {
          const int row = std::min(((y << 7 | wy) + ky * stepY) >> 7, src.height - 1);
          int line = 0;
          for (int kx = 0; kx < 4; ++kx) {
            const int col = std::min(((x << 7 | wx) + kx * stepX) >> 7, src.width - 1);
            line += src.at(col, row)[c];
          }
          total += line >> 2;
        }
        out[c] = uint8_t(total >> 2);
      }
    }
  }
}

// Destination bytes between the pixels and the pitch must keep their values.
void ExpectRowTailsKept(const PixelBuffer& dst, const PixelBuffer& before) {
  for (int y = 0; y < dst.height; ++y)
    for (int b = dst.width * 4; b < dst.pitch; ++b) {
      const size_t at = size_t(y) * dst.pitch + b;
      ASSERT_EQ(dst.bytes[at], before.bytes[at]) << "row " << y << " byte " << b;
    }
}

// Nearest-row reference of ResizeRowsOnly (equal widths).
void ReferenceRowsOnly(const PixelBuffer& src, PixelBuffer* dst) {
  for (int i = 0; i < dst->height; ++i) {
    int left, row, w;
    Definition(i, src.height, dst->height, &left, &row, &w);
    std::memcpy(dst->data() + size_t(i) * dst->pitch, src.at(0, row), size_t(dst->width) * 4);
  }
}

void ExpectPixelsEqual(const PixelBuffer& got, const PixelBuffer& want) {
  for (int y = 0; y < got.height; ++y)
    ASSERT_EQ(0, std::memcmp(got.at(0, y), want.at(0, y), size_t(got.width) * 4)) << "row " << y;
}

}  // namespace

TEST(StepTable, TwoToFourWorkedExample) {
  CImageScaler scaler(3);  // the SSE2 kernels where built
  ASSERT_TRUE(scaler.BuildColumnTable(2, 4));
  const uint32_t* t = scaler.GetColumnTable();
  // Positions 0, 0.5, 1 (last pixel), 1.5 (last pixel).
  const Entry want[] = {{0, 0, 0}, {0, 1, 64}, {0, 0, 127}, {0, 0, 127}};
  for (int i = 0; i < 4; ++i) {
    const Entry got = Decode(t[i]);
    EXPECT_EQ(got.left, want[i].left) << i;
    EXPECT_EQ(got.nearest, want[i].nearest) << i;
    EXPECT_EQ(got.weight, want[i].weight) << i;
    EXPECT_EQ(t[i] & 0xFF000080u, 0u) << i;
  }
  // One past the end: from left 0 / nearest 1 to the last source pixel.
  EXPECT_EQ(t[4], (1u << 16) | (0u << 8) | 127u);
}

TEST(StepTable, StepsSumToDefinitionAndClampAt255) {
  struct Case {
    int S, D;
  };
  // Coprime sizes carry the remainder of the walk at every kind of step.
  const Case cases[] = {{2, 2},      {3, 7},    {720, 853}, {853, 720},  {1920, 200},
                        {1000, 2},   {5000, 3}, {300, 1},   {200, 317},  {383, 200},
                        {4093, 65521}, {65521, 4093}};
  for (const Case& c : cases) {
    std::vector<uint32_t> t(size_t(c.D) + 1);
    resize::BuildStepTable(t.data(), c.S, c.D);
    int prevLeft = 0, prevNearest = 0;
    for (int i = 0; i < c.D; ++i) {
      int left, nearest, w;
      Definition(i, c.S, c.D, &left, &nearest, &w);
      const Entry e = Decode(t[i]);
      EXPECT_EQ(e.weight, w) << c.S << "->" << c.D << " i " << i;
      EXPECT_EQ(e.left, std::min(left - prevLeft, 255)) << c.S << "->" << c.D << " i " << i;
      EXPECT_EQ(e.nearest, std::min(nearest - prevNearest, 255)) << c.S << "->" << c.D;
      prevLeft = left;
      prevNearest = nearest;
    }
    const Entry end = Decode(t[c.D]);
    EXPECT_EQ(end.left, std::min(c.S - 1 - prevLeft, 255));
    EXPECT_EQ(end.nearest, std::min(c.S - 1 - prevNearest, 255));
    EXPECT_EQ(end.weight, 127);
  }
  // 1000 -> 2: the second position is 500 pixels on, stored as 255.
  std::vector<uint32_t> t(3);
  resize::BuildStepTable(t.data(), 1000, 2);
  EXPECT_EQ(Decode(t[1]).left, 255);
  EXPECT_EQ(Decode(t[1]).nearest, 255);
}

TEST(StepTable, AlignedAndReusedByCapacityAndKey) {
  CImageScaler scaler(3);  // the SSE2 kernels where built
  EXPECT_EQ(scaler.GetColumnTable(), nullptr);
  ASSERT_TRUE(scaler.BuildColumnTable(10, 8));
  const uint32_t* first = scaler.GetColumnTable();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 32, 0u);
  EXPECT_EQ(scaler.GetColumnCapacity(), 9);

  // Same key: untouched; smaller destination: rebuilt in place.
  ASSERT_TRUE(scaler.BuildColumnTable(10, 8));
  EXPECT_EQ(scaler.GetColumnTable(), first);
  ASSERT_TRUE(scaler.BuildColumnTable(10, 4));
  EXPECT_EQ(scaler.GetColumnTable(), first);
  EXPECT_EQ(scaler.GetColumnCapacity(), 9);
  std::vector<uint32_t> want(5);
  resize::BuildStepTable(want.data(), 10, 4);
  EXPECT_EQ(0, std::memcmp(first, want.data(), want.size() * 4));

  // A destination beyond the capacity takes a new block.
  ASSERT_TRUE(scaler.BuildColumnTable(10, 5000));
  EXPECT_EQ(scaler.GetColumnCapacity(), 5001);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(scaler.GetColumnTable()) % 32, 0u);

  // Row table is independent of the column table; unusable sizes are refused.
  ASSERT_TRUE(scaler.BuildRowTable(3, 3));
  EXPECT_EQ(scaler.GetRowCapacity(), 4);
  EXPECT_FALSE(scaler.BuildRowTable(1, 3));
  EXPECT_FALSE(scaler.BuildRowTable(3, 0));
}

TEST(ResizeTo, EqualSizeCopiesExceptLastColumnAndRow) {
  const int W = 5, H = 4;
  CImageARGB src(W, H), dst(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = src.GetPixelAddress(x, y);
      p[0] = uint8_t(10 * x + y);
      p[1] = uint8_t(200 - 7 * y);
      p[2] = x == W - 1 ? 255 : 0;  // 0 -> 255 into the last column
      p[3] = y == H - 1 ? 255 : 0;  // 0 -> 255 into the last row
    }
  ASSERT_EQ(src.ResizeTo(dst), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* d = dst.GetPixelAddress(x, y);
      if (x < W - 1 && y < H - 1) {
        EXPECT_EQ(0, std::memcmp(d, src.GetPixelAddress(x, y), 4)) << x << "," << y;
      }
      if (x == W - 1 && y < H - 1) {
        EXPECT_EQ(d[2], 253) << y;  // 255 * 127 >> 7
      }
      if (y == H - 1) {
        EXPECT_EQ(d[3], 253) << x;
      }
    }
}

TEST(ResizeTo, MatchesPerPixelReferenceBothPaths) {
  struct Case {
    int sw, sh, spad, dw, dh, dpad;
  };
  const Case cases[] = {{2, 2, 0, 4, 4, 0},
                        {7, 5, 12, 3, 9, 4},
                        {17, 3, 4, 33, 2, 8},
                        {100, 33, 0, 17, 7, 20},
                        {33, 17, 8, 100, 40, 0},
                        {2, 9, 0, 65, 3, 4},
                        {720, 24, 0, 853, 5, 0},
                        {853, 6, 0, 720, 11, 0},
                        {64, 64, 0, 2, 2, 0},
                        // Beyond 255:1 the stored steps are limited; positions must stay true.
                        {3000, 2, 0, 7, 2, 0},
                        {2, 700, 0, 3, 2, 4},
                        {1000, 600, 0, 3, 2, 0}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (int level : {0, 3}) {
      PixelBuffer src(c.sw, c.sh, 4, c.spad, seed++);
      PixelBuffer dst(c.dw, c.dh, 4, c.dpad, seed++);
      const PixelBuffer before = dst;
      PixelBuffer want = dst;
      ReferenceBilinear(src, &want);
      CImageScaler scaler(level);
      ASSERT_EQ(0, scaler.ResizeBilinear(src.data(), 0, 0, c.sw, c.sh, src.pitch, dst.data(), 0, 0,
                                         c.dw, c.dh, dst.pitch));
      SCOPED_TRACE(testing::Message()
                   << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " level " << level);
      ExpectPixelsEqual(dst, want);
      ExpectRowTailsKept(dst, before);
    }
  }
}

TEST(ResizeTo, WindowsHonourOrigins) {
  // Scaling a window of a larger buffer into a window of another equals scaling the copies.
  PixelBuffer big(20, 15, 4, 4, 7);
  PixelBuffer canvas(30, 25, 4, 0, 8);
  const PixelBuffer canvasBefore = canvas;
  PixelBuffer part(9, 6, 4, 0, 0);
  for (int y = 0; y < 6; ++y) std::memcpy(part.data() + y * part.pitch, big.at(5, 4 + y), 36);
  PixelBuffer want(13, 11, 4, 0, 0);
  ReferenceBilinear(part, &want);

  CImageScaler scaler(3);  // the SSE2 kernels where built
  ASSERT_EQ(0, scaler.ResizeBilinear(big.data(), 5, 4, 9, 6, big.pitch, canvas.data(), 3, 2, 13, 11,
                                     canvas.pitch));
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= 3 && x < 16 && y >= 2 && y < 13;
      const uint8_t* expect = inside ? want.at(x - 3, y - 2) : canvasBefore.at(x, y);
      ASSERT_EQ(0, std::memcmp(canvas.at(x, y), expect, 4)) << x << "," << y;
    }
}

// Every mode on both paths writes its destination window and nothing else. The destination is
// an exact-size heap block (the sanitizer build catches a write past its end) and every byte
// outside the window must keep its value. Windows touch each edge of the image, with and
// without row padding.
TEST(ScalerWindows, WriteOnlyInsideTheWindow) {
  using Mode =
      int32_t (CImageScaler::*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
  struct ModeCase {
    const char* name;
    Mode run;
    void (*reference)(const PixelBuffer&, PixelBuffer*);
  };
  const ModeCase modes[] = {{"bilinear", &CImageScaler::ResizeBilinear, ReferenceBilinear},
                            {"rows only", &CImageScaler::ResizeRowsOnly, ReferenceRowsOnly},
                            {"box4", &CImageScaler::ResizeBox4, ReferenceBox4}};
  struct Window {
    int x, y, w, h, pad;
  };
  constexpr int kW = 21, kH = 6;
  const Window windows[] = {
      {1, 2, 9, 4, 0},   {1, 2, 9, 4, 12},   // down to the last row, off both side edges
      {0, 0, kW, kH, 0}, {0, 0, kW, kH, 8},  // the whole image
      {12, 5, 9, 1, 0},                      // the last row up to the right edge
      {19, 0, 2, kH, 4},                     // the last two columns
      {0, 3, 5, 3, 0},                       // the bottom left corner
      {3, 1, 18, 5, 12},                     // the right edge, over row padding
  };
  uint32_t seed = 300;
  for (const ModeCase& mode : modes)
    for (const Window& win : windows)
      for (int level : {0, 3}) {
        SCOPED_TRACE(testing::Message()
                     << mode.name << " window " << win.x << "," << win.y << " " << win.w << "x"
                     << win.h << " pad " << win.pad << " level " << level);
        // Rows-only keeps the width; the others scale a 13 x 7 source.
        const int sw = mode.run == &CImageScaler::ResizeRowsOnly ? win.w : 13;
        PixelBuffer src(sw, 7, 4, 4, seed++);
        PixelBuffer dst(kW, kH, 4, win.pad, seed++);
        const PixelBuffer before = dst;
        PixelBuffer want(win.w, win.h, 4, 0, 0);
        mode.reference(src, &want);
        CImageScaler scaler(level);
        ASSERT_EQ(0, (scaler.*mode.run)(src.data(), 0, 0, sw, 7, src.pitch, dst.data(), win.x,
                                        win.y, win.w, win.h, dst.pitch));
        for (int y = 0; y < kH; ++y)
          for (int b = 0; b < dst.pitch; ++b) {
            const bool inside =
                y >= win.y && y < win.y + win.h && b >= win.x * 4 && b < (win.x + win.w) * 4;
            const uint8_t expect = inside ? want.at(b / 4 - win.x, y - win.y)[b % 4]
                                          : before.bytes[size_t(y) * dst.pitch + b];
            ASSERT_EQ(dst.bytes[size_t(y) * dst.pitch + b], expect) << "row " << y << " byte " << b;
          }
      }
}

// ResizeTo into a sub-image view writes the view's pixels only: past its width lie the parent's
// pixels and, after its last row, the end of the parent's buffer.
TEST(ResizeTo, IntoAViewWritesOnlyItsPixels) {
  for (int mode : {ResizeBilinear, ResizeRowsOnly, ResizeBox4}) {
    PixelBuffer parent(21, 6, 4, 0, 40 + mode);  // exact size
    const PixelBuffer before = parent;
    CImageARGB image(parent.data(), 21, 6, parent.pitch), view;
    ASSERT_EQ(image.GetSubImage(view, 1, 2, 9, 4), 1);
    const int sw = mode == ResizeRowsOnly ? 9 : 13;
    PixelBuffer src(sw, 7, 4, 0, 50 + mode), packed(9, 4, 4, 0, 0);
    CImageARGB source(src.data(), sw, 7, src.pitch), alone(packed.data(), 9, 4, packed.pitch);
    ASSERT_EQ(source.ResizeTo(view, mode), 0) << mode;
    ASSERT_EQ(source.ResizeTo(alone, mode), 0) << mode;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 21; ++x) {
        const bool inside = x >= 1 && x < 10 && y >= 2;
        const uint8_t* expect = inside ? packed.at(x - 1, y - 2) : before.at(x, y);
        ASSERT_EQ(0, std::memcmp(parent.at(x, y), expect, 4)) << mode << ": " << x << "," << y;
      }
  }
}

TEST(ResizeTo, RefusalsLeaveDestinationAlone) {
  struct Case {
    int sw, sh, dw, dh, mode;
    bool nullSource;
  };
  const Case cases[] = {{1, 5, 4, 4, 0, false}, {5, 1, 4, 4, 0, false},  {5, 5, 1, 4, 0, false},
                        {5, 5, 4, 1, 0, false}, {0, 0, 4, 4, 0, false},  {5, 5, 4, 4, 0, true},
                        {5, 5, 4, 4, 3, false}, {5, 5, 4, 4, -1, false}, {5, 5, 4, 4, 1, false},
                        {1, 5, 4, 4, 2, false}};
  for (const Case& c : cases) {
    PixelBuffer src(std::max(c.sw, 1), std::max(c.sh, 1), 4, 0, 3);
    CImageARGB source(c.nullSource ? nullptr : src.data(), c.sw, c.sh, src.pitch);
    PixelBuffer out(c.dw, c.dh, 4, 8, 4);
    const PixelBuffer before = out;
    CImageARGB dst(out.data(), c.dw, c.dh, out.pitch);
    EXPECT_EQ(source.ResizeTo(dst, c.mode), CImageScaler::kInvalidArg)
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " mode " << c.mode;
    EXPECT_EQ(out.bytes, before.bytes);
  }
  // An empty destination is refused too.
  CImageARGB src(4, 4), empty;
  EXPECT_EQ(src.ResizeTo(empty), CImageScaler::kInvalidArg);
}

TEST(ResizeTo, AyuvScalesEveryByteLikeArgb) {
  PixelBuffer a(31, 9, 4, 0, 11);
  PixelBuffer outA(12, 20, 4, 4, 12), outB = outA;
  CImageARGB argb(a.data(), 31, 9, a.pitch);
  CImageAYUV ayuv(a.data(), 31, 9, a.pitch);
  CImageARGB dstA(outA.data(), 12, 20, outA.pitch);
  CImageAYUV dstB(outB.data(), 12, 20, outB.pitch);
  for (int mode : {0, 2}) {
    ASSERT_EQ(argb.ResizeTo(dstA, mode), 0);
    ASSERT_EQ(ayuv.ResizeTo(dstB, mode), 0);
    EXPECT_EQ(outA.bytes, outB.bytes) << mode;
  }
}

TEST(ResizeRowsOnly, CopiesNearestRowsAndLeavesRowPadding) {
  struct Case {
    int w, sh, dh, spad, dpad;
  };
  const Case cases[] = {
      {5, 3, 8, 0, 8}, {17, 40, 7, 4, 0}, {2, 2, 2, 0, 12}, {9, 10, 19, 8, 4}, {3, 900, 3, 0, 4}};
  uint32_t seed = 100;
  for (const Case& c : cases) {
    PixelBuffer src(c.w, c.sh, 4, c.spad, seed++);
    PixelBuffer dst(c.w, c.dh, 4, c.dpad, seed++);
    const PixelBuffer before = dst;
    CImageARGB source(src.data(), c.w, c.sh, src.pitch), out(dst.data(), c.w, c.dh, dst.pitch);
    ASSERT_EQ(source.ResizeTo(out, ResizeRowsOnly), 0);
    for (int i = 0; i < c.dh; ++i) {
      int left, row, w;
      Definition(i, c.sh, c.dh, &left, &row, &w);
      ASSERT_EQ(0, std::memcmp(dst.at(0, i), src.at(0, row), size_t(c.w) * 4)) << i;
    }
    ExpectRowTailsKept(dst, before);
  }
}

TEST(ResizeBox4, MatchesReferenceWithinSourceBothPaths) {
  struct Case {
    int sw, sh, spad, dw, dh, dpad;
  };
  // Source rows are exactly pitch bytes and the buffer ends with the last row, so any read past
  // the last column or row is caught by the sanitizer build; results must match the reference.
  const Case cases[] = {{8, 8, 0, 2, 2, 0},     {7, 5, 0, 3, 2, 12},    {2, 2, 0, 9, 7, 4},
                        {100, 33, 0, 17, 7, 8}, {33, 17, 4, 65, 40, 0}, {640, 4, 0, 3, 3, 0},
                        {5, 300, 0, 2, 1, 0},   {3, 3, 0, 1, 1, 0},     {3000, 2, 0, 7, 2, 0},
                        {2, 700, 0, 3, 3, 4}};
  uint32_t seed = 200;
  for (const Case& c : cases) {
    PixelBuffer want(c.dw, c.dh, 4, c.dpad, 0);
    for (int level : {0, 3}) {
      PixelBuffer src(c.sw, c.sh, 4, c.spad, seed);
      PixelBuffer dst(c.dw, c.dh, 4, c.dpad, seed + 1);
      const PixelBuffer before = dst;
      ReferenceBox4(src, &want);
      CImageScaler scaler(level);
      ASSERT_EQ(0, scaler.ResizeBox4(src.data(), 0, 0, c.sw, c.sh, src.pitch, dst.data(), 0, 0,
                                     c.dw, c.dh, dst.pitch));
      SCOPED_TRACE(testing::Message()
                   << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " level " << level);
      ExpectPixelsEqual(dst, want);
      ExpectRowTailsKept(dst, before);
    }
    seed += 2;
  }
}

TEST(ResizeBox4, UniformImageStaysUniformAndCacheSurvivesReuse) {
  PixelBuffer src(50, 40, 4, 0, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      std::memcpy(src.data() + y * src.pitch + x * 4, "\x11\x80\xF0\xFF", 4);
  CImageScaler scaler(3);           // the SSE2 kernels where built
  for (int dw : {13, 13, 70, 3}) {  // same width twice, then a new cache for a new width
    PixelBuffer dst(dw, 11, 4, 0, 5);
    ASSERT_EQ(0, scaler.ResizeBox4(src.data(), 0, 0, 50, 40, src.pitch, dst.data(), 0, 0, dw, 11,
                                   dst.pitch));
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < dw; ++x)
        ASSERT_EQ(0, std::memcmp(dst.at(x, y), "\x11\x80\xF0\xFF", 4))
            << dw << ":" << x << "," << y;
  }
}

TEST(ResizeKernels, RowStripsGiveTheWholeFrameBytes) {
  // The bilinear kernels take a row range and find their running source row from entry 0.
  PixelBuffer src(53, 41, 4, 8, 61);
  const int dw = 29, dh = 67;
  std::vector<uint32_t> cols(dw + 1), rows(dh + 1);
  resize::BuildStepTable(cols.data(), 53, dw);
  resize::BuildStepTable(rows.data(), 41, dh);
  std::vector<std::pair<const char*, resize::BilinearKernel>> kernels = {
      {"resize_bilinear_c", resize::resize_bilinear_c}};
#if QFX_X86
  kernels.push_back({"resize_bilinear_sse2", resize::resize_bilinear_sse2});
  if (simd::CpuHasAvx2()) kernels.push_back({"resize_bilinear_avx2", resize::resize_bilinear_avx2});
#endif
  for (const auto& named : kernels) {
    const resize::BilinearKernel kernel = named.second;
    qfx_test::ExpectStripsMatchWhole(
        PixelBuffer(dw, dh, 4, 4, 1), {{1, 13, 14, 40, 66}},
        [&](PixelBuffer& d, int y0, int y1) {
          kernel(d.data(), d.pitch, src.data(), src.pitch, dw, y0, y1, cols.data(), rows.data());
        },
        named.first);
  }
}

namespace {

struct RowsCase {
  int sw, sh, dw, dh;
};
// Enlarging (two passes), shrinking (one pass), equal sizes, one row, and a reduction beyond
// 255:1 (absolute positions).
constexpr RowsCase kRowsCases[] = {{13, 9, 41, 37}, {200, 200, 301, 287}, {57, 45, 19, 23},
                                   {31, 17, 31, 17}, {7, 5, 9, 1},         {700, 3, 2, 5}};

}  // namespace

TEST(ResizeBilinearRows, BandsGiveResizeBilinearBytesStoredAndBlended) {
  for (const RowsCase& c : kRowsCases)
    for (int level : {0, 4}) {
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                      << " level " << level);
      PixelBuffer src(c.sw, c.sh, 4, 12, 5);
      PixelBuffer whole(c.dw, c.dh, 4, 8, 6);
      ASSERT_EQ(CImageScaler(level).ResizeBilinear(src.data(), 0, 0, c.sw, c.sh, src.pitch,
                                                   whole.data(), 0, 0, c.dw, c.dh, whole.pitch),
                0);
      // Blended: the whole resize alpha-blended onto a background, against bands blended.
      const PixelBuffer background(c.dw, c.dh, 4, 8, 7);
      PixelBuffer blended = background;
      CImageARGB resized = whole.Argb(level);
      blended.Argb(level).AlphaBlend(resized, 180);

      // Bands that meet, of one row and of several (a blended row must be drawn once).
      std::vector<int> cuts = {0, c.dh / 3, std::min(c.dh, c.dh / 3 + 1), std::max(0, c.dh - 1),
                               c.dh};
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      PixelBuffer stored(c.dw, c.dh, 4, 8, 6), bandBlended = background;
      CImageScaler scaler(level);  // one scaler for every band, as a caller keeps it
      for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        ASSERT_EQ(scaler.ResizeBilinearRows(src.data(), c.sw, c.sh, src.pitch, stored.data(), c.dw,
                                            c.dh, stored.pitch, cuts[k], cuts[k + 1]),
                  0);
        ASSERT_EQ(scaler.ResizeBilinearRows(src.data(), c.sw, c.sh, src.pitch, bandBlended.data(),
                                            c.dw, c.dh, bandBlended.pitch, cuts[k], cuts[k + 1],
                                            simd::PickAlphaBlend(level), 180),
                  0);
      }
      EXPECT_EQ(stored.bytes, whole.bytes);  // row padding untouched as well
      EXPECT_EQ(bandBlended.bytes, blended.bytes);
    }
}

namespace {

// A source whose rows are transparent outside a run of their own: wholly for some, a disc's
// worth for others, an odd run here and there, and one visible pixel at either end.
PixelBuffer EdgedSource(int w, int h, uint32_t seed) {
  PixelBuffer src(w, h, 4, 12, seed);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    int first, last;
    switch (y % 6) {
      case 0:
        first = last = w;
        break;
      case 1:
        first = 0;
        last = 1;
        break;
      case 2:
        first = w - 1;
        last = w;
        break;
      default:
        first = static_cast<int>(rng() % (w / 2 + 1));
        last = first + 1 + static_cast<int>(rng() % (w - first));
    }
    for (int x = 0; x < w; ++x)
      if (x < first || x >= last) src.at(x, y)[3] = 0;
  }
  return src;
}

}  // namespace

TEST(ResizeBilinearRows, TransparentRunsKeepTheWholeResizesBytes) {
  // Blended rows are cut to their visible pixels: over a source with transparent runs they
  // still equal the whole resize blended, in bands that split the rows anywhere.
  for (const RowsCase& c : kRowsCases)
    for (int level : {0, 4}) {
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                      << " level " << level);
      const PixelBuffer src = EdgedSource(c.sw, c.sh, 21);
      PixelBuffer whole(c.dw, c.dh, 4, 8, 6);
      ASSERT_EQ(CImageScaler(level).ResizeBilinear(src.data(), 0, 0, c.sw, c.sh, src.pitch,
                                                   whole.data(), 0, 0, c.dw, c.dh, whole.pitch),
                0);
      const PixelBuffer background(c.dw, c.dh, 4, 8, 7);
      PixelBuffer blended = background;
      CImageARGB resized = whole.Argb(level);
      blended.Argb(level).AlphaBlend(resized, 180);
      PixelBuffer bands = background;
      CImageScaler scaler(level);
      for (auto [b, e] : {std::pair{0, c.dh / 3}, std::pair{c.dh / 3, c.dh}})
        ASSERT_EQ(scaler.ResizeBilinearRows(src.data(), c.sw, c.sh, src.pitch, bands.data(), c.dw,
                                            c.dh, bands.pitch, b, e, simd::PickAlphaBlend(level),
                                            180),
                  0);
      EXPECT_EQ(bands.bytes, blended.bytes);
    }
}

TEST(ResizeBilinearRows, RowsOutsideTheRangeAndRefusalsAreLeftAlone) {
  PixelBuffer src(11, 9, 4, 4, 8), dst(23, 19, 4, 4, 9);
  const auto before = dst.bytes;
  CImageScaler scaler(4);
  EXPECT_EQ(scaler.ResizeBilinearRows(src.data(), 11, 9, src.pitch, dst.data(), 23, 19, dst.pitch,
                                      -5, 0),
            0);
  EXPECT_EQ(scaler.ResizeBilinearRows(src.data(), 11, 9, src.pitch, dst.data(), 23, 19, dst.pitch,
                                      19, 40),
            0);
  EXPECT_EQ(scaler.ResizeBilinearRows(src.data(), 1, 9, src.pitch, dst.data(), 23, 19, dst.pitch,
                                      0, 19),
            CImageScaler::kInvalidArg);
  EXPECT_EQ(dst.bytes, before);
  // A range reaching past both ends is held to the destination.
  ASSERT_EQ(scaler.ResizeBilinearRows(src.data(), 11, 9, src.pitch, dst.data(), 23, 19, dst.pitch,
                                      -3, 99),
            0);
  PixelBuffer whole(23, 19, 4, 4, 9);
  CImageScaler(0).ResizeBilinear(src.data(), 0, 0, 11, 9, src.pitch, whole.data(), 0, 0, 23, 19,
                                 whole.pitch);
  EXPECT_EQ(dst.bytes, whole.bytes);
}

TEST(ResizeBilinearRows, SourceSpanHoldsEveryRowTheRowsRead) {
  // Source rows outside the span may hold anything: the rows asked for come out the same.
  for (const RowsCase& c : kRowsCases)
    for (auto [b, e] : {std::pair{0, 1}, std::pair{c.dh / 2, c.dh / 2 + 2}, std::pair{c.dh - 1, c.dh},
                        std::pair{0, c.dh}}) {
      if (b >= e || e > c.dh) continue;
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                      << " rows " << b << ".." << e);
      int first = -1, last = -1;
      CImageScaler::SourceSpan(c.sh, c.dh, b, e, &first, &last);
      ASSERT_GE(first, 0);
      ASSERT_LE(last, c.sh);
      ASSERT_LT(first, last);
      PixelBuffer src(c.sw, c.sh, 4, 0, 10), poisoned = src;
      std::mt19937 rng(3);
      for (int y = 0; y < c.sh; ++y)
        if (y < first || y >= last)
          for (int x = 0; x < c.sw * 4; ++x) poisoned.at(0, y)[x] = static_cast<uint8_t>(rng());
      PixelBuffer a(c.dw, c.dh, 4, 0, 11), bOut = a;
      CImageScaler(4).ResizeBilinearRows(src.data(), c.sw, c.sh, src.pitch, a.data(), c.dw, c.dh,
                                         a.pitch, b, e);
      CImageScaler(4).ResizeBilinearRows(poisoned.data(), c.sw, c.sh, poisoned.pitch, bOut.data(),
                                         c.dw, c.dh, bOut.pitch, b, e);
      EXPECT_EQ(a.bytes, bOut.bytes);
    }
  int first = 7, last = 7;
  CImageScaler::SourceSpan(10, 20, 5, 5, &first, &last);
  EXPECT_EQ(first, last);
}
