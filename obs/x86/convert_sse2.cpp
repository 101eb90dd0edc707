// SSE2 kernels of the OBS conversions. They must match yuv_to_bgra_row_c, bgra_to_yuv_row_c,
// chroma_row_c, opaque_rgb32_c and swap_rb32_c byte for byte; each row's tail goes to those.
//
// The scalar sums are 32-bit and never overflow, so they equal the same sums taken modulo 2^32.
// A 32-bit coefficient is split into hi * 65536 + lo, both signed 16-bit, and pmaddwd gives the
// two products exactly; (hi part << 16) + lo part is then the scalar product modulo 2^32.
#include <emmintrin.h>

#include <cstring>

#include "obs/convert_kernels.h"

namespace qfx::obs::kernels {
namespace {

// Everything here has internal linkage: these files alone are built with -msse2.

int16_t Lo(int32_t c) { return static_cast<int16_t>(static_cast<uint16_t>(c & 0xFFFF)); }
int16_t Hi(int32_t c) { return static_cast<int16_t>((c - Lo(c)) / 65536); }

// 16-bit lanes a, b, a, b, ...
__m128i Pair(int16_t a, int16_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a) |
                                             (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// 16-bit lanes of 4 or 8 unaligned bytes at p, zero above.
__m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
__m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
__m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// ---- YUV to BGRA ----

// One output channel: y8 * Y + u * U8 + v * V8 + o, in pmaddwd pairs (Y, U) and (V, 0).
struct Channel {
  __m128i yu_lo, yu_hi, v_lo, v_hi, o;
  Channel(int32_t cy, int32_t cu, int32_t cv, int32_t off)
      : yu_lo(Pair(Lo(cy), Lo(cu))), yu_hi(Pair(Hi(cy), Hi(cu))), v_lo(Pair(Lo(cv), 0)),
        v_hi(Pair(Hi(cv), 0)), o(_mm_set1_epi32(off)) {}
  // Four pixels' (Y, U) and (V, 0) pairs to their channel, shifted down (not yet clamped).
  __m128i Sum(__m128i yu, __m128i v0) const {
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(yu, yu_lo), _mm_madd_epi16(v0, v_lo));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(yu, yu_hi), _mm_madd_epi16(v0, v_hi));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(lo, _mm_slli_epi32(hi, 16)), o), 19);
  }
  // Eight pixels, clamped to 0..255 in the low 8 bytes (packs then packus saturate as Clamp8).
  __m128i Bytes(__m128i yu_a, __m128i v_a, __m128i yu_b, __m128i v_b) const {
    const __m128i s = _mm_packs_epi32(Sum(yu_a, v_a), Sum(yu_b, v_b));
    return _mm_packus_epi16(s, s);
  }
};

struct Channels {
  Channel r, g, b;
  explicit Channels(const ToRgb& k)
      : r(k.y8[0], k.u[0], k.v[0], k.o[0]), g(k.y8[1], k.u[1], k.v[1], k.o[1]),
        b(k.y8[2], k.u[2], k.v[2], k.o[2]) {}
};

// Eight BGRA pixels from eight lanes each of Y and chroma in eighths.
void Store8(uint8_t* d, const Channels& c, __m128i y, __m128i u, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yu_a = _mm_unpacklo_epi16(y, u), yu_b = _mm_unpackhi_epi16(y, u);
  const __m128i v_a = _mm_unpacklo_epi16(v, zero), v_b = _mm_unpackhi_epi16(v, zero);
  const __m128i bg = _mm_unpacklo_epi8(c.b.Bytes(yu_a, v_a, yu_b, v_b), c.g.Bytes(yu_a, v_a, yu_b, v_b));
  const __m128i ra = _mm_unpacklo_epi8(c.r.Bytes(yu_a, v_a, yu_b, v_b), _mm_set1_epi8(-1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bg, ra));
}

