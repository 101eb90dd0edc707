// Further single-image and two-image filters that no effect uses: posterise, inversion, grey by
// lightness, levels, automatic contrast, channel and YUV multiplies, emboss, the layer blends,
// radial zoom blur, one-dimensional blurs, and the grey-image adjustments and textures.
// Portable code only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imageutil/filter_kernels.h"
#include "imageutil/image_base.h"
#include "imageutil/pixel_convert.h"

namespace QFXImageUtility {

namespace {

// Tests the sizes as well as the pointer because an owned image of zero height still has a
// non-null buffer: its allocation has length 0.
bool HasPixels(const CImageBase& image) {
  return image.GetBuffer() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
}

// Calls fn(p, x, y) once per pixel, top row first and left to right; AddNoise depends on that
// order. Each row starts from its own address, so padding bytes between rows are never passed on.
template <class Fn>
void ForEachPixel(CImageBase& image, Fn fn) {
  const int bpp = image.GetBytesPerPixel();
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    uint8_t* p = image.GetPixelAddress(0, y);
    for (int32_t x = 0; x < image.GetWidth(); ++x) fn(p + x * bpp, x, y);
  }
}

// B, G, R of every pixel through one 256-entry table.
void MapColours(CImageARGB& image, const uint8_t* table) {
  ForEachPixel(image, [table](uint8_t* p, int, int) {
    p[0] = table[p[0]];
    p[1] = table[p[1]];
    p[2] = table[p[2]];
  });
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Contrast about 128 in 1/4096, shared by the colour and the grey images.
void ContrastTable(float factor, uint8_t* table) {
  const int k = static_cast<int>(factor * 4096.0f);
  // Adding 2048 before the shift rounds to nearest. Factor 1.5 gives k = 6144; v = 100 then yields
  // (6144 * -28 + 2048) >> 12 = -42, so 86. Factor 1 gives k = 4096 and leaves every value as it
  // is.
  for (int v = 0; v < 256; ++v) table[v] = Clamp255(((k * (v - 128) + 2048) >> 12) + 128);
}

// Neighbour offsets by direction: 0 right, clockwise (y grows downwards) to 7 upper right.
constexpr int kDirX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
// Entry d + 4 (modulo 8) is entry d with both signs flipped, which is why Emboss can reach the
// opposite neighbour by subtracting the same offset.
constexpr int kDirY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// `plane` must not be the memory of dst: a pixel already written would be read again as a
// neighbour of a later one. The caller has also checked that direction is 0-7 and that the sizes
// match.
void Emboss(const uint8_t* plane, ptrdiff_t pitch, int width, int height, int direction,
            CImageByte& dst) {
  const int dx = kDirX[direction], dy = kDirY[direction];
  for (int y = 0; y < height; ++y) {
    uint8_t* out = dst.GetPixelAddress(0, y);
    for (int x = 0; x < width; ++x) {
      // A border pixel may lack one of the two neighbours, so it gets the neutral grey without
      // reading any. An image less than three pixels wide or high becomes 128 throughout.
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
        out[x] = 128;
        continue;
      }
      const int ahead = plane[(y + dy) * pitch + (x + dx)];
      const int behind = plane[(y - dy) * pitch + (x - dx)];
      // Equal neighbours give 128; 200 ahead and 150 behind give 178. Differences below -128 or
      // above 127 saturate.
      out[x] = Clamp255(ahead - behind + 128);
    }
  }
}

// B, G, R of this image combined with the same-size layer's by `blend(a, b)`.
template <class Blend>
void BlendLayer(CImageARGB& image, const CImageARGB& layer, Blend blend) {
  // A missing or differently sized layer leaves the image untouched; the pixel loop below takes
  // its bounds from the image alone and relies on this check.
  if (!HasPixels(image) || !HasPixels(layer) || !image.IsSameSize(layer)) return;
  ForEachPixel(image, [&](uint8_t* p, int x, int y) {
    const uint8_t* q = layer.GetPixelAddress(x, y);
    // The result is narrowed without a clamp, so `blend` itself must return 0-255 for every pair
    // of bytes.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(blend(int{p[c]}, int{q[c]}));
  });
}

// The first argument picks the branch, so the order matters: (100, 200) gives (40000 + 127) / 255
// = 157, while (200, 100) gives 255 - (17050 + 127) / 255 = 188. Both numerators are non-negative,
// so adding 127 rounds to nearest.
int Overlay(int a, int b) {
  return a < 128 ? (2 * a * b + 127) / 255 : 255 - (2 * (255 - a) * (255 - b) + 127) / 255;
}

// Nearest sample indices of the zoom blur: for sample k, column x reads column cols[k][x] and
// row y reads row rows[k][y] (scaling about a centre is separable).
struct ZoomTables {
  int32_t width, height, centerX, centerY;
  float strength;
  std::vector<int32_t> cols, rows;  // 8 x width, 8 x height
};
// RadialZoomBlur divides by this count with (sum + 4) >> 3, so the two must change together.
constexpr int kZoomSamples = 8;

std::shared_ptr<const ZoomTables> BuildZoomTables(int w, int h, int cx, int cy, float strength) {
  auto t = std::make_shared<ZoomTables>();
  t->width = w;
  t->height = h;
  t->centerX = cx;
  t->centerY = cy;
  t->strength = strength;
  t->cols.resize(static_cast<size_t>(kZoomSamples) * w);
  t->rows.resize(static_cast<size_t>(kZoomSamples) * h);
  for (int k = 0; k < kZoomSamples; ++k) {
    // Sample 0 has scale 1 and is the pixel itself. The last one stops short of 1 - strength: at
    // strength 0.5, k = 7 gives 0.5625.
    const double scale = 1.0 - static_cast<double>(strength) * k / kZoomSamples;
    for (int x = 0; x < w; ++x) {
      const long v = std::lround(cx + (x - cx) * scale);
      // With centre 100 and scale 0.75, column 180 reads column 160. The centre may lie outside
      // the image, where scaled positions can leave it too; the clamp makes those read the nearest
      // edge column.
      t->cols[static_cast<size_t>(k) * w + x] = static_cast<int32_t>(std::clamp<long>(v, 0, w - 1));
    }
    for (int y = 0; y < h; ++y) {
      const long v = std::lround(cy + (y - cy) * scale);
      t->rows[static_cast<size_t>(k) * h + y] = static_cast<int32_t>(std::clamp<long>(v, 0, h - 1));
    }
  }
  return t;
}

// The few most recent tables, shared by every image and thread; a table stays alive while any
// caller still holds it.
std::shared_ptr<const ZoomTables> ZoomTablesFor(int w, int h, int cx, int cy, float strength) {
  // The mutex guards only the list. The tables are not modified once built, so callers read them
  // without the lock.
  static std::mutex mutex;
  static std::vector<std::shared_ptr<const ZoomTables>> cache;
  constexpr size_t kCacheSize = 4;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < cache.size(); ++i) {
      const ZoomTables& t = *cache[i];
      if (t.width == w && t.height == h && t.centerX == cx && t.centerY == cy &&
          t.strength == strength) {
        // The pointer is copied before the erase, which destroys the list's own element; `t` must
        // not be used after that either.
        auto hit = cache[i];
        cache.erase(cache.begin() + static_cast<ptrdiff_t>(i));
        cache.push_back(hit);  // most recent last
        return hit;
      }
    }
  }
  // Built without holding the lock, so a slow build does not stall other threads. Two threads that
  // miss on the same key may each add a table; a lookup then simply takes the first match.
  auto built = BuildZoomTables(w, h, cx, cy, strength);
  std::lock_guard<std::mutex> lock(mutex);
  // Hits move to the back, so the front entry is the one unused for longest.
  if (cache.size() == kCacheSize) cache.erase(cache.begin());
  cache.push_back(built);
  return built;
}

