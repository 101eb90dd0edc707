// The free-form effect's extra layers: the border stroke along the quadrilateral, the shadow
// silhouette, and the colour key of the picture layer in either pixel format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "freeform/rasterizer.h"
#include "fxkit/rect.h"
#include "imageutil/image_utility.h"

namespace qfx {
class WorkerPool;
}

namespace qfx::freeform {

// Draws the stroke of width `borderWidth` centred on the outline A-B-C-D (`corners`) into
// `border` (width x height pixels, pitch width x 4, cleared beforehand), as the colour's bytes 2,
// 1, 0 with alpha 255, leaving out every pixel where `picture` (same layout, may be null) is not
// transparent (on a cleared layer the same as drawing it and clearing those). Pixels outside the frame are dropped; an edge whose two corners coincide has no
// normal and draws neither its band nor its two corner wedges. Returns the rectangle the stroke
// touched (empty for width 0).
PixelRect DrawQuadBorder(const PointI* corners, uint8_t* border, const uint8_t* picture,
                         int32_t width, int32_t height, int32_t borderWidth, uint32_t colour);
// Which column blocks of each row a stroke may have written: bit b of the word of row y (at
// rows[y - firstRow]) stands for columns [left + b size, left + (b + 1) size); columns left of
// `left` count in block 0, columns past the last block in block 63.
struct TouchedBlocks {
  uint64_t* rows;
  int32_t firstRow;
  int32_t left, size;
};

// Rows [yBegin, yEnd) of DrawQuadBorder, writing and reading no other rows, so that bands of
// rows can draw at once; the touched rectangle is that of those rows. With `blocks`, also sets
// the bits of the blocks of every span drawn (the words of those rows cleared beforehand).
PixelRect DrawQuadBorderRows(const PointI* corners, uint8_t* border, const uint8_t* picture,
                             int32_t width, int32_t height, int32_t borderWidth, uint32_t colour,
                             int32_t yBegin, int32_t yEnd, const TouchedBlocks* blocks = nullptr);

// For every pixel of `source` inside `scan` whose alpha is not 0 (pixels outside `scan` must be
// transparent), writes the colour's bytes 2, 1, 0 with alpha 255 at the position moved by
// (dx, dy) in `target`, dropping positions outside the frame. Both layers are width x height
// pixels with pitch width x 4.
void StampSilhouette(uint8_t* target, const uint8_t* source, int32_t width, int32_t height,
                     int32_t dx, int32_t dy, uint32_t colour, const PixelRect& scan);
// StampSilhouette of `first` and then of `second` (either may be null) in one pass.
void StampSilhouettes(uint8_t* target, const uint8_t* first, const uint8_t* second, int32_t width,
                      int32_t height, int32_t dx, int32_t dy, uint32_t colour,
                      const PixelRect& scan);

// StampSilhouettes as a mask: for every pixel of `first` or `second` (either may be null) inside
// `scan` whose alpha is not 0, sets the byte of its position moved by (dx, dy) in `mask`, which
// covers the rectangle `area` of the width x height frame (row y at (y - area.top) x pitch,
// column x at x - area.left). Positions outside `area` are dropped; other bytes are left.
void StampMask(uint8_t* mask, ptrdiff_t pitch, const PixelRect& area, const uint8_t* first,
               const uint8_t* second, int32_t width, int32_t height, int32_t dx, int32_t dy,
               const PixelRect& scan);

// AlphaBlurTo of a silhouette layer (every pixel either 0 or the one opaque pixel that
// StampSilhouettes writes for `colour`), computed from the counts of opaque pixels alone: each
// pixel of the blur is 0 where its clipped window holds none, else the colour's bytes with alpha
// floor(255 n / area), n the opaque pixels of the window and area its size (the colour sums
// divide exactly). The silhouette is given as a byte mask (StampMask). Rows come out one after
// the other from any first row, so a band of rows needs nothing from the others.
class SilhouetteBlur {
 public:
  // Whether the blur takes `radius` on a width x height layer (else use AlphaBlurRowsTo):
  // windows of at most 65536 pixels, whose alphas a byte table holds.
  static bool Takes(int32_t width, int32_t height, int32_t radius);
  // The int32 scratch one blur of a `width`-pixel-wide layer needs (any radius it takes).
  static size_t ScratchInts(int32_t width);

  // The silhouette of `colour` covering the pixels whose byte in `mask` (width x height,
  // `pitch` bytes a row) is not 0; the mask stays unchanged while the blur reads it. `scratch`
  // holds ScratchInts values.
  SilhouetteBlur(const uint8_t* mask, ptrdiff_t pitch, int32_t width, int32_t height,
                 int32_t radius, uint32_t colour, int32_t* scratch);
  // Rows [yBegin, yEnd) of the blur into `out` (yEnd - yBegin rows of the layer's width). A
  // call starting where the one before ended goes on with its counts; any other start sets
  // them up afresh from the rows around it.
  void Rows(int32_t yBegin, int32_t yEnd, QFXImageUtility::CImageARGB& out);

 private:
  // Moves the column counts on by row `enter` and off by row `leave` (either outside: none).
  void Slide(int32_t enter, int32_t leave);
  void Row(int32_t y, uint8_t* out);

  const uint8_t* mask_;
  ptrdiff_t pitch_;
  int32_t width_, height_, r_;
  uint32_t colour_;  // the opaque pixel
  uint16_t* columns_;  // opaque pixels per column of the window's rows
  uint8_t* alphas_;   // alpha by count for full-width windows of tableRows_ rows
  int32_t tableRows_ = -1;
  int32_t next_ = -1;  // the row the column counts are for
};

// Rows [yBegin, yEnd) of image.ColorKeyAlpha(key, tolerance), byte for byte: writes only the
// alpha of those rows and reads only the colour bytes of the row below them, so bands of rows
// can key at once. Allocates nothing.
void KeyRows(QFXImageUtility::CImageARGB& image, uint32_t key, int32_t tolerance, int32_t yBegin,
             int32_t yEnd);

// ColorKeyAlpha on a picture layer (or a view of it). An AYUV layer is keyed on an RGB copy in
// `scratch` (an ARGB image at least the layer's size, kept by the caller so that no frame
// allocates it), converted at `simdLevel`, and converted back. Without room in `scratch` an
// AYUV layer is left as it is and false returned. With a pool and `threadCount` of 2 or more
// the layer is keyed (and converted) in that many bands of rows with the bytes of one call.
bool KeyPictureLayer(QFXImageUtility::CImageARGB& layer, uint32_t key, int32_t tolerance, bool ayuv,
                     int32_t simdLevel, const QFXImageUtility::CImageARGB& scratch,
                     WorkerPool* pool = nullptr, int32_t threadCount = 1);

}  // namespace qfx::freeform
