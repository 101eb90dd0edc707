// Drawing: stretched drawing of an image into a rectangle with a blend mode, rotated and scaled
// sprite drawing, and feathered pasting. Scalar only; the resizes and blends they end in have
// the vector paths.
#include "imageutil/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "imageutil/image_scaler.h"
#include "imageutil/op_checks.h"
#include "imageutil/simd_dispatch.h"

namespace QFXImageUtility {
namespace {

// Truncation toward zero that refuses NaN and values an int32 cannot hold.
bool TruncToInt(float v, int32_t* out) {
  // Written as a negated range test because NaN fails every comparison and so ends here too. The
  // lowest int32 is refused as well, so an accepted value can be negated without overflow, as
  // SourceWindowOf does with ix and iy. On failure *out is left unwritten.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool KnownMode(int32_t mode) {
  return mode == BlendAlpha || mode == BlendAdd || mode == BlendComposite ||
         mode == BlendCompositeOpaque;
}

// Rows [first, last) of `view` blended by `mode` with `source` resized to the view's size, as
// a resize into a picture of that size blended whole would leave them. A source or view one
// pixel wide or high is declined by the resize, so nothing is blended.
void ResizeAndBlendRows(CImageARGB& view, const CImageARGB& source, int32_t mode, uint8_t opacity,
                        int32_t first, int32_t last) {
  if (source.GetBuffer() == nullptr || source.GetWidth() <= 1 || source.GetHeight() <= 1 ||
      view.GetWidth() <= 1 || view.GetHeight() <= 1)
    return;
  const int32_t level = view.GetSimdLevel();
  // BlendAlpha keeps this first pick; the two lines below replace it for the other modes.
  // DrawImageRows has already turned away unknown modes, which would otherwise be blended as
  // alpha.
  CImageScaler::RowBlend blend = simd::PickAlphaBlend(level);
  if (mode == BlendAdd) blend = simd::PickAddBlend(level);
  if (mode == BlendComposite || mode == BlendCompositeOpaque) blend = simd::PickComposite(level);
  // The resize takes the source's level, the blend the destination's.
  CImageScaler scaler(source.GetSimdLevel());
  const int32_t r = scaler.ResizeBilinearRows(
      source.GetBuffer(), source.GetWidth(), source.GetHeight(), source.GetPitch(),
      view.GetBuffer(), view.GetWidth(), view.GetHeight(), view.GetPitch(), first, last, blend,
      opacity);
  // Only running out of memory is raised; after any other failure of the resize the function
  // returns quietly and leaves the alpha alone.
  if (r == kResultOutOfMemory) throw std::bad_alloc();
  if (r != 0 || mode != BlendCompositeOpaque) return;
  // Both composite modes share one row blend, so the opaque one differs only here: alpha is forced
  // to 255, and only in the rows just drawn, so that other bands are not touched.
  CImageARGB band;
  view.GetSubImage(band, 0, first, view.GetWidth(), last - first);
  band.SetAlpha(255);
}

// Where DrawImageRows draws: the visible part of the truncated rectangle (ix, iy, iw, ih) and
// its rows [first, last) inside the requested ones. False when nothing is drawn.
struct Target {
  CImageARGB view;
  // The size as requested, before clipping. SourceWindowOf compares it with the view's size to
  // tell whether the border cut the rectangle.
  int32_t ix, iy, iw, ih;
  int32_t first, last;
};

bool TargetOf(const CImageARGB& image, const CImageARGB& source, float x, float y, float width,
              float height, int32_t rowBegin, int32_t rowEnd, Target* t) {
  if (!HasPixels(image) || !HasPixels(source)) return false;
  if (!TruncToInt(x, &t->ix) || !TruncToInt(y, &t->iy) || !TruncToInt(width, &t->iw) ||
      !TruncToInt(height, &t->ih))
    return false;
  if (!image.GetSubImage(t->view, t->ix, t->iy, t->iw, t->ih)) return false;
  t->view.SetSimdLevel(image.GetSimdLevel());
  // The view starts at row max(iy, 0).
  const int64_t top = std::max(t->iy, 0);
  const int64_t rows = t->view.GetHeight();
  // Requested rows count from the image's top, first and last from the view's. With iy 10, a
  // 20-row view and requested rows 0 to 16, first is clamped from -10 to 0 and last is 6. The
  // 64-bit top keeps the subtraction from overflowing.
  t->first = static_cast<int32_t>(std::clamp<int64_t>(rowBegin - top, 0, rows));
  t->last = static_cast<int32_t>(std::clamp<int64_t>(rowEnd - top, 0, rows));
  return t->first < t->last;
}

// The part of the source stretched over the view: all of it, or for a view cut by the border
// the matching fraction. False when that fraction is too small to draw.
bool SourceWindowOf(const CImageARGB& source, const Target& t, CImageARGB* part) {
  const CImageARGB& view = t.view;
  if (view.GetWidth() == t.iw && view.GetHeight() == t.ih) {
    source.GetSubImage(*part, 0, 0, source.GetWidth(), source.GetHeight());
    return true;
  }
  // Columns and rows of the rectangle lost beyond the left and top borders; a cut at the right or
  // bottom shows only in the view's smaller size.
  const int32_t ox = t.ix < 0 ? -t.ix : 0, oy = t.iy < 0 ? -t.iy : 0;
  const float sw = static_cast<float>(source.GetWidth());
  const float sh = static_cast<float>(source.GetHeight());
  const float iw = static_cast<float>(t.iw), ih = static_cast<float>(t.ih);
  int32_t sx, sy, sWidth, sHeight;
  // For ix -50, iw 200, a view 150 wide and a source 100 wide, sx is 50 / 200 * 100 = 25 and
  // sWidth is 150 / 200 * 100 = 75.
  if (!TruncToInt(static_cast<float>(ox) / iw * sw, &sx) ||
      !TruncToInt(static_cast<float>(view.GetWidth()) / iw * sw, &sWidth) ||
      !TruncToInt(static_cast<float>(oy) / ih * sh, &sy) ||
      !TruncToInt(static_cast<float>(view.GetHeight()) / ih * sh, &sHeight))
    return false;
  // This limit holds only for cut rectangles: an uncut one returned above and may be as small as 2
  // x 2 pixels.
  if (sWidth <= 2 || sHeight <= 2 || view.GetWidth() <= 2 || view.GetHeight() <= 2) return false;
  source.GetSubImage(*part, sx, sy, sWidth, sHeight);
  part->SetSimdLevel(source.GetSimdLevel());
  return true;
}

}  // namespace

void CImageARGB::DrawImage(const CImageARGB& source, int32_t mode, float x, float y, float width,
                           float height, uint8_t opacity) {
  DrawImageRows(source, mode, x, y, width, height, opacity, 0, m_nHeight);
}

// Rows are numbered in this image, not in the drawn rectangle. The scaling is worked out from the
// whole rectangle whatever the band, so a picture can be drawn in several calls with adjoining
// rows.
void CImageARGB::DrawImageRows(const CImageARGB& source, int32_t mode, float x, float y,
                               float width, float height, uint8_t opacity, int32_t rowBegin,
                               int32_t rowEnd) {
  Target t;
  if (!TargetOf(*this, source, x, y, width, height, rowBegin, rowEnd, &t)) return;
  if (!KnownMode(mode)) {  // an opaque red marker shows the unsupported request
    // The marker ignores opacity and the source, and fills just the requested rows of the visible
    // part.
    CImageARGB band;
    t.view.GetSubImage(band, 0, t.first, t.view.GetWidth(), t.last - t.first);
    band.FillColor(255, 0, 0);
    band.SetAlpha(255);
    return;
  }
  CImageARGB part;
  if (SourceWindowOf(source, t, &part)) ResizeAndBlendRows(t.view, part, mode, opacity, t.first, t.last);
}

// Runs the same clipping steps as DrawImageRows without drawing, so the two must be changed
// together. On success read holds left, top, right and bottom in source pixels, right being one
// past the last column; on false it is not written.
bool CImageARGB::DrawImageRowsReads(const CImageARGB& source, float x, float y, float width,
                                    float height, int32_t rowBegin, int32_t rowEnd,
                                    int32_t read[4]) const {
  Target t;
  CImageARGB part;
  if (!TargetOf(*this, source, x, y, width, height, rowBegin, rowEnd, &t) ||
      !SourceWindowOf(source, t, &part) || part.GetWidth() <= 1 || part.GetHeight() <= 1 ||
      t.view.GetWidth() <= 1 || t.view.GetHeight() <= 1)
    return false;
  int32_t first, last;
  CImageScaler::SourceSpan(part.GetHeight(), t.view.GetHeight(), t.first, t.last, &first, &last);
  // The part points into the source's own buffer, so its position follows from the byte offset.
  // With a pitch of 400 bytes, an offset of 4100 gives row 4100 / 400 = 10 and column 4100 % 400 /
  // 4 = 25.
  const ptrdiff_t offset = part.GetBuffer() - source.GetBuffer();
  const auto left = static_cast<int32_t>(offset % source.GetPitch() / 4);
  const auto top = static_cast<int32_t>(offset / source.GetPitch());
  read[0] = left;
  read[1] = top + first;
  read[2] = left + part.GetWidth();
  read[3] = top + last;
  return true;
}

namespace {

// Draws a 4-byte-pixel source through the inverse 16.16 mapping; the bytes are blended alike.
void DrawTransformed(CImageBase& dst, const CImageBase& src, int32_t mode, float cx, float cy,
                     float w, float h, float k, float angle, uint8_t opacity) {
  if (!HasPixels(dst) || !HasPixels(src) || !KnownMode(mode)) return;
  const float cs = std::cos(angle), sn = std::sin(angle);
  int32_t W, H;
  // The box that encloses the rotated rectangle. The factor k applies after the rotation, so it
  // stretches the box's height only: 100 x 50 at angle 0 with k 2 gives a box of 100 x 100.
  if (!TruncToInt(std::fabs(cs * w) + std::fabs(sn * h), &W) ||
      !TruncToInt((std::fabs(cs * h) + std::fabs(sn * w)) * k, &H))
    return;
  if (H < 1 || W < 1) return;
  int32_t left, top;
  if (!TruncToInt(cx - static_cast<float>(W / 2), &left) ||
      !TruncToInt(cy - static_cast<float>(H / 2), &top))
    return;

  const float Sw = static_cast<float>(src.GetWidth()), Sh = static_cast<float>(src.GetHeight());
  const float halfW = -static_cast<float>(W) * 32768.0f, halfH = -static_cast<float>(H) * 32768.0f;
  int32_t u0, v0, dudx, dvdx, dudy, dvdy;
  // Maps the box's top left corner back to the source: measured from the centre, the stretch is
  // undone, then the rotation, then the scale. The other four values are the steps per column and
  // per row. A source 100 wide drawn 200 wide at angle 0 has u0 0 and dudx 32768, half a source
  // pixel. A zero w or h yields infinity or NaN here, which TruncToInt refuses.
  if (!TruncToInt(Sw * 32768.0f + (cs * halfW - sn * (halfH / k)) / w * Sw, &u0) ||
      !TruncToInt(Sh * 32768.0f + (sn * halfW + cs * (halfH / k)) / h * Sh, &v0) ||
      !TruncToInt(cs * (Sw * 65536.0f) / w, &dudx) ||
      !TruncToInt(sn * (Sh * 65536.0f) / h, &dvdx) ||
      !TruncToInt(-(sn * (Sw * 65536.0f) / w / k), &dudy) ||
      !TruncToInt(cs * (Sh * 65536.0f) / h / k, &dvdy))
    return;

  const int64_t sw = src.GetWidth(), shh = src.GetHeight();
  // Opacity 255 becomes a factor of 256, which leaves alpha unchanged after the shift by 8;
  // opacity 0 brings even alpha 255 down to 0.
  const int op1 = opacity + 1;
  // Only the part of the box inside the destination is walked.
  const int64_t iBegin = std::max<int64_t>(0, -static_cast<int64_t>(top));
  const int64_t iEnd = std::min<int64_t>(H, static_cast<int64_t>(dst.GetHeight()) - top);
  const int64_t jBegin = std::max<int64_t>(0, -static_cast<int64_t>(left));
  const int64_t jEnd = std::min<int64_t>(W, static_cast<int64_t>(dst.GetWidth()) - left);
  static const uint8_t kZero[4] = {0, 0, 0, 0};
  for (int64_t i = iBegin; i < iEnd; ++i) {
    uint8_t* d =
        dst.GetPixelAddress(static_cast<int32_t>(left + jBegin), static_cast<int32_t>(top + i));
    // Each row starts from the corner rather than from the previous row, in 64 bits because the
    // products can exceed an int32.
    int64_t u = u0 + i * dudy + jBegin * dudx;
    int64_t v = v0 + i * dvdy + jBegin * dvdx;
    for (int64_t j = jBegin; j < jEnd; ++j, d += 4, u += dudx, v += dvdx) {
      // The shift rounds down for negative positions too: u = -1 gives column -1 with fraction
      // 65535, so the sample lies almost wholly on column 0.
      const int64_t x0 = u >> 16, y0 = v >> 16;
      const uint8_t* p[4];
      int n = 0;
      for (int q = 0; q < 4; ++q) {
        // Bit 0 of q picks the right column and bit 1 the lower row, the order in which lerp
        // expects the four neighbours.
        const int64_t px = x0 + (q & 1), py = y0 + (q >> 1);
        const bool inside = px >= 0 && px < sw && py >= 0 && py < shh;
        p[q] = inside ? src.GetPixelAddress(static_cast<int32_t>(px), static_cast<int32_t>(py))
                      : kZero;
        n += inside;
      }
      // Without this, BlendCompositeOpaque would set alpha to 255 in the corners of the box that
      // the rotated source does not cover.
      if (n == 0) continue;
      const int fx = static_cast<int>(u & 0xFFFF), fy = static_cast<int>(v & 0xFFFF);
      auto lerp = [&](int c) {
        const int t = p[0][c] + ((fx * (p[1][c] - p[0][c])) >> 16);
        const int b = p[2][c] + ((fx * (p[3][c] - p[2][c])) >> 16);
        return t + (((b - t) * fy) >> 16);
      };
      // Neighbours outside the source count as alpha 0, so the sprite's edge fades out.
      const int a = (lerp(3) * op1) >> 8;
      // At the edge the colour is the plain average of the neighbours inside. Interpolating with
      // the zeros outside would darken it, although the alpha already fades: two neighbours of 200
      // give 400 / 2 = 200.
      int colour[3];
      for (int c = 0; c < 3; ++c)
        colour[c] = n == 4 ? lerp(c) : (p[0][c] + p[1][c] + p[2][c] + p[3][c]) / n;
      switch (mode) {
        // Colour 200 over 100 with a 128 gives (25600 + 12800) >> 8 = 150. The destination's alpha
        // is kept.
        case BlendAlpha:
          for (int c = 0; c < 3; ++c)
            d[c] = static_cast<uint8_t>(std::min(255, (colour[c] * a + d[c] * (256 - a)) >> 8));
          break;
        case BlendAdd:
        case BlendCompositeOpaque:
          for (int c = 0; c < 3; ++c)
            d[c] = static_cast<uint8_t>(std::min(255, d[c] + ((colour[c] * a) >> 8)));
          if (mode == BlendCompositeOpaque) d[3] = 255;
          break;
        case BlendComposite: {
          // The old alpha is read before d[3] is replaced, since the colour weights need it. For a
          // 128, ad 255, colour 200 over 100: ar is 255, r is 32640, and the result is (25600 +
          // 12750) / 255 = 150. When ar is 0 the colour stays as it was, which also avoids
          // dividing by zero.
          const int ad = d[3];
          const int ar = a + ad - (a * ad) / 255;
          d[3] = static_cast<uint8_t>(ar);
          if (ar != 0) {
            const int r = (256 - a) * ad;
            for (int c = 0; c < 3; ++c)
              d[c] = static_cast<uint8_t>(std::min(255, (colour[c] * a + ((d[c] * r) >> 8)) / ar));
          }
          break;
        }
      }
    }
  }
}

}  // namespace

void DrawImageTransformed(CImageARGB& destination, const CImageARGB& source, int32_t mode,
                          float centerX, float centerY, float width, float height,
                          float verticalScale, float angle, uint8_t opacity) {
  DrawTransformed(destination, source, mode, centerX, centerY, width, height, verticalScale, angle,
                  opacity);
}

// The fourth byte serves as alpha here as well, and the other three are mixed as colours are.
void DrawImageTransformed(CImageAYUV& destination, const CImageAYUV& source, int32_t mode,
                          float centerX, float centerY, float width, float height,
                          float verticalScale, float angle, uint8_t opacity) {
  DrawTransformed(destination, source, mode, centerX, centerY, width, height, verticalScale, angle,
                  opacity);
}

void CImageARGB::FeatherBlend(const CImageARGB& source, int32_t x, int32_t y, int32_t width,
                              int32_t height, int32_t shape, float feather) {
  FeatherBlendRows(source, x, y, width, height, shape, feather, 0, height);
}

// Here rows count from the top of the pasted rectangle, unlike in DrawImageRows. The weights
// depend on the position in the whole rectangle, so separate bands meet without a seam.
void CImageARGB::FeatherBlendRows(const CImageARGB& source, int32_t x, int32_t y, int32_t width,
                                  int32_t height, int32_t shape, float feather, int32_t rowBegin,
                                  int32_t rowEnd) {
  if (!HasPixels(*this) || !HasPixels(source) || width <= 0 || height <= 0) return;
  // Nothing is scaled: a source of any other size is ignored.
  if (source.GetWidth() != width || source.GetHeight() != height) return;
  // The rectangle must lie wholly inside this image.
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + width > m_nWidth ||
      static_cast<int64_t>(y) + height > m_nHeight)
    return;
  if (shape != 0 && shape != 1) return;