// Dividers by window length n (indexed by n) for the one-dimensional blurs of radius r along
// `count` pixels.
std::vector<filters::Divider> LineDividers(int count, int r) {
  // No window is longer than the line or than 2r + 1; the 64-bit product avoids overflow for a
  // large r. Ten pixels with r = 3 need lengths 1 to 7. Entry 0 is never looked up, as a window
  // always contains its own pixel.
  const int last = static_cast<int>(std::min<int64_t>(count, 2 * int64_t{r} + 1));
  std::vector<filters::Divider> dividers(static_cast<size_t>(last) + 1);
  for (int n = 1; n <= last; ++n) dividers[static_cast<size_t>(n)] = filters::CountDivider(n);
  return dividers;
}

// Truncating box average of all four bytes along rows (step 4) or columns (step pitch); the
// sums divide by their window's length through `dividers`.
void BoxLine(uint8_t* first, ptrdiff_t step, int count, int r, std::vector<uint8_t>& line,
             const std::vector<filters::Divider>& dividers) {
  // The averages are written back in place while later windows still need the old values, so the
  // line is first copied here. The caller passes the same vector for each line to reuse its
  // memory.
  line.resize(static_cast<size_t>(count) * 4);
  for (int i = 0; i < count; ++i)
    std::memcpy(&line[static_cast<size_t>(i) * 4], first + i * step, 4);
  int sum[4] = {0, 0, 0, 0};
  // Starts with the window of pixel 0: itself and up to r pixels after it.
  for (int i = 0; i <= std::min(count - 1, r); ++i)
    for (int c = 0; c < 4; ++c) sum[c] += line[static_cast<size_t>(i) * 4 + c];
  for (int i = 0; i < count; ++i) {
    // From pixel i - 1 to i the window gains pixel i + r and loses i - r - 1, each only if it
    // exists. The cost per pixel therefore does not grow with r.
    if (i > 0) {
      if (i + r < count)
        for (int c = 0; c < 4; ++c) sum[c] += line[static_cast<size_t>(i + r) * 4 + c];
      if (i - r - 1 >= 0)
        for (int c = 0; c < 4; ++c) sum[c] -= line[static_cast<size_t>(i - r - 1) * 4 + c];
    }
    // Length of the clipped window: for 10 pixels and r = 2 it is 3 at i = 0, 5 at i = 5 and 3
    // again at i = 9. It must agree with what `sum` holds at this point.
    const int n = std::min(count - 1, i + r) - std::max(0, i - r) + 1;
    const filters::Divider d = dividers[static_cast<size_t>(n)];
    uint8_t* out = first + i * step;
    for (int c = 0; c < 4; ++c)
      out[c] = static_cast<uint8_t>(filters::Divide(static_cast<uint32_t>(sum[c]), d));
  }
}

