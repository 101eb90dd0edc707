// Dsp_Vi_PencilSketch2: the picture redrawn as pencil strokes over its edges. Inside the Mask
// rectangle a brightened grey picture is covered with short random diagonal strokes whose
// darkness follows the picture, and thresholded edges are subtracted; the drawing is pasted
// with a feathered box or ellipse, or, inverted, drawn everywhere except inside that shape.
// The strokes of a frame come from a random state derived from randomSeed and the frame's
// position alone, so seeking, scrubbing and rendering in segments give the frames of one whole
// render, and instances on different threads neither race nor disturb each other. With
// threadCount above 1 every step runs in row strips on the instance's pool, the strokes generated
// in parts that each start from their own point of the sequence.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "imageutil/filter_kernels.h"
#include "imageutil/image_utility.h"
#include "imageutil/simd_dispatch.h"
#include "platform/aligned_memory.h"
#include "platform/worker_pool.h"
#include "fxkit/boundary.h"
#include "fxkit/effect.h"
#include "fxkit/frame_view.h"
#include "fxkit/host_services.h"
#include "fxkit/params.h"
#include "fxkit/strip_runner.h"
#include "fxkit/work_images.h"
#include "stylize/accel_paths.h"
#include "stylize/effect_area.h"
#include "stylize/frame_images.h"
#include "stylize/strokes.h"

