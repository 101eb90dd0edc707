// CImageScaler: step tables, the three resize modes and their dispatch; ResizeTo on the images.
#include "imageutil/image_scaler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imageutil/kernel_table.h"
#include "imageutil/resize_kernels.h"

namespace QFXImageUtility {

namespace resize {

namespace {

// Destination index i on a source of S pixels: 24.8 position i * S * 256 / D, left-aligned, in
// 64 bits so that large sizes cannot overflow.
void PositionOf(int64_t pos, int src_size, int* left, int* nearest, int* w) {
  // Needs pos below src_size * 256 and src_size of at least 2. Then left never exceeds src_size -
  // 2, so readers may fetch pixel left + 1 without a bounds check of their own.
  const int ip = static_cast<int>(pos >> 8);
  if (ip == src_size - 1) {
    // The last pixel is approached from its predecessor so that column x + 1 stays inside.
    *w = 127;
    *nearest = ip;
    *left = ip - 1;
  } else {
    *w = static_cast<int>((pos >> 1) & 0x7F);
    *left = ip;
    *nearest = *w >= 64 ? ip + 1 : ip;
  }
}

// Finds one index directly at the price of a division, without walking the entries before it. i
// must lie in 0..dst_size - 1.
void Position(int i, int src_size, int dst_size, int* left, int* nearest, int* w) {
  PositionOf(static_cast<int64_t>(i) * src_size * 256 / dst_size, src_size, left, nearest, w);
}

}  // namespace

// Writes dst_size + 1 entries: left step from bit 16, nearest step from bit 8, weight in the low 7
// bits. Steps are differences from the previous entry, so a reader has to add them up from entry
// 0. For 3 pixels to 2 the entries are 0, 0x010240 and the closing 0x01007F. Returns true when a
// step did not fit 8 bits.
bool BuildStepTable(uint32_t* table, int src_size, int dst_size) {
  int prevLeft = 0;
  int prevNearest = 0;
  bool limited = false;
  // Position's i * S * 256 / D walked with its quotient and remainder, without a division
  // per entry.
  const int64_t span = static_cast<int64_t>(src_size) * 256;
  // Adding whole and carrying the remainder gives the same floor as the division. For 5 pixels to
  // 3, span is 1280, whole 426 and part 2: pos runs 0, 426, then 852 plus one carry = 853, which
  // is 2 * 1280 / 3 rounded down. Both part and rest stay below dst_size, so one carry per entry
  // is enough.
  const int64_t whole = span / dst_size, part = span % dst_size;
  int64_t pos = 0, rest = 0;
  for (int i = 0; i < dst_size; ++i) {
    int left, nearest, w;
    PositionOf(pos, src_size, &left, &nearest, &w);
    pos += whole;
    rest += part;
    if (rest >= dst_size) {
      rest -= dst_size;
      ++pos;
    }
    // A clamped step loses distance that no later entry makes up, so every position summed after
    // it would be too small. The flag tells callers to stop walking the steps; the weights remain
    // exact.
    limited = limited || left - prevLeft > 255 || nearest - prevNearest > 255;
    const uint32_t leftStep = static_cast<uint32_t>(std::min(left - prevLeft, 255));
    const uint32_t nearestStep = static_cast<uint32_t>(std::min(nearest - prevNearest, 255));
    table[i] = leftStep << 16 | nearestStep << 8 | static_cast<uint32_t>(w);
    prevLeft = left;
    prevNearest = nearest;
  }
  // The closing entry holds what is left of the way to the last source pixel, which is why the
  // table needs room for one entry more than there are destination pixels.
  const uint32_t leftRest = static_cast<uint32_t>(std::min(src_size - 1 - prevLeft, 255));
  const uint32_t nearestRest = static_cast<uint32_t>(std::min(src_size - 1 - prevNearest, 255));
  table[dst_size] = leftRest << 16 | nearestRest << 8 | 127u;
  return limited;
}

// Turns relative steps into absolute positions packed as left << 7 | w, so left 300 with weight 64
// becomes 38464. A limited table is not summed; its positions are computed afresh, one division
// per entry.
void BasePositions(const uint32_t* table, int src_size, int dst_size, bool limited, int32_t* out) {
  int left = 0;
  for (int i = 0; i < dst_size; ++i) {
    int w = StepWeight(table[i]);
    if (limited) {
      int nearest;
      Position(i, src_size, dst_size, &left, &nearest, &w);
    } else {
      left += StepLeft(table[i]);
    }
    out[i] = left << 7 | w;
  }
}

// Mixes horizontally within the upper and the lower row, then vertically between the two results.
// It reads pixels x and x + 1 of each row, which the table keeps inside. With wy of 0 the lower
// row is not touched and may be null.
void resize_bilinear_row_c(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy,
                           const uint32_t* col_steps, int count) {
  int x = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t entry = col_steps[i];
    // The step is added before the pixel is read, since an entry holds the distance from its
    // predecessor to itself.
    x += StepLeft(entry);
    const int wx = StepWeight(entry);
    const uint8_t* u = upper + static_cast<ptrdiff_t>(x) * 4;
    uint8_t* out = dst + static_cast<ptrdiff_t>(i) * 4;
    for (int c = 0; c < 4; ++c) {
      // >> 7 floors (arithmetic shift), as the 16-bit vector lanes do.
      int t = u[c] + (((u[c + 4] - u[c]) * wx) >> 7);
      if (wy != 0) {
        const uint8_t* l = lower + static_cast<ptrdiff_t>(x) * 4;
        const int b = l[c] + (((l[c + 4] - l[c]) * wx) >> 7);
        t = t + (((b - t) * wy) >> 7);
      }
      out[c] = static_cast<uint8_t>(std::clamp(t, 0, 255));
    }
  }
}

// Makes rows [y_begin, y_end) of the whole picture: dst and src point at row 0 of their windows,
// not at the band. Bands made separately therefore give the same bytes as one call over all rows.
void resize_bilinear_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                       int width, int y_begin, int y_end, const uint32_t* col_steps,
                       const uint32_t* row_steps) {
  int m = 0;
  // The row steps are relative, so those of the skipped rows have to be summed to find the source
  // row where the band starts.
  for (int i = 0; i < y_begin; ++i) m += StepLeft(row_steps[i]);
  for (int i = y_begin; i < y_end; ++i) {
    m += StepLeft(row_steps[i]);
    const int wy = StepWeight(row_steps[i]);
    const uint8_t* upper = src + m * src_stride;
    resize_bilinear_row_c(dst + i * dst_stride, upper, wy != 0 ? upper + src_stride : nullptr, wy,
                          col_steps, width);
  }
}