// Keeps 2r + 1 within size: for size 10 a radius of 7 becomes 4, while 4 itself stays. Sizes 1 and
// 2 give 0, a window of the pixel alone. The product is 64-bit so that a huge radius cannot
// overflow.
int LimitRadius1D(int r, int size) {
  return 2 * static_cast<int64_t>(r) >= size ? (size - 1) / 2 : r;
}

}  // namespace

void CImageARGB::Posterize(int32_t step) {
  if (!HasPixels(*this) || step < 2 || step > 255) return;
  uint8_t table[256];
  // With step 64, 200 becomes 192, and so does 255: white is darkened unless step divides 255.
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v - v % step);
  MapColours(*this, table);
}

void CImageARGB::Invert() {
  if (!HasPixels(*this)) return;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
  MapColours(*this, table);
}

void CImageARGB::GrayMaxMin() {
  if (!HasPixels(*this)) return;
  ForEachPixel(*this, [](uint8_t* p, int, int) {
    // The bytes are widened to int, so the sum cannot wrap; the half is truncated, so 255 and 0
    // give 127.
    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    p[0] = p[1] = p[2] = static_cast<uint8_t>((hi + lo) / 2);
  });
}

void CImageARGB::Levels(int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh) {
  // inLow < inHigh keeps the divisor below from being zero. The outputs have no required order:
  // outLow above outHigh reverses the tones.
  if (!HasPixels(*this) || inLow < 0 || inHigh > 255 || inLow >= inHigh || outLow < 0 ||
      outLow > 255 || outHigh < 0 || outHigh > 255)
    return;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    const int c = std::clamp(v, inLow, inHigh);
    // Mapping 50-200 to 0-255 sends 125 to 75 * 255 / 150 = 127.5, rounded to 128.
    table[v] = Clamp255(static_cast<int>(std::lround(
        outLow + static_cast<double>(c - inLow) * (outHigh - outLow) / (inHigh - inLow))));
  }
  MapColours(*this, table);
}