// Subsampled columns: from t = 3 own + 1 neighbour for chroma columns k.. (lanes 0..3) and k+1..,
// the eight pixels' chroma: even columns 2 t[k], odd ones t[k] + t[k+1].
__m128i Spread(__m128i t, __m128i t_next) {
  return _mm_unpacklo_epi16(_mm_add_epi16(t, t), _mm_add_epi16(t, t_next));
}
__m128i Weigh(__m128i own, __m128i neighbour) {
  return _mm_add_epi16(_mm_add_epi16(own, own), _mm_add_epi16(own, neighbour));
}

// Layouts: how eight pixels from column x load their luma (16-bit lanes) and four chroma samples
// from k (16-bit lanes 0..3), and how many samples past x / 2 the loads need (the bulk stops
// where a load would leave the row).
struct Planar2 {
  static constexpr int kReach = 5;
  static __m128i Y(const uint8_t* ly, int x) { return Load8(ly + x); }
  static __m128i C(const uint8_t* p, int k) { return Load4(p + k); }
};
struct Nv12 {
  static constexpr int kReach = 6;  // V's loads start a byte later
  static __m128i Y(const uint8_t* ly, int x) { return Load8(ly + x); }
  // U (or V, whichever p points at) of samples k..k+3: every other byte.
  static __m128i C(const uint8_t* p, int k) {
    const __m128i c = _mm_and_si128(Load8(p + 2 * k), _mm_set1_epi32(0xFF));
    return _mm_packs_epi32(c, _mm_setzero_si128());
  }
};
struct Packed {
  static constexpr int kReach = 6;
  static __m128i Y(const uint8_t* ly, int x) {
    return _mm_and_si128(LoadU(ly + 2 * x), _mm_set1_epi16(0x00FF));
  }
  static __m128i C(const uint8_t* p, int k) {
    const __m128i c = _mm_and_si128(LoadU(p + 4 * k), _mm_set1_epi32(0xFF));
    return _mm_packs_epi32(c, _mm_setzero_si128());
  }
};

// The eight pixels' chroma from rows p0 (own) and p1 (neighbour), samples from k.
template <class L>
__m128i Chroma(const uint8_t* p0, const uint8_t* p1, int k) {
  return Spread(Weigh(L::C(p0, k), L::C(p1, k)), Weigh(L::C(p0, k + 1), L::C(p1, k + 1)));
}

template <class L>
void YuvRowSubsampled(uint8_t* dst, const uint8_t* ly, const uint8_t* u0, const uint8_t* u1,
                      const uint8_t* v0, const uint8_t* v1, const YuvPlanes& p, int,
                      const ToRgb& k) {
  const Channels c(k);
  const int cw = p.chroma_width();
  int x = 0;
  for (; x + 8 <= p.width && x / 2 + L::kReach <= cw; x += 8) {
    const int kk = x / 2;
    Store8(dst + 4 * x, c, L::Y(ly, x), Chroma<L>(u0, u1, kk), Chroma<L>(v0, v1, kk));
  }
  yuv_to_bgra_row_c(dst, ly, u0, u1, v0, v1, p, x, k);
}

// 4:4:4: every column its own sample, 2 (3 own + 1 neighbour) eighths.
void YuvRowFull(uint8_t* dst, const uint8_t* ly, const uint8_t* u0, const uint8_t* u1,
                const uint8_t* v0, const uint8_t* v1, const YuvPlanes& p, int, const ToRgb& k) {
  const Channels c(k);
  int x = 0;
  for (; x + 8 <= p.width; x += 8) {
    const __m128i tu = Weigh(Load8(u0 + x), Load8(u1 + x)), tv = Weigh(Load8(v0 + x), Load8(v1 + x));
    Store8(dst + 4 * x, c, Load8(ly + x), _mm_add_epi16(tu, tu), _mm_add_epi16(tv, tv));
  }
  yuv_to_bgra_row_c(dst, ly, u0, u1, v0, v1, p, x, k);
}

// ---- BGRA to YUV ----

