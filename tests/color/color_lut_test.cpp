// The table kernels on their own: arbitrary tables (not only the effects' monotone ones), every
// luma that decides the highlight fade, strides wider than the rows, and in-place rows.
#include "color/color_lut.h"

#include "color_harness.h"

namespace {

using namespace qfx_test;

struct RandomTables {
  int32_t b[256], g[256], r[256];
  explicit RandomTables(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 256; ++i) {
      b[i] = static_cast<int32_t>(rng() & 0xFF);
      g[i] = static_cast<int32_t>(rng() & 0xFF);
      r[i] = static_cast<int32_t>(rng() & 0xFF);
    }
  }
  Tables AsTables() const {
    Tables t;
    for (int i = 0; i < 256; ++i) t.b[i] = b[i], t.g[i] = g[i], t.r[i] = r[i];
    return t;
  }
};

TEST(TemperatureKernel, EveryColourOnAGridMatchesThePixelRule) {
  // Steps of 5 plus the top value reach every luma from 16 to 235, both sides of 200.
  const RandomTables rt(1);
  const Tables t = rt.AsTables();
  qfx::color::TemperatureLut lut;
  qfx::color::PackTemperatureLut(rt.b, rt.g, rt.r, &lut);
  std::vector<int> values;
  for (int v = 0; v < 256; v += 5) values.push_back(v);
  if (values.back() != 255) values.push_back(255);
  Bytes row;
  for (int b : values)
    for (int g : values)
      for (int r : values)
        row.insert(row.end(), {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(b ^ r)});
  const int n = static_cast<int>(row.size() / 4);
  Bytes out(row.size());
  qfx::color::temperature_lut_c(out.data(), 0, row.data(), 0, n, 0, 1, lut);
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = &row[4 * i];
    const Argb e = TemperaturePixel(t, {p[0], p[1], p[2], p[3]});
    ASSERT_EQ(out[4 * i], e.b) << i;
    ASSERT_EQ(out[4 * i + 1], e.g) << i;
    ASSERT_EQ(out[4 * i + 2], e.r) << i;
    ASSERT_EQ(out[4 * i + 3], e.a) << i;
  }
}

// Runs `kernel` on a window of a padded image, out of place and in place, and checks every
// pixel of the window against `pixel` and every padding byte against its old value.
template <class Kernel, class PixelFn>
void CheckWindow(Kernel kernel, PixelFn pixel, uint32_t seed) {
  for (int width : {1, 2, 7, 33}) {
    const int height = 5, pad = 3;
    const ptrdiff_t stride = (width + pad) * 4;
    const Bytes src = RandomBytes(stride * height, seed + width);
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " inPlace " << inPlace);
      Bytes dst = inPlace ? src : RandomBytes(stride * height, seed + 99);
      const Bytes before = dst;
      // Rows 1 .. 3 only, starting one pixel in.
      kernel(dst.data() + 4, stride, inPlace ? dst.data() + 4 : src.data() + 4, stride, width, 1,
             4);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width + pad; ++x) {
          const size_t at = y * stride + 4 * x;
          const bool inside = y >= 1 && y < 4 && x >= 1 && x <= width;
          for (int k = 0; k < 4; ++k) {
            int expected = before[at + k];
            if (inside) {
              const Argb e = pixel(Argb{src[at], src[at + 1], src[at + 2], src[at + 3]});
              expected = k == 0 ? e.b : k == 1 ? e.g : k == 2 ? e.r : e.a;
            }
            ASSERT_EQ(dst[at + k], expected) << "x " << x << " y " << y << " byte " << k;
          }
        }
    }
  }
}

TEST(TemperatureKernel, WindowsStridesAndInPlace) {
  const RandomTables rt(2);
  const Tables t = rt.AsTables();
  qfx::color::TemperatureLut lut;
  qfx::color::PackTemperatureLut(rt.b, rt.g, rt.r, &lut);
  CheckWindow([&](uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int y0,
                  int y1) { qfx::color::temperature_lut_c(d, ds, s, ss, w, y0, y1, lut); },
              [&](const Argb& c) { return TemperaturePixel(t, c); }, 10);
}

TEST(BalanceKernel, WindowsStridesAndInPlace) {
  const RandomTables rt(3);
  const Tables t = rt.AsTables();
  qfx::color::BalanceLut lut;
  qfx::color::PackBalanceLut(rt.b, rt.g, rt.r, &lut);
  CheckWindow([&](uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int y0,
                  int y1) { qfx::color::balance_lut_c(d, ds, s, ss, w, y0, y1, lut); },
              [&](const Argb& c) { return BalancePixel(t, c); }, 20);
}

}  // namespace

namespace {

// Pixels drawn so that about half of them reach the fade (luma 200 and up), mixed with dark
// ones, so pairs come bright, dark and mixed.
Bytes BrightMix(size_t bytes, std::mt19937& rng) {
  Bytes b(bytes);
  for (size_t i = 0; i < bytes; i += 4) {
    const bool bright = rng() % 2;
    for (int c = 0; c < 3 && i + c < bytes; ++c)
      b[i + c] = static_cast<uint8_t>(bright ? 200 + rng() % 56 : rng() % 256);
    if (i + 3 < bytes) b[i + 3] = static_cast<uint8_t>(rng());
  }
  return b;
}

TEST(TemperatureKernel, VectorFadeDividesExactlyBy55) {
  // The sums the fade divides reach 255 x 55; (x 9533) >> 19 must equal x / 55 up there.
  for (uint32_t x = 0; x <= 255 * 55; ++x) ASSERT_EQ((x * 9533) >> 19, x / 55) << x;
}

TEST(TemperatureKernel, EveryLevelMatchesTheScalarKernel) {
  const uint32_t seed = 20261215u;
  std::mt19937 rng(seed);
  const RandomTables rt(4);
  qfx::color::TemperatureLut lut;
  qfx::color::PackTemperatureLut(rt.b, rt.g, rt.r, &lut);
  std::vector<int> widths;
  for (int w = 1; w <= 65; ++w) widths.push_back(w);
  for (int w : {127, 333, 1001}) widths.push_back(w);
  constexpr int kCanary = 16;
  for (int width : widths) {
    const int height = 1 + width % 4, padding = (width * 7) % 13, lead = kCanary + width % 4;
    const ptrdiff_t stride = (width + padding) * 4;
    const size_t size = lead + stride * height + kCanary;
    const Bytes src = BrightMix(size, rng), dst = RandomBytes(size, rng());
    for (bool inPlace : {false, true}) {
      Bytes ref = inPlace ? src : dst;
      qfx::color::temperature_lut_c(ref.data() + lead, stride,
                                    (inPlace ? ref.data() : src.data()) + lead, stride, width, 0,
                                    height, lut);
      for (int level : {0, 1, 2, 3, 4, 5}) {
        Bytes got = inPlace ? src : dst;
        qfx::color::PickTemperatureLut(level)(got.data() + lead, stride,
                                              (inPlace ? got.data() : src.data()) + lead, stride,
                                              width, 0, height, lut);
        ASSERT_EQ(FirstDifference(got, ref), -1) << "level " << level << " width " << width
                                                 << " inPlace " << inPlace << " seed " << seed;
      }
    }
  }
}

}  // namespace