// The horizontal half of the bilinear filter for one source row. Its rounded bytes are the same
// intermediate values resize_bilinear_row_c computes, so this line followed by resize_v_line_c
// gives the same result as the one-pass kernel.
void resize_h_line_c(uint8_t* line, const uint8_t* src_row, const uint32_t* col_steps, int count) {
  int x = 0;
  for (int i = 0; i < count; ++i) {
    x += StepLeft(col_steps[i]);
    const int wx = StepWeight(col_steps[i]);
    const uint8_t* u = src_row + static_cast<ptrdiff_t>(x) * 4;
    uint8_t* out = line + static_cast<ptrdiff_t>(i) * 4;
    // The weight is below 128, so the result stays between the two source bytes and the cast drops
    // nothing. From 20 towards 11 at wx 64 the product is -576, which shifts down to -5 and gives
    // 15.
    for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(u[c] + (((u[c + 4] - u[c]) * wx) >> 7));
  }
}

// Mixes two finished lines byte by byte. Unlike the row kernel it reads lower even for a wy of 0,
// so both pointers must be valid. count is in pixels and may cover just part of a line.
void resize_v_line_c(uint8_t* dst, const uint8_t* upper, const uint8_t* lower, int wy, int count) {
  const ptrdiff_t bytes = static_cast<ptrdiff_t>(count) * 4;
  for (ptrdiff_t b = 0; b < bytes; ++b)
    dst[b] = static_cast<uint8_t>(upper[b] + (((lower[b] - upper[b]) * wy) >> 7));
}

// Bilinear sampling from absolute positions, for ratios whose steps do not fit the table. Every
// pixel is found on its own, so no sum over earlier rows or columns is needed.
void resize_bilinear_positions_c(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                 ptrdiff_t src_stride, int width, int y_begin, int y_end,
                                 const int32_t* col_base, const int32_t* row_base) {
  for (int i = y_begin; i < y_end; ++i) {
    const int wy = row_base[i] & 0x7F;
    const uint8_t* upper = src + (row_base[i] >> 7) * src_stride;
    // For a wy of 0 this pointer is formed but not read, as the row kernel skips its lower row
    // then.
    const uint8_t* lower = upper + src_stride;
    uint8_t* out = dst + i * dst_stride;
    for (int j = 0; j < width; ++j) {
      const int x = col_base[j] >> 7, wx = col_base[j] & 0x7F;
      // One pixel through the row kernel with a single step from column 0 to x.
      const uint32_t entry = static_cast<uint32_t>(wx);
      resize_bilinear_row_c(out + j * 4, upper + static_cast<ptrdiff_t>(x) * 4,
                            lower + static_cast<ptrdiff_t>(x) * 4, wy, &entry, 1);
    }
  }
}