namespace qfx::pencil_sketch {
namespace {

// ---- parameters ----

enum Param : int32_t {
  kSize,
  kEdge,
  kEdgeIntensity,
  kMask,
  kMaskType,
  kDepth,
  kInverse,
  kParamCount,
};

// The longest stroke: the Size row's maximum, which sizes the offset tables.
constexpr int32_t kMaxSize = 10;

constexpr int32_t sizeCells[6] = {1, kMaxSize, 5, 5, 5, 10};
constexpr uint8_t edgeCells[6] = {1, 230, 60, 60, 200, 200};
constexpr uint8_t edgeIntensityCells[6] = {20, 100, 50, 50, 100, 100};
constexpr ParamRect maskCells[6] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1},
                                    {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
constexpr int32_t maskTypeCells[6] = {0, 1, 0, 0, 0, 0};
constexpr float depthCells[6] = {0, 0.4f, 0, 0, 0, 0};
constexpr int32_t inverseCells[6] = {0, 0, 0, 0, 0, 0};
constexpr DspParamInfo kParams[] = {
    ParamRow(kSize, "P1", "IDS_Vi_Param_Size_Name", nullptr, kTypeList, kEditSlider, kHostFlagOn,
             sizeCells),
    ParamRow(kEdge, "P2", "IDS_Vi_Param_Edge_Name", nullptr, kTypeByte, kEditSlider, kHostFlagOn,
             edgeCells),
    ParamRow(kEdgeIntensity, "P3", "IDS_Vi_Param_EdgeInten_Name", nullptr, kTypeByte, kEditSlider,
             kHostFlagOn, edgeIntensityCells),
    ParamRow(kMask, "P4", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", kTypeRect, kEditRect,
             kHostFlagOn, maskCells),
    ParamRow(kMaskType, "P5", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc",
             kTypeList, kEditList, kHostFlagOff, maskTypeCells),
    ParamRow(kDepth, "P6", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", kTypeFloat,
             kEditSlider, kHostFlagOn, depthCells),
    ParamRow(kInverse, "P7", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, kTypeBool,
             kEditCheckBox, kHostFlagOff, inverseCells),
};
static_assert(std::size(kParams) == kParamCount && RowsInOrder(kParams));

// ---- instance block ----

constexpr uint64_t kInstanceDataSize = 88;

// The frame-sized images of an instance, made by Prepare, whose size every frame must have.
struct SketchImages {
  WorkImages<2> stores;        // [0] the snapshot, [1] the sketch buffer
  stylize::FrameImages frame;  // the processor path's source and result
};

// The offset tables, the seed, the stroke drawing's scratch, the worker pool and the frame-sized
// images, one block per instance. The instance block points at its two tables; offsetsA, the
// first member, is the block's address.
struct SketchTables {
  int32_t offsetsA[kMaxSize + 4];
  int32_t offsetsB[kMaxSize];
  int32_t seed;
  stylize::StrokeRandom frameStart;  // the state of the frame being drawn
  // Per part of a drawing's records (one per strip), one block of records as generated (small
  // enough to stay in the caches) and the part's records in bins by band.
  std::vector<std::vector<StrokeRecord>> blocks;
  std::vector<stylize::StrokeBins> bins;
  std::unique_ptr<WorkerPool> pool;  // threads start with the first frame that asks for them
  std::vector<uint8_t> planes;  // the byte planes the passes draw on
  std::vector<uint8_t> edgeBytes;  // the edges and the grey picture of a drawing's rectangle
  std::vector<uint8_t> brookScratch;         // the Brook wrapper's scratch
  std::vector<StrokeRecord> hostARecords;    // accelerator A's records of the whole frame
  std::unique_ptr<SketchImages> images;  // the instance block points at the stores' pixels
};

struct PencilInstance {
  uint8_t* input;
  uint8_t* output;
  uint8_t* snapshot;      // in SketchTables: the grey picture the strokes take their darkness from
  uint8_t* sketchBuffer;  // in SketchTables: the drawing when not inverted
  int32_t* offsetsA;      // owned: SketchTables
  int32_t* offsetsB;      // inside the same SketchTables
  CudaWrapper* cudaWrapper;
  BrookWrapper* brookWrapper;
  AcceleratorA* accelA;  // the host's accelDeviceA
  int32_t sketchSimdLevel;
  stylize::StrokeGenerator strokeRoutine;
};
static_assert(sizeof(PencilInstance) == kInstanceDataSize);
QFX_CHECK_OFFSET(PencilInstance, snapshot, 16);
QFX_CHECK_OFFSET(PencilInstance, sketchBuffer, 24);
QFX_CHECK_OFFSET(PencilInstance, offsetsA, 32);
QFX_CHECK_OFFSET(PencilInstance, offsetsB, 40);
QFX_CHECK_OFFSET(PencilInstance, cudaWrapper, 48);
QFX_CHECK_OFFSET(PencilInstance, brookWrapper, 56);
QFX_CHECK_OFFSET(PencilInstance, accelA, 64);
QFX_CHECK_OFFSET(PencilInstance, sketchSimdLevel, 72);
QFX_CHECK_OFFSET(PencilInstance, strokeRoutine, 80);
static_assert(offsetof(SketchTables, offsetsA) == 0);

SketchTables* TablesOf(PencilInstance& b) { return reinterpret_cast<SketchTables*>(b.offsetsA); }

void FreeTables(PencilInstance& b) {
  std::unique_ptr<SketchTables> owned(TablesOf(b));
  b.offsetsA = nullptr;
  b.offsetsB = nullptr;
  b.snapshot = nullptr;
  b.sketchBuffer = nullptr;
}

using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageByte;

struct Settings {
  int32_t size;
  int32_t threshold;  // (256 - Edge) mod 256
  int32_t edgeIntensity;
  ParamRect mask;
  int32_t maskType;
  float depth;
  bool inverse;
};

// Offsets along the strokes, centred on the record's pixel.
void FillOffsets(PencilInstance& b, int32_t size) {
  for (int32_t k = 0; k < size + 4; ++k) b.offsetsA[k] = -((size + 4) / 2) + k;
  for (int32_t k = 0; k < size; ++k) b.offsetsB[k] = -(size / 2) + k;
}

// Who computes the grey base, snapshot and edges of a drawing.
enum class BaseStage { kProcessor, kCuda, kBrook };

enum class SketchOutcome { kDrawn, kEmpty, kCudaFailed };

// Records are generated a small block at a time, one sequence continued across the calls, and
// sorted once into bins by band; the bands are then drawn in row strips (each pixel keeps the
// smallest value drawn on it, so neither the records' order nor the split matters). On threads
// the records are cut into parts, each generated from its own point of the sequence (skipped to
// at once) and binned apart.
constexpr int32_t kStrokeBlock = 4096;

// Records in one block for a drawing of `area` pixels: the long pass has the most.
size_t StrokeBlockSize(int64_t area) {
  return static_cast<size_t>(std::min<int64_t>(kStrokeBlock, area / 4 + 1));
}

// The state a drawing of `records` records starts from. A stereo host asks for the left view,
// then the right, of one frame; the drawing covers the whole frame both times, and the right
// view's call goes on where the left view's drawing ended.
stylize::StrokeRandom DrawingStart(const DspFrameContext& c, const SketchTables& t,
                                   int64_t records) {
  stylize::StrokeRandom random = t.frameStart;
  if (c.stereoView == 2) stylize::SkipStrokes(&random, static_cast<uint64_t>(records));
  return random;
}

// Strips for `rows` rows: one without a pool or below two threads; never strips thinner than
// a stroke is long, which would mostly draw each other's records.
int32_t StripCount(const DspFrameContext& c, const SketchTables& t, int32_t rows) {
  if (t.pool == nullptr || c.threadCount <= 1) return 1;
  return std::max(1, std::min({c.threadCount, kMaxStrips, rows / 32}));
}

// The records of each pass of a drawing of `area` pixels.
void StrokeCounts(int64_t area, int64_t counts[3]) {
  counts[0] = area / 4;
  counts[1] = area / 9;
  counts[2] = area / 16;
}

// The first record of `part` of `parts` within a pass of `count` records.
int64_t FirstOfPart(int64_t count, int32_t part, int32_t parts) { return count * part / parts; }

// Sizes the blocks and starts the bins of `parts` parts of a drawing over a rw x rh rectangle
// (std::bad_alloc propagates).
void StartParts(SketchTables& t, int32_t rw, int32_t rh, int32_t parts) {
  const int64_t area = int64_t{rw} * rh;
  int64_t counts[3];
  StrokeCounts(area, counts);
  const size_t blockSize = StrokeBlockSize(area);
  if (t.blocks.size() < static_cast<size_t>(parts)) t.blocks.resize(static_cast<size_t>(parts));
  if (t.bins.size() < static_cast<size_t>(parts)) t.bins.resize(static_cast<size_t>(parts));
  for (int32_t part = 0; part < parts; ++part) {
    std::vector<StrokeRecord>& block = t.blocks[static_cast<size_t>(part)];
    if (block.size() < blockSize) block.resize(blockSize);
    int64_t partCounts[3];
    for (int pass = 0; pass < 3; ++pass)
      partCounts[pass] =
          FirstOfPart(counts[pass], part + 1, parts) - FirstOfPart(counts[pass], part, parts);
    t.bins[static_cast<size_t>(part)].Start(rw, rh, partCounts);
  }
}

// The records of one drawing over a rw x rh rectangle, cut into `parts` parts.
class StrokeParts {
 public:
  StrokeParts(const DspFrameContext& c, PencilInstance& b, int32_t rw, int32_t rh, int32_t parts)
      : b_(b), t_(*TablesOf(b)), rw_(rw), rh_(rh), parts_(parts) {
    StrokeCounts(int64_t{rw} * rh, counts_);
    start_ = DrawingStart(c, t_, counts_[0] + counts_[1] + counts_[2]);
    blockSize_ = StrokeBlockSize(int64_t{rw} * rh);
    StartParts(t_, rw, rh, parts);
  }

  // Generates and bins part `part`; parts may run on threads at once.
  void Generate(int32_t part) const {
    stylize::StrokeBins& bins = t_.bins[static_cast<size_t>(part)];
    StrokeRecord* const block = t_.blocks[static_cast<size_t>(part)].data();
    int64_t before = 0;  // records of the earlier passes
    for (int pass = 0; pass < 3; ++pass) {
      const int64_t first = First(pass, part), end = First(pass, part + 1);
      stylize::StrokeRandom random = start_;
      stylize::SkipStrokes(&random, static_cast<uint64_t>(before + first));
      for (int64_t done = first; done < end; done += static_cast<int64_t>(blockSize_)) {
        const int32_t n =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(blockSize_), end - done));
        b_.strokeRoutine(&random, block, pass == 0 ? n : 0, pass == 1 ? n : 0, pass == 2 ? n : 0,
                         rw_, rh_);
        bins.Add(block, n, static_cast<stylize::StrokePass>(pass));
      }
      before += counts_[pass];
    }
  }

