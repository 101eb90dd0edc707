// Border stroke, shadow silhouette and colour key of the free-form effect.
#include "freeform/layers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fxkit/band_filters.h"
#include "fxkit/strip_runner.h"

namespace qfx::freeform {

using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageAYUV;

namespace {

// Byte 3 of a pixel is the top byte of its word only where words are little-endian.
constexpr bool kAlphaIsTopByte = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The colour word 0x00BBGGRR as a pixel: bytes 2, 1, 0 of the colour, then 255.
uint32_t PixelOf(uint32_t colour) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                            static_cast<uint8_t>(colour), 255};
  uint32_t pixel;
  std::memcpy(&pixel, bytes, 4);
  return pixel;
}

// The stroke's span routine: clips to the frame, fills the pixels the picture leaves
// transparent, and grows the touched rectangle.
struct StrokeTarget {
  uint8_t* layer;
  const uint8_t* picture;  // null: fill every pixel
  int32_t width, height;
  int32_t yBegin, yEnd;  // the rows this call draws
  uint32_t pixel;
  PixelRect touched;
  bool any;
  const TouchedBlocks* blocks;  // null: no blocks kept
};

void StrokeSpan(void* context, int32_t y, int32_t x0, int32_t x1) {
  auto& t = *static_cast<StrokeTarget*>(context);
  if (y < t.yBegin || y >= t.yEnd) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, t.width - 1);
  if (x0 > x1) return;
  const size_t row = static_cast<size_t>(y) * t.width * 4;
  if (t.picture == nullptr) {
    for (int32_t x = x0; x <= x1; ++x)
      std::memcpy(t.layer + row + static_cast<size_t>(x) * 4, &t.pixel, 4);
  } else {
    for (int32_t x = x0; x <= x1; ++x) {
      const size_t at = row + static_cast<size_t>(x) * 4;
      if (t.picture[at + 3] == 0) std::memcpy(t.layer + at, &t.pixel, 4);
    }
  }
  if (t.blocks != nullptr) {
    const TouchedBlocks& b = *t.blocks;
    auto block = [&b](int32_t x) {
      return static_cast<int32_t>(std::clamp<int64_t>((int64_t{x} - b.left) / b.size, 0, 63));
    };
    const int32_t first = block(x0), last = block(x1);
    const uint64_t upTo = last == 63 ? ~uint64_t{0} : (uint64_t{1} << (last + 1)) - 1;
    b.rows[y - b.firstRow] |= upTo & ~((uint64_t{1} << first) - 1);
  }
  if (!t.any) {
    t.touched = {x0, y, x1 + 1, y + 1};
    t.any = true;
  } else {
    t.touched.left = std::min(t.touched.left, x0);
    t.touched.top = std::min(t.touched.top, y);
    t.touched.right = std::max(t.touched.right, x1 + 1);
    t.touched.bottom = std::max(t.touched.bottom, y + 1);
  }
}

PointF Add(const PointF& a, const PointF& b) { return {a.x + b.x, a.y + b.y}; }
PointF Sub(const PointF& a, const PointF& b) { return {a.x - b.x, a.y - b.y}; }

}  // namespace

PixelRect DrawQuadBorder(const PointI* corners, uint8_t* border, const uint8_t* picture,
                         int32_t width, int32_t height, int32_t borderWidth, uint32_t colour) {
  return DrawQuadBorderRows(corners, border, picture, width, height, borderWidth, colour, 0,
                            height);
}

