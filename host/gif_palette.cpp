// Median cut: boxes of the colour histogram are split at their median along their longest
// side until there are 256; each box's colour is the mean of the pixels in it.
#include "host/gif_palette.h"

#include <algorithm>
#include <vector>

namespace qfx::host {
namespace {

constexpr int kBits = 5;
constexpr int kSide = 1 << kBits;

inline int Bin(int r, int g, int b) { return (r << (2 * kBits)) | (g << kBits) | b; }

struct Box {
  int lo[3], hi[3];  // inclusive bin ranges of r, g, b
  uint64_t count = 0;
};

// Shrinks a box to the bins it actually holds and counts its pixels.
void Fit(Box& box, const std::vector<uint32_t>& hist) {
  int lo[3] = {kSide, kSide, kSide}, hi[3] = {-1, -1, -1};
  box.count = 0;
  for (int r = box.lo[0]; r <= box.hi[0]; ++r)
    for (int g = box.lo[1]; g <= box.hi[1]; ++g)
      for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
        const uint32_t n = hist[Bin(r, g, b)];
        if (n == 0) continue;
        box.count += n;
        const int v[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], v[c]), hi[c] = std::max(hi[c], v[c]);
      }
  if (box.count == 0) return;
  for (int c = 0; c < 3; ++c) box.lo[c] = lo[c], box.hi[c] = hi[c];
}

}  // namespace

void QuantizeToPalette(const uint8_t* bgra, int32_t width, int32_t height, uint8_t* indices,
                       ptrdiff_t index_stride, uint32_t palette[256]) {
  std::vector<uint32_t> hist(kSide * kSide * kSide, 0);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = bgra + i * 4;
    ++hist[Bin(p[2] >> 3, p[1] >> 3, p[0] >> 3)];
  }
  std::vector<Box> boxes(1);
  boxes[0] = Box{{0, 0, 0}, {kSide - 1, kSide - 1, kSide - 1}, 0};
  Fit(boxes[0], hist);
  while (boxes.size() < 256) {
    // The most populous box that can still be split.
    int pick = -1;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      const bool splittable = b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
      if (splittable && (pick < 0 || b.count > boxes[pick].count)) pick = static_cast<int>(i);
    }
    if (pick < 0) break;
    Box box = boxes[pick];
    int axis = 0;
    for (int c = 1; c < 3; ++c)
      if (box.hi[c] - box.lo[c] > box.hi[axis] - box.lo[axis]) axis = c;
    // Pixels per slice along the axis, then the slice where half of them have been passed.
    std::vector<uint64_t> slice(kSide, 0);
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
      for (int g = box.lo[1]; g <= box.hi[1]; ++g)
        for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
          const int v[3] = {r, g, b};
          slice[v[axis]] += hist[Bin(r, g, b)];
        }
    uint64_t seen = 0;
    int cut = box.lo[axis];
    for (int v = box.lo[axis]; v < box.hi[axis]; ++v) {
      seen += slice[v];
      cut = v;
      if (seen * 2 >= box.count) break;
    }
    Box low = box, high = box;
    low.hi[axis] = cut;
    high.lo[axis] = cut + 1;
    Fit(low, hist);
    Fit(high, hist);
    boxes[pick] = low;
    if (high.count > 0) boxes.push_back(high);
  }

  std::vector<uint8_t> map(hist.size(), 0);
  for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& box = boxes[i];
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
      for (int g = box.lo[1]; g <= box.hi[1]; ++g)
        for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
          const int bin = Bin(r, g, b);
          map[bin] = static_cast<uint8_t>(i);
          const uint64_t k = hist[bin];
          sum[0] += k * static_cast<uint64_t>((r << 3) | 4);
          sum[1] += k * static_cast<uint64_t>((g << 3) | 4);
          sum[2] += k * static_cast<uint64_t>((b << 3) | 4);
          n += k;
        }
    if (n == 0) continue;
    uint32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = static_cast<uint32_t>((sum[k] + n / 2) / n);
    palette[i] = 0xFF000000u | (c[0] << 16) | (c[1] << 8) | c[2];
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = bgra + static_cast<size_t>(y) * width * 4;
    uint8_t* out = indices + y * index_stride;
    for (int32_t x = 0; x < width; ++x, p += 4) out[x] = map[Bin(p[2] >> 3, p[1] >> 3, p[0] >> 3)];
  }
}

}  // namespace qfx::host