  const stylize::StrokeBins* Bins() const { return t_.bins.data(); }
  int32_t Parts() const { return parts_; }

 private:
  // The first record of `part` within its pass.
  int64_t First(int pass, int32_t part) const { return FirstOfPart(counts_[pass], part, parts_); }

  PencilInstance& b_;
  SketchTables& t_;
  int32_t rw_, rh_, parts_;
  int64_t counts_[3];
  size_t blockSize_;
  stylize::StrokeRandom start_;
};

// Rows [rows.begin, rows.end) a few at a time: the steps that each walk a strip's rows take them
// chunk by chunk, so a chunk one step writes is still in cache when the next reads it.
template <class Step>
void InChunks(const StripRange& rows, const Step& step) {
  constexpr int32_t kChunkRows = 16;
  for (int32_t y = rows.begin; y < rows.end; y += kChunkRows)
    step(y, std::min(rows.end, y + kChunkRows));
}

// The box blur of radius 4 from `source` into `target` (same size), in row strips; small
// pictures, whose radius the blur would limit, take the image's own call.
void BlurInStrips(const DspFrameContext& c, SketchTables& t, const CImageARGB& source,
                  CImageARGB& target, int32_t level) {
  constexpr int32_t kRadius = 4;
  const int32_t w = source.GetWidth(), h = source.GetHeight();
  const int32_t strips = StripCount(c, t, h);
  if (strips == 1 || 2 * kRadius >= std::min(w, h)) {
    source.BlurTo(target, kRadius);
    return;
  }
  const size_t scratch = QFXImageUtility::filters::BoxBlurScratch(w, kRadius);
  std::vector<platform::AlignedPtr<int32_t>> sums(static_cast<size_t>(strips));
  for (auto& p : sums) {
    p.reset(static_cast<int32_t*>(platform::AlignedMalloc(scratch * sizeof(int32_t), 16)));
    if (!p) throw std::bad_alloc();
  }
  const QFXImageUtility::filters::BlurKernel blur = QFXImageUtility::filters::PickBoxBlur(level);
  RunStrips(t.pool.get(), strips, [&](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, h);
    blur(target.GetBuffer(), target.GetPitch(), source.GetBuffer(), source.GetPitch(), w,
         rows.begin, rows.end, h, kRadius, sums[static_cast<size_t>(index)].get());
  });
}

