// Stroke generators (plain and the scalar twin of the four-lane one) and the stroke passes.
#include "stylize/strokes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "fxkit/records.h"
#include "imageutil/kernel_table.h"

namespace qfx::stylize {

namespace {

inline int32_t Draw(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

}  // namespace

bool StrokeCallValid(const StrokeRandom* random, const StrokeRecord* records, int32_t n1,
                     int32_t n2, int32_t n3, int32_t rw, int32_t rh) {
  return random != nullptr && records != nullptr && n1 >= 0 && n2 >= 0 && n3 >= 0 && rw >= 1 &&
         rh >= 1;
}

StrokeRandom SeedStrokes(int32_t seed) {
  const uint32_t s = static_cast<uint32_t>(seed);
  return StrokeRandom{{s + 1, s, s + 1, s}, s};
}

int32_t strokes_rand_c(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                       int32_t n3, int32_t rw, int32_t rh) {
  if (!StrokeCallValid(random, records, n1, n2, n3, rw, rh)) return E_FAIL;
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
  if (!StrokeCallValid(random, records, n1, n2, n3, rw, rh)) return E_FAIL;
  uint32_t s[4];
  std::memcpy(s, random->lanes, sizeof(s));
  const int64_t total = int64_t{n1} + n2 + n3;
  for (int64_t i = 0; i < total; ++i) {
    int32_t r[4];
    for (int lane = 0; lane < 4; ++lane) {
      s[lane] = s[lane] * kStrokeLaneMul[lane] + kStrokeLaneAdd[lane];
      r[lane] = static_cast<int32_t>((s[lane] >> 16) & 0x7FFF);
    }
    records[i] = StrokeRecord{r[0] % rw, r[1] % rh, r[2] % (i < n1 ? 20 : 30), r[3] % 2};
  }
  std::memcpy(random->lanes, s, sizeof(s));
  return 0;
}

// From level 3 the four-lane generator, in SSE2 where the x86 kernels are built, from level 4 in
// AVX2 on processors that have it (the same records; the choice is made once).
StrokeGenerator PickStrokeGenerator(int32_t simdLevel) {
#if QFX_X86
  static const QFXImageUtility::simd::KernelTable<StrokeGenerator> kTable{
      strokes_rand_c, nullptr, strokes_lanes_sse2,
      QFXImageUtility::simd::CpuHasAvx2() ? strokes_lanes_avx2 : nullptr};
#else
  static constexpr QFXImageUtility::simd::KernelTable<StrokeGenerator> kTable{
      strokes_rand_c, nullptr, strokes_lanes_c};
#endif
  return QFXImageUtility::simd::PickKernel(kTable, simdLevel);
}

namespace {

// The murmur-style 64-bit finaliser: a bijection with Mix(0) = 0.
uint64_t Mix(uint64_t z) {
  z ^= z >> 33;
  z *= 0xFF51AFD7ED558CCDull;
  z ^= z >> 33;
  z *= 0xC4CEB9FE1A85EC53ull;
  z ^= z >> 33;
  return z;
}

constexpr uint64_t kPositionOdd[5] = {0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull,
                                      0xAEF17502108EF2D9ull, 0xF1357AEA2E62A9C5ull,
                                      0xBF58476D1CE4E5B9ull};

inline uint32_t PositionWord(int64_t position, int k) {
  return static_cast<uint32_t>(Mix(static_cast<uint64_t>(position) * kPositionOdd[k]));
}

}  // namespace

StrokeRandom StrokesAt(int32_t seed, int64_t position) {
  StrokeRandom r = SeedStrokes(seed);
  for (int k = 0; k < 4; ++k) r.lanes[k] += PositionWord(position, k);
  r.plain += PositionWord(position, 4);
  return r;
}

namespace {

// `steps` steps of state = state x mul + add at once (mod 2^32), by squaring the step.
uint32_t SkipLcg(uint32_t state, uint32_t mul, uint32_t add, uint64_t steps) {
  uint32_t accMul = 1, accAdd = 0;
  while (steps != 0) {
    if (steps & 1) {
      accMul *= mul;
      accAdd = accAdd * mul + add;
    }
    add = add * mul + add;
    mul *= mul;
    steps >>= 1;
  }
  return state * accMul + accAdd;
}

}  // namespace

void SkipStrokes(StrokeRandom* random, uint64_t records) {
  for (int lane = 0; lane < 4; ++lane)
    random->lanes[lane] =
        SkipLcg(random->lanes[lane], kStrokeLaneMul[lane], kStrokeLaneAdd[lane], records);
  random->plain = SkipLcg(random->plain, 214013u, 2531011u, 4 * records);
}

// ---- bins ----

namespace {

// Chance, in 32768ths, that a draw (0 .. 32767) taken modulo `n` lands in [begin, end).
int64_t DrawsInRange(int32_t n, int32_t begin, int32_t end) {
  int64_t hits = 0;
  for (int32_t v = begin; v < end && v < 32768; ++v) hits += (32767 - v) / n + 1;
  return hits;
}

}  // namespace

void StrokeBins::Start(int32_t rw, int32_t rh, const int64_t counts[3]) {
  bands_ = (std::min(rh, 32768) + (1 << kBandShift) - 1) >> kBandShift;
  tiles_ = (std::min(rw, 32768) + (1 << kTileShift) - 1) >> kTileShift;
  const size_t bins = 3 * static_cast<size_t>(bands_) * static_cast<size_t>(tiles_);
  begin_.resize(bins);
  end_.resize(bins);
  fill_.resize(bins);
  std::vector<double> columnShare(static_cast<size_t>(tiles_));
  for (int32_t tile = 0; tile < tiles_; ++tile) {
    const int32_t x0 = tile << kTileShift;
    columnShare[static_cast<size_t>(tile)] =
        static_cast<double>(DrawsInRange(rw, x0, std::min(rw, x0 + (1 << kTileShift)))) / 32768.0;
  }
  // Each bin gets its expected count plus four standard deviations and a little.
  uint64_t total = 0;
  for (int32_t band = 0; band < bands_; ++band) {
    const int32_t y0 = band << kBandShift;
    const double rowShare =
        static_cast<double>(DrawsInRange(rh, y0, std::min(rh, y0 + (1 << kBandShift)))) / 32768.0;
    for (int32_t tile = 0; tile < tiles_; ++tile) {
      for (int pass = 0; pass < 3; ++pass) {
        const size_t bin = Bin(band, tile, pass);
        const double expected =
            rowShare * columnShare[static_cast<size_t>(tile)] * static_cast<double>(counts[pass]);
        const uint64_t capacity = static_cast<uint64_t>(expected + 4.0 * std::sqrt(expected) + 8.0);
        begin_[bin] = fill_[bin] = static_cast<uint32_t>(total);
        total += std::min<uint64_t>(capacity, static_cast<uint64_t>(counts[pass]));
        end_[bin] = static_cast<uint32_t>(total);
      }
    }
  }
  for (auto& o : overflow_) o.clear();
  if (total > UINT32_MAX) throw std::bad_alloc();
  // Sixteen words past the last bin: Add's look-ahead stays inside the storage.
  if (packed_.size() < total + 16) packed_.resize(total + 16);
}

void StrokeBins::Add(const StrokeRecord* records, int32_t count, StrokePass pass) {
  uint32_t* const packed = packed_.data();
  // The pass's bins are every third from `pass`; the stores into the bins could otherwise be
  // taken to change the tile count, read again for every record.
  uint32_t* const fill = fill_.data() + pass;
  const uint32_t* const end = end_.data() + pass;
  const size_t rowOfBins = 3 * static_cast<size_t>(tiles_);
  for (int32_t i = 0; i < count; ++i) {
    const StrokeRecord& r = records[i];
    const size_t bin = static_cast<size_t>(r.y >> kBandShift) * rowOfBins +
                       3 * static_cast<size_t>(r.x >> kTileShift);
    const uint32_t word = static_cast<uint32_t>(r.x) | static_cast<uint32_t>(r.y & 7) << 15 |
                          static_cast<uint32_t>(r.noise) << 18 | static_cast<uint32_t>(r.sign) << 23;
    // A bin fills its lines in turn, each first written here: asking for the line after the
    // slot's now gives it the time of thousands of records to arrive.
    const uint32_t at = fill[bin];
    __builtin_prefetch(packed + at + 16, 1);
    if (at < end[bin]) {
      packed[at] = word;
      fill[bin] = at + 1;
    } else {
      overflow_[pass].push_back(r);
    }
  }
}

size_t StrokeBins::Overflowed() const {
  return overflow_[0].size() + overflow_[1].size() + overflow_[2].size();
}

// ---- drawing ----

namespace {

// One pass with its limits and stroke shape fixed at compile time, over its plane covering
// exactly the rectangle (`width` bytes a row), drawing only rows [rowBegin, rowEnd). A stroke
// pixel takes min(itself, k); whether its own grey passes the limit is Finish's concern.
template <StrokePass kPass>
class PassDrawer {
 public:
  static constexpr int32_t kStepY = kPass == kPassLong ? 1 : -1;  // down-right or up-right

