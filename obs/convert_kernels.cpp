// The reference conversion kernels and the choice of kernel by SIMD level (see convert_kernels.h).
#include "obs/convert_kernels.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace qfx::obs::kernels {
namespace {

inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

#if QFX_X86
#define QFX_OBS_X86(kernel) (kernel)
#else
#define QFX_OBS_X86(kernel) nullptr
#endif

template <class K>
K Pick(K c, K vector, int level, int from_level) {
  const K k = level >= from_level && vector != nullptr ? vector : c;
  if (PickRecord::active.load(std::memory_order_relaxed)) PickRecord::Note(reinterpret_cast<AnyKernel>(k));
  return k;
}

std::mutex g_record_lock;
std::vector<AnyKernel> g_record;  // guarded by g_record_lock

}  // namespace

// ---- YUV to BGRA ----

void yuv_to_bgra_row_c(uint8_t* dst, const uint8_t* ly, const uint8_t* u0, const uint8_t* u1,
                       const uint8_t* v0, const uint8_t* v1, const YuvPlanes& p, int x_begin,
                       const ToRgb& k) {
  const int cw = p.chroma_width(), shift = p.sub_x - 1, c_step = p.c_step, y_step = p.y_step;
  uint8_t* d = dst + 4 * x_begin;
  for (int x = x_begin; x < p.width; ++x, d += 4) {
    // Horizontally: the sample on an even column, or halfway to the next on an odd one.
    const int kk = x >> shift;  // sub_x is 1 or 2: no division in the loop
    const int kn = shift == 1 && (x & 1) ? std::min(kk + 1, cw - 1) : kk;
    const int a = kk * c_step, b = kn * c_step;
    // Chroma in eighths: 3 (own row) + 1 (neighbour), times 2 columns.
    const int32_t u = 3 * (u0[a] + u0[b]) + u1[a] + u1[b];
    const int32_t v = 3 * (v0[a] + v0[b]) + v1[a] + v1[b];
    const int32_t yy = ly[x * y_step];
    d[0] = Clamp8((k.y8[2] * yy + k.u[2] * u + k.v[2] * v + k.o[2]) >> 19);
    d[1] = Clamp8((k.y8[1] * yy + k.u[1] * u + k.v[1] * v + k.o[1]) >> 19);
    d[2] = Clamp8((k.y8[0] * yy + k.u[0] * u + k.v[0] * v + k.o[0]) >> 19);
    d[3] = 255;
  }
}

void yuv_to_bgra_rows(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& p, int y_begin,
                      int y_end, const ToRgb& k, YuvToBgraRow row) {
  const int ch = p.chroma_height();
  for (int y = y_begin; y < y_end; ++y) {
    // Vertically: the sample's own row weighs 3, the neighbour 1 (the same row when chroma is
    // not subsampled vertically).
    const int j = y / p.sub_y;
    const int jn = p.sub_y == 1 ? j : (y % 2 == 0 ? std::max(j - 1, 0) : std::min(j + 1, ch - 1));
    row(dst + y * dst_stride, p.y + y * p.y_stride, p.u + j * p.u_stride, p.u + jn * p.u_stride,
        p.v + j * p.v_stride, p.v + jn * p.v_stride, p, 0, k);
  }
}

void yuv_to_bgra_c(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& src, int y_begin,
                   int y_end, const ToRgb& k) {
  yuv_to_bgra_rows(dst, dst_stride, src, y_begin, y_end, k, yuv_to_bgra_row_c);
}

// ---- BGRA to YUV ----

void bgra_to_yuv_row_c(uint8_t* ly, int32_t* us, int32_t* vs, const uint8_t* bgra,
                       const YuvPlanes& p, int x_begin, const ToYuv& k) {
  const int32_t (*m)[3] = k.m;
  const int32_t* o = k.o;
  const uint8_t* s = bgra + 4 * x_begin;
  for (int x = x_begin; x < p.width; ++x, s += 4) {
    const int32_t r = s[2], g = s[1], b = s[0];
    ly[x * p.y_step] = Clamp8((m[0][0] * r + m[0][1] * g + m[0][2] * b + o[0] + (1 << 15)) >> 16);
    us[x] = m[1][0] * r + m[1][1] * g + m[1][2] * b + o[1];
    vs[x] = m[2][0] * r + m[2][1] * g + m[2][2] * b + o[2];
  }
}

void chroma_row_c(uint8_t* u, uint8_t* v, const int32_t* ua, const int32_t* ub, const int32_t* va,
                  const int32_t* vb, const YuvPlanes& p, int k_begin) {
  const int w = p.width, cw = p.chroma_width();
  for (int kk = k_begin; kk < cw; ++kk) {
    int32_t su, sv;
    if (p.sub_x == 2) {
      // Columns 1 2 1 around the even column the sample sits on, clamped at the edges.
      const int x = 2 * kk, xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
      su = ua[xl] + 2 * ua[x] + ua[xr] + ub[xl] + 2 * ub[x] + ub[xr];
      sv = va[xl] + 2 * va[x] + va[xr] + vb[xl] + 2 * vb[x] + vb[xr];
    } else {
      su = 4 * (ua[kk] + ub[kk]);
      sv = 4 * (va[kk] + vb[kk]);
    }
    // Eight times the sample.
    const size_t at = static_cast<size_t>(kk) * p.c_step;
    u[at] = Clamp8((su + (1 << 18)) >> 19);
    v[at] = Clamp8((sv + (1 << 18)) >> 19);
  }
}