// The sketch operation: draws `source` at the fractions `area` into the same place of
// `target` (both frame-sized). An empty area copies the source and draws nothing.
SketchOutcome Sketch(DspFrameContext& c, PencilInstance& b, CImageARGB& target,
                     const CImageARGB& source, const Settings& s, const ParamRect& area,
                     BaseStage stage) {
  const int32_t w = target.GetWidth(), h = target.GetHeight();
  const PixelRect rect = stylize::MaskToPixels(area, w, h);
  const ParamRect clamped = stylize::ClampMask(area);
  if (clamped.left >= clamped.right || clamped.top >= clamped.bottom || rect.Empty()) {
    target.CopyFrom(source);
    return SketchOutcome::kEmpty;
  }
  FillOffsets(b, s.size);
  const int32_t rw = rect.Width(), rh = rect.Height();
  const int32_t level = b.sketchSimdLevel;
  CImageARGB x, y;
  stylize::ViewAt(x, source, rect, level);
  stylize::ViewAt(y, target, rect, level);
  CImageARGB& snapshot = TablesOf(b)->images->stores[0];

  // Packed rw x rh byte images (the wrappers take the edges so); the scratch grows to the
  // largest rectangle drawn and is kept.
  SketchTables& t = *TablesOf(b);
  const size_t pixels = static_cast<size_t>(rw) * static_cast<size_t>(rh);
  std::vector<uint8_t>& edgeBytes = t.edgeBytes;
  if (edgeBytes.size() < 2 * pixels) edgeBytes.resize(2 * pixels);  // throws std::bad_alloc
  CImageByte edges;
  edges.Attach(edgeBytes.data(), rw, rh, rw);
  const int32_t strips = StripCount(c, t, rh);
  const StrokeParts strokes(c, b, rw, rh, strips);
  // The strokes read the whole snapshot's grey base: every row is loaded into the planes before
  // any is drawn.
  const stylize::StrokeCanvas canvas{&target,     &snapshot,  rect.left,  rect.top, rect.right,
                                     rect.bottom, b.offsetsA, b.offsetsB, s.size};
  stylize::StrokePlanes planes(canvas, &t.planes, level);
  switch (stage) {
    case BaseStage::kProcessor: {
      // The snapshot's rectangle (the only part ever read) holds the contrasted picture until
      // the blur has read it, then the grey base. Each step runs on row strips; a step that
      // reads other strips' rows (the blur, the edges) waits for the one before it to end, and
      // the strokes are generated beside the first.
      CImageARGB snapArea;
      stylize::ViewAt(snapArea, snapshot, rect, level);
      uint8_t* const grey = edgeBytes.data() + pixels;
      namespace filters = QFXImageUtility::filters;
      namespace simd = QFXImageUtility::simd;
      const filters::ToneKernel contrast = filters::PickAdjustContrast(level);
      const simd::RowKernel toGreyImage = simd::PickToGrayImage(level);
      const int contrastK = static_cast<int>(1.2f * 4096.0f);
      RunStrips(t.pool.get(), strips, [&](int32_t index, int32_t count) {
        InChunks(StripOf(index, count, rh), [&](int32_t y0, int32_t y1) {
          contrast(snapArea.GetBuffer(), snapArea.GetPitch(), x.GetBuffer(), x.GetPitch(), rw, y0,
                   y1, contrastK);
          toGreyImage(grey, rw, x.GetBuffer(), x.GetPitch(), rw, y0, y1);
          std::memset(edges.GetBuffer() + static_cast<size_t>(y0) * rw, 0,
                      static_cast<size_t>(y1 - y0) * rw);
        });
        strokes.Generate(index);
      });
      BlurInStrips(c, t, snapArea, y, level);
      // The grey base into the snapshot, brightened into the target; edges where the squared
      // gradient of the grey picture passes 100 threshold, on interior rows and columns.
      const simd::RowKernel toGrey = simd::PickToGray(level);
      const filters::ToneKernel brighten = filters::PickAdjustBrightness(level);
      const filters::EdgeKernel edgeDetect = filters::PickEdgeDetect(level);
      const bool marks = s.threshold > 0 && rw >= 3 && rh >= 3;
      const int32_t limit =
          static_cast<int32_t>(std::min<int64_t>(int64_t{100} * s.threshold, 1 << 30));
      // The stroke planes of these rows are loaded from the grey base just made.
      RunStrips(t.pool.get(), strips, [&](int32_t index, int32_t count) {
        InChunks(StripOf(index, count, rh), [&](int32_t y0, int32_t y1) {
          toGrey(snapArea.GetBuffer(), snapArea.GetPitch(), y.GetBuffer(), y.GetPitch(), rw, y0,
                 y1);
          brighten(y.GetBuffer(), y.GetPitch(), snapArea.GetBuffer(), snapArea.GetPitch(), rw, y0,
                   y1, 25);
          const int32_t first = std::max(y0, 1), end = std::min(y1, rh - 1);
          if (marks && first < end)
            edgeDetect(edges.GetBuffer(), rw, grey, rw, rw, first, end, limit,
                       static_cast<uint8_t>(s.edgeIntensity));
          planes.Load(y0, y1);
        });
      });
      break;
    }
    case BaseStage::kCuda: {
      edges.FillBytes(0);
      stylize::CudaChain chain(c);
      const int32_t status = b.cudaWrapper->PencilSketch(
          rw, rh, source.GetBuffer(), target.GetBuffer(), s.size, s.threshold, s.edgeIntensity,
          static_cast<int32_t>(clamped.top), static_cast<int32_t>(clamped.bottom),
          static_cast<int32_t>(clamped.right), static_cast<int32_t>(clamped.left),
          edges.GetBuffer(), b.snapshot, chain.inDevice, &chain.outDevice, chain.copyToHost);
      if (!chain.Settle(c, status)) return SketchOutcome::kCudaFailed;
      break;
    }
    case BaseStage::kBrook: {
      // The scratch buffer's first rw x rh bytes come back as the edges.
      std::vector<uint8_t>& scratch = t.brookScratch;
      scratch.assign(4 * pixels, 0);
      b.brookWrapper->PencilSketch(source.GetBuffer(), target.GetBuffer(), rw, rh, s.size,
                                   s.threshold, s.edgeIntensity, scratch.data(), b.snapshot);
      std::memcpy(edges.GetBuffer(), scratch.data(), static_cast<size_t>(rw) * rh);
      break;
    }
  }
  if (stage != BaseStage::kProcessor) {
    RunStrips(t.pool.get(), strips, [&](int32_t index, int32_t count) {
      const StripRange rows = StripOf(index, count, rh);
      planes.Load(rows.begin, rows.end);
      strokes.Generate(index);
    });
  }

  // Each strip draws, puts back and takes the edges off its own rows, a few rows after another.
  const QFXImageUtility::filters::SubtractGrayKernel subtract =
      QFXImageUtility::filters::PickSubtractGray(level);
  RunStrips(t.pool.get(), strips, [&](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, rh);
    planes.DrawAndFinish(strokes.Bins(), strokes.Parts(), rows.begin, rows.end,
                         [&](int32_t y0, int32_t y1) {
                           subtract(y.GetBuffer(), y.GetPitch(), edges.GetBuffer(), rw, rw, y0, y1);
                         });
  });
  return SketchOutcome::kDrawn;
}