  PassDrawer(uint8_t* plane, const uint8_t* greys, int32_t width, int32_t height,
             const StrokeCanvas& c)
      : plane_(plane), greys_(greys), width_(width), height_(height) {
    static const int32_t kDot[1] = {0};
    offsets_ = kPass == kPassLong ? c.offsetsA : (kPass == kPassShort ? c.offsetsB : kDot);
    length_ = kPass == kPassLong ? c.size + 4 : (kPass == kPassShort ? c.size : 1);
    // Tables of consecutive offsets (as the effects fill them) let each stroke be clipped to the
    // rectangle once instead of testing every pixel.
    consecutive_ = true;
    lowest_ = highest_ = offsets_[0];
    for (int32_t j = 1; j < length_; ++j) {
      consecutive_ &= offsets_[j] == offsets_[0] + j;
      lowest_ = std::min(lowest_, offsets_[j]);
      highest_ = std::max(highest_, offsets_[j]);
    }
  }

  int32_t Lowest() const { return lowest_; }
  int32_t Highest() const { return highest_; }
  int32_t Length() const { return length_; }

  // What the records of one band of rows share: where their greys and their strokes' first
  // pixels lie, row by row, and whether every stroke of the band stays in rows
  // [rowBegin, rowEnd), so that only the columns can clip one.
  struct Band {
    int32_t y0;
    bool inside;
    ptrdiff_t greyRow[1 << StrokeBins::kBandShift];
    ptrdiff_t strokeRow[1 << StrokeBins::kBandShift];  // of the stroke from column 0
  };
  Band BandAt(int32_t y0, int32_t rowBegin, int32_t rowEnd) const {
    Band b;
    b.y0 = y0;
    const int32_t last = std::min(y0 + (1 << StrokeBins::kBandShift), height_) - 1;
    const int32_t up = kStepY > 0 ? -lowest_ : highest_, down = kStepY > 0 ? highest_ : -lowest_;
    b.inside = consecutive_ && width_ >= length_ && y0 - up >= rowBegin && last + down < rowEnd;
    for (int32_t r = 0; r < (1 << StrokeBins::kBandShift); ++r) {
      b.greyRow[r] = ptrdiff_t{y0 + r} * width_;
      b.strokeRow[r] = ptrdiff_t{y0 + r + kStepY * offsets_[0]} * width_ + offsets_[0];
    }
    return b;
  }
  // For a band inside the rows: the stroke of the record at column x of row r of the band lies
  // wholly inside the columns when x + first <= span (unsigned), and starts at plane + row[r] +
  // x. Kept by value in the drawing loop, so that its stores cannot be taken to change it.
  struct Runs {
    uint8_t* plane;
    int32_t first;
    uint32_t span;
    ptrdiff_t row[1 << StrokeBins::kBandShift];
  };
  Runs RunsOf(const Band& b) const {
    Runs runs;
    runs.plane = plane_;
    runs.first = offsets_[0];
    runs.span = static_cast<uint32_t>(width_ - length_);
    for (int32_t r = 0; r < (1 << StrokeBins::kBandShift); ++r) runs.row[r] = b.strokeRow[r];
    return runs;
  }
  ptrdiff_t Step() const { return 1 + kStepY * ptrdiff_t{width_}; }

