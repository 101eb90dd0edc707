// Stroke generators (plain and the scalar twin of the four-lane one) and the stroke passes.
#include "stylize/strokes.h"

#include <algorithm>
#include <cstring>

#include "fxkit/records.h"
#include "imageutil/kernel_table.h"

namespace qfx::stylize {

namespace {

constexpr uint32_t kLaneMul[4] = {214013u, 17405u, 214013u, 69069u};
constexpr uint32_t kLaneAdd[4] = {2531011u, 10395331u, 13737667u, 1u};

bool ValidCall(const StrokeRandom* random, const StrokeRecord* records, int32_t n1, int32_t n2,
               int32_t n3, int32_t rw, int32_t rh) {
  return random != nullptr && records != nullptr && n1 >= 0 && n2 >= 0 && n3 >= 0 && rw >= 1 &&
         rh >= 1;
}

inline int32_t Draw(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

}  // namespace

StrokeRandom SeedStrokes(int32_t seed) {
  const uint32_t s = static_cast<uint32_t>(seed);
  return StrokeRandom{{s + 1, s, s + 1, s}, s};
}

int32_t strokes_rand_c(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                       int32_t n3, int32_t rw, int32_t rh) {
  if (!ValidCall(random, records, n1, n2, n3, rw, rh)) return E_FAIL;
  uint32_t state = random->plain;
  const int64_t total = int64_t{n1} + n2 + n3;
  for (int64_t i = 0; i < total; ++i) {
    const int32_t noiseRange = i < n1 ? 20 : 30;
    StrokeRecord& r = records[i];
    r.x = Draw(state) % rw;
    r.y = Draw(state) % rh;
    r.noise = Draw(state) % noiseRange;
    r.sign = Draw(state) % 2;
  }
  random->plain = state;
  return 0;
}

int32_t strokes_lanes_c(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                        int32_t n3, int32_t rw, int32_t rh) {
  if (!ValidCall(random, records, n1, n2, n3, rw, rh)) return E_FAIL;
  uint32_t s[4];
  std::memcpy(s, random->lanes, sizeof(s));
  const int64_t total = int64_t{n1} + n2 + n3;
  for (int64_t i = 0; i < total; ++i) {
    int32_t r[4];
    for (int lane = 0; lane < 4; ++lane) {
      s[lane] = s[lane] * kLaneMul[lane] + kLaneAdd[lane];
      r[lane] = static_cast<int32_t>((s[lane] >> 16) & 0x7FFF);
    }
    records[i] = StrokeRecord{r[0] % rw, r[1] % rh, r[2] % (i < n1 ? 20 : 30), r[3] % 2};
  }
  std::memcpy(random->lanes, s, sizeof(s));
  return 0;
}

// From level 3 the four-lane generator, in SSE2 where the x86 kernels are built.
StrokeGenerator PickStrokeGenerator(int32_t simdLevel) {
#if QFX_X86
  static constexpr QFXImageUtility::simd::KernelTable<StrokeGenerator> kTable{
      strokes_rand_c, nullptr, strokes_lanes_sse2};
#else
  static constexpr QFXImageUtility::simd::KernelTable<StrokeGenerator> kTable{
      strokes_rand_c, nullptr, strokes_lanes_c};
#endif
  return QFXImageUtility::simd::PickKernel(kTable, simdLevel);
}

void OrderByBand(const StrokeRecord* records, int32_t count, int32_t rh, StrokeRecord* out,
                 std::vector<int32_t>* bands) {
  constexpr int kShift = 3;
  bands->assign(static_cast<size_t>((rh >> kShift) + 2), 0);
  int32_t* start = bands->data();
  for (int32_t i = 0; i < count; ++i) ++start[(records[i].y >> kShift) + 1];
  for (size_t k = 1; k < bands->size(); ++k) start[k] += start[k - 1];
  for (int32_t i = 0; i < count; ++i) out[start[records[i].y >> kShift]++] = records[i];
}

namespace {

// One pass with its limits and stroke shape fixed at compile time, on planes of one byte a
// pixel covering exactly the rectangle (`width` bytes a row). A stroke pixel takes
// min(itself, k) where the snapshot passes the limit: the tests are data that no predictor can
// follow, so the pixel is always rewritten, with itself when it is not drawn.
template <StrokePass kPass>
void DrawPass(uint8_t* dst, const uint8_t* snap, int32_t width, int32_t height,
              const StrokeCanvas& c, const StrokeRecord* records, int32_t count) {
  const ptrdiff_t pitch = width;
  constexpr int32_t kLimit = kPass == kPassLong ? 250 : 170;
  constexpr int32_t kStepY = kPass == kPassLong ? 1 : -1;  // down-right or up-right
  static const int32_t kDot[1] = {0};
  const int32_t* offsets =
      kPass == kPassLong ? c.offsetsA : (kPass == kPassShort ? c.offsetsB : kDot);
  const int32_t length = kPass == kPassLong ? c.size + 4 : (kPass == kPassShort ? c.size : 1);
  // Tables of consecutive offsets (as the effects fill them) let each stroke be clipped to the
  // rectangle once instead of testing every pixel.
  bool consecutive = true;
  for (int32_t j = 1; j < length; ++j) consecutive &= offsets[j] == offsets[0] + j;

  for (int32_t i = 0; i < count; ++i) {
    const StrokeRecord& r = records[i];
    const int32_t x = r.x, y = r.y;
    const int32_t v = snap[y * pitch + x];
    const int32_t k = std::clamp(r.sign == 1 ? v + r.noise : v - r.noise, 0, 255);
    if (kPass == kPassLong ? v > 250 : k > (kPass == kPassShort ? 170 : 120)) continue;
    const uint32_t kk = static_cast<uint32_t>(k);
    // All ones where drawn, built by arithmetic: a compiler's own select here becomes a branch.
    auto plot = [kk](const uint8_t* s, uint8_t* d) {
      const uint32_t old = *d;
      const uint32_t draw = 0u - ((static_cast<uint32_t>(*s) <= kLimit) & (kk < old));
      *d = static_cast<uint8_t>(old ^ ((old ^ kk) & draw));
    };
    if (!consecutive) {
      for (int32_t j = 0; j < length; ++j) {
        const int32_t px = x + offsets[j], py = y + kStepY * offsets[j];
        if (px < 0 || px >= width || py < 0 || py >= height) continue;
        plot(snap + py * pitch + px, dst + py * pitch + px);
      }
      continue;
    }
    // Offsets o0 + j: the steps j whose pixel lies inside the rectangle, walked in order.
    const int32_t o0 = offsets[0];
    int32_t jBegin = std::max(0, -x - o0);
    int32_t jEnd = std::min(length, width - x - o0);
    if (kStepY > 0) {
      jBegin = std::max(jBegin, -y - o0);
      jEnd = std::min(jEnd, height - y - o0);
    } else {
      jBegin = std::max(jBegin, y - o0 - height + 1);
      jEnd = std::min(jEnd, y - o0 + 1);
    }
    if (jBegin >= jEnd) continue;
    const ptrdiff_t at = (y + kStepY * (o0 + jBegin)) * pitch + x + o0 + jBegin;
    const uint8_t* s = snap + at;
    uint8_t* d = dst + at;
    constexpr ptrdiff_t kOne = 1;
    const ptrdiff_t step = kOne + kStepY * pitch;
    for (int32_t j = jBegin; j < jEnd; ++j, s += step, d += step) plot(s, d);
  }
}

}  // namespace

StrokePlanes::StrokePlanes(const StrokeCanvas& canvas, std::vector<uint8_t>* scratch)
    : canvas_(canvas),
      width_(std::max(0, canvas.right - canvas.left)),
      height_(std::max(0, canvas.bottom - canvas.top)) {
  const size_t plane = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  if (scratch->size() < 2 * plane) scratch->resize(2 * plane);
  target_ = scratch->data();
  uint8_t* snapshot = scratch->data() + plane;
  snapshot_ = snapshot;
  const uint8_t* snap = canvas.snapshot->GetBuffer();
  const uint8_t* dst = canvas.target->GetBuffer();
  const ptrdiff_t snapPitch = canvas.snapshot->GetPitch(), dstPitch = canvas.target->GetPitch();
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* s = snap + (y + canvas.top) * snapPitch + ptrdiff_t{canvas.left} * 4;
    const uint8_t* d = dst + (y + canvas.top) * dstPitch + ptrdiff_t{canvas.left} * 4;
    uint8_t* sp = snapshot + static_cast<size_t>(y) * width_;
    uint8_t* dp = target_ + static_cast<size_t>(y) * width_;
    for (int32_t x = 0; x < width_; ++x) {
      sp[x] = s[4 * x];
      dp[x] = d[4 * x];
    }
  }
}

void StrokePlanes::Draw(const StrokeRecord* records, int32_t count, StrokePass pass) {
  if (width_ == 0 || height_ == 0) return;
  switch (pass) {
    case kPassLong:
      DrawPass<kPassLong>(target_, snapshot_, width_, height_, canvas_, records, count);
      break;
    case kPassShort:
      DrawPass<kPassShort>(target_, snapshot_, width_, height_, canvas_, records, count);
      break;
    case kPassDot:
      DrawPass<kPassDot>(target_, snapshot_, width_, height_, canvas_, records, count);
      break;
  }
}

void StrokePlanes::Finish() {
  uint8_t* dst = canvas_.target->GetBuffer();
  const ptrdiff_t dstPitch = canvas_.target->GetPitch();
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* d = dst + (y + canvas_.top) * dstPitch + ptrdiff_t{canvas_.left} * 4;
    const uint8_t* p = target_ + static_cast<size_t>(y) * width_;
    for (int32_t x = 0; x < width_; ++x, d += 4) {
      uint32_t old;
      std::memcpy(&old, d, 4);
      const uint32_t drawn = 0u - static_cast<uint32_t>(p[x] < (old & 0xFF));
      const uint32_t value = old ^ ((old ^ (uint32_t{p[x]} * 0x010101u)) & drawn);
      std::memcpy(d, &value, 4);
    }
  }
}

void DrawStrokes(const StrokeCanvas& c, const StrokeRecord* records, int32_t count,
                 StrokePass pass) {
  std::vector<uint8_t> scratch;
  StrokePlanes planes(c, &scratch);
  planes.Draw(records, count, pass);
  planes.Finish();
}

}  // namespace qfx::stylize