void CImageARGB::AutoContrast(float strength) {
  // Written as !(strength > 0) so that NaN is refused as well. An infinite strength times a
  // distance of 0 would make the table entry at the mean NaN.
  if (!HasPixels(*this) || !(strength > 0.0f) || std::isinf(strength)) return;
  int64_t sum = 0;
  ForEachPixel(*this, [&sum](uint8_t* p, int, int) { sum += p[0] + p[1] + p[2]; });
  const int mean = static_cast<int>(sum / (int64_t{3} * m_nWidth * m_nHeight));
  const double s = strength, norm = std::atan(s);
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    // Distance from the mean to the end of the range on v's side. It is 0 only for v = 255 when
    // the mean is 255, and the test below then avoids dividing by it.
    const int side = v >= mean ? 255 - mean : mean;
    double out = mean;
    if (side > 0) {
      const double d = static_cast<double>(std::abs(v - mean)) / side;
      // For mean 100 and strength 1, v = 50 has d = 0.5, so bend = 100 * atan(0.5) / atan(1),
      // about 59, and the result is 41. Dividing by norm makes d = 1 land exactly on the end of
      // the range.
      const double bend = side * std::atan(s * d) / norm;
      out = v >= mean ? mean + bend : mean - bend;
    }
    table[v] = Clamp255(static_cast<int>(std::lround(out)));
  }
  MapColours(*this, table);
}

void CImageARGB::MultiplyChannels(int32_t bScale, int32_t gScale, int32_t rScale,
                                  int32_t alphaScale) {
  if (!HasPixels(*this)) return;
  // Beyond 2^16 every non-zero byte saturates anyway; the limit keeps the products in range.
  const int scale[4] = {std::clamp(bScale, 0, 1 << 16), std::clamp(gScale, 0, 1 << 16),
                        std::clamp(rScale, 0, 1 << 16), std::clamp(alphaScale, 0, 1 << 16)};
  ForEachPixel(*this, [&scale](uint8_t* p, int, int) {
    // The product is truncated: 201 at factor 128 gives 25728 >> 8 = 100. A negative factor was
    // clamped to 0 above and clears its byte.
    for (int c = 0; c < 4; ++c) p[c] = Clamp255((p[c] * scale[c]) >> 8);
  });
}

void CImageARGB::MultiplyYUV(int32_t yScale, int32_t uScale, int32_t vScale) {
  if (!HasPixels(*this)) return;
  // The chroma scales may be negative, which mirrors U and V about 128; a negative yScale counts
  // as 0.
  const int ys = std::clamp(yScale, 0, 1 << 16), us = std::clamp(uScale, -(1 << 16), 1 << 16),
            vs = std::clamp(vScale, -(1 << 16), 1 << 16);
  ForEachPixel(*this, [=](uint8_t* p, int, int) {
    int32_t y, u, v, r, g, b;
    RGBToYUV(p[2], p[1], p[0], &y, &u, &v);
    y = (y * ys) >> 8;
    // Chroma is scaled as a signed distance from its neutral 128: u = 100 at scale 128 gives 128 +
    // (-3584 >> 8) = 114. Scale 0 on both U and V leaves only grey.
    u = 128 + (((u - 128) * us) >> 8);
    v = 128 + (((v - 128) * vs) >> 8);
    // Keep the converter's inputs in its 0-255 range.
    YUVToRGB(std::clamp(y, 0, 255), std::clamp(u, 0, 255), std::clamp(v, 0, 255), &r, &g, &b);
    p[0] = Clamp255(b);
    p[1] = Clamp255(g);
    p[2] = Clamp255(r);
  });
}