// Averages four samples per destination pixel along one source row, starting at its base and
// step/128 pixels apart. Halving 8 columns to 4 gives step 64; pixel 1 has base 256 and samples
// 256, 320, 384 and 448, which are columns 2, 2, 3 and 3.
void resize_box4_line_c(uint8_t* line, const uint8_t* src_row, int count, const int32_t* col_base,
                        int step, int last_col) {
  for (int j = 0; j < count; ++j) {
    const int base = col_base[j];
    int sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      // Samples are whole pixels, without interpolation, and the cap keeps them from passing the
      // end of the row.
      const int col = std::min((base + k * step) >> 7, last_col);
      const uint8_t* p = src_row + static_cast<ptrdiff_t>(col) * 4;
      for (int c = 0; c < 4; ++c) sum[c] += p[c];
    }
    uint8_t* out = line + static_cast<ptrdiff_t>(j) * 4;
    for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(sum[c] >> 2);
  }
}

// The vertical half of the box: the average of four lines already averaged horizontally, rounded
// down once more. The same line may be passed several times when several samples fall on one
// source row.
void resize_box4_sum_c(uint8_t* dst, const uint8_t* l0, const uint8_t* l1, const uint8_t* l2,
                       const uint8_t* l3, int count) {
  const ptrdiff_t bytes = static_cast<ptrdiff_t>(count) * 4;
  for (ptrdiff_t b = 0; b < bytes; ++b)
    dst[b] = static_cast<uint8_t>((l0[b] + l1[b] + l2[b] + l3[b]) >> 2);
}

using simd::KernelTable;
using simd::PickKernel;

// AVX2 in the SSSE3 slot: it gives the SSE2 kernel's bytes, and the level still bounds it.
BilinearKernel PickResizeBilinear(int level) {
  // The static is filled on the first call, so the processor is asked once; the level is applied
  // anew on each call.
  static const KernelTable<BilinearKernel> kTable{
      resize_bilinear_c, nullptr, QFX_X86_KERNEL(resize_bilinear_sse2),
      simd::CpuHasAvx2() ? QFX_X86_KERNEL(resize_bilinear_avx2) : nullptr};
  return PickKernel(kTable, level);
}

HLineKernel PickResizeHLine(int level) {
  static const KernelTable<HLineKernel> kTable{
      resize_h_line_c, nullptr, QFX_X86_KERNEL(resize_h_line_sse2),
      simd::CpuHasAvx2() ? QFX_X86_KERNEL(resize_h_line_avx2) : nullptr};
  return PickKernel(kTable, level);
}

VLineKernel PickResizeVLine(int level) {
  static const KernelTable<VLineKernel> kTable{
      resize_v_line_c, nullptr, QFX_X86_KERNEL(resize_v_line_sse2),
      simd::CpuHasAvx2() ? QFX_X86_KERNEL(resize_v_line_avx2) : nullptr};
  return PickKernel(kTable, level);
}

Box4LineKernel PickResizeBox4Line(int level) {
  // No processor query is needed for this table, so it can be a compile-time constant, unlike
  // those of the bilinear kernels.
  static constexpr KernelTable<Box4LineKernel> kTable{resize_box4_line_c, nullptr,
                                                      QFX_X86_KERNEL(resize_box4_line_sse2)};
  return PickKernel(kTable, level);
}

Box4SumKernel PickResizeBox4Sum(int level) {
  static constexpr KernelTable<Box4SumKernel> kTable{resize_box4_sum_c, nullptr,
                                                     QFX_X86_KERNEL(resize_box4_sum_sse2)};
  return PickKernel(kTable, level);
}

}  // namespace resize

namespace {

// In bytes, the width of one AVX2 register; used for the step tables and the cached lines.
constexpr size_t kTableAlign = 32;

// Table and cache blocks come from the C heap and are aligned inside the block. A page mapping
// per block cost about 20 us per call here (map, first-touch fault, unmap), more than a small
// sprite's whole resize; large blocks are mapped by the allocator anyway, so they still leave
// the heap unfragmented.
void* AllocBlock(size_t bytes) { return std::malloc(bytes); }
// Freeing null does nothing, so tables and caches that were never allocated can be released
// without a test.
void FreeBlock(void* block) { std::free(block); }

// alignment must be a power of two. 0x1010 aligned to 32 becomes 0x1020. Up to alignment - 1 bytes
// are skipped, so the block must be that much larger, and the unaligned pointer has to be kept for
// freeing.
uint8_t* AlignUp(void* p, size_t alignment) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((v + alignment - 1) & ~(uintptr_t{alignment} - 1));
}

// Two source pixels each way are the minimum because interpolation needs a neighbour; a
// destination of one pixel is fine. Offsets and pitches are not looked at, so the caller must keep
// the windows inside the buffers.
bool ValidWindows(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, const uint8_t* dst,
                  int32_t dstWidth, int32_t dstHeight) {
  return src != nullptr && dst != nullptr && srcWidth >= 2 && srcHeight >= 2 && dstWidth >= 1 &&
         dstHeight >= 1;
}