  // Record rows whose strokes can reach rows [rowBegin, rowEnd): [first, last).
  void RecordRows(int32_t rowBegin, int32_t rowEnd, int32_t* first, int32_t* last) const {
    const int64_t lo = kStepY > 0 ? int64_t{rowBegin} - highest_ : int64_t{rowBegin} + lowest_;
    const int64_t hi = kStepY > 0 ? int64_t{rowEnd} - lowest_ : int64_t{rowEnd} + highest_;
    *first = static_cast<int32_t>(std::clamp<int64_t>(lo, 0, height_));
    *last = static_cast<int32_t>(std::clamp<int64_t>(hi, 0, height_));
  }

  // k of a record at (x, y), and whether the pass draws it (as a 0 or 1, to be added).
  int32_t Value(int32_t x, int32_t y, int32_t noise, int32_t sign, uint32_t* draws) const {
    return ValueOf(greys_[ptrdiff_t{y} * width_ + x], noise, sign, draws);
  }
  // The same from the record's grey v.
  static int32_t ValueOf(int32_t v, int32_t noise, int32_t sign, uint32_t* draws) {
    // v + noise for sign 1, v - noise for sign 0, without a branch on the random sign.
    const int32_t flip = (sign & 1) - 1;
    const int32_t k = std::clamp(v + ((noise ^ flip) - flip), 0, 255);
    *draws = kPass == kPassLong ? v <= 250 : k <= (kPass == kPassShort ? 170 : 120);
    return k;
  }