void bgra_to_yuv_rows(const YuvPlanes& p, const uint8_t* src, ptrdiff_t src_stride, int j_begin,
                      int j_end, const ToYuv& k, BgraToYuvRow row, ChromaRow chroma) {
  const int w = p.width;
  // U and V of each pixel of a row pair, unrounded (16 fractional bits; at most 2^24 each, so
  // eight of them fit 32 bits).
  std::vector<int32_t> us(2 * static_cast<size_t>(w)), vs(2 * static_cast<size_t>(w));
  for (int j = j_begin; j < j_end; ++j) {
    // Rows: the two a sample covers (weights 1, 1), or its own (2).
    const int r0 = j * p.sub_y, r1 = std::min(r0 + p.sub_y - 1, p.height - 1);
    row(p.y + r0 * p.y_stride, us.data(), vs.data(), src + r0 * src_stride, p, 0, k);
    if (r1 != r0) {
      row(p.y + r1 * p.y_stride, us.data() + w, vs.data() + w, src + r1 * src_stride, p, 0, k);
    } else {
      std::copy(us.begin(), us.begin() + w, us.begin() + w);
      std::copy(vs.begin(), vs.begin() + w, vs.begin() + w);
    }
    chroma(p.u + j * p.u_stride, p.v + j * p.v_stride, us.data(), us.data() + w, vs.data(),
           vs.data() + w, p, 0);
  }
}

void bgra_to_yuv_c(const YuvPlanes& dst, const uint8_t* src, ptrdiff_t src_stride, int j_begin,
                   int j_end, const ToYuv& k) {
  bgra_to_yuv_rows(dst, src, src_stride, j_begin, j_end, k, bgra_to_yuv_row_c, chroma_row_c);
}

// ---- RGB layouts ----

void copy_rgb32_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                  int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y)
    std::memcpy(dst + y * dst_stride, src + y * src_stride, static_cast<size_t>(width) * 4);
}

void opaque_rgb32_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
}

void swap_rb32_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                 int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const uint8_t r = s[0], a = s[3];  // s and d may be the same pixels
      d[0] = s[2];
      d[1] = s[1];
      d[2] = r;
      d[3] = a;
    }
  }
}

void rgb24_to_rgb32_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
}

void rgb32_to_rgb24_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                      int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

// ---- the choice ----

YuvClass ClassOf(const YuvPlanes& p) {
  if (p.c_step == 4) return YuvClass::kPacked;
  if (p.c_step == 2) return YuvClass::kNv12;
  return p.sub_x == 1 ? YuvClass::kPlanar1 : YuvClass::kPlanar2;
}

YuvToBgraKernel PickYuvToBgra(int level, YuvClass layout) {
  YuvToBgraKernel vector = nullptr;
  switch (layout) {
    case YuvClass::kPlanar2: vector = QFX_OBS_X86(yuv_to_bgra_planar2_sse2); break;
    case YuvClass::kPlanar1: vector = QFX_OBS_X86(yuv_to_bgra_planar1_sse2); break;
    case YuvClass::kNv12: vector = QFX_OBS_X86(yuv_to_bgra_nv12_sse2); break;
    case YuvClass::kPacked: vector = QFX_OBS_X86(yuv_to_bgra_packed_sse2); break;
  }
  return Pick<YuvToBgraKernel>(yuv_to_bgra_c, vector, level, kLevelSse2);
}

BgraToYuvKernel PickBgraToYuv(int level) {
  return Pick<BgraToYuvKernel>(bgra_to_yuv_c, QFX_OBS_X86(bgra_to_yuv_sse2), level, kLevelSse2);
}

RgbKernel PickRgbToBgra(int level, RgbLayout layout) {
  switch (layout) {
    case RgbLayout::kBgra: return Pick<RgbKernel>(copy_rgb32_c, nullptr, level, kLevelSse2);
    case RgbLayout::kBgrx: return Pick<RgbKernel>(opaque_rgb32_c, QFX_OBS_X86(opaque_rgb32_sse2), level, kLevelSse2);
    case RgbLayout::kRgba: return Pick<RgbKernel>(swap_rb32_c, QFX_OBS_X86(swap_rb32_sse2), level, kLevelSse2);
    case RgbLayout::kBgr3: break;
  }
  return Pick<RgbKernel>(rgb24_to_rgb32_c, QFX_OBS_X86(rgb24_to_rgb32_ssse3), level, kLevelSsse3);
}

RgbKernel PickBgraToRgb(int level, RgbLayout layout) {
  // BGRX's unused byte is written as 255; RGBA's swap is its own inverse.
  if (layout != RgbLayout::kBgr3) return PickRgbToBgra(level, layout);
  return Pick<RgbKernel>(rgb32_to_rgb24_c, QFX_OBS_X86(rgb32_to_rgb24_ssse3), level, kLevelSsse3);
}

// ---- the record ----

std::atomic<bool> PickRecord::active{false};

PickRecord::PickRecord() {
  Clear();
  active.store(true);
}

PickRecord::~PickRecord() {
  active.store(false);
  Clear();
}

bool PickRecord::Saw(AnyKernel kernel) const {
  std::lock_guard<std::mutex> guard(g_record_lock);
  return std::find(g_record.begin(), g_record.end(), kernel) != g_record.end();
}

void PickRecord::Clear() {
  std::lock_guard<std::mutex> guard(g_record_lock);
  g_record.clear();
}

void PickRecord::Note(AnyKernel kernel) {
  std::lock_guard<std::mutex> guard(g_record_lock);
  if (std::find(g_record.begin(), g_record.end(), kernel) == g_record.end()) g_record.push_back(kernel);
}

}  // namespace qfx::obs::kernels