// Accelerator A: offsets and stroke records for the whole frame, everything else is the
// accelerator's.
void RenderOnHostA(DspFrameContext& c, PencilInstance& b, const FrameView& v,
                   const Settings& s) {
  FillOffsets(b, s.size);
  const int64_t area = int64_t{v.width} * v.height;
  const int32_t counts[3] = {static_cast<int32_t>(area / 4), static_cast<int32_t>(area / 9),
                             static_cast<int32_t>(area / 16)};
  std::vector<StrokeRecord>& records = TablesOf(b)->hostARecords;
  records.resize(static_cast<size_t>(counts[0]) + counts[1] + counts[2]);
  stylize::StrokeRandom random =
      DrawingStart(c, *TablesOf(b), int64_t{counts[0]} + counts[1] + counts[2]);
  b.strokeRoutine(&random, records.data(), counts[0], counts[1], counts[2], v.width, v.height);
  const stylize::HostAOptions o(c);
  PencilSketchAccelArgs args{};
  args.in = b.input;
  args.out = b.output;
  args.width = v.width;
  args.height = v.height;
  args.size = s.size;
  args.threshold = s.threshold;
  args.edgeIntensity = s.edgeIntensity;
  args.left = s.mask.left;
  args.top = s.mask.top;
  args.right = s.mask.right;
  args.bottom = s.mask.bottom;
  args.maskType = s.maskType;
  args.depth = s.depth;
  args.inverse = s.inverse ? 1 : 0;
  args.isArgb = stylize::IsArgbByte(c);
  args.offsetsA = b.offsetsA;
  args.offsetsB = b.offsetsB;
  args.strokes[0] = records.data();
  args.strokes[1] = records.data() + counts[0];
  args.strokes[2] = records.data() + counts[0] + counts[1];
  for (int i = 0; i < 3; ++i) args.strokeCounts[i] = counts[i];
  args.argA = c.accelArgA;
  args.argB = c.accelArgB;
  args.optionB = o.optionB;
  args.optionC = o.optionC;
  args.option = o.option;
  b.accelA->PencilSketch(args);
}

