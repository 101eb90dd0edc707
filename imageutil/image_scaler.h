// Resizing: the scaler behind ResizeTo, with its step tables and row cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/image_base.h"

namespace QFXImageUtility {

// Modes of CImageARGB::ResizeTo.
enum ResizeMode : int32_t { ResizeBilinear = 0, ResizeRowsOnly = 1, ResizeBox4 = 2 };

// Scales 4-byte pixel buffers with two precomputed step tables (one for the columns, one for the
// rows: 7-bit weight and 8-bit index steps per destination index) and walks the source
// incrementally. Tables and the box row cache are heap blocks, 32-byte aligned, reused while
// their capacity suffices and released by the destructor. Positions are left-aligned
// (i * S / D); the last source pixel is reached with weight 127/128 against its predecessor.
class CImageScaler {
 public:
  static constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);

  // Kernels by SIMD level as everywhere in the library (below 3 the portable ones; every level
  // gives the same bytes). A bool would convert silently, so it is refused.
  explicit CImageScaler(int32_t simdLevel);
  CImageScaler(bool) = delete;
  ~CImageScaler();
  CImageScaler(const CImageScaler&) = delete;
  CImageScaler& operator=(const CImageScaler&) = delete;

  // Each mode scales the srcWidth x srcHeight window at (srcX, srcY) of src into the dstWidth x
  // dstHeight window at (dstX, dstY) of dst (4 bytes per pixel, pitches in bytes). Sources need
  // at least 2 x 2 pixels, destinations 1 x 1. Return 0, kInvalidArg (nothing drawn) or
  // kResultOutOfMemory. No mode writes a byte outside the destination window: the bytes past
  // its width may be another image's pixels (a sub-image view, a field of a frame).
  //
  // Bilinear on all four bytes.
  int32_t ResizeBilinear(const uint8_t* src, int32_t srcX, int32_t srcY, int32_t srcWidth,
                         int32_t srcHeight, int32_t srcPitch, uint8_t* dst, int32_t dstX,
                         int32_t dstY, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
  // Rows [rowBegin, rowEnd) of ResizeBilinear's destination for the same windows, with its
  // bytes; `src` and `dst` point at the windows' origins. With `blend` (a blend kernel of the
  // library's, e.g. simd::PickAlphaBlend) each row is blended into the destination at
  // `opacity` instead of stored; a blend must leave a pixel alone where the source alpha is 0
  // (every blend of the library does). Enlarging, each source row is scaled across once and
  // serves every destination row it meets (resize_h_line, resize_v_line); shrinking takes the
  // one-pass kernel of ResizeBilinear.
  using RowBlend = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                            ptrdiff_t src_stride, int width, int y_begin, int y_end, int opacity);
  int32_t ResizeBilinearRows(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcPitch, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                             int32_t dstPitch, int32_t rowBegin, int32_t rowEnd,
                             RowBlend blend = nullptr, int32_t opacity = 255);
  // Nearest source row per destination row, copied whole (widths must be equal).
  int32_t ResizeRowsOnly(const uint8_t* src, int32_t srcX, int32_t srcY, int32_t srcWidth,
                         int32_t srcHeight, int32_t srcPitch, uint8_t* dst, int32_t dstX,
                         int32_t dstY, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
  // Average of a 4 x 4 grid of source pixels (reads limited to the last source column and
  // row).
  int32_t ResizeBox4(const uint8_t* src, int32_t srcX, int32_t srcY, int32_t srcWidth,
                     int32_t srcHeight, int32_t srcPitch, uint8_t* dst, int32_t dstX, int32_t dstY,
                     int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

  // The source rows (or columns) [*first, *last) that destination rows [begin, end) of a
  // bilinear scale of srcSize (>= 2) to dstSize pixels read; empty for an empty range.
  static void SourceSpan(int32_t srcSize, int32_t dstSize, int32_t begin, int32_t end,
                         int32_t* first, int32_t* last);

  // The tables as last built (dst size + 1 entries), null before the first build. Building
  // returns false when the table block could not be allocated or the sizes are unusable.
  bool BuildColumnTable(int32_t srcSize, int32_t dstSize);
  bool BuildRowTable(int32_t srcSize, int32_t dstSize);
  const uint32_t* GetColumnTable() const { return m_columns.entries; }
  const uint32_t* GetRowTable() const { return m_rows.entries; }
  int32_t GetColumnCapacity() const { return m_columns.capacity; }
  int32_t GetRowCapacity() const { return m_rows.capacity; }

 private:
  struct StepTable {
    uint32_t* entries;  // first 32-byte-aligned address in block
    void* block;
    size_t blockBytes;
    int32_t capacity;
    int32_t keySrc;  // (keySrc, keyDst) the entries were built for; 0, 0 when none
    int32_t keyDst;
    bool limited;  // some step was longer than its 8-bit field holds
  };
  static bool Build(StepTable& table, int32_t srcSize, int32_t dstSize);
  static void Release(StepTable& table);
  bool PrepareRowCache(int32_t dstWidth);

  StepTable m_columns;
  StepTable m_rows;
  void* m_cacheBlock;
  size_t m_cacheBytes;
  uint8_t* m_cacheLines[4];   // each 32-byte aligned, dst width pixels
  int32_t m_cacheTags[4];     // source row held, -1 when empty
  int32_t m_cacheClaimed[4];  // needed by the destination row being made
  int32_t m_cacheWidth;
  int32_t m_simdLevel;
};

}  // namespace QFXImageUtility