PixelRect DrawQuadBorderRows(const PointI* corners, uint8_t* border, const uint8_t* picture,
                             int32_t width, int32_t height, int32_t borderWidth, uint32_t colour,
                             int32_t yBegin, int32_t yEnd, const TouchedBlocks* blocks) {
  if (borderWidth == 0 || corners == nullptr || border == nullptr || width <= 0 || height <= 0)
    return {};
  yBegin = std::max(yBegin, 0);
  yEnd = std::min(yEnd, height);
  if (yBegin >= yEnd) return {};
  StrokeTarget target{border, picture, width, height, yBegin, yEnd, PixelOf(colour), {}, false,
                      blocks};
  CRasterizer raster(&StrokeSpan, &target);
  const float half = static_cast<float>(borderWidth / 2);
  PointF p[4];
  for (int i = 0; i < 4; ++i)
    p[i] = {static_cast<float>(corners[i].x), static_cast<float>(corners[i].y)};

  // Normal of edge i (p[i] -> p[i + 1]), `half` long, pointing out of a clockwise outline.
  PointF normal[4];
  bool hasNormal[4];
  for (int i = 0; i < 4; ++i) {
    const PointF d = Sub(p[(i + 1) & 3], p[i]);
    const float len2 = d.x * d.x + d.y * d.y;
    hasNormal[i] = len2 > 0.0f;
    if (!hasNormal[i]) {
      normal[i] = {0.0f, 0.0f};
      continue;
    }
    // The reciprocal length as a reciprocal square root refined by one Newton step. The start
    // is the exact single-precision 1/sqrt rather than a processor's estimate, so every
    // machine draws the same stroke.
    const float r0 = 1.0f / std::sqrt(len2);
    const float r = 0.5f * r0 * (3.0f - len2 * (r0 * r0));
    normal[i] = {d.y * half * r, -d.x * half * r};
  }
  // A band reaching `half` pixels to both sides of each edge.
  for (int i = 0; i < 4; ++i) {
    if (!hasNormal[i]) continue;
    const PointF& a = p[i];
    const PointF& b = p[(i + 1) & 3];
    const PointF q1 = Sub(b, normal[i]);
    const PointF q3 = Add(a, normal[i]);
    raster.FillQuadF(Sub(a, normal[i]), &q1, Add(b, normal[i]), &q3);
  }
  // Outer wedges between the bands meeting at each corner: (corner, + normal of the edge
  // leaving it, + normal of the edge arriving).
  for (int i = 0; i < 4; ++i) {
    const int arriving = (i + 3) & 3;
    if (!hasNormal[i] || !hasNormal[arriving]) continue;
    const PointF a = Add(p[i], normal[i]);
    const PointF b = Add(p[i], normal[arriving]);
    raster.FillTriangleF(&p[i], &a, &b);
  }
  // Rounded corners.
  for (int i = 0; i < 4; ++i) raster.FillDisc(corners[i].x, corners[i].y, borderWidth / 2 - 1);

  // The picture covers the inner half: the stroke is left out wherever the picture is drawn, so
  // that each shape fills the same pixels whatever the others fill (bands need no second pass).
  return target.any ? target.touched : PixelRect{};
}

void StampSilhouette(uint8_t* target, const uint8_t* source, int32_t width, int32_t height,
                     int32_t dx, int32_t dy, uint32_t colour, const PixelRect& scan) {
  StampSilhouettes(target, source, nullptr, width, height, dx, dy, colour, scan);
}

void StampSilhouettes(uint8_t* target, const uint8_t* first, const uint8_t* second, int32_t width,
                      int32_t height, int32_t dx, int32_t dy, uint32_t colour,
                      const PixelRect& scan) {
  if (first == nullptr) std::swap(first, second);
  if (target == nullptr || first == nullptr) return;
  const uint32_t pixel = PixelOf(colour);
  // Source rows and columns whose moved position lies in the frame (64-bit: any offset).
  const int32_t top = static_cast<int32_t>(std::max<int64_t>({scan.top, 0, -int64_t{dy}}));
  const int32_t bottom =
      static_cast<int32_t>(std::min<int64_t>({scan.bottom, height, int64_t{height} - dy}));
  const int32_t left = static_cast<int32_t>(std::max<int64_t>({scan.left, 0, -int64_t{dx}}));
  const int32_t right =
      static_cast<int32_t>(std::min<int64_t>({scan.right, width, int64_t{width} - dx}));
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  auto stamp = [&](auto covered) {
    for (int32_t y = top; y < bottom; ++y) {
      const size_t row = static_cast<size_t>(y) * rowBytes;
      uint8_t* out = target + static_cast<size_t>(y + dy) * rowBytes;
      for (int32_t x = left; x < right; ++x)
        if (covered(row + static_cast<size_t>(x) * 4 + 3))
          std::memcpy(out + static_cast<size_t>(x + dx) * 4, &pixel, 4);
    }
  };
  // One pass for both layers: each stamps the same colour, so the order does not matter.
  if (second == nullptr)
    stamp([first](size_t at) { return first[at] != 0; });
  else
    stamp([first, second](size_t at) { return (first[at] | second[at]) != 0; });
}

namespace {

// Window pixels along a side of `size` at position i (the window clipped to the side).
int32_t SpanAt(int32_t i, int32_t size, int32_t r) {
  return std::min(size - 1, i + r) - std::max(0, i - r) + 1;
}

// The radius AlphaBlurRowsTo uses on a width x height image.
int32_t LimitedRadius(int32_t width, int32_t height, int32_t radius) {
  const int32_t m = std::min(width, height);
  return 2 * int64_t{radius} >= m ? (m - 1) / 2 : radius;
}

constexpr int64_t kMaxSilhouetteWindow = 65536;

}  // namespace