// Pixels are 4 bytes. The factors are widened before multiplying so that large pictures do not
// overflow 32 bits.
const uint8_t* Origin(const uint8_t* buffer, int32_t x, int32_t y, int32_t pitch) {
  return buffer + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * 4;
}
uint8_t* Origin(uint8_t* buffer, int32_t x, int32_t y, int32_t pitch) {
  return buffer + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * 4;
}

}  // namespace

namespace {

// Pixels [first, last) of a row from its first to its last one whose alpha is not 0; empty
// when all are 0.
struct Span {
  int32_t first, last;
};
// Alpha is the fourth byte of a pixel. For seven pixels with alphas 0 0 0 0 0 9 0, the front skips
// four at once and then one, the back drops one, and the span is [5, 6).
Span VisibleSpan(const uint8_t* row, int32_t count) {
  // Four pixels a test while they are all transparent, then one at a time.
  auto clear4 = [row](int32_t x) {
    uint64_t a, b;
    // Copied with memcpy, as a row need not be aligned for 64-bit reads.
    std::memcpy(&a, row + static_cast<ptrdiff_t>(x) * 4, 8);
    std::memcpy(&b, row + static_cast<ptrdiff_t>(x) * 4 + 8, 8);
    return ((a | b) & 0xFF000000FF000000ull) == 0;
  };
  int32_t first = 0, last = count;
  while (last - first >= 4 && clear4(first)) first += 4;
  while (first < last && row[first * 4 + 3] == 0) ++first;
  while (last - first >= 4 && clear4(last - 4)) last -= 4;
  while (last > first && row[last * 4 - 1] == 0) --last;
  // For a fully transparent row first has run up to count, so the empty span is {count, count},
  // not {0, 0}.
  return Span{first, last};
}

// Absolute positions (left << 7 | w) of a built table; false when the array cannot be had.
template <class Table>
bool Positions(const Table& table, int32_t srcSize, int32_t dstSize, std::vector<int32_t>& out) {
  try {
    out.resize(static_cast<size_t>(dstSize));
  } catch (const std::bad_alloc&) {
    return false;
  }
  resize::BasePositions(table.entries, srcSize, dstSize, table.limited, out.data());
  return true;
}

}  // namespace

// Allocates nothing: tables and row cache are made by the first call that needs them and kept for
// later calls on the same object.
CImageScaler::CImageScaler(int32_t simdLevel)
    : m_columns{},
      m_rows{},
      m_cacheBlock(nullptr),
      m_cacheBytes(0),
      m_cacheLines{},
      m_cacheTags{-1, -1, -1, -1},
      m_cacheClaimed{},
      m_cacheWidth(0),
      m_simdLevel(simdLevel) {}

CImageScaler::~CImageScaler() {
  Release(m_columns);
  Release(m_rows);
  FreeBlock(m_cacheBlock);
  m_cacheBlock = nullptr;
  m_cacheBytes = 0;
  m_cacheWidth = 0;
  for (uint8_t*& line : m_cacheLines) line = nullptr;
}

// Resetting the whole struct also clears entries, which Build takes as the sign that there is no
// table to reuse.
void CImageScaler::Release(StepTable& table) {
  FreeBlock(table.block);
  table = StepTable{};
}

// Keeps the existing table when both sizes match, refills it in place when it is large enough, and
// allocates only to grow. After a failed allocation the table is empty, so a later call starts
// over.
bool CImageScaler::Build(StepTable& table, int32_t srcSize, int32_t dstSize) {
  if (srcSize < 2 || dstSize < 1) return false;
  if (table.entries != nullptr && table.keySrc == srcSize && table.keyDst == dstSize) return true;
  // capacity must exceed dstSize, not just equal it, because of the closing entry.
  if (table.entries == nullptr || table.capacity <= dstSize) {
    Release(table);
    // For 100 destination pixels this is 400 bytes of entries, 4 for the closing one and 32 to
    // spare for alignment: 436 bytes with a capacity of 101.
    const size_t bytes = static_cast<size_t>(dstSize) * 4 + 4 + kTableAlign;
    void* block = AllocBlock(bytes);
    if (block == nullptr) return false;
    table.block = block;
    table.blockBytes = bytes;
    table.entries = reinterpret_cast<uint32_t*>(AlignUp(block, kTableAlign));
    table.capacity = dstSize + 1;
  }
  table.limited = resize::BuildStepTable(table.entries, srcSize, dstSize);
  table.keySrc = srcSize;
  table.keyDst = dstSize;
  return true;
}