// Rows [y0, y1) of `from` into `to` (the same size and pitch), leaving out the pixels of
// `hole`; nothing when the two are the same pixels (an in-place render).
void CopyAround(const CImageARGB& from, CImageARGB& to, const PixelRect& hole, int32_t y0,
                int32_t y1) {
  if (from.GetBuffer() == to.GetBuffer()) return;
  const ptrdiff_t pitch = to.GetPitch();
  const int32_t w = to.GetWidth();
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* src = from.GetBuffer() + y * pitch;
    uint8_t* dst = to.GetBuffer() + y * pitch;
    // Moved as CImageARGB::CopyFrom moves rows.
    if (hole.Empty() || y < hole.top || y >= hole.bottom) {
      std::memmove(dst, src, static_cast<size_t>(w) * 4);
      continue;
    }
    std::memmove(dst, src, static_cast<size_t>(hole.left) * 4);
    std::memmove(dst + ptrdiff_t{hole.right} * 4, src + ptrdiff_t{hole.right} * 4,
                 static_cast<size_t>(w - hole.right) * 4);
  }
}

// Steps of the processor path, with the grey base from `stage`. False when the CUDA wrapper
// failed (accelMode is 1 then and nothing has been pasted). The copies of the frame and the
// paste run in row strips like the drawing.
bool Render(DspFrameContext& c, PencilInstance& b, const FrameView& v, const Settings& s,
            BaseStage stage) {
  SketchTables& t = *TablesOf(b);
  SketchImages& images = *t.images;
  stylize::FrameImages& io = images.frame;
  io.Begin(c, v, b.input, b.output, s.inverse);
  CImageARGB& a = io.source();
  CImageARGB& r = io.result();
  CImageARGB& sketch = images.stores[1];
  const PixelRect rect = stylize::MaskToPixels(s.mask, v.width, v.height);
  const int32_t frameStrips = StripCount(c, t, v.height);
  auto copyAround = [&](const PixelRect& hole) {
    RunStrips(t.pool.get(), frameStrips, [&](int32_t index, int32_t count) {
      const StripRange rows = StripOf(index, count, v.height);
      CopyAround(a, r, hole, rows.begin, rows.end);
    });
  };
  // A paste that copies: the processor draws straight into the result's rectangle, which the
  // copy of the picture leaves out. The drawing reads the source only before it first writes
  // the target, so an in-place frame gives the same bytes.
  if (!s.inverse && stage == BaseStage::kProcessor && !rect.Empty() &&
      stylize::PasteIsCopy(s.maskType, s.depth)) {
    copyAround(rect);
    Sketch(c, b, r, a, s, s.mask, stage);
    io.Finish();
    return true;
  }
  CImageARGB pasted;
  if (s.inverse) {
    if (Sketch(c, b, r, a, s, ParamRect{0, 0, 1, 1}, stage) == SketchOutcome::kCudaFailed)
      return false;
    if (!rect.Empty()) stylize::ViewAt(pasted, a, rect, c.simdLevel);
  } else {
    copyAround(PixelRect{});
    const SketchOutcome done = Sketch(c, b, sketch, a, s, s.mask, stage);
    if (done == SketchOutcome::kCudaFailed) return false;
    if (done == SketchOutcome::kDrawn) stylize::ViewAt(pasted, sketch, rect, c.simdLevel);
  }
  const int32_t pasteStrips = StripCount(c, t, std::max(rect.Height(), 0));
  RunStrips(t.pool.get(), pasteStrips, [&](int32_t index, int32_t count) {
    const StripRange rows = StripOf(index, count, std::max(rect.Height(), 0));
    stylize::FeatherPasteRows(r, pasted, rect, s.maskType, s.depth, rows.begin, rows.end);
  });
  io.Finish();
  return true;
}