bool SilhouetteBlur::Takes(int32_t width, int32_t height, int32_t radius) {
  if (width <= 0 || height <= 0 || radius < 0) return false;
  const int64_t side = std::min<int64_t>(2 * int64_t{LimitedRadius(width, height, radius)} + 1,
                                         std::max(width, height));
  return side * side <= kMaxSilhouetteWindow;
}

size_t SilhouetteBlur::ScratchInts(int32_t width) {
  // 16-bit column counts (a window is at most 256 rows), then the byte table.
  return (2 * static_cast<size_t>(width) + kMaxSilhouetteWindow + 1 + 3) / 4;
}

SilhouetteBlur::SilhouetteBlur(const uint8_t* mask, ptrdiff_t pitch, int32_t width,
                               int32_t height, int32_t radius, uint32_t colour, int32_t* scratch)
    : mask_(mask),
      pitch_(pitch),
      width_(mask != nullptr ? width : 0),
      height_(height),
      r_(LimitedRadius(width, height, radius)),
      colour_(PixelOf(colour)),
      columns_(reinterpret_cast<uint16_t*>(scratch)),
      alphas_(reinterpret_cast<uint8_t*>(scratch) + 2 * static_cast<size_t>(std::max(width, 0))) {}

void SilhouetteBlur::Slide(int32_t enter, int32_t leave) {
  const bool in = enter >= 0 && enter < height_, out = leave >= 0 && leave < height_;
  uint16_t* __restrict c = columns_;
  const int32_t w = width_;
  const uint8_t* __restrict e = in ? mask_ + enter * pitch_ : nullptr;
  const uint8_t* __restrict l = out ? mask_ + leave * pitch_ : nullptr;
  // Plain loops over the mask bytes, which the compiler turns into vector code.
  if (in && out) {
    for (int32_t x = 0; x < w; ++x)
      c[x] = static_cast<uint16_t>(c[x] + (e[x] != 0) - (l[x] != 0));
  } else if (in) {
    for (int32_t x = 0; x < w; ++x) c[x] = static_cast<uint16_t>(c[x] + (e[x] != 0));
  } else if (out) {
    for (int32_t x = 0; x < w; ++x) c[x] = static_cast<uint16_t>(c[x] - (l[x] != 0));
  }
}

void SilhouetteBlur::Row(int32_t y, uint8_t* out) {
  const int32_t r = r_, w = width_;
  const int32_t rows = SpanAt(y, height_, r);
  const int32_t fullCols = std::min(w, 2 * r + 1);
  uint8_t* __restrict alphas = alphas_;
  if (rows != tableRows_) {
    // floor(255 n / area) for every count of a window of fullCols x rows.
    const int32_t area = fullCols * rows;
    for (int32_t n = 0; n <= area; ++n) alphas[n] = static_cast<uint8_t>(255 * n / area);
    tableRows_ = rows;
  }
  const uint16_t* __restrict c = columns_;
  const uint32_t colour = colour_;
  // Alpha 0 for n = 0 already; the colour is masked off there.
  auto put = [out, colour](int32_t x, int32_t n, uint32_t alpha) {
    uint8_t* o = out + 4 * static_cast<size_t>(x);
    if constexpr (kAlphaIsTopByte) {
      const uint32_t pixel = ((0u - static_cast<uint32_t>(n != 0)) & colour & 0x00FFFFFFu) |
                             alpha << 24;
      std::memcpy(o, &pixel, 4);
    } else {
      std::memcpy(o, &colour, 3);
      o[3] = static_cast<uint8_t>(alpha);
      if (n == 0) std::memset(o, 0, 4);
    }
  };
  int32_t n = 0;
  for (int32_t x = 0; x <= std::min(w - 1, r); ++x) n += c[x];
  // Columns [xa, xb) have the whole window inside the row.
  const int32_t xa = std::min(r + 1, w), xb = std::max(xa, w - r);
  auto edge = [&](int32_t x) {
    if (x > 0) {
      if (x + r < w) n += c[x + r];
      if (x - r - 1 >= 0) n -= c[x - r - 1];
    }
    const int32_t area = SpanAt(x, w, r) * rows;
    put(x, n, static_cast<uint32_t>(255 * n / area));
  };
  int32_t x = 0;
  for (; x < xa; ++x) edge(x);
  for (; x < xb; ++x) {
    n += c[x + r] - c[x - r - 1];
    put(x, n, alphas[n]);
  }
  for (; x < w; ++x) edge(x);
}