// Gives the source rows or columns [first, last) that destination indices [begin, end) draw on,
// without building a table. Shrinking 100 to 50, indices 10 to 20 start at left 20 and end at left
// 38, so the span is [20, 40). An empty range gives 0, 0.
void CImageScaler::SourceSpan(int32_t srcSize, int32_t dstSize, int32_t begin, int32_t end,
                              int32_t* first, int32_t* last) {
  *first = *last = 0;
  begin = std::max(begin, 0);
  end = std::min(end, dstSize);
  if (srcSize < 2 || begin >= end) return;
  int left, nearest, w;
  resize::Position(begin, srcSize, dstSize, &left, &nearest, &w);
  *first = left;
  resize::Position(end - 1, srcSize, dstSize, &left, &nearest, &w);
  *last = std::min(left + 2, srcSize);  // the row below is read with a non-zero weight
}

// Lets a caller build the table ahead; a later resize with the same two sizes finds it by its key
// and does not fill it again.
bool CImageScaler::BuildColumnTable(int32_t srcSize, int32_t dstSize) {
  return Build(m_columns, srcSize, dstSize);
}

bool CImageScaler::BuildRowTable(int32_t srcSize, int32_t dstSize) {
  return Build(m_rows, srcSize, dstSize);
}

// Scales one window into another with tables for both axes and returns 0 on success. Nothing is
// written to dst until the arguments are checked and all memory is held.
int32_t CImageScaler::ResizeBilinear(const uint8_t* src, int32_t srcX, int32_t srcY,
                                     int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                     uint8_t* dst, int32_t dstX, int32_t dstY, int32_t dstWidth,
                                     int32_t dstHeight, int32_t dstPitch) {
  if (!ValidWindows(src, srcWidth, srcHeight, dst, dstWidth, dstHeight)) return kInvalidArg;
  // ValidWindows has already excluded the sizes Build refuses, so a failure here can only be a
  // failed allocation.
  if (!Build(m_columns, srcWidth, dstWidth) || !Build(m_rows, srcHeight, dstHeight))
    return kResultOutOfMemory;
  if (m_columns.limited || m_rows.limited) {
    // Beyond 255:1 the 8-bit steps cannot carry the walk; sample at the true positions.
    std::vector<int32_t> cols, rows;
    if (!Positions(m_columns, srcWidth, dstWidth, cols) ||
        !Positions(m_rows, srcHeight, dstHeight, rows))
      return kResultOutOfMemory;
    resize::resize_bilinear_positions_c(Origin(dst, dstX, dstY, dstPitch), dstPitch,
                                        Origin(src, srcX, srcY, srcPitch), srcPitch, dstWidth, 0,
                                        dstHeight, cols.data(), rows.data());
    return 0;
  }
  resize::PickResizeBilinear(m_simdLevel)(Origin(dst, dstX, dstY, dstPitch), dstPitch,
                                          Origin(src, srcX, srcY, srcPitch), srcPitch, dstWidth, 0,
                                          dstHeight, m_columns.entries, m_rows.entries);
  return 0;
}