  void Stroke(int32_t x, int32_t y, int32_t noise, int32_t sign, int32_t rowBegin,
              int32_t rowEnd) const {
    uint32_t draws;
    const int32_t k = Value(x, y, noise, sign, &draws);
    if (draws) Plot(x, y, static_cast<uint8_t>(k), rowBegin, rowEnd);
  }

  // The stroke of value kk from (x, y), clipped to the columns and rows [rowBegin, rowEnd).
  void Plot(int32_t x, int32_t y, uint8_t kk, int32_t rowBegin, int32_t rowEnd) const {
    if (!consecutive_) {
      for (int32_t j = 0; j < length_; ++j) {
        const int32_t px = x + offsets_[j], py = y + kStepY * offsets_[j];
        if (px < 0 || px >= width_ || py < rowBegin || py >= rowEnd) continue;
        uint8_t* d = plane_ + ptrdiff_t{py} * width_ + px;
        *d = std::min(*d, kk);
      }
      return;
    }
    // Offsets o0 + j: the steps j whose pixel lies inside the rows and columns, walked in order.
    const int32_t o0 = offsets_[0];
    int32_t jBegin = std::max(0, -x - o0);
    int32_t jEnd = std::min(length_, width_ - x - o0);
    if (kStepY > 0) {
      jBegin = std::max(jBegin, rowBegin - y - o0);
      jEnd = std::min(jEnd, rowEnd - y - o0);
    } else {
      jBegin = std::max(jBegin, y - o0 - rowEnd + 1);
      jEnd = std::min(jEnd, y - o0 - rowBegin + 1);
    }
    if (jBegin >= jEnd) return;
    uint8_t* d = plane_ + ptrdiff_t{y + kStepY * (o0 + jBegin)} * width_ + (x + o0 + jBegin);
    const ptrdiff_t step = 1 + kStepY * ptrdiff_t{width_};
    for (int32_t j = jBegin; j < jEnd; ++j, d += step) *d = std::min(*d, kk);
  }