void SilhouetteBlur::Rows(int32_t yBegin, int32_t yEnd, CImageARGB& out) {
  yBegin = std::max(yBegin, 0);
  yEnd = std::min(yEnd, height_);
  if (width_ <= 0 || yBegin >= yEnd) return;
  if (next_ != yBegin) {
    std::fill(columns_, columns_ + width_, uint16_t{0});
    for (int32_t y = std::max(0, yBegin - r_); y <= std::min(height_ - 1, yBegin + r_); ++y)
      Slide(y, -1);
  }
  for (int32_t y = yBegin; y < yEnd; ++y) {
    Row(y, out.GetPixelAddress(0, y - yBegin));
    Slide(y + 1 + r_, y - r_);  // the window of the next row
  }
  next_ = yEnd;
}

void StampMask(uint8_t* mask, ptrdiff_t pitch, const PixelRect& area, const uint8_t* first,
               const uint8_t* second, int32_t width, int32_t height, int32_t dx, int32_t dy,
               const PixelRect& scan) {
  if (first == nullptr) std::swap(first, second);
  if (mask == nullptr || first == nullptr) return;
  // Source rows and columns whose moved position lies in the frame and in the area (64-bit:
  // any offset).
  const int32_t top = static_cast<int32_t>(
      std::max<int64_t>({scan.top, 0, -int64_t{dy}, int64_t{area.top} - dy}));
  const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(
      {scan.bottom, height, int64_t{height} - dy, int64_t{area.bottom} - dy}));
  const int32_t left = static_cast<int32_t>(
      std::max<int64_t>({scan.left, 0, -int64_t{dx}, int64_t{area.left} - dx}));
  const int32_t right = static_cast<int32_t>(
      std::min<int64_t>({scan.right, width, int64_t{width} - dx, int64_t{area.right} - dx}));
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* a = first + static_cast<size_t>(y) * rowBytes + 3;
    const uint8_t* b = second != nullptr ? second + static_cast<size_t>(y) * rowBytes + 3 : a;
    uint8_t* out = mask + (y + dy - area.top) * pitch;
    const int32_t shift = dx - area.left;  // mask column of source column x: x + shift
    for (int32_t x = left; x < right; ++x)
      if ((a[4 * static_cast<size_t>(x)] | b[4 * static_cast<size_t>(x)]) != 0) out[x + shift] = 1;
  }
}

namespace {

// Whether each pixel of row `y`, columns [x0, x0 + count), is away from the key colour, as
// ColorKeyAlpha tests it. Reads colour bytes only: a band may test the row below its own while
// the band holding that row writes its alpha.
void KeyDistances(const CImageARGB& image, int32_t x0, int32_t count, int32_t y, int32_t keyR,
                  int32_t keyG, int32_t keyB, int32_t tolerance, uint8_t* out) {
  const uint8_t* p = image.GetPixelAddress(x0, y);
  // Bitwise rather than short-circuit: no branch per pixel.
  for (int32_t i = 0; i < count; ++i, p += 4)
    out[i] = static_cast<uint8_t>((std::abs(p[2] - keyR) > tolerance) |
                                  (std::abs(p[1] - keyG) > tolerance) |
                                  (std::abs(p[0] - keyB) > tolerance));
}

// The keyed alphas of `count` pixels from p on: 64 per neighbour test in here[i], here[i + 1],
// under[i], under[i + 1] that is away from the key, at most 255; a transparent pixel stays so.
// kWords writes each pixel back whole (its colour unchanged), which the compiler turns into
// vector code; the other form writes the alpha bytes only, for a row whose colours another
// band may be reading.
template <bool kWords>
void KeyAlphas(uint8_t* p, const uint8_t* here, const uint8_t* under, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t n = here[i] + here[i + 1] + under[i] + under[i + 1];
    const uint32_t alpha = 64 * n - (n >> 2);  // 0, 64, 128, 192, 255
    if constexpr (kWords) {
      uint32_t pixel;
      std::memcpy(&pixel, p + 4 * static_cast<size_t>(i), 4);
      pixel = (pixel & 0x00FFFFFFu) | ((pixel >> 24) != 0 ? alpha << 24 : 0u);
      std::memcpy(p + 4 * static_cast<size_t>(i), &pixel, 4);
    } else {
      uint8_t& a = p[4 * static_cast<size_t>(i) + 3];
      a = a == 0 ? 0 : static_cast<uint8_t>(alpha);
    }
  }
}

}  // namespace

