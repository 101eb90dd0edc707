// Frame conversions between OBS's video formats and packed BGRA (see frame_convert.h).
#include "obs/frame_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qfx::obs {
namespace {

constexpr double kOne = 65536.0;  // the coefficients' 16 fractional bits

enum class Family { kNone, kRgb, kYuv };

struct Layout {
  Family family = Family::kNone;
  // RGB: bytes a pixel and where B, G, R and (or -1) A sit.
  int bytes = 0, b = 0, g = 0, r = 0, a = -1;
  // YUV: chroma subsampling, the planes of Y, U and V, and the byte step and offset of a
  // sample within its row (packed 4:2:2 holds all three in plane 0, a chroma step of 4).
  int sub_x = 1, sub_y = 1;
  int y_plane = 0, u_plane = 1, v_plane = 2;
  int y_step = 1, y_off = 0, c_step = 1, u_off = 0, v_off = 0;
};

Layout LayoutOf(video_format format) {
  Layout l;
  switch (format) {
    case VIDEO_FORMAT_BGRA: l = {Family::kRgb, 4, 0, 1, 2, 3}; break;
    case VIDEO_FORMAT_BGRX: l = {Family::kRgb, 4, 0, 1, 2, -1}; break;
    case VIDEO_FORMAT_RGBA: l = {Family::kRgb, 4, 2, 1, 0, 3}; break;
    case VIDEO_FORMAT_BGR3: l = {Family::kRgb, 3, 0, 1, 2, -1}; break;
    case VIDEO_FORMAT_I420: l.family = Family::kYuv; l.sub_x = l.sub_y = 2; break;
    case VIDEO_FORMAT_I422: l.family = Family::kYuv; l.sub_x = 2; break;
    case VIDEO_FORMAT_I444: l.family = Family::kYuv; break;
    case VIDEO_FORMAT_NV12:
      l.family = Family::kYuv;
      l.sub_x = l.sub_y = 2;
      l.v_plane = 1;
      l.c_step = 2;
      l.v_off = 1;
      break;
    case VIDEO_FORMAT_YUY2:
    case VIDEO_FORMAT_YVYU:
    case VIDEO_FORMAT_UYVY:
      l.family = Family::kYuv;
      l.sub_x = 2;
      l.u_plane = l.v_plane = 0;
      l.y_step = 2;
      l.c_step = 4;
      if (format == VIDEO_FORMAT_YUY2) l.u_off = 1, l.v_off = 3;
      if (format == VIDEO_FORMAT_YVYU) l.u_off = 3, l.v_off = 1;
      if (format == VIDEO_FORMAT_UYVY) l.y_off = 1, l.u_off = 0, l.v_off = 2;
      break;
    default: break;
  }
  return l;
}

inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

int32_t Fixed(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }

}  // namespace

bool CoefficientsFromMatrix(const float matrix[16], YuvCoefficients* out) {
  double a[3][3], b[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a[i][j] = matrix[i * 4 + j];
    b[i] = matrix[i * 4 + 3];
  }
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // An unset matrix is all zeros; NaN fails the comparison too.
  if (!(std::fabs(det) > 1e-6)) return false;
  double inv[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
    }
  YuvCoefficients c;
  for (int i = 0; i < 3; ++i) {
    double inv_b = 0;
    for (int j = 0; j < 3; ++j) {
      c.to_rgb[i][j] = Fixed(a[i][j]);
      c.to_yuv[i][j] = Fixed(inv[i][j]);
      inv_b += inv[i][j] * b[j];
    }
    // The matrix works on 0..1; the integer forms on 0..255.
    c.to_rgb_offset[i] = Fixed(255.0 * b[i]);
    c.to_yuv_offset[i] = Fixed(-255.0 * inv_b);
  }
  *out = c;
  return true;
}

YuvCoefficients DefaultCoefficients(bool full_range) {
  float matrix[16], lo[3], hi[3];
  video_format_get_parameters(VIDEO_CS_601, full_range ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL,
                              matrix, lo, hi);
  YuvCoefficients c;
  CoefficientsFromMatrix(matrix, &c);
  return c;
}

YuvCoefficients CoefficientsOf(const obs_source_frame& frame) {
  YuvCoefficients c;
  if (CoefficientsFromMatrix(frame.color_matrix, &c)) return c;
  return DefaultCoefficients(frame.full_range);
}

bool IsConverted(video_format format) { return LayoutOf(format).family != Family::kNone; }