DspResult ProcessFrame(DspFrameContext& c) {
  PencilInstance* b = InstanceOf<PencilInstance>(c);
  if (b == nullptr) return E_FAIL;
  b->output = c.frameBuffer;
  const ParamReader params(c);
  Settings s;
  s.size = params.Int(kSize);
  s.threshold = (256 - params.Byte(kEdge)) % 256;
  s.edgeIntensity = params.Byte(kEdgeIntensity);
  s.mask = params.Rect(kMask);
  s.maskType = params.Int(kMaskType);
  s.depth = params.Float(kDepth);
  s.inverse = params.Bool(kInverse);
  // Size sizes the offset tables: outside its row's range it is refused.
  if (s.size < 1 || s.size > kMaxSize) return E_FAIL;
  if (!stylize::MaskIsFinite(s.mask) || !std::isfinite(s.depth)) return E_FAIL;
  if (b->input == nullptr || b->output == nullptr) return E_FAIL;
  FrameView v;
  if (DspResult r = ViewOfFrame(c, StereoUse::kWholeFrame, &v); r != S_OK) return r;
  if (b->offsetsA == nullptr || b->strokeRoutine == nullptr) return E_FAIL;  // not prepared

  TablesOf(*b)->frameStart = stylize::StrokesAt(TablesOf(*b)->seed, c.position);
  const stylize::AccelPath path = stylize::RequestedPath(c.accelMode);
  if (path == stylize::AccelPath::kHostA) {
    b->accelA = static_cast<AcceleratorA*>(c.accelDeviceA);
    if (b->accelA != nullptr) {
      RenderOnHostA(c, *b, v, s);
      return S_OK;
    }
  }
  // A size change needs a new Prepare.
  if (!TablesOf(*b)->images->stores.Fits(v.width, v.height)) return E_FAIL;
  BaseStage stage = BaseStage::kProcessor;
  if (path == stylize::AccelPath::kCuda && b->cudaWrapper != nullptr) stage = BaseStage::kCuda;
  if (path == stylize::AccelPath::kBrook && b->brookWrapper != nullptr) stage = BaseStage::kBrook;
  // A failing CUDA wrapper has set accelMode to 1: the frame is drawn again on the processor.
  if (!Render(c, *b, v, s, stage)) Render(c, *b, v, s, BaseStage::kProcessor);
  return S_OK;
}

