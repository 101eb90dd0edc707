// Frame conversions between OBS's video formats and packed BGRA (see frame_convert.h).
#include "obs/frame_convert.h"

#include "obs/convert_kernels.h"
#include "obs/strip_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

namespace {

kernels::YuvPlanes PlanesOf(const obs_source_frame& f, const Layout& l) {
  kernels::YuvPlanes p;
  p.y = f.data[l.y_plane] + l.y_off;
  p.u = f.data[l.u_plane] + l.u_off;
  p.v = f.data[l.v_plane] + l.v_off;
  p.y_stride = f.linesize[l.y_plane];
  p.u_stride = f.linesize[l.u_plane];
  p.v_stride = f.linesize[l.v_plane];
  p.width = static_cast<int>(f.width);
  p.height = static_cast<int>(f.height);
  p.sub_x = l.sub_x;
  p.sub_y = l.sub_y;
  p.y_step = l.y_step;
  p.c_step = l.c_step;
  return p;
}

kernels::RgbLayout RgbLayoutOf(video_format format) {
  switch (format) {
    case VIDEO_FORMAT_BGRX: return kernels::RgbLayout::kBgrx;
    case VIDEO_FORMAT_RGBA: return kernels::RgbLayout::kRgba;
    case VIDEO_FORMAT_BGR3: return kernels::RgbLayout::kBgr3;
    default: return kernels::RgbLayout::kBgra;
  }
}

// The strips InStrips splits `rows` rows into.
int StripCount(const ConvertOptions& o, int rows) {
  const int workers = o.strips != nullptr ? o.strips->Threads() : 0;
  // A few strips a thread evens out threads that start late.
  return std::max(1, std::min(rows, workers == 0 ? 1 : 4 * (workers + 1)));
}

// Rows [0, rows) in StripCount strips on the pool, or all at once on the caller:
// job(strip, first row, end row).
template <class Job>
void InStrips(const ConvertOptions& o, int rows, const Job& job) {
  const int count = StripCount(o, rows);
  if (count == 1) {
    job(0, 0, rows);
    return;
  }
  o.strips->Run(count, [&](int i) {
    job(i, static_cast<int>(static_cast<int64_t>(rows) * i / count),
        static_cast<int>(static_cast<int64_t>(rows) * (i + 1) / count));
  });
}

}  // namespace

void FrameToBgra(const obs_source_frame& f, const YuvCoefficients& c, uint8_t* bgra,
                 ptrdiff_t stride, const ConvertOptions& o) {
  const Layout l = LayoutOf(f.format);
  const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
  if (l.family == Family::kRgb) {
    const kernels::RgbKernel kernel = kernels::PickRgbToBgra(o.simd_level, RgbLayoutOf(f.format));
    // A byte shuffle at memory speed: handing out strips costs more than it saves.
    kernel(bgra, stride, f.data[0], f.linesize[0], w, 0, h);
    return;
  }
  const kernels::YuvPlanes p = PlanesOf(f, l);
  // Fits 32 bits: at most 2.2 x 65536 x 2040 a term.
  kernels::ToRgb k;
  for (int i = 0; i < 3; ++i) {
    k.y8[i] = 8 * c.to_rgb[i][0];
    k.u[i] = c.to_rgb[i][1];
    k.v[i] = c.to_rgb[i][2];
    k.o[i] = 8 * c.to_rgb_offset[i] + (1 << 18);
  }
  const kernels::YuvToBgraKernel kernel = kernels::PickYuvToBgra(o.simd_level, kernels::ClassOf(p));
  InStrips(o, h, [&](int, int y0, int y1) { kernel(bgra, stride, p, y0, y1, k); });
}

void BgraToFrame(const uint8_t* bgra, ptrdiff_t stride, const YuvCoefficients& c,
                 obs_source_frame& f, const ConvertOptions& o) {
  const Layout l = LayoutOf(f.format);
  const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
  if (l.family == Family::kRgb) {
    const kernels::RgbKernel kernel = kernels::PickBgraToRgb(o.simd_level, RgbLayoutOf(f.format));
    kernel(f.data[0], f.linesize[0], bgra, stride, w, 0, h);
    return;
  }
  const kernels::YuvPlanes p = PlanesOf(f, l);
  kernels::ToYuv k;
  std::memcpy(k.m, c.to_yuv, sizeof k.m);
  std::memcpy(k.o, c.to_yuv_offset, sizeof k.o);
  const kernels::BgraToYuvKernel kernel = kernels::PickBgraToYuv(o.simd_level);
  // Strips of chroma rows, so that a 4:2:0 sample's two rows stay in one strip; each strip has
  // its own rows of scratch.
  const int rows = p.chroma_height();
  const size_t each = kernels::BgraToYuvRows(w);
  ConvertScratch own;
  ConvertScratch& scratch = o.scratch != nullptr ? *o.scratch : own;
  int32_t* const blocks = scratch.Blocks(static_cast<size_t>(StripCount(o, rows)), each);
  InStrips(o, rows, [&](int i, int j0, int j1) {
    kernel(p, bgra, stride, j0, j1, k, blocks + static_cast<size_t>(i) * each);
  });
}

int32_t* ConvertScratch::Blocks(size_t strips, size_t each) {
  // Grows only: a frame and strip count seen before allocate nothing.
  if (values_.size() < strips * each) values_.resize(strips * each);
  return values_.data();
}

}  // namespace qfx::obs