void CImageARGB::EmbossTo(CImageByte& destination, int32_t direction) const {
  if (!HasPixels(*this) || !HasPixels(destination) || !IsSameSize(destination) || direction < 0 ||
      direction > 7)
    return;
  // The luma goes into a packed plane, hence width is passed as its pitch. Since it is complete
  // before Emboss writes anything, each luma is computed once and the output cannot affect it.
  std::vector<uint8_t> luma(static_cast<size_t>(m_nWidth) * m_nHeight);
  for (int y = 0; y < m_nHeight; ++y)
    for (int x = 0; x < m_nWidth; ++x) {
      const uint8_t* p = GetPixelAddress(x, y);
      RGBToLuma(p[2], p[1], p[0], &luma[static_cast<size_t>(y) * m_nWidth + x]);
    }
  Emboss(luma.data(), m_nWidth, m_nWidth, m_nHeight, direction, destination);
}

void CImageARGB::MultiplyBlend(const CImageARGB& layer) {
  BlendLayer(*this, layer, [](int a, int b) { return (a * b + 127) / 255; });
}

void CImageARGB::SaturatedAddBlend(const CImageARGB& layer) {
  BlendLayer(*this, layer, [](int a, int b) { return std::min(255, a + b); });
}

void CImageARGB::OverlayBlend(const CImageARGB& layer) { BlendLayer(*this, layer, Overlay); }

void CImageARGB::HardLightBlend(const CImageARGB& layer) {
  // With the arguments swapped, the layer's value rather than the image's selects the dark or the
  // light branch.
  BlendLayer(*this, layer, [](int a, int b) { return Overlay(b, a); });
}

void CImageARGB::SoftLightBlend(const CImageARGB& layer) {
  // (255 - 2b) a^2 + 510 a b is a (255 a + 2 b (255 - a)) >= 0; over 255^2, rounded.
  BlendLayer(*this, layer, [](int a, int b) {
    // For a = 100, b = 200 the sum is -1450000 + 10200000 + 32512 = 8782512, and dividing by 65025
    // gives 135. The result peaks at 255 for a = 255, so no clamp is needed.
    return ((255 - 2 * b) * a * a + 510 * a * b + 255 * 255 / 2) / (255 * 255);
  });
}

