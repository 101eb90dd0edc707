// CFreeformPiP: draws a source picture into a four-corner target region by the inverse of a
// bilinear patch. Where each covered target pixel samples the source is worked out once per
// change of the corners into a source map; every frame then only reads the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "freeform/rasterizer.h"
#include "freeform/resample_filter.h"

namespace qfx {
class WorkerPool;
}

namespace qfx::freeform {

// An allocator whose value-less construction leaves trivial elements uninitialised: a map the
// fill writes in full is then first touched by the band that fills it, not zeroed before.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// One map sample: source x and y in unsigned fixed point with 6 fractional bits. Positions
// left of or above the source wrap to values beyond every source and so are skipped like
// positions past its end.
struct MapEntry {
  uint64_t u, v;
};

class CFreeformPiP {
 public:
  // Mapping kinds: 1 the inverse bilinear patch; any other value Wachspress coordinates.
  static constexpr int32_t MapBilinear = 1;
  static constexpr int32_t MapWachspress = 2;

  enum SamplingMode : int32_t {
    SampleNearest = 0,        // nearest source pixel
    SampleTent9 = 1,          // nine nearest samples weighted 1 2 1 / 2 4 2 / 1 2 1
    SampleMapBilinear = 2,    // 2 x 2 bilinear, alpha 255 (the effect's mode)
    SampleBilinearTent9 = 3,  // nine bilinear samples weighted as SampleTent9
    SampleFiltered = 4,       // separable kernel of the filter kind
  };

  // Sources up to this side keep their map in 32-bit coordinates (half the memory); a wrapped
  // negative coordinate still lies beyond every such source.
  static constexpr int32_t kNarrowSide = 1 << 24;
  // Target corners further out than this are held there for the scan conversion, which then
  // visits a bounded number of rows.
  static constexpr int32_t kCornerReach = 1 << 20;

  // A map sample of a source no side of which exceeds kNarrowSide.
  struct NarrowEntry {
    uint32_t u, v;
  };
  static_assert(sizeof(NarrowEntry) == 2 * sizeof(uint32_t), "read as (u, v) pairs of words");

  // A covered run of target row y, columns x0 .. x1, already clamped into the target.
  struct Span {
    int32_t y, x0, x1;
  };

  CFreeformPiP();
  virtual ~CFreeformPiP();
  CFreeformPiP(const CFreeformPiP&) = delete;
  CFreeformPiP& operator=(const CFreeformPiP&) = delete;

  // Sizes of the source and of the target (pitch = width x 4 each). Marks the size known when
  // all four are at least 1, unknown otherwise.
  void SetFrameSize(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                    int32_t targetHeight);
  // `xy` holds count (x, y) pairs. 0 for a missing array or a count outside 0-4; otherwise
  // stores the corners as floats, asks for a rebuild and returns 1.
  int32_t SetSourceCorners(const int32_t* xy, int32_t count);
  // As SetSourceCorners, but corners equal to the last ones given clear the rebuild request
  // instead (the map is still rebuilt when anything it was built from has changed).
  int32_t SetTargetCorners(const int32_t* xy, int32_t count);
  void SetMappingKind(int32_t kind);
  void SetSamplingMode(int32_t mode);
  void SetFilterKind(int32_t kind);
  // The processor level the bilinear samples run at (the image library's SIMD levels); every
  // level gives the same bytes. 0 until set.
  void SetSimdLevel(int32_t level) { m_simdLevel = level; }

  // Draws one frame: rebuilds the map when asked to or when its inputs changed, then samples
  // `source` into the covered pixels of `target`; other target pixels are not written. 0 when
  // the size is unknown, a buffer is missing or the sampling mode is not 0-4 (nothing drawn),
  // else 1. Throws std::bad_alloc when the map cannot be had; a later Render tries again.
  // With a pool and `threadCount` of 2 or more the map (but for the filtered mode) is built and
  // the pixels are sampled in that many bands of target rows; every covered pixel takes the
  // value of its own position, and each is written by the band holding its row, so the bytes
  // are those of one thread.
  int32_t Render(const uint8_t* source, uint8_t* target, WorkerPool* pool = nullptr,
                 int32_t threadCount = 1);

