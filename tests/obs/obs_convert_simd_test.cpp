// The OBS conversions' vector kernels and row strips against the scalar kernels on one thread:
// every converted format, both directions, at every SIMD level, on random frames of odd sizes
// with padded rows, misaligned planes and canary bytes after each plane; the whole allocation
// of every buffer must match. At each level the kernels that ran must be that level's.
// Rerun a failure with its seed: QFX_SEED=<seed> obs_convert_simd_test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "obs/convert_kernels.h"
#include "obs/frame_convert.h"
#include "obs/strip_pool.h"

namespace {

namespace k = qfx::obs::kernels;
using qfx::obs::BgraToFrame;
using qfx::obs::ConvertOptions;
using qfx::obs::FrameToBgra;

constexpr int kCanary = 32;

uint32_t Seed() {
  const char* s = std::getenv("QFX_SEED");
  return s != nullptr ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20250125u;
}

// Random bytes everywhere (padding and canaries too); data starts 0..15 bytes past kCanary.
struct Buffer {
  std::vector<uint8_t> bytes;
  size_t lead = 0;
  uint8_t* data() { return bytes.data() + lead; }
  Buffer(size_t size, std::mt19937& rng) : bytes(size + 2 * kCanary + 16), lead(kCanary + rng() % 16) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
};

// A frame of `format`, rows `pad` bytes longer than their samples.
struct TestFrame {
  obs_source_frame frame{};
  std::vector<Buffer> planes;
  TestFrame(video_format format, uint32_t w, uint32_t h, uint32_t pad, std::mt19937& rng) {
    frame.format = format;
    frame.width = w;
    frame.height = h;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::pair<uint32_t, uint32_t>> shapes;  // row bytes, rows
    switch (format) {
      case VIDEO_FORMAT_I420: shapes = {{w, h}, {cw, ch}, {cw, ch}}; break;
      case VIDEO_FORMAT_NV12: shapes = {{w, h}, {2 * cw, ch}}; break;
      case VIDEO_FORMAT_I422: shapes = {{w, h}, {cw, h}, {cw, h}}; break;
      case VIDEO_FORMAT_I444: shapes = {{w, h}, {w, h}, {w, h}}; break;
      case VIDEO_FORMAT_YUY2:
      case VIDEO_FORMAT_YVYU:
      case VIDEO_FORMAT_UYVY: shapes = {{4 * cw, h}}; break;
      case VIDEO_FORMAT_BGR3: shapes = {{3 * w, h}}; break;
      default: shapes = {{4 * w, h}}; break;
    }
    for (size_t i = 0; i < shapes.size(); ++i) {
      const uint32_t line = shapes[i].first + pad;
      planes.emplace_back(static_cast<size_t>(line) * shapes[i].second, rng);
      frame.linesize[i] = line;
    }
    for (size_t i = 0; i < planes.size(); ++i) frame.data[i] = planes[i].data();
    video_format_get_parameters_for_format(rng() % 2 ? VIDEO_CS_709 : VIDEO_CS_601,
                                           rng() % 2 ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL,
                                           format, frame.color_matrix, frame.color_range_min,
                                           frame.color_range_max);
  }
  TestFrame(const TestFrame& o) : frame(o.frame), planes(o.planes) {
    for (size_t i = 0; i < planes.size(); ++i) frame.data[i] = planes[i].data();
  }
  TestFrame& operator=(const TestFrame&) = delete;
  bool operator==(const TestFrame& o) const {
    for (size_t i = 0; i < planes.size(); ++i)
      if (planes[i].bytes != o.planes[i].bytes) return false;
    return true;
  }
};

// The kernels each format must run at a level, written out rather than read from the picks.
struct Expected {
  video_format format;
  k::AnyKernel to_c, to_sse2, to_ssse3;
  k::AnyKernel from_c, from_sse2, from_ssse3;
};

template <class K>
k::AnyKernel Any(K kernel) {
  return reinterpret_cast<k::AnyKernel>(kernel);
}

#if QFX_X86
#define X86(kernel) Any(kernel)
#else
#define X86(kernel) nullptr
#endif

std::vector<Expected> Formats() {
  const k::AnyKernel to_yuv = Any(k::bgra_to_yuv_c), to_yuv_sse2 = X86(k::bgra_to_yuv_sse2);
  const k::AnyKernel copy = Any(k::copy_rgb32_c), opaque = Any(k::opaque_rgb32_c),
                     opaque_sse2 = X86(k::opaque_rgb32_sse2), swap = Any(k::swap_rb32_c),
                     swap_sse2 = X86(k::swap_rb32_sse2);
  const k::AnyKernel yuv = Any(k::yuv_to_bgra_c);
  const k::AnyKernel planar2 = X86(k::yuv_to_bgra_planar2_sse2),
                     planar1 = X86(k::yuv_to_bgra_planar1_sse2),
                     nv12 = X86(k::yuv_to_bgra_nv12_sse2), packed = X86(k::yuv_to_bgra_packed_sse2);
  return {
      {VIDEO_FORMAT_BGRA, copy, copy, copy, copy, copy, copy},
      {VIDEO_FORMAT_BGRX, opaque, opaque_sse2, opaque_sse2, opaque, opaque_sse2, opaque_sse2},
      {VIDEO_FORMAT_RGBA, swap, swap_sse2, swap_sse2, swap, swap_sse2, swap_sse2},
      {VIDEO_FORMAT_BGR3, Any(k::rgb24_to_rgb32_c), Any(k::rgb24_to_rgb32_c),
       X86(k::rgb24_to_rgb32_ssse3), Any(k::rgb32_to_rgb24_c), Any(k::rgb32_to_rgb24_c),
       X86(k::rgb32_to_rgb24_ssse3)},
      {VIDEO_FORMAT_NV12, yuv, nv12, nv12, to_yuv, to_yuv_sse2, to_yuv_sse2},
      {VIDEO_FORMAT_I420, yuv, planar2, planar2, to_yuv, to_yuv_sse2, to_yuv_sse2},
      {VIDEO_FORMAT_I422, yuv, planar2, planar2, to_yuv, to_yuv_sse2, to_yuv_sse2},
      {VIDEO_FORMAT_I444, yuv, planar1, planar1, to_yuv, to_yuv_sse2, to_yuv_sse2},
      {VIDEO_FORMAT_YUY2, yuv, packed, packed, to_yuv, to_yuv_sse2, to_yuv_sse2},
      {VIDEO_FORMAT_YVYU, yuv, packed, packed, to_yuv, to_yuv_sse2, to_yuv_sse2},
      {VIDEO_FORMAT_UYVY, yuv, packed, packed, to_yuv, to_yuv_sse2, to_yuv_sse2},
  };
}
#undef X86

// Level 0 and below 3 portable, 3 SSE2, 4 and 5 SSSE3; a missing kernel is the one below.
k::AnyKernel At(int level, k::AnyKernel c, k::AnyKernel sse2, k::AnyKernel ssse3) {
  const k::AnyKernel mid = sse2 ? sse2 : c, high = ssse3 ? ssse3 : mid;
  return level >= k::kLevelSsse3 ? high : level >= k::kLevelSse2 ? mid : c;
}

struct Size {
  uint32_t w, h;
};
std::vector<Size> Sizes() {
  std::vector<Size> sizes;
  for (uint32_t w = 1; w <= 65; ++w) sizes.push_back({w, 1 + w % 5});
  for (uint32_t w : {127u, 258u, 641u, 1023u}) sizes.push_back({w, 7});
  sizes.push_back({33, 64});  // more rows than strips
  return sizes;
}

TEST(ObsConvertSimd, EveryLevelMatchesScalarByteForByte) {
  const uint32_t seed = Seed();
  std::mt19937 rng(seed);
  qfx::obs::StripPool pool(3);
  // Kept across every case, as the filter keeps it: blocks left by other sizes must not matter.
  qfx::obs::ConvertScratch scratch;
  for (const Expected& e : Formats())
    for (const Size& s : Sizes())
      for (int level : {0, 1, 2, 3, 4, 5}) {
        const std::string where = std::string(get_video_format_name(e.format)) + " " +
                                  std::to_string(s.w) + "x" + std::to_string(s.h) + " level " +
                                  std::to_string(level) + " seed " + std::to_string(seed);
        const uint32_t pad = rng() % 40;
        const ptrdiff_t stride = 4 * static_cast<ptrdiff_t>(s.w) + static_cast<ptrdiff_t>(rng() % 24);
        const size_t bgra_bytes = static_cast<size_t>(stride) * s.h;
        const ConvertOptions reference{0, nullptr}, tested{level, &pool, &scratch};

        // To BGRA: twin destinations; the source must come through untouched.
        TestFrame src(e.format, s.w, s.h, pad, rng);
        const TestFrame src_before = src;
        Buffer want(bgra_bytes, rng);
        Buffer got = want;
        const auto c = qfx::obs::CoefficientsOf(src.frame);
        FrameToBgra(src.frame, c, want.data(), stride, reference);
        {
          k::PickRecord record;
          FrameToBgra(src.frame, c, got.data(), stride, tested);
          EXPECT_TRUE(record.Saw(At(level, e.to_c, e.to_sse2, e.to_ssse3))) << "to BGRA " << where;
          if (At(level, e.to_c, e.to_sse2, e.to_ssse3) != e.to_c) {
            EXPECT_FALSE(record.Saw(e.to_c)) << "to BGRA " << where;
          }
        }
        ASSERT_EQ(got.bytes, want.bytes) << "to BGRA " << where;
        ASSERT_TRUE(src == src_before) << "to BGRA changed its source: " << where;

        // From BGRA: random pixels (alpha too) into twin frames holding random bytes.
        Buffer pixels(bgra_bytes, rng);
        const Buffer pixels_before = pixels;
        TestFrame dst_want(e.format, s.w, s.h, pad, rng);
        TestFrame dst_got = dst_want;
        BgraToFrame(pixels.data(), stride, c, dst_want.frame, reference);
        {
          k::PickRecord record;
          BgraToFrame(pixels.data(), stride, c, dst_got.frame, tested);
          EXPECT_TRUE(record.Saw(At(level, e.from_c, e.from_sse2, e.from_ssse3))) << "from BGRA " << where;
          if (At(level, e.from_c, e.from_sse2, e.from_ssse3) != e.from_c) {
            EXPECT_FALSE(record.Saw(e.from_c)) << "from BGRA " << where;
          }
        }
        ASSERT_TRUE(dst_got == dst_want) << "from BGRA " << where;
        ASSERT_EQ(pixels.bytes, pixels_before.bytes) << "from BGRA changed its source: " << where;
      }
}

// Saturated colours reach the clamps of every channel: extreme YUV (all 0 / all 255 runs) and
// pure RGB primaries, through the vector paths against the scalar one.
TEST(ObsConvertSimd, ClampedValuesMatchScalar) {
  std::mt19937 rng(Seed() + 1);
  for (const Expected& e : Formats()) {
    TestFrame src(e.format, 67, 4, 3, rng);
    for (Buffer& p : src.planes)
      for (uint8_t& b : p.bytes) b = (rng() % 3 == 0) ? 0 : (rng() % 2 ? 255 : b);
    const ptrdiff_t stride = 67 * 4;
    Buffer want(stride * 4, rng);
    Buffer got = want;
    const auto c = qfx::obs::CoefficientsOf(src.frame);
    FrameToBgra(src.frame, c, want.data(), stride, {0, nullptr});
    FrameToBgra(src.frame, c, got.data(), stride, {k::kLevelSsse3, nullptr});
    EXPECT_EQ(got.bytes, want.bytes) << get_video_format_name(e.format);
    for (size_t i = 0; i < want.bytes.size(); ++i) want.bytes[i] = (rng() % 2) ? 255 : 0;
    TestFrame a(e.format, 67, 4, 3, rng);
    TestFrame b = a;
    BgraToFrame(want.data(), stride, c, a.frame, {0, nullptr});
    BgraToFrame(want.data(), stride, c, b.frame, {k::kLevelSsse3, nullptr});
    EXPECT_TRUE(a == b) << get_video_format_name(e.format);
  }
}

// The pool runs every strip once, whatever the count, and again on the next call.
TEST(ObsStripPool, RunsEveryIndexOnce) {
  for (int threads : {0, 1, 3}) {
    qfx::obs::StripPool pool(threads);
    for (int count : {1, 2, 7, 64}) {
      std::vector<std::atomic<int>> hits(count);
      pool.Run(count, [&](int i) { hits[i].fetch_add(1); });
      for (int i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << threads << " " << count << " " << i;
    }
  }
}

}  // namespace