  // Weight t runs from 0, which keeps the destination, to 256, which takes the source exactly.
  // Mixing leaves the destination's alpha alone, while copy takes all four bytes.
  auto mix = [](uint8_t* d, const uint8_t* s, int t) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * t + d[c] * (256 - t)) >> 8);
  };
  auto copy = [](uint8_t* d, const uint8_t* s) {
    for (int c = 0; c < 4; ++c) d[c] = s[c];
  };
  // The feather's width in pixels, a share of half the shorter side: 100 x 60 with feather 0.5
  // gives 30 * 0.5 = 15.
  const float band = static_cast<float>(static_cast<int>(std::min(width, height) * 0.5f)) * feather;
  const int halfW = width >> 1, halfH = height >> 1;
  // The squared half axes of the ellipse. A width of 100 gives 2500, so column 0, 50 from the
  // centre, lies on the rim. A side of 1 gives 0, and the 0 / 0 that follows makes q NaN.
  const float denomX = static_cast<float>((static_cast<int64_t>(width) * width) >> 2);
  const float denomY = static_cast<float>((static_cast<int64_t>(height) * height) >> 2);
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, height);
  for (int32_t r = rowBegin; r < rowEnd; ++r) {
    const uint8_t* s = source.GetPixelAddress(0, r);
    uint8_t* d = GetPixelAddress(x, y + r);
    for (int32_t j = 0; j < width; ++j, s += 4, d += 4) {
      if (shape == 0) {
        // Distance to the nearest edge, 0 on the outermost pixels, which therefore keep the
        // destination when there is a band. In a band of 15, distance 3 gives 3 / 15 * 256,
        // truncated to 51. With feather 0 the band is 0 and every pixel is copied.
        const int dist = std::min(std::min(j, width - 1 - j), std::min(r, height - 1 - r));
        if (band > static_cast<float>(dist)) {
          int32_t t;
          if (TruncToInt(static_cast<float>(dist) / band * 256.0f, &t))
            mix(d, s, std::clamp(t, 0, 256));
        } else {
          copy(d, s);
        }
        continue;
      }
      const float dx = static_cast<float>(j - halfW), dy = static_cast<float>(r - halfH);
      const float q = dx * dx / denomX + dy * dy / denomY;
      if (!(q <= 1.0f)) continue;  // outside the ellipse (or a degenerate one): untouched
      // q is a squared distance, so the feather is measured in squared terms: with feather 0.5, q
      // 0.75 gives weight 128. Feather 0 never reaches the division, as q is at most 1 here. A NaN
      // feather fails both tests and leaves the pixel untouched.
      if (q > 1.0f - feather) {
        int32_t t;
        if (TruncToInt((1.0f - q) / feather * 256.0f, &t)) mix(d, s, std::clamp(t, 0, 256));
      } else if (q <= 1.0f - feather) {
        copy(d, s);
      }
    }
  }
}

}  // namespace QFXImageUtility