// ---- callbacks ----

DspResult Release(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    if (PencilInstance* b = InstanceOf<PencilInstance>(c)) {
      FreeTables(*b);
      stylize::ReleaseWrappers(c, b->cudaWrapper, b->brookWrapper);
      b->accelA = nullptr;
      b->input = nullptr;
      b->output = nullptr;
    }
    return S_OK;
  });
}

DspResult Unprepare(DspFrameContext* ctx) { return Release(ctx); }

DspResult Prepare(DspFrameContext* ctx) {
  return Guarded(ctx, [](DspFrameContext& c) {
    PencilInstance* b = InstanceOf<PencilInstance>(c);
    // The size is refused before anything frame-sized is made.
    if (b == nullptr || !FrameSizeAllowed(c.width, c.height, 1)) return E_FAIL;
    // A repeated Prepare replaces what an earlier one made instead of stranding it.
    FreeTables(*b);
    auto tables = std::make_unique<SketchTables>();
    tables->seed = c.randomSeed;
    tables->pool = std::make_unique<WorkerPool>();
    // The whole frame holds every drawing's rectangle, so what a whole-frame drawing on the
    // host's threads needs is made and first touched here, not by the first frame: the parts'
    // records and bins, the stroke planes, the edge bytes and the frame-sized images.
    StartParts(*tables, c.width, c.height, StripCount(c, *tables, c.height));
    const size_t pixels = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    tables->planes.resize(3 * pixels);
    tables->edgeBytes.resize(2 * pixels);
    tables->images = std::make_unique<SketchImages>();
    WorkImages<2>& stores = tables->images->stores;
    stores.Fit(c.width, c.height, c.simdLevel);
    for (int i = 0; i < 2; ++i)
      std::memset(stores[i].GetBuffer(), 0,
                  static_cast<size_t>(stores[i].GetPitch()) * static_cast<size_t>(c.height));
    b->snapshot = stores[0].GetBuffer();
    b->sketchBuffer = stores[1].GetBuffer();
    b->offsetsB = tables->offsetsB;
    b->offsetsA = tables.release()->offsetsA;
    b->accelA = static_cast<AcceleratorA*>(c.accelDeviceA);
    stylize::AcquireWrappers(c, b->cudaWrapper, b->brookWrapper);
    b->sketchSimdLevel = c.simdLevel;
    b->strokeRoutine = stylize::PickStrokeGenerator(c.simdLevel);
    return S_OK;
  });
}

DspResult Process(DspFrameContext* ctx) { return Guarded(ctx, ProcessFrame); }

}  // namespace

extern const DspEffectInfo kEffect;
constexpr DspEffectInfo kEffect = EffectRow(
    EffectNames{"Dsp_Vi_PencilSketch2", "IDS_DSP_Vi_PencilSketch2_Name",
                "IDS_DSP_Vi_PencilSketch2_Desc", "DSP Vi_PencilSketch2 Author",
                "DSP Vi_PencilSketch2 Vendor"},
    StylizeAttributes(1, kAccelProcessor | kAccelCuda | kAccelBrook | kAccelHostA), kParams,
    kInstanceDataSize,
    EffectCallbacks{&Release, &SetSingleInput<PencilInstance>, &Process, &Prepare, &Unprepare});

}  // namespace qfx::pencil_sketch