 private:
  uint8_t* plane_;
  const uint8_t* greys_;
  int32_t width_, height_;
  const int32_t* offsets_;
  int32_t length_;
  bool consecutive_;
  int32_t lowest_, highest_;
};

template <StrokePass kPass>
void DrawRecords(uint8_t* plane, const uint8_t* greys, int32_t width, int32_t height,
                 const StrokeCanvas& c, const StrokeRecord* records, int32_t count) {
  const PassDrawer<kPass> drawer(plane, greys, width, height, c);
  for (int32_t i = 0; i < count; ++i) {
    const StrokeRecord& r = records[i];
    drawer.Stroke(r.x, r.y, r.noise, r.sign, 0, height);
  }
}

// The stroke of value kk from d, kLen pixels `step` bytes apart.
template <int32_t kLen>
inline void PlotRun(uint8_t* d, ptrdiff_t step, uint8_t kk) {
#pragma GCC unroll 16
  for (int32_t j = 0; j < kLen; ++j, d += step) *d = std::min(*d, kk);
}

// A bin in chunks: first the records of a chunk the pass draws, kept without a branch on the
// grey each one reads (which the processor could not predict), then their strokes. kLen is the
// stroke's length when a band inside the rows lets whole strokes be drawn without clipping (0:
// every stroke is clipped).
template <StrokePass kPass, int32_t kLen>
void DrawBinOf(const PassDrawer<kPass>& drawer, const typename PassDrawer<kPass>::Band& band,
               const uint8_t* greys, const uint32_t* packed, uint32_t begin, uint32_t end,
               int32_t rowBegin, int32_t rowEnd) {
  constexpr uint32_t kChunk = 256;
  uint32_t kept[kChunk];
  const ptrdiff_t step = drawer.Step();
  const typename PassDrawer<kPass>::Runs runs = drawer.RunsOf(band);
  for (uint32_t chunk = begin; chunk < end; chunk += kChunk) {
    const uint32_t chunkEnd = std::min(end, chunk + kChunk);
    uint32_t n = 0;
    for (uint32_t i = chunk; i < chunkEnd; ++i) {
      const uint32_t w = packed[i];
      uint32_t draws;
      const int32_t v = greys[band.greyRow[w >> 15 & 7] + static_cast<int32_t>(w & 0x7FFF)];
      const int32_t k = PassDrawer<kPass>::ValueOf(v, static_cast<int32_t>(w >> 18 & 31),
                                                   static_cast<int32_t>(w >> 23 & 1), &draws);
      // x and the row within the band stay in bits 0 .. 17, k goes above them.
      kept[n] = (w & 0x3FFFF) | static_cast<uint32_t>(k) << 18;
      n += draws;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t w = kept[i];
      const int32_t x = static_cast<int32_t>(w & 0x7FFF), r = static_cast<int32_t>(w >> 15 & 7);
      const uint8_t kk = static_cast<uint8_t>(w >> 18);
      if constexpr (kLen > 0) {
        if (static_cast<uint32_t>(x + runs.first) <= runs.span) {
          PlotRun<kLen>(runs.plane + runs.row[r] + x, step, kk);
          continue;
        }
      }
      drawer.Plot(x, band.y0 + r, kk, rowBegin, rowEnd);
    }
  }
}

// DrawBinOf with the stroke's length as a constant, for the lengths the effects use.
constexpr int32_t kLongestStroke = 14;
template <StrokePass kPass, int32_t kLen = 1>
void DrawBin(const PassDrawer<kPass>& drawer, const typename PassDrawer<kPass>::Band& band,
             const uint8_t* greys, const uint32_t* packed, uint32_t begin, uint32_t end,
             int32_t rowBegin, int32_t rowEnd) {
  if (begin >= end) return;
  if constexpr (kLen > kLongestStroke) {
    DrawBinOf<kPass, 0>(drawer, band, greys, packed, begin, end, rowBegin, rowEnd);
  } else {
    if (!band.inside) {
      DrawBinOf<kPass, 0>(drawer, band, greys, packed, begin, end, rowBegin, rowEnd);
    } else if (drawer.Length() == kLen) {
      DrawBinOf<kPass, kLen>(drawer, band, greys, packed, begin, end, rowBegin, rowEnd);
    } else {
      DrawBin<kPass, kLen + 1>(drawer, band, greys, packed, begin, end, rowBegin, rowEnd);
    }
  }
}

template <StrokePass kPass>
void DrawOverflow(const PassDrawer<kPass>& drawer, const std::vector<StrokeRecord>& overflow,
                  int32_t rowBegin, int32_t rowEnd) {
  int32_t first, last;
  drawer.RecordRows(rowBegin, rowEnd, &first, &last);
  for (const StrokeRecord& r : overflow)
    if (r.y >= first && r.y < last) drawer.Stroke(r.x, r.y, r.noise, r.sign, rowBegin, rowEnd);
}

}  // namespace

void strokes_finish_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* greys,
                      const uint8_t* longs, const uint8_t* shorts, ptrdiff_t plane_stride,
                      int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    uint8_t* d = dst + y * dst_stride;
    const uint8_t* g = greys + y * plane_stride;
    const uint8_t* l = longs + y * plane_stride;
    const uint8_t* s = shorts + y * plane_stride;
    for (int x = 0; x < width; ++x, d += 4) {
      const uint32_t grey = g[x];
      const uint32_t m = std::min(grey <= 250 ? l[x] : 255u, grey <= 170 ? s[x] : 255u);
      uint32_t old;
      std::memcpy(&old, d, 4);
      if (m < (old & 0xFF)) {
        const uint32_t value = m * 0x010101u;
        std::memcpy(d, &value, 4);
      }
    }
  }
}