// Makes rows [rowBegin, rowEnd) of the full scaled picture, storing them or handing them to blend.
// dst points at row 0 of that picture even for a partial range. Extreme ratios use absolute
// positions, shrinking the one-pass kernel, and enlarging two reusable horizontal lines.
int32_t CImageScaler::ResizeBilinearRows(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                         int32_t srcPitch, uint8_t* dst, int32_t dstWidth,
                                         int32_t dstHeight, int32_t dstPitch, int32_t rowBegin,
                                         int32_t rowEnd, RowBlend blend, int32_t opacity) {
  if (!ValidWindows(src, srcWidth, srcHeight, dst, dstWidth, dstHeight)) return kInvalidArg;
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, dstHeight);
  // A range that is empty after clipping counts as success.
  if (rowBegin >= rowEnd) return 0;
  if (!Build(m_columns, srcWidth, dstWidth) || !Build(m_rows, srcHeight, dstHeight))
    return kResultOutOfMemory;
  const size_t lineBytes = static_cast<size_t>(dstWidth) * 4;
  // Two horizontal lines and the blended row's pixels.
  std::vector<uint8_t> lines;
  try {
    lines.resize(lineBytes * 3);
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
  uint8_t* const result = lines.data() + 2 * lineBytes;
  // Stores a made row, or blends the pixels [first, last) of it that are not transparent:
  // a blend leaves the others alone.
  auto finish = [&](int32_t i, const uint8_t* row, Span span) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(i) * dstPitch;
    if (blend != nullptr) {
      if (span.first < span.last)
        blend(out + span.first * 4, 0, row + span.first * 4, 0, span.last - span.first, 0, 1,
              opacity);
    } else if (row != out) {
      // The enlarging path writes unblended rows straight into dst; row equals out then, and there
      // is nothing to copy.
      std::memcpy(out, row, lineBytes);
    }
  };
  if (m_columns.limited || m_rows.limited) {
    std::vector<int32_t> cols, rows;
    if (!Positions(m_columns, srcWidth, dstWidth, cols) ||
        !Positions(m_rows, srcHeight, dstHeight, rows))
      return kResultOutOfMemory;
    for (int32_t i = rowBegin; i < rowEnd; ++i) {
      // A zero stride puts row i at `result`.
      resize::resize_bilinear_positions_c(result, 0, src, srcPitch, dstWidth, i, i + 1,
                                          cols.data(), rows.data());
      finish(i, result, VisibleSpan(result, dstWidth));
    }
    return 0;
  }
  int32_t m = 0;
  // Brings m to the source row of the row before rowBegin; the loops below add each row's own step
  // first.
  for (int32_t i = 0; i < rowBegin; ++i) m += resize::StepLeft(m_rows.entries[i]);
  if (dstHeight <= srcHeight) {
    // Shrinking: a source row rarely serves two destination rows, so the one-pass kernel.
    const resize::BilinearKernel onePass = resize::PickResizeBilinear(m_simdLevel);
    // Without blending the rows go directly to dst in one call. The kernel sums the skipped row
    // steps itself, so m is not needed here.
    if (blend == nullptr) {
      onePass(dst, dstPitch, src, srcPitch, dstWidth, rowBegin, rowEnd, m_columns.entries,
              m_rows.entries);
      return 0;
    }
    for (int32_t i = rowBegin; i < rowEnd; ++i) {
      m += resize::StepLeft(m_rows.entries[i]);
      // One row from source row m: a single row entry of step 0 and this row's weight.
      const uint32_t entry = static_cast<uint32_t>(resize::StepWeight(m_rows.entries[i]));
      onePass(result, 0, src + static_cast<ptrdiff_t>(m) * srcPitch, srcPitch, dstWidth, 0, 1,
              m_columns.entries, &entry);
      finish(i, result, VisibleSpan(result, dstWidth));
    }
    return 0;
  }
  const resize::HLineKernel horizontal = resize::PickResizeHLine(m_simdLevel);
  const resize::VLineKernel vertical = resize::PickResizeVLine(m_simdLevel);
  uint8_t* line[2] = {lines.data(), lines.data() + lineBytes};
  int32_t held[2] = {-1, -1};  // the source row each line holds
  Span spans[2] = {};          // and its pixels that are not transparent
  // The line of source row `row`, made in the line that does not hold `keep` when missing.
  auto lineOf = [&](int32_t row, int32_t keep) {
    for (int k = 0; k < 2; ++k)
      if (held[k] == row) return k;
    // When enlarging from 4 rows to 8, row 1 mixes source rows 0 and 1, row 2 is source row 1
    // alone, and row 3 mixes 1 and 2. Row 2's line then overwrites that of row 0 while row 1 is
    // kept, so each source row is stretched once.
    const int k = held[0] == keep ? 1 : 0;
    horizontal(line[k], src + static_cast<ptrdiff_t>(row) * srcPitch, m_columns.entries, dstWidth);
    held[k] = row;
    // Only blended rows are cut to their visible pixels.
    spans[k] = blend != nullptr ? VisibleSpan(line[k], dstWidth) : Span{0, dstWidth};
    return k;
  };
  for (int32_t i = rowBegin; i < rowEnd; ++i) {
    m += resize::StepLeft(m_rows.entries[i]);
    const int wy = resize::StepWeight(m_rows.entries[i]);
    const int upper = lineOf(m, wy != 0 ? m + 1 : -1);
    // At a weight of 0 the row is the upper line itself, which saves both the vertical pass and
    // the making of row m + 1.
    if (wy == 0) {
      finish(i, line[upper], spans[upper]);
      continue;
    }
    const int lower = lineOf(m + 1, m);
    // Where both lines are transparent the row is too.
    Span span = spans[upper];
    // The result can be visible wherever either line is, so [3, 10) and [6, 20) give [3, 20). An
    // empty span must not enter the min and max: it sits at the row's end and would stretch the
    // result to the full width.
    if (spans[lower].first < spans[lower].last) {
      span = span.first < span.last ? Span{std::min(span.first, spans[lower].first),
                                           std::max(span.last, spans[lower].last)}
                                    : spans[lower];
    }
    if (span.first >= span.last) continue;  // blended: nothing to draw
    // Blended rows are made in result first, because blend needs the old pixels of dst. Outside
    // the span result keeps bytes of earlier rows, so only the span may be passed on.
    uint8_t* out = blend != nullptr ? result : dst + static_cast<ptrdiff_t>(i) * dstPitch;
    const ptrdiff_t o = static_cast<ptrdiff_t>(span.first) * 4;
    vertical(out + o, line[upper] + o, line[lower] + o, wy, span.last - span.first);
    finish(i, out, span);
  }
  return 0;
}

