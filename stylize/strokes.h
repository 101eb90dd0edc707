// Pencil strokes: the random stroke records and the three passes that draw them. Internal to
// stylize/ and its tests.
//
// A generator fills n1 + n2 + n3 records from four successive draws r0 .. r3 (0 .. 32767) each:
// x = r0 mod rw, y = r1 mod rh, noise = r2 mod 20 (first n1 records) or mod 30 (the rest),
// sign = r3 mod 2. The random state belongs to the caller (one per effect instance), so
// instances on different threads neither race nor disturb each other's sequences.
//   strokes_rand_c: the plain generator, one rand-style sequence: state = state x 214013 +
//     2531011, draw = (state >> 16) & 0x7FFF.
//   strokes_lanes_c: the four-lane generator: lane i steps state_i = state_i x m_i + a_i with
//     m = (214013, 17405, 214013, 69069), a = (2531011, 10395331, 13737667, 1), and one step
//     gives r_i = (state_i >> 16) & 0x7FFF for all four lanes at once.
//   strokes_lanes_sse2 and strokes_lanes_avx2 must give exactly the records and final state of
//   strokes_lanes_c.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageutil/image_utility.h"
#include "fxkit/host_services.h"

namespace qfx::stylize {

struct StrokeRandom {
  uint32_t lanes[4];  // the four-lane generator
  uint32_t plain;     // the plain generator
};

// The state Prepare sets from the host's seed: plain = seed, lanes (seed + 1, seed, seed + 1,
// seed).
StrokeRandom SeedStrokes(int32_t seed);

// The state a frame's strokes start from, a function of the seed and the frame's position
// (100 ns ticks) alone: SeedStrokes(seed) with word k (lanes 0 .. 3, then plain) plus the low 32
// bits of Mix(position x kPositionOdd[k]), where Mix is a bijective 64-bit finaliser with
// Mix(0) = 0. So position 0 starts exactly where Prepare's seed does, and other positions start
// at unrelated points of the same sequences.
StrokeRandom StrokesAt(int32_t seed, int64_t position);

// Moves the state on by `records` records of either generator (the lanes by as many steps, the
// plain sequence by four draws each), as generating them would.
void SkipStrokes(StrokeRandom* random, uint64_t records);

// The four-lane generator's multipliers and increments, lane 0 first.
inline constexpr uint32_t kStrokeLaneMul[4] = {214013u, 17405u, 214013u, 69069u};
inline constexpr uint32_t kStrokeLaneAdd[4] = {2531011u, 10395331u, 13737667u, 1u};

// False for a call the generators refuse: a null record array or state, negative counts, or rw
// or rh below 1.
bool StrokeCallValid(const StrokeRandom* random, const StrokeRecord* records, int32_t n1,
                     int32_t n2, int32_t n3, int32_t rw, int32_t rh);

// E_FAIL for a call StrokeCallValid refuses; else 0.
using StrokeGenerator = int32_t (*)(StrokeRandom* random, StrokeRecord* records, int32_t n1,
                                    int32_t n2, int32_t n3, int32_t rw, int32_t rh);
int32_t strokes_rand_c(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                       int32_t n3, int32_t rw, int32_t rh);
int32_t strokes_lanes_c(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                        int32_t n3, int32_t rw, int32_t rh);
int32_t strokes_lanes_sse2(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                           int32_t n3, int32_t rw, int32_t rh);
int32_t strokes_lanes_avx2(StrokeRandom* random, StrokeRecord* records, int32_t n1, int32_t n2,
                           int32_t n3, int32_t rw, int32_t rh);

// The plain generator below SIMD level 3, the four-lane one from 3: SSE2 where built, from
// level 4 AVX2 on processors that have it.
StrokeGenerator PickStrokeGenerator(int32_t simdLevel);

// Where and over what the passes draw: the rectangle (in pixels of `target`), the grey
// snapshot the darkness and the limits are read from (same size and rectangle), and the
// offset tables (size + 4 and size entries).
struct StrokeCanvas {
  QFXImageUtility::CImageARGB* target;
  const QFXImageUtility::CImageARGB* snapshot;
  int32_t left, top, right, bottom;
  const int32_t* offsetsA;
  const int32_t* offsetsB;
  int32_t size;
};

// Which of the three passes a group of records belongs to.
enum StrokePass : int32_t { kPassLong = 0, kPassShort = 1, kPassDot = 2 };

// The records of one drawing sorted once into bins by band of 8 rows, tile of 2048 columns and
// pass, packed in 32 bits
// (x: 15 bits, y within the band: 3, noise: 5, sign: 1; draws are below 32768). Each bin holds
// what its share of the draws leads one to expect plus a margin; the few records beyond it go to
// a list of their pass, drawn with the rest (the drawing does not depend on the records' order).
class StrokeBins {
 public:
  static constexpr int32_t kBandShift = 3;
  // Wide tiles keep the bins few: binning writes to every bin's open line at once, and those
  // lines must stay in cache; a tile's planes need only the second level.
  static constexpr int32_t kTileShift = 11;
  // Empties the bins and sizes them for `counts` records of each pass over a rw x rh
  // rectangle; the storage is kept when it is large enough (std::bad_alloc propagates).
  void Start(int32_t rw, int32_t rh, const int64_t counts[3]);
  // Records with 0 <= x < rw and 0 <= y < rh, as the generators make them.
  void Add(const StrokeRecord* records, int32_t count, StrokePass pass);
  int32_t Bands() const { return bands_; }
  // Records that went past their bin, all passes.
  size_t Overflowed() const;