void strokes_greys_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                     int width, int y_begin, int y_end) {
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* g = dst + y * dst_stride;
    for (int x = 0; x < width; ++x) g[x] = s[4 * x];
  }
}

StrokeGreysKernel PickStrokeGreys(int32_t simdLevel) {
  static constexpr QFXImageUtility::simd::KernelTable<StrokeGreysKernel> kTable{
      strokes_greys_c, nullptr, QFX_X86_KERNEL(strokes_greys_sse2)};
  return QFXImageUtility::simd::PickKernel(kTable, simdLevel);
}

StrokeFinishKernel PickStrokeFinish(int32_t simdLevel) {
  static constexpr QFXImageUtility::simd::KernelTable<StrokeFinishKernel> kTable{
      strokes_finish_c, nullptr, QFX_X86_KERNEL(strokes_finish_sse2)};
  return QFXImageUtility::simd::PickKernel(kTable, simdLevel);
}

StrokePlanes::StrokePlanes(const StrokeCanvas& canvas, std::vector<uint8_t>* scratch,
                           int32_t simdLevel)
    : canvas_(canvas),
      width_(std::max(0, canvas.right - canvas.left)),
      height_(std::max(0, canvas.bottom - canvas.top)),
      greysOf_(PickStrokeGreys(simdLevel)),
      finish_(PickStrokeFinish(simdLevel)) {
  const size_t plane = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  if (scratch->size() < 3 * plane) scratch->resize(3 * plane);
  longs_ = scratch->data();
  shorts_ = longs_ + plane;
  greys_ = shorts_ + plane;
}