// Scales vertically only, by copying the nearest source row, so the widths must be equal. From 4
// rows to 8 the rows copied are 0, 1, 1, 2, 2, 3, 3, 3.
int32_t CImageScaler::ResizeRowsOnly(const uint8_t* src, int32_t srcX, int32_t srcY,
                                     int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                                     uint8_t* dst, int32_t dstX, int32_t dstY, int32_t dstWidth,
                                     int32_t dstHeight, int32_t dstPitch) {
  if (!ValidWindows(src, srcWidth, srcHeight, dst, dstWidth, dstHeight) || srcWidth != dstWidth)
    return kInvalidArg;
  if (!Build(m_rows, srcHeight, dstHeight)) return kResultOutOfMemory;
  const uint8_t* srcOrigin = Origin(src, srcX, srcY, srcPitch);
  uint8_t* dstOrigin = Origin(dst, dstX, dstY, dstPitch);
  const size_t rowBytes = static_cast<size_t>(dstWidth) * 4;
  std::vector<int32_t> rows;
  // The absolute positions are needed only when the nearest steps cannot be summed; otherwise rows
  // stays empty.
  if (m_rows.limited && !Positions(m_rows, srcHeight, dstHeight, rows)) return kResultOutOfMemory;
  int row = 0;
  for (int32_t i = 0; i < dstHeight; ++i) {
    // The nearest row is the left one, or the next when the weight reaches one half.
    row = m_rows.limited ? (rows[i] >> 7) + ((rows[i] & 0x7F) >= 64)
                         : row + resize::StepNearest(m_rows.entries[i]);
    uint8_t* out = dstOrigin + static_cast<ptrdiff_t>(i) * dstPitch;
    std::memmove(out, srcOrigin + static_cast<ptrdiff_t>(row) * srcPitch, rowBytes);
  }
  return 0;
}

// Provides four aligned lines of dstWidth pixels, keeping the block while the width is unchanged.
// Must run before each box resize, since it also forgets the lines' contents.
bool CImageScaler::PrepareRowCache(int32_t dstWidth) {
  if (m_cacheBlock == nullptr || m_cacheWidth != dstWidth) {
    FreeBlock(m_cacheBlock);
    // Cleared before the new allocation, so that a failure leaves no dangling pointer and the next
    // call tries again.
    m_cacheBlock = nullptr;
    m_cacheBytes = 0;
    m_cacheWidth = 0;
    const size_t lineBytes = static_cast<size_t>(dstWidth) * 4;
    const size_t lineStride = (lineBytes + kTableAlign - 1) / kTableAlign * kTableAlign;
    // D x 16 + 128 bytes holds four 32-byte-aligned lines from a 16-byte-aligned start; the
    // max keeps the arithmetic honest for any start.
    const size_t bytes = std::max(lineBytes * 4 + 128, lineStride * 4 + kTableAlign - 1);
    void* block = AllocBlock(bytes);
    if (block == nullptr) return false;
    m_cacheBlock = block;
    m_cacheBytes = bytes;
    m_cacheWidth = dstWidth;
    uint8_t* first = AlignUp(block, kTableAlign);
    for (int k = 0; k < 4; ++k) m_cacheLines[k] = first + k * lineStride;
  }
  for (int k = 0; k < 4; ++k) {
    // A tag is only a source row number. The next call may bring another picture or source width,
    // where an equal number would wrongly match an old line; -1 matches no row.
    m_cacheTags[k] = -1;
    m_cacheClaimed[k] = 0;
  }
  return true;
}