 private:
  friend class StrokePlanes;
  size_t Bin(int32_t band, int32_t tile, int pass) const {
    return (static_cast<size_t>(band) * static_cast<size_t>(tiles_) + static_cast<size_t>(tile)) *
               3 + static_cast<size_t>(pass);
  }
  int32_t bands_ = 0, tiles_ = 0;
  std::vector<uint32_t> packed_;
  std::vector<uint32_t> begin_, end_, fill_;  // per bin
  std::vector<StrokeRecord> overflow_[3];
};

// Draws `count` records of one pass. For a record at (x + left, y + top) with snapshot grey v,
// k = v + noise (sign 1) or v - noise (sign 0), clamped to 0 .. 255; a stroke pixel inside the
// rectangle whose snapshot grey passes the pass's limit and whose target blue byte is above k
// becomes B = G = R = k with alpha 0.
//   long: records with v <= 250, the down-right diagonal of the size + 4 offsetsA, limit 250;
//   short: records with k <= 170, the up-right diagonal of the size offsetsB, limit 170;
//   dot: records with k <= 120, the record's own pixel (offset 0 on the up-right diagonal),
//        limit 170.
// Each pixel ends as the smallest k drawn on it, so the order of records and passes does not
// matter.
void DrawStrokes(const StrokeCanvas& canvas, const StrokeRecord* records, int32_t count,
                 StrokePass pass);

// Puts a drawing back into rows [y_begin, y_end) of the target: `longs` and `shorts` hold, per
// pixel, the smallest k of the long pass and of the other two (255 where none was drawn), and
// `greys` the snapshot's grey g (the byte planes share one stride). A pixel whose g gives
// m = min(longs if g <= 250, shorts if g <= 170) below its blue byte becomes B = G = R = m with
// alpha 0; every other pixel keeps its four bytes.
//   strokes_finish_sse2 must give exactly the bytes of strokes_finish_c.
using StrokeFinishKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* greys,
                                    const uint8_t* longs, const uint8_t* shorts,
                                    ptrdiff_t plane_stride, int width, int y_begin, int y_end);
void strokes_finish_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* greys,
                      const uint8_t* longs, const uint8_t* shorts, ptrdiff_t plane_stride,
                      int width, int y_begin, int y_end);