// Lanes 0, 2 of a and b, and lanes 1, 3, added: pairwise sums of four pixels.
__m128i PairSums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// One row of the matrix over BGRA bytes widened to (B, G), (R, A) pairs.
struct Row {
  __m128i lo, hi;
  Row(const int32_t m[3])
      : lo(_mm_unpacklo_epi32(Pair(Lo(m[2]), Lo(m[1])), Pair(Lo(m[0]), 0))),
        hi(_mm_unpacklo_epi32(Pair(Hi(m[2]), Hi(m[1])), Pair(Hi(m[0]), 0))) {}
  __m128i Half(__m128i px) const {
    return _mm_add_epi32(_mm_madd_epi16(px, lo), _mm_slli_epi32(_mm_madd_epi16(px, hi), 16));
  }
  // m . (R, G, B) of four pixels, widened to 16-bit lanes as p01 and p23.
  __m128i Sum(__m128i p01, __m128i p23) const { return PairSums(Half(p01), Half(p23)); }
};

void BgraRow(uint8_t* ly, int32_t* us, int32_t* vs, const uint8_t* bgra, const YuvPlanes& p, int,
             const ToYuv& k) {
  const Row ry(k.m[0]), ru(k.m[1]), rv(k.m[2]);
  const __m128i oy = _mm_set1_epi32(k.o[0] + (1 << 15)), ou = _mm_set1_epi32(k.o[1]),
                ov = _mm_set1_epi32(k.o[2]);
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 4 <= p.width; x += 4) {
    const __m128i px = LoadU(bgra + 4 * x);
    const __m128i p01 = _mm_unpacklo_epi8(px, zero), p23 = _mm_unpackhi_epi8(px, zero);
    const __m128i y = _mm_srai_epi32(_mm_add_epi32(ry.Sum(p01, p23), oy), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(us + x), _mm_add_epi32(ru.Sum(p01, p23), ou));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vs + x), _mm_add_epi32(rv.Sum(p01, p23), ov));
    const __m128i y16 = _mm_packs_epi32(y, y);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(y16, y16));
    if (p.y_step == 1) {
      std::memcpy(ly + x, &bytes, 4);
    } else {
      for (int i = 0; i < 4; ++i) ly[(x + i) * p.y_step] = static_cast<uint8_t>(bytes >> (8 * i));
    }
  }
  bgra_to_yuv_row_c(ly, us, vs, bgra, p, x, k);
}

// Four samples of 8 x chroma to bytes, rounded and clamped as chroma_row_c.
int32_t ChromaBytes(__m128i eight) {
  const __m128i s = _mm_srai_epi32(_mm_add_epi32(eight, _mm_set1_epi32(1 << 18)), 19);
  const __m128i s16 = _mm_packs_epi32(s, s);
  return _mm_cvtsi128_si32(_mm_packus_epi16(s16, s16));
}

// 1 2 1 around the even columns 2k .. 2k+6 of a + b (row pair sums); `left` is column 2k - 1,
// clamped at the edge.
__m128i Filter121(const int32_t* a, const int32_t* b, int k) {
  const int x = 2 * k, xl = x > 0 ? x - 1 : 0;
  const __m128i q0 = _mm_add_epi32(LoadU(a + x), LoadU(b + x));
  const __m128i q1 = _mm_add_epi32(LoadU(a + x + 4), LoadU(b + x + 4));
  const __m128 f0 = _mm_castsi128_ps(q0), f1 = _mm_castsi128_ps(q1);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1)));
  const uint32_t left = static_cast<uint32_t>(a[xl]) + static_cast<uint32_t>(b[xl]);
  const __m128i prev = _mm_or_si128(_mm_slli_si128(odd, 4), _mm_cvtsi32_si128(static_cast<int32_t>(left)));
  return _mm_add_epi32(_mm_add_epi32(prev, odd), _mm_add_epi32(even, even));
}