// Averages a 4 by 4 grid of samples per destination pixel. Each source row is first reduced
// horizontally into a cached line, then four lines are averaged, so neighbouring destination rows
// can share the horizontal work.
int32_t CImageScaler::ResizeBox4(const uint8_t* src, int32_t srcX, int32_t srcY, int32_t srcWidth,
                                 int32_t srcHeight, int32_t srcPitch, uint8_t* dst, int32_t dstX,
                                 int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                                 int32_t dstPitch) {
  if (!ValidWindows(src, srcWidth, srcHeight, dst, dstWidth, dstHeight)) return kInvalidArg;
  if (!Build(m_columns, srcWidth, dstWidth) || !Build(m_rows, srcHeight, dstHeight) ||
      !PrepareRowCache(dstWidth))
    return kResultOutOfMemory;
  const resize::Box4LineKernel box4Line = resize::PickResizeBox4Line(m_simdLevel);
  const resize::Box4SumKernel box4Sum = resize::PickResizeBox4Sum(m_simdLevel);
  // Sub-sample steps in 1/128 pixel: four of them span one destination pixel.
  const int stepX =
      static_cast<int>((static_cast<int64_t>(srcWidth) * 32 + dstWidth / 2) / dstWidth);
  // A quarter of a destination pixel, rounded to the nearest 1/128. From 100 rows to 30 it is
  // (3200 + 15) / 30 = 107, so four steps cover 428/128, about 3.34 source rows.
  const int stepY =
      static_cast<int>((static_cast<int64_t>(srcHeight) * 32 + dstHeight / 2) / dstHeight);
  const uint8_t* srcOrigin = Origin(src, srcX, srcY, srcPitch);
  uint8_t* dstOrigin = Origin(dst, dstX, dstY, dstPitch);
  std::vector<int32_t> colBase, rowBase;
  if (!Positions(m_columns, srcWidth, dstWidth, colBase) ||
      !Positions(m_rows, srcHeight, dstHeight, rowBase))
    return kResultOutOfMemory;
  for (int32_t i = 0; i < dstHeight; ++i) {
    int rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = std::min((rowBase[i] + k * stepY) >> 7, srcHeight - 1);

    // Keep the lines this row needs, then fill the missing rows into lines it does not need.
    for (int s = 0; s < 4; ++s) m_cacheClaimed[s] = 0;
    int lineOf[4] = {-1, -1, -1, -1};
    // Claims all usable lines before any is filled; filling during this search could overwrite a
    // line that a later sample still needs.
    for (int k = 0; k < 4; ++k)
      for (int s = 0; s < 4; ++s)
        if (m_cacheTags[s] == rows[k]) {
          lineOf[k] = s;
          m_cacheClaimed[s] = 1;
        }
    for (int k = 0; k < 4; ++k) {
      if (lineOf[k] >= 0) continue;
      int s = 0;
      while (m_cacheClaimed[s]) ++s;  // at most four distinct rows, so a slot is free
      box4Line(m_cacheLines[s], srcOrigin + static_cast<ptrdiff_t>(rows[k]) * srcPitch, dstWidth,
               colBase.data(), stepX, srcWidth - 1);
      m_cacheTags[s] = rows[k];
      m_cacheClaimed[s] = 1;
      // Samples further on may want the same source row. They get this line too, so the row is
      // neither computed twice nor given a second slot.
      for (int r = k; r < 4; ++r)
        if (rows[r] == rows[k]) lineOf[r] = s;
    }
    uint8_t* out = dstOrigin + static_cast<ptrdiff_t>(i) * dstPitch;
    box4Sum(out, m_cacheLines[lineOf[0]], m_cacheLines[lineOf[1]], m_cacheLines[lineOf[2]],
            m_cacheLines[lineOf[3]], dstWidth);
  }
  return 0;
}

namespace {

// Scales a whole picture into the whole of another, whose size sets the ratio. The destination
// must be at least 2 by 2 here, stricter than the scaler's own limit of 1.
int32_t ResizeImage(const CImageBase& source, CImageBase& dst, int32_t mode) {
  if (source.GetBuffer() == nullptr || dst.GetBuffer() == nullptr || source.GetWidth() <= 1 ||
      source.GetHeight() <= 1 || dst.GetWidth() <= 1 || dst.GetHeight() <= 1)
    return CImageScaler::kInvalidArg;
  // The scaler lives for this one call, so its tables and cache are rebuilt every time; a caller
  // with many resizes of equal size can keep a CImageScaler and reuse them.
  CImageScaler scaler(source.GetSimdLevel());
  switch (mode) {
    case ResizeBilinear:
      return scaler.ResizeBilinear(source.GetBuffer(), 0, 0, source.GetWidth(), source.GetHeight(),
                                   source.GetPitch(), dst.GetBuffer(), 0, 0, dst.GetWidth(),
                                   dst.GetHeight(), dst.GetPitch());
    case ResizeRowsOnly:
      return scaler.ResizeRowsOnly(source.GetBuffer(), 0, 0, source.GetWidth(), source.GetHeight(),
                                   source.GetPitch(), dst.GetBuffer(), 0, 0, dst.GetWidth(),
                                   dst.GetHeight(), dst.GetPitch());
    case ResizeBox4:
      return scaler.ResizeBox4(source.GetBuffer(), 0, 0, source.GetWidth(), source.GetHeight(),
                               source.GetPitch(), dst.GetBuffer(), 0, 0, dst.GetWidth(),
                               dst.GetHeight(), dst.GetPitch());
    default:
      return CImageScaler::kInvalidArg;
  }
}

}  // namespace

int32_t CImageARGB::ResizeTo(CImageARGB& dst, int32_t mode) const {
  return ResizeImage(*this, dst, mode);
}

// The same code serves AYUV because the kernels treat the four bytes of a pixel alike; no colour
// conversion takes place, and both pictures have to be AYUV.
int32_t CImageAYUV::ResizeTo(CImageAYUV& dst, int32_t mode) const {
  return ResizeImage(*this, dst, mode);
}

}  // namespace QFXImageUtility