void CImageARGB::RadialZoomBlur(int32_t centerX, int32_t centerY, float strength) {
  if (!HasPixels(*this) || !(strength > 0.0f && strength <= 1.0f)) return;
  const int w = m_nWidth, h = m_nHeight;
  const auto tables = ZoomTablesFor(w, h, centerX, centerY, strength);
  // Samples must come from the unblurred picture, so the pixels are copied before any is
  // overwritten. The copy has no row padding, which is why it is indexed by w rather than by the
  // pitch.
  std::vector<uint8_t> copy(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(&copy[static_cast<size_t>(y) * w * 4], GetPixelAddress(0, y),
                static_cast<size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    uint8_t* out = GetPixelAddress(0, y);
    for (int x = 0; x < w; ++x) {
      int sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < kZoomSamples; ++k) {
        const int sx = tables->cols[static_cast<size_t>(k) * w + x];
        const int sy = tables->rows[static_cast<size_t>(k) * h + y];
        const uint8_t* p = &copy[(static_cast<size_t>(sy) * w + sx) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = static_cast<uint8_t>((sum[c] + 4) >> 3);
    }
  }
}

void CImageARGB::BlurHorizontal(int32_t radius) {
  if (!HasPixels(*this) || radius <= 0) return;
  const int r = LimitRadius1D(radius, m_nWidth);
  // Window lengths depend only on the width and r, so one table serves every row.
  const std::vector<filters::Divider> dividers = LineDividers(m_nWidth, r);
  std::vector<uint8_t> line;
  for (int y = 0; y < m_nHeight; ++y)
    BoxLine(GetPixelAddress(0, y), 4, m_nWidth, r, line, dividers);
}

void CImageARGB::BlurVertical(int32_t radius) {
  if (!HasPixels(*this) || radius <= 0) return;
  const int r = LimitRadius1D(radius, m_nHeight);
  const std::vector<filters::Divider> dividers = LineDividers(m_nHeight, r);
  std::vector<uint8_t> line;
  for (int x = 0; x < m_nWidth; ++x)
    BoxLine(GetPixelAddress(x, 0), m_nPitch, m_nHeight, r, line, dividers);
}

void CImageByte::AdjustBrightness(int32_t delta) {
  if (!HasPixels(*this) || delta == 0) return;
  // A shift of 255 already saturates every byte; the limit keeps the addition from overflowing.
  const int d = std::clamp(delta, -255, 255);
  ForEachPixel(*this, [d](uint8_t* p, int, int) { *p = Clamp255(*p + d); });
}

void CImageByte::AdjustContrast(float factor) {
  // NaN fails both comparisons and so changes nothing.
  if (!HasPixels(*this) || !(factor >= 0.0f && factor <= 2.0f)) return;
  uint8_t table[256];
  ContrastTable(factor, table);
  ForEachPixel(*this, [&table](uint8_t* p, int, int) { *p = table[*p]; });
}

int32_t CImageByte::Mean() const {
  if (!HasPixels(*this)) return 0;
  int64_t sum = 0;
  for (int y = 0; y < m_nHeight; ++y) {
    const uint8_t* row = GetPixelAddress(0, y);
    for (int x = 0; x < m_nWidth; ++x) sum += row[x];
  }
  return static_cast<int32_t>(sum / (int64_t{m_nWidth} * m_nHeight));
}

void CImageByte::AddNoise(int32_t amount, uint32_t seed) {
  if (!HasPixels(*this) || amount <= 0) return;
  // amount 10 gives span 21 and a = 10, so state % span - a runs from -10 to 10.
  const uint32_t span = static_cast<uint32_t>(std::min(amount, 255)) * 2 + 1;
  const int a = static_cast<int>(span / 2);
  // xorshift32 from a mixed seed; a non-zero state never becomes zero.
  uint32_t state = seed * 747796405u + 2891336453u;
  // Zero would stay zero through every shift and xor, and each pixel would then just lose `a`.
  if (state == 0) state = 0x9E3779B9u;
  ForEachPixel(*this, [&](uint8_t* p, int, int) {
    // The state advances once per pixel in row order, so the same seed and image size repeat the
    // same noise whatever the pitch.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    *p = Clamp255(*p + static_cast<int>(state % span) - a);
  });
}

void CImageByte::AddDiagonalStreaks(int32_t spacing, int32_t strength) {
  if (!HasPixels(*this) || spacing < 2 || strength <= 0) return;
  const int s = std::min(strength, 255);
  ForEachPixel(*this, [=](uint8_t* p, int x, int y) {
    // With spacing 4, row 0 is darkened at x = 0, 4, 8 and row 1 at x = 3, 7, 11, so the streaks
    // run down to the left.
    if ((x + y) % spacing == 0) *p = Clamp255(*p - s);
  });
}

void CImageByte::EmbossTo(CImageByte& destination, int32_t direction) const {
  if (!HasPixels(*this) || !HasPixels(destination) || !IsSameSize(destination) || direction < 0 ||
      direction > 7)
    return;
  if (destination.GetBuffer() == m_pBuffer) {  // reads neighbours: work from a copy
    std::vector<uint8_t> copy(static_cast<size_t>(m_nWidth) * m_nHeight);
    for (int y = 0; y < m_nHeight; ++y)
      std::memcpy(&copy[static_cast<size_t>(y) * m_nWidth], GetPixelAddress(0, y), m_nWidth);
    // The copy is packed, so its pitch is the width; the direct call below must pass the image's
    // own pitch.
    Emboss(copy.data(), m_nWidth, m_nWidth, m_nHeight, direction, destination);
    return;
  }
  Emboss(m_pBuffer, m_nPitch, m_nWidth, m_nHeight, direction, destination);
}

}  // namespace QFXImageUtility