bool HasAlpha(video_format format) {
  const Layout l = LayoutOf(format);
  return l.family == Family::kRgb && l.a >= 0;
}

const char* CheckPlanes(const obs_source_frame& f) {
  const Layout l = LayoutOf(f.format);
  if (l.family == Family::kNone) return "the format is not converted";
  if (f.width == 0 || f.height == 0) return "the frame is empty";
  const size_t w = f.width;
  if (l.family == Family::kRgb) {
    if (f.data[0] == nullptr) return "the frame has no pixels";
    return f.linesize[0] < w * static_cast<size_t>(l.bytes) ? "rows are shorter than the width" : "";
  }
  const size_t cw = (w + static_cast<size_t>(l.sub_x) - 1) / static_cast<size_t>(l.sub_x);
  const int planes[3] = {l.y_plane, l.u_plane, l.v_plane};
  for (int i = 0; i < 3; ++i) {
    const int p = planes[i];
    if (f.data[p] == nullptr) return "a plane of the frame is missing";
    // Packed 4:2:2 rows hold whole pairs; NV12's chroma rows two bytes a sample.
    const size_t need = i == 0 ? (l.y_step == 1 ? w : cw * 4) : cw * static_cast<size_t>(l.c_step);
    if (f.linesize[p] < need) return "rows are shorter than the width";
  }
  return "";
}

void FrameToBgra(const obs_source_frame& f, const YuvCoefficients& c, uint8_t* bgra,
                 ptrdiff_t stride) {
  const Layout l = LayoutOf(f.format);
  const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
  if (l.family == Family::kRgb) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = f.data[0] + static_cast<size_t>(y) * f.linesize[0];
      uint8_t* d = bgra + y * stride;
      for (int x = 0; x < w; ++x, s += l.bytes, d += 4) {
        d[0] = s[l.b];
        d[1] = s[l.g];
        d[2] = s[l.r];
        d[3] = l.a >= 0 ? s[l.a] : 255;
      }
    }
    return;
  }
  const int cw = (w + l.sub_x - 1) / l.sub_x, ch = (h + l.sub_y - 1) / l.sub_y;
  auto row = [&](int plane, int r) { return f.data[plane] + static_cast<size_t>(r) * f.linesize[plane]; };
  for (int y = 0; y < h; ++y) {
    const uint8_t* ly = row(l.y_plane, y) + l.y_off;
    // Vertically: the sample's own row weighs 3, the neighbour 1 (the same row when chroma is
    // not subsampled vertically).
    const int j = y / l.sub_y;
    const int jn = l.sub_y == 1 ? j : (y % 2 == 0 ? std::max(j - 1, 0) : std::min(j + 1, ch - 1));
    const uint8_t* u0 = row(l.u_plane, j) + l.u_off;
    const uint8_t* u1 = row(l.u_plane, jn) + l.u_off;
    const uint8_t* v0 = row(l.v_plane, j) + l.v_off;
    const uint8_t* v1 = row(l.v_plane, jn) + l.v_off;
    uint8_t* d = bgra + y * stride;
    const int shift = l.sub_x - 1, c_step = l.c_step, y_step = l.y_step;
    // Fits 32 bits: at most 2.2 x 65536 x 2040 a term.
    const int32_t ry = 8 * c.to_rgb[0][0], ru = c.to_rgb[0][1], rv = c.to_rgb[0][2];
    const int32_t gy = 8 * c.to_rgb[1][0], gu = c.to_rgb[1][1], gv = c.to_rgb[1][2];
    const int32_t by = 8 * c.to_rgb[2][0], bu = c.to_rgb[2][1], bv = c.to_rgb[2][2];
    const int32_t ro = 8 * c.to_rgb_offset[0] + (1 << 18), go = 8 * c.to_rgb_offset[1] + (1 << 18),
                  bo = 8 * c.to_rgb_offset[2] + (1 << 18);
    for (int x = 0; x < w; ++x, d += 4) {
      // Horizontally: the sample on an even column, or halfway to the next on an odd one.
      const int k = x >> shift;  // sub_x is 1 or 2: no division in the loop
      const int kn = shift == 1 && (x & 1) ? std::min(k + 1, cw - 1) : k;
      const int a = k * c_step, b = kn * c_step;
      // Chroma in eighths: 3 (own row) + 1 (neighbour), times 2 columns.
      const int32_t u = 3 * (u0[a] + u0[b]) + u1[a] + u1[b];
      const int32_t v = 3 * (v0[a] + v0[b]) + v1[a] + v1[b];
      const int32_t yy = ly[x * y_step];
      d[0] = Clamp8((by * yy + bu * u + bv * v + bo) >> 19);
      d[1] = Clamp8((gy * yy + gu * u + gv * v + go) >> 19);
      d[2] = Clamp8((ry * yy + ru * u + rv * v + ro) >> 19);
      d[3] = 255;
    }
  }
}