void KeyRows(CImageARGB& image, uint32_t key, int32_t tolerance, int32_t yBegin, int32_t yEnd) {
  // 64 per neighbour away from the key, at most 255.
  static constexpr uint8_t kAlphaOf[5] = {0, 64, 128, 192, 255};
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  if (image.GetBuffer() == nullptr || w <= 0 || h <= 0) return;
  yBegin = std::max(yBegin, 0);
  yEnd = std::min(yEnd, h);
  const int32_t keyR = key & 0xFF, keyG = (key >> 8) & 0xFF, keyB = (key >> 16) & 0xFF;
  // Each pixel's test is made once and shared by the four alphas that count it, in column
  // chunks of one extra column (the right neighbour) kept on the stack.
  constexpr int32_t kChunk = 1024;
  uint8_t rows[2][kChunk + 1];
  for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
    const int32_t n = std::min(kChunk, w - x0);
    const int32_t tested = x0 + n < w ? n + 1 : n;  // the last column is its own neighbour
    uint8_t* here = rows[0];
    uint8_t* below = rows[1];
    if (yBegin < yEnd) KeyDistances(image, x0, tested, yBegin, keyR, keyG, keyB, tolerance, here);
    for (int32_t y = yBegin; y < yEnd; ++y) {
      const bool last = y + 1 >= h;
      if (!last) KeyDistances(image, x0, tested, y + 1, keyR, keyG, keyB, tolerance, below);
      const uint8_t* under = last ? here : below;
      uint8_t* p = image.GetPixelAddress(x0, y);
      // Pairs of neighbouring columns, the last column paired with itself.
      const int32_t paired = tested > n ? n : n - 1;
      // The band above reads the colours of this call's first row.
      if (kAlphaIsTopByte && y > yBegin)
        KeyAlphas<true>(p, here, under, paired);
      else
        KeyAlphas<false>(p, here, under, paired);
      p += 4 * static_cast<size_t>(paired);
      if (paired < n) p[3] = p[3] == 0 ? 0 : kAlphaOf[2 * (here[n - 1] + under[n - 1])];
      std::swap(here, below);
    }
  }
}

namespace {

// KeyRows over the whole image, in `strips` bands of rows on the pool.
void KeyInBands(CImageARGB& image, uint32_t key, int32_t tolerance, WorkerPool* pool,
                int32_t strips) {
  const int32_t h = image.GetHeight();
  RunStrips(pool, strips, [&](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, h);
    KeyRows(image, key, tolerance, rows.begin, rows.end);
  });
}

}  // namespace

bool KeyPictureLayer(CImageARGB& layer, uint32_t key, int32_t tolerance, bool ayuv,
                     int32_t simdLevel, const CImageARGB& scratch, WorkerPool* pool,
                     int32_t threadCount) {
  const int32_t w = layer.GetWidth(), h = layer.GetHeight();
  const int32_t strips =
      layer.GetBuffer() != nullptr && w > 0 ? StripsFor(pool, threadCount, h) : 1;
  if (!ayuv) {
    KeyInBands(layer, key, tolerance, pool, strips);
    return true;
  }
  if (scratch.GetBuffer() == nullptr || scratch.GetWidth() < w || scratch.GetHeight() < h)
    return false;
  // The key compares RGB values, so an AYUV layer is keyed on an RGB copy.
  CImageAYUV yuv(layer.GetBuffer(), w, h, layer.GetPitch());
  yuv.SetSimdLevel(simdLevel);
  CImageARGB rgb(scratch.GetBuffer(), w, h, scratch.GetPitch());
  if (strips < 2) {
    yuv.ToARGB(rgb);
    KeyRows(rgb, key, tolerance, 0, h);
    rgb.SetSimdLevel(simdLevel);
    rgb.ToAYUV(yuv);
    return true;
  }
  // The conversions are per pixel; the key needs all of its rows converted first.
  auto yuvBand = [&](int32_t begin, int32_t end) {
    CImageAYUV band(yuv.GetPixelAddress(0, begin), w, end - begin, yuv.GetPitch());
    band.SetSimdLevel(simdLevel);
    return band;
  };
  RunStrips(pool, strips, [&](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, h);
    CImageAYUV from = yuvBand(rows.begin, rows.end);
    CImageARGB to;
    BandOf(to, rgb, rows.begin, rows.end);
    from.ToARGB(to);
  });
  KeyInBands(rgb, key, tolerance, pool, strips);
  rgb.SetSimdLevel(simdLevel);
  RunStrips(pool, strips, [&](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, h);
    CImageARGB from;
    BandOf(from, rgb, rows.begin, rows.end);
    CImageAYUV to = yuvBand(rows.begin, rows.end);
    from.ToAYUV(to);
  });
  return true;
}

}  // namespace qfx::freeform