void StrokePlanes::Load(int32_t rowBegin, int32_t rowEnd) {
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, height_);
  if (rowBegin >= rowEnd) return;
  const size_t first = static_cast<size_t>(rowBegin) * width_;
  const size_t bytes = static_cast<size_t>(rowEnd - rowBegin) * width_;
  std::memset(longs_ + first, 255, bytes);
  std::memset(shorts_ + first, 255, bytes);
  // The snapshot's grey, a byte a pixel: the records read it four times more densely.
  const ptrdiff_t snapPitch = canvas_.snapshot->GetPitch();
  const uint8_t* snap =
      canvas_.snapshot->GetBuffer() + canvas_.top * snapPitch + ptrdiff_t{canvas_.left} * 4;
  greysOf_(greys_, width_, snap, snapPitch, width_, rowBegin, rowEnd);
}

void StrokePlanes::Draw(const StrokeRecord* records, int32_t count, StrokePass pass) {
  if (width_ == 0 || height_ == 0) return;
  switch (pass) {
    case kPassLong:
      DrawRecords<kPassLong>(longs_, greys_, width_, height_, canvas_, records, count);
      break;
    case kPassShort:
      DrawRecords<kPassShort>(shorts_, greys_, width_, height_, canvas_, records, count);
      break;
    case kPassDot:
      DrawRecords<kPassDot>(shorts_, greys_, width_, height_, canvas_, records, count);
      break;
  }
}

void StrokePlanes::Draw(const StrokeBins* allBins, int32_t binCount, int32_t rowBegin,
                        int32_t rowEnd) {
  DrawAndFinish(allBins, binCount, rowBegin, rowEnd, nullptr, nullptr);
}