void strokes_finish_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* greys,
                         const uint8_t* longs, const uint8_t* shorts, ptrdiff_t plane_stride,
                         int width, int y_begin, int y_end);
StrokeFinishKernel PickStrokeFinish(int32_t simdLevel);

// Byte 0 of each 4-byte pixel of rows [y_begin, y_end) of `src` into a byte a pixel of `dst`:
// the grey plane the records read.
//   strokes_greys_sse2 must give exactly the bytes of strokes_greys_c.
using StrokeGreysKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                   ptrdiff_t src_stride, int width, int y_begin, int y_end);
void strokes_greys_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                     int width, int y_begin, int y_end);
void strokes_greys_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                        ptrdiff_t src_stride, int width, int y_begin, int y_end);
StrokeGreysKernel PickStrokeGreys(int32_t simdLevel);

// The passes drawn on two byte planes of the canvas rectangle, one for the long pass and one for
// the short and dot passes (which share a limit), each pixel holding the smallest k drawn on it:
// a plot is a minimum with no test of its own pixel, since the limits are applied once per pixel
// by Finish. Load sets rows of both planes to 255 (nothing drawn) and copies the snapshot's grey
// of those rows into a third plane, which the records read: every row must be loaded before any
// is drawn (a stroke's record may lie in another call's rows). Finish puts rows of the drawing
// back through strokes_finish_*. Any number of Draw calls between one Load and one Finish give
// the bytes of calling DrawStrokes (which is one Draw and Finish) for each in turn.
//
// The binned form draws, of every record in `bins`, the stroke pixels in rows [rowBegin, rowEnd)
// of the rectangle: calls for disjoint row ranges write disjoint bytes, so they may run on
// threads at once, and any split of the rows gives the bytes of one call over all of them. A
// drawing may be binned in several StrokeBins (parts of its records binned on threads): they are
// drawn together.
class StrokePlanes {
 public:
  // `scratch` holds the three planes (resized as needed, std::bad_alloc propagates). `simdLevel`
  // picks Load's and Finish's kernels.
  StrokePlanes(const StrokeCanvas& canvas, std::vector<uint8_t>* scratch, int32_t simdLevel = 0);
  void Load() { Load(0, height_); }
  void Load(int32_t rowBegin, int32_t rowEnd);
  int32_t Height() const { return height_; }
  void Draw(const StrokeRecord* records, int32_t count, StrokePass pass);
  void Draw(const StrokeBins& bins, int32_t rowBegin, int32_t rowEnd) {
    Draw(&bins, 1, rowBegin, rowEnd);
  }
  void Draw(const StrokeBins* bins, int32_t binCount, int32_t rowBegin, int32_t rowEnd);
  void Finish() { Finish(0, height_); }
  void Finish(int32_t rowBegin, int32_t rowEnd);
  // Draw and Finish of rows [rowBegin, rowEnd), each row put back as soon as no band still to
  // be drawn can reach it, while its planes are in cache; then done(rowsBegin, rowsEnd) for
  // those rows, in order, so a step that reads the finished rows can follow them there.
  template <class Done>
  void DrawAndFinish(const StrokeBins* bins, int32_t binCount, int32_t rowBegin, int32_t rowEnd,
                     const Done& done) {
    DrawAndFinish(
        bins, binCount, rowBegin, rowEnd,
        [](const void* p, int32_t y0, int32_t y1) { (*static_cast<const Done*>(p))(y0, y1); },
        &done);
  }
  using RowsDone = void (*)(const void* user, int32_t rowBegin, int32_t rowEnd);
  void DrawAndFinish(const StrokeBins* bins, int32_t binCount, int32_t rowBegin, int32_t rowEnd,
                     RowsDone done, const void* user);

 private:
  const StrokeCanvas& canvas_;
  int32_t width_, height_;
  uint8_t* longs_;
  uint8_t* shorts_;
  uint8_t* greys_;
  StrokeGreysKernel greysOf_;
  StrokeFinishKernel finish_;
};

}  // namespace qfx::stylize