  // ---- inspection ----
  bool RebuildRequested() const { return m_rebuild != 0; }
  // How many times the map has been built.
  int32_t BuildCount() const { return m_buildCount; }
  // One map sample at target point (px, py) for the current corners and mapping kind.
  MapEntry MapSample(float px, float py) const;
  // Sample `index` (0 for the one-sample modes, 0-8 for the nine-sample ones) of covered pixel
  // (x, y) as last built; false when the pixel is not covered or the mode keeps no such sample.
  bool MapEntryAt(int32_t x, int32_t y, int32_t index, MapEntry* entry) const;
  // The column and row contributor lists of covered pixel (x, y) in the filtered mode.
  bool ContributorsAt(int32_t x, int32_t y, const float** columns, const float** rows) const;

 private:
  // Everything the map depends on, as of its last build.
  struct BuildKey {
    int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
    PointI target[4];
    PointF source[4];
    int32_t mappingKind, samplingMode, filterKind;
    bool operator==(const BuildKey& o) const;
  };

  BuildKey CurrentKey() const;
  void UpdateGeometry();
  void Build(WorkerPool* pool, int32_t strips);
  template <class Entry>
  void FillMap(Entry* map, size_t perPixel, WorkerPool* pool, int32_t strips);
  // Target rows [begin, end) of band `index` of `count`, cut so that the bands hold about as
  // many covered pixels each.
  void BandRows(int32_t index, int32_t count, int32_t* begin, int32_t* end) const;
  void CollectSpans(const PointI* corners);
  int64_t FindPixel(int32_t x, int32_t y) const;  // index in span order, or -1
  MapEntry BilinearSample(float px, float py) const;
  MapEntry WachspressSample(float px, float py) const;
  // Covered pixels of target rows [yBegin, yEnd).
  void Sample(int32_t yBegin, int32_t yEnd);
  template <class Entry>
  void SampleMap(const Entry* map, int32_t yBegin, int32_t yEnd);

  int32_t m_sourceWidth = 0, m_sourceHeight = 0;
  int32_t m_targetWidth = 0, m_targetHeight = 0;
  const uint8_t* m_source = nullptr;
  uint8_t* m_target = nullptr;
  PointF m_targetCorners[4];
  PointF m_sourceCorners[4];
  PointI m_lastTarget[4] = {};
  bool m_haveLastTarget = false;
  int32_t m_sizeKnown = 0;
  int32_t m_rebuild = 1;
  int32_t m_mappingKind = MapBilinear;
  int32_t m_samplingMode = SampleMapBilinear;
  int32_t m_filterKind = kFilterLanczos3;
  int32_t m_simdLevel = 0;
  const ResampleFilter* m_filter = nullptr;

  // Derived geometry of the target corners (bilinear inverse from P0 and from P1, and the
  // Wachspress corner areas).
  struct Geometry {
    PointF e, f, g;      // P1 - P0, P3 - P0, P0 - P1 + P2 - P3
    float a2, crossFE;   // cross(G, E), cross(F, E)
    PointF e1, f1, g1;   // P0 - P1, P2 - P1, -G
    float b2, crossEF1;  // cross(G', F'), cross(E', F')
    float area, c[4];    // quadrilateral area and corner triangle areas
  } m_geometry{};

  // The last build: covered runs (positions already clamped into the target) and per covered
  // pixel, in run order, its map samples or its two contributor-list offsets into m_pool.
  bool m_built = false;
  BuildKey m_builtKey{};
  int32_t m_buildCount = 0;
  std::vector<Span> m_spans;
  std::vector<size_t> m_spanFirst;  // per run, the index of its first pixel in run order
  std::vector<size_t> m_rowPixels;  // covered pixels of the rows above each row, h + 1 entries
  bool m_wide = false;  // a source side beyond kNarrowSide: the map is in m_wideMap
  std::vector<NarrowEntry, UninitialisedAllocator<NarrowEntry>> m_map;
  std::vector<MapEntry, UninitialisedAllocator<MapEntry>> m_wideMap;
  std::vector<uint32_t> m_lists;
  std::vector<float> m_pool;
};

}  // namespace qfx::freeform