void ChromaSamples(uint8_t* u, uint8_t* v, const int32_t* ua, const int32_t* ub,
                   const int32_t* va, const int32_t* vb, const YuvPlanes& p, int) {
  const int cw = p.chroma_width();
  int kk = 0;
  for (; kk + 4 <= cw && (p.sub_x == 1 || 2 * kk + 8 <= p.width); kk += 4) {
    __m128i su, sv;
    if (p.sub_x == 2) {
      su = Filter121(ua, ub, kk);
      sv = Filter121(va, vb, kk);
    } else {
      su = _mm_slli_epi32(_mm_add_epi32(LoadU(ua + kk), LoadU(ub + kk)), 2);
      sv = _mm_slli_epi32(_mm_add_epi32(LoadU(va + kk), LoadU(vb + kk)), 2);
    }
    const int32_t bu = ChromaBytes(su), bv = ChromaBytes(sv);
    if (p.c_step == 1) {
      std::memcpy(u + kk, &bu, 4);
      std::memcpy(v + kk, &bv, 4);
    } else if (p.c_step == 2 && v == u + 1) {
      const __m128i uv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bu), _mm_cvtsi32_si128(bv));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 2 * kk), uv);
    } else {
      for (int i = 0; i < 4; ++i) {
        u[(kk + i) * p.c_step] = static_cast<uint8_t>(bu >> (8 * i));
        v[(kk + i) * p.c_step] = static_cast<uint8_t>(bv >> (8 * i));
      }
    }
  }
  chroma_row_c(u, v, ua, ub, va, vb, p, kk);
}

// ---- RGB layouts ----

template <class Op>
void Rgb32(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int width,
           int y_begin, int y_end, Op op, RgbKernel tail) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    int x = 0;
    for (; x + 4 <= width; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), op(LoadU(s + 4 * x)));
    tail(d + 4 * x, dst_stride, s + 4 * x, src_stride, width - x, 0, 1);
  }
}

}  // namespace

void yuv_to_bgra_planar2_sse2(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& src,
                              int y_begin, int y_end, const ToRgb& k) {
  yuv_to_bgra_rows(dst, dst_stride, src, y_begin, y_end, k, YuvRowSubsampled<Planar2>);
}

void yuv_to_bgra_planar1_sse2(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& src,
                              int y_begin, int y_end, const ToRgb& k) {
  yuv_to_bgra_rows(dst, dst_stride, src, y_begin, y_end, k, YuvRowFull);
}

void yuv_to_bgra_nv12_sse2(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& src, int y_begin,
                           int y_end, const ToRgb& k) {
  yuv_to_bgra_rows(dst, dst_stride, src, y_begin, y_end, k, YuvRowSubsampled<Nv12>);
}

void yuv_to_bgra_packed_sse2(uint8_t* dst, ptrdiff_t dst_stride, const YuvPlanes& src,
                             int y_begin, int y_end, const ToRgb& k) {
  yuv_to_bgra_rows(dst, dst_stride, src, y_begin, y_end, k, YuvRowSubsampled<Packed>);
}

void bgra_to_yuv_sse2(const YuvPlanes& dst, const uint8_t* src, ptrdiff_t src_stride, int j_begin,
                      int j_end, const ToYuv& k, int32_t* rows) {
  bgra_to_yuv_rows(dst, src, src_stride, j_begin, j_end, k, rows, BgraRow, ChromaSamples);
}

void opaque_rgb32_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                       ptrdiff_t src_stride, int width, int y_begin, int y_end) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  Rgb32(dst, dst_stride, src, src_stride, width, y_begin, y_end,
        [alpha](__m128i px) { return _mm_or_si128(px, alpha); }, opaque_rgb32_c);
}

void swap_rb32_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int width, int y_begin, int y_end) {
  const __m128i ga = _mm_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
  Rgb32(dst, dst_stride, src, src_stride, width, y_begin, y_end,
        [ga](__m128i px) {
          const __m128i rb = _mm_andnot_si128(ga, px);
          return _mm_or_si128(_mm_and_si128(px, ga),
                              _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
        },
        swap_rb32_c);
}

}  // namespace qfx::obs::kernels