void BgraToFrame(const uint8_t* bgra, ptrdiff_t stride, const YuvCoefficients& c,
                 obs_source_frame& f) {
  const Layout l = LayoutOf(f.format);
  const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
  if (l.family == Family::kRgb) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = bgra + y * stride;
      uint8_t* d = f.data[0] + static_cast<size_t>(y) * f.linesize[0];
      for (int x = 0; x < w; ++x, s += 4, d += l.bytes) {
        d[l.b] = s[0];
        d[l.g] = s[1];
        d[l.r] = s[2];
        if (l.bytes == 4) d[l.a >= 0 ? l.a : 3] = l.a >= 0 ? s[3] : 255;
      }
    }
    return;
  }
  auto row = [&](int plane, int r) { return f.data[plane] + static_cast<size_t>(r) * f.linesize[plane]; };
  const int cw = (w + l.sub_x - 1) / l.sub_x, ch = (h + l.sub_y - 1) / l.sub_y;
  // U and V of each pixel of a row pair, unrounded (16 fractional bits; at most 2^24 each, so
  // eight of them fit 32 bits).
  std::vector<int32_t> us(2 * static_cast<size_t>(w)), vs(2 * static_cast<size_t>(w));
  const int32_t (*m)[3] = c.to_yuv;
  const int32_t* o = c.to_yuv_offset;
  for (int j = 0; j < ch; ++j) {
    // Rows: the two a sample covers (weights 1, 1), or its own (2).
    const int r0 = j * l.sub_y, r1 = std::min(r0 + l.sub_y - 1, h - 1);
    for (int n = 0; n < 2; ++n) {
      const int y = n == 0 ? r0 : r1;
      if (n == 1 && r1 == r0) {
        std::copy(us.begin(), us.begin() + w, us.begin() + w);
        std::copy(vs.begin(), vs.begin() + w, vs.begin() + w);
        continue;
      }
      const uint8_t* p = bgra + y * stride;
      uint8_t* ly = row(l.y_plane, y) + l.y_off;
      int32_t* uu = &us[static_cast<size_t>(n) * w];
      int32_t* vv = &vs[static_cast<size_t>(n) * w];
      for (int x = 0; x < w; ++x, p += 4) {
        const int32_t r = p[2], g = p[1], b = p[0];
        ly[x * l.y_step] = Clamp8((m[0][0] * r + m[0][1] * g + m[0][2] * b + o[0] + (1 << 15)) >> 16);
        uu[x] = m[1][0] * r + m[1][1] * g + m[1][2] * b + o[1];
        vv[x] = m[2][0] * r + m[2][1] * g + m[2][2] * b + o[2];
      }
    }
    uint8_t* u = row(l.u_plane, j) + l.u_off;
    uint8_t* v = row(l.v_plane, j) + l.v_off;
    const int32_t* u_a = us.data();
    const int32_t* u_b = us.data() + w;
    const int32_t* v_a = vs.data();
    const int32_t* v_b = vs.data() + w;
    for (int k = 0; k < cw; ++k) {
      int32_t su, sv;
      if (l.sub_x == 2) {
        // Columns 1 2 1 around the even column the sample sits on, clamped at the edges.
        const int x = 2 * k, xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
        su = u_a[xl] + 2 * u_a[x] + u_a[xr] + u_b[xl] + 2 * u_b[x] + u_b[xr];
        sv = v_a[xl] + 2 * v_a[x] + v_a[xr] + v_b[xl] + 2 * v_b[x] + v_b[xr];
      } else {
        su = 4 * (u_a[k] + u_b[k]);
        sv = 4 * (v_a[k] + v_b[k]);
      }
      // Eight times the sample.
      const size_t at = static_cast<size_t>(k) * l.c_step;
      u[at] = Clamp8((su + (1 << 18)) >> 19);
      v[at] = Clamp8((sv + (1 << 18)) >> 19);
    }
  }
}

}  // namespace qfx::obs