void StrokePlanes::DrawAndFinish(const StrokeBins* allBins, int32_t binCount, int32_t rowBegin,
                                 int32_t rowEnd, RowsDone done, const void* user) {
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, height_);
  if (width_ == 0 || rowBegin >= rowEnd) return;
  // Without `done` nothing is put back; with it, rows go back once final, or all at the end when
  // records overflowed their bins (drawn after every band).
  bool overflowed = false;
  for (int32_t part = 0; part < binCount; ++part) overflowed |= allBins[part].Overflowed() != 0;
  int32_t finished = rowBegin;
  auto finishTo = [&](int32_t row) {
    if (done == nullptr || row <= finished) return;
    Finish(finished, row);
    done(user, finished, row);
    finished = row;
  };
  const PassDrawer<kPassLong> longs(longs_, greys_, width_, height_, canvas_);
  const PassDrawer<kPassShort> shorts(shorts_, greys_, width_, height_, canvas_);
  const PassDrawer<kPassDot> dots(shorts_, greys_, width_, height_, canvas_);
  // Bands of records that reach the rows, per pass; a tile's three passes are drawn together,
  // while its pixels are in cache.
  int32_t first[3], last[3];
  longs.RecordRows(rowBegin, rowEnd, &first[0], &last[0]);
  shorts.RecordRows(rowBegin, rowEnd, &first[1], &last[1]);
  dots.RecordRows(rowBegin, rowEnd, &first[2], &last[2]);
  constexpr int32_t kShift = StrokeBins::kBandShift;
  int32_t bandFirst[3], bandLast[3];
  for (int pass = 0; pass < 3; ++pass) {
    bandFirst[pass] = first[pass] >> kShift;
    bandLast[pass] = first[pass] < last[pass] ? ((last[pass] - 1) >> kShift) + 1 : bandFirst[pass];
  }
  const int32_t bandBegin = std::min({bandFirst[0], bandFirst[1], bandFirst[2]});
  const int32_t bandEnd = std::max({bandLast[0], bandLast[1], bandLast[2]});
  // The rows a band's strokes reach below the band's own: the next band first touches them.
  const int32_t reach = std::max({0, -longs.Lowest(), longs.Highest(), -shorts.Lowest(),
                                  shorts.Highest()});
  // The rows a band's strokes reach above the band's own: a row is final once the band below
  // that reach has been drawn.
  const int32_t reachUp = std::max({0, -longs.Lowest(), shorts.Highest()});
  for (int32_t band = bandBegin; band < bandEnd; ++band) {
    const int32_t y0 = band << kShift;
    // Asked for a band ahead, the rows the next band reads and draws first come from memory
    // while this band is drawn.
    const int32_t ahead = y0 + 2 * (1 << kShift);
    for (int32_t row = ahead; row < std::min(ahead + (1 << kShift), height_); ++row) {
      const size_t at = static_cast<size_t>(row) * width_;
      for (int32_t x = 0; x < width_; x += 64) __builtin_prefetch(greys_ + at + x);
    }
    for (int32_t row = std::max(ahead + reach - (1 << kShift), 0);
         row < std::min(ahead + reach, std::min(rowEnd, height_)); ++row) {
      const size_t at = static_cast<size_t>(row) * width_;
      for (int32_t x = 0; x < width_; x += 64) {
        __builtin_prefetch(longs_ + at + x, 1);
        __builtin_prefetch(shorts_ + at + x, 1);
      }
    }
    const bool drawn[3] = {band >= bandFirst[0] && band < bandLast[0],
                           band >= bandFirst[1] && band < bandLast[1],
                           band >= bandFirst[2] && band < bandLast[2]};
    const auto longBand = longs.BandAt(y0, rowBegin, rowEnd);
    const auto shortBand = shorts.BandAt(y0, rowBegin, rowEnd);
    const auto dotBand = dots.BandAt(y0, rowBegin, rowEnd);
    for (int32_t part = 0; part < binCount; ++part) {
      const StrokeBins& bins = allBins[part];
      if (band >= bins.bands_) continue;
      const uint32_t* packed = bins.packed_.data();
      const uint32_t* begin = bins.begin_.data();
      const uint32_t* fill = bins.fill_.data();
      for (int32_t tile = 0; tile < bins.tiles_; ++tile) {
        const size_t bin = bins.Bin(band, tile, 0);
        if (drawn[0])
          DrawBin(longs, longBand, greys_, packed, begin[bin], fill[bin], rowBegin, rowEnd);
        if (drawn[1])
          DrawBin(shorts, shortBand, greys_, packed, begin[bin + 1], fill[bin + 1], rowBegin,
                  rowEnd);
        if (drawn[2])
          DrawBin(dots, dotBand, greys_, packed, begin[bin + 2], fill[bin + 2], rowBegin, rowEnd);
      }
    }
    if (!overflowed) finishTo(std::min(rowEnd, y0 + (1 << kShift) - reachUp));
  }
  for (int32_t part = 0; part < binCount; ++part) {
    DrawOverflow(longs, allBins[part].overflow_[0], rowBegin, rowEnd);
    DrawOverflow(shorts, allBins[part].overflow_[1], rowBegin, rowEnd);
    DrawOverflow(dots, allBins[part].overflow_[2], rowBegin, rowEnd);
  }
  finishTo(rowEnd);
}

void StrokePlanes::Finish(int32_t rowBegin, int32_t rowEnd) {
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, height_);
  if (width_ == 0 || rowBegin >= rowEnd) return;
  // The limits read the grey plane Load copied from the snapshot: a byte a pixel.
  const ptrdiff_t dstPitch = canvas_.target->GetPitch();
  uint8_t* dst = canvas_.target->GetBuffer() + canvas_.top * dstPitch + ptrdiff_t{canvas_.left} * 4;
  finish_(dst, dstPitch, greys_, longs_, shorts_, width_, width_, rowBegin, rowEnd);
}

void DrawStrokes(const StrokeCanvas& c, const StrokeRecord* records, int32_t count,
                 StrokePass pass) {
  std::vector<uint8_t> scratch;
  StrokePlanes planes(c, &scratch);
  planes.Load();
  planes.Draw(records, count, pass);
  planes.Finish();
}

}  // namespace qfx::stylize
