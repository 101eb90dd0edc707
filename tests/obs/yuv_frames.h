// Test frames in OBS's layouts: planes with padded rows, filled and compared sample by sample.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <obs.h>

namespace qfx_test {

// A frame of `format` whose planes own their bytes; rows are `pad` bytes longer than needed
// and the padding holds 0xA5.
struct OwnedFrame {
  // The data pointers in here point into planes below, so a vector there must not be resized
  // without setting its pointer again.
  obs_source_frame frame{};
  std::vector<uint8_t> planes[4];
  int plane_count = 0;
  size_t row_bytes[4] = {}, rows[4] = {};

  OwnedFrame(video_format format, uint32_t w, uint32_t h, uint32_t pad) {
    frame.format = format;
    frame.width = w;
    frame.height = h;
    // Chroma sizes round up, so an odd edge keeps its last sample: 5 x 3 gives cw 3 and ch 2.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Appends one plane, so the order of the calls is the plane order. Sample bytes also start as
    // 0xA5 until Fill overwrites them.
    auto add = [&](size_t bytes, size_t n) {
      row_bytes[plane_count] = bytes;
      rows[plane_count] = n;
      frame.linesize[plane_count] = static_cast<uint32_t>(bytes + pad);
      planes[plane_count].assign((bytes + pad) * n, 0xA5);
      frame.data[plane_count] = planes[plane_count].data();
      ++plane_count;
    };
    switch (format) {
      case VIDEO_FORMAT_I420: add(w, h); add(cw, ch); add(cw, ch); break;
      case VIDEO_FORMAT_NV12: add(w, h); add(2 * cw, ch); break;
      case VIDEO_FORMAT_I422: add(w, h); add(cw, h); add(cw, h); break;
      case VIDEO_FORMAT_I444: add(w, h); add(w, h); add(w, h); break;
      case VIDEO_FORMAT_YUY2:
      case VIDEO_FORMAT_YVYU:
      // Packed 4:2:2 holds two pixels in four bytes, so a width of 5 takes 3 groups, 12 bytes.
      case VIDEO_FORMAT_UYVY: add(4 * cw, h); break;
      case VIDEO_FORMAT_BGR3: add(3 * w, h); break;
      case VIDEO_FORMAT_P010:
      case VIDEO_FORMAT_I010: add(2 * w, h); add(2 * cw, ch); if (format == VIDEO_FORMAT_I010) add(2 * cw, ch); break;
      default: add(4 * w, h); break;
    }
    video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, format,
                                           frame.color_matrix, frame.color_range_min,
                                           frame.color_range_max);
  }
  // The delegated constructor only makes a valid object; the assignment then replaces everything,
  // the source's padding included.
  OwnedFrame(const OwnedFrame& o) : OwnedFrame(o.frame.format, o.frame.width, o.frame.height, 0) {
    *this = o;
  }
  OwnedFrame& operator=(const OwnedFrame& o) {
    // This also copies the source's data pointers, which the loop must redirect to this object's
    // own planes, or both frames would share bytes.
    frame = o.frame;
    plane_count = o.plane_count;
    for (int i = 0; i < 4; ++i) {
      planes[i] = o.planes[i];
      row_bytes[i] = o.row_bytes[i];
      rows[i] = o.rows[i];
      frame.data[i] = planes[i].empty() ? nullptr : planes[i].data();
    }
    return *this;
  }
  void SetMatrix(video_colorspace cs, video_range_type range) {
    video_format_get_parameters_for_format(cs, range, frame.format, frame.color_matrix,
                                           frame.color_range_min, frame.color_range_max);
    // The constructor leaves this false, which agrees with the partial range it sets.
    frame.full_range = range == VIDEO_RANGE_FULL;
  }
  // Every sample (not the padding) from the generator.
  void Fill(std::mt19937& rng, int lo = 0, int hi = 255) {
    // Bounds must stay within 0 to 255, as each draw is cut to a byte. Padding takes no draws, so
    // equal seeds give equal samples whatever the pad.
    std::uniform_int_distribution<int> d(lo, hi);
    for (int p = 0; p < plane_count; ++p)
      for (size_t r = 0; r < rows[p]; ++r)
        for (size_t i = 0; i < row_bytes[p]; ++i)
          planes[p][r * frame.linesize[p] + i] = static_cast<uint8_t>(d(rng));
  }
};

// The largest difference between two frames' samples; padding must match exactly (else 999).
inline int MaxDifference(const OwnedFrame& a, const OwnedFrame& b) {
  int worst = 0;
  // Both frames need the same format, size and pad, because b is read at a's offsets.
  for (int p = 0; p < a.plane_count; ++p)
    for (size_t i = 0; i < a.planes[p].size(); ++i) {
      const int d = std::abs(a.planes[p][i] - b.planes[p][i]);
      const bool padding = i % a.frame.linesize[p] >= a.row_bytes[p];
      // No pair of bytes differs by more than 255, so 999 can't be mistaken for a sample
      // difference.
      if (padding && d != 0) return 999;
      worst = std::max(worst, d);
    }
  return worst;
}

}  // namespace qfx_test
