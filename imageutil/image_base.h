// The QFXImageUtility image containers over owned or borrowed pixel buffers (ARGB, AYUV, 8-bit).
// Image operations are methods of the destination image, so every family declares its methods
// here, under the file that defines them; each family's free functions and types have their own
// header (pixel_convert.h, draw.h, image_scaler.h), and image_utility.h includes them all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QFXImageUtility {

constexpr int32_t kResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);

class CImageBase {
 public:
  CImageBase();
  CImageBase(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch, int32_t bytesPerPixel);
  // Allocates height x pitch bytes; reports failure through *result (E_OUTOFMEMORY, null buffer).
  CImageBase(int32_t width, int32_t height, int32_t pitch, int32_t bytesPerPixel,
             int32_t* result = nullptr);
  CImageBase(const CImageBase& source, int32_t* result = nullptr);
  CImageBase& operator=(const CImageBase&) = delete;
  virtual ~CImageBase();

  // width x bytesPerPixel, or kNoPitch when the row does not fit an int32: no buffer can be
  // had for it, so allocating reports failure (E_OUTOFMEMORY or std::bad_alloc).
  static constexpr int32_t kNoPitch = INT32_MIN;
  static int32_t RowPitch(int32_t width, int32_t bytesPerPixel) {
    const int64_t pitch = static_cast<int64_t>(width) * bytesPerPixel;
    return pitch > INT32_MAX || pitch <= INT32_MIN ? kNoPitch : static_cast<int32_t>(pitch);
  }

  int32_t SetSimdLevel(int32_t level) {
    m_nSimdLevel = level;
    return 0;
  }
  int32_t GetSimdLevel() const { return m_nSimdLevel; }
  int32_t GetWidth() const { return m_nWidth; }
  int32_t GetHeight() const { return m_nHeight; }
  int32_t GetPitch() const { return m_nPitch; }
  int32_t GetBytesPerPixel() const { return m_nBytesPerPixel; }
  bool OwnsBuffer() const { return m_bOwnsBuffer != 0; }
  uint8_t* GetBuffer() const { return m_pBuffer; }
  int64_t GetPixelCount() const { return static_cast<int64_t>(m_nWidth) * m_nHeight; }
  uint8_t* GetPixelAddress(int32_t x, int32_t y) const {
    return m_pBuffer + static_cast<ptrdiff_t>(x) * m_nBytesPerPixel +
           static_cast<ptrdiff_t>(y) * m_nPitch;
  }
  int32_t IsSameSize(const CImageBase& other) const {
    return m_nWidth == other.m_nWidth && m_nHeight == other.m_nHeight ? 1 : 0;
  }
  void FillBytes(int32_t value);
  int32_t SetDecodeOption(int32_t option) {
    m_nDecodeOption = option;
    return 0;
  }
  int32_t GetDecodeOption() const { return m_nDecodeOption; }

  // ---- compositing and drawing (composite.cpp) ----
  // Bilinear sample of a 4-byte-pixel image at (x, y) in 16.16 fixed point, clamped to the
  // last column and row. Below SIMD level 3 writes B, G, R of *pixel and keeps byte 3; from
  // level 3 writes all four bytes with 15-bit weights (may differ by one). Writes nothing for
  // coordinates outside the image.
  void SampleBilinear(int32_t x, int32_t y, uint8_t* pixel) const;
  // The largest side SampleDisplacedRow works on: its 16.16 coordinates must fit an int32.
  static constexpr int32_t kMaxSampledSide = 32767;
  // Columns x .. x + count - 1 of row y of `dst` (a 4-byte-pixel image of this size, not
  // sharing its buffer): pixel x + k is set to this image's pixel there, then to SampleBilinear
  // at (x + k + disp[k], y + disp[k]) with each coordinate held to the image (NaN as 0) and
  // scaled by 65536 in single precision. Does nothing for a range outside the images.
  void SampleDisplacedRow(CImageBase& dst, int32_t x, int32_t y, const float* disp,
                          int32_t count) const;
  // `count` bilinear samples of this 4-byte-pixel image into consecutive pixels of `dst` (not
  // inside this image): map[2k], map[2k + 1] are x and y in 1/64 pixel. Pixel k gets bytes 0-2
  // of the 2 x 2 sample with six-bit weights and alpha 255 where that block lies inside the
  // image, and is left as it is elsewhere. The same bytes at every SIMD level.
  void SampleMapBilinear(uint8_t* dst, const uint32_t* map, int32_t count) const;

 protected:
  // Releases an owned buffer and leaves the image empty and not owning.
  void ReleaseBuffer();
  // Frees an owned buffer, then allocates height x pitch bytes (std::bad_alloc propagates and
  // leaves the image empty and not owning).
  void CreateBuffer(int32_t width, int32_t height, int32_t pitch, int32_t bytesPerPixel);
  void AttachBuffer(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch,
                    int32_t bytesPerPixel);

  uint8_t* m_pBuffer;
  int32_t m_nWidth;
  int32_t m_nHeight;
  int32_t m_nPitch;
  int32_t m_nBytesPerPixel;
  int32_t m_bOwnsBuffer;
  int32_t m_nDecodeOption;
  int32_t m_nSimdLevel;
};

class CImageByte;
class CImageAYUV;
class CDib;  // a parsed device-independent bitmap (resources/dib.h); stands in for a bitmap handle
struct FileDepth;  // what an image file holds beyond 8-bit colour (resources/image_files.h)

class CImageARGB : public CImageBase {
 public:
  CImageARGB() = default;
  CImageARGB(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch)
      : CImageBase(buffer, width, height, pitch, 4) {}
  CImageARGB(int32_t width, int32_t height) : CImageBase(width, height, RowPitch(width, 4), 4) {}
  CImageARGB(const CImageARGB& source) : CImageBase(source) {}
  ~CImageARGB() override = default;

  void Create(int32_t width, int32_t height) { CreateBuffer(width, height, RowPitch(width, 4), 4); }
  void Attach(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch) {
    AttachBuffer(buffer, width, height, pitch, 4);
  }

  // ---- pixel-format conversion (pixel_convert.cpp) ----
  // BT.601 studio range in 1/4096 fixed point. Source and destination may be the same image
  // (same buffer and pitch); images of different size are left alone.
  void ToAYUV(CImageAYUV& destination) const;
  // Replaces B, G and R by the studio-range luma (16 for black, 235 for white).
  void ToGray();
  void ToGrayImage(CImageByte& destination) const;
  // B = G = R = the grey byte; this image's alpha is kept.
  void CopyFromGray(const CImageByte& source);
  // Byte `channel` (0 B, 1 G, 2 R, 3 A) of every pixel from / to a byte image of the same size.
  void CopyChannelFrom(const CImageByte& source, int32_t channel);
  void CopyChannelTo(CImageByte& destination, int32_t channel) const;

  // ---- compositing and drawing (composite.cpp, draw.cpp) ----
  // Opacity (0-255) scales the source alpha A to the weight ((opacity + 1) x A) >> 8 (A itself
  // at 255). Blends require equal sizes and leave the images alone otherwise.
  void CopyFrom(const CImageARGB& source);
  // Points `view` (not owning, this image's pitch) at the part of (x, y, width, height) inside
  // this image and returns 1; without overlap `view` describes the whole image and the result
  // is 0. An owned buffer of `view` is released first.
  int32_t GetSubImage(CImageARGB& view, int32_t x, int32_t y, int32_t width, int32_t height) const;
  void CopyAlphaFrom(const CImageARGB& source);
  // Bytes 2, 1, 0 become r, g, b; alpha kept.
  void FillColor(uint8_t r, uint8_t g, uint8_t b);
  void SetAlpha(uint8_t alpha);
  // Every pixel becomes `value` (0xAARRGGBB).
  void FillValue(uint32_t value);
  // out = (src x w + dst x (256 - w)) >> 8 for B, G, R; destination alpha kept.
  void AlphaBlend(const CImageARGB& source, uint8_t opacity);
  // out = min(255, dst + ((src x w) >> 8)) for B, G, R; destination alpha kept.
  void AddBlend(const CImageARGB& source, uint8_t opacity);
  // AddBlend, then SetAlpha(255), in one pass over the pixels.
  void AddBlendOpaque(const CImageARGB& source, uint8_t opacity);
  // Straight-alpha source over destination; every SIMD level gives the same bytes.
  void Composite(const CImageARGB& source, uint8_t opacity);
  // out = 255 - (((255 - src) x (255 - dst)) >> 8) for B, G, R; from SIMD level 3 also alpha.
  void ScreenBlend(const CImageARGB& source);
  // Stretches the whole source bilinearly into (x, y, width, height) of this image (values
  // truncated) and blends it by `mode` (BlendMode); only the visible part is drawn.
  void DrawImage(const CImageARGB& source, int32_t mode, float x, float y, float width,
                 float height, uint8_t opacity);
  // Rows [rowBegin, rowEnd) of this image as DrawImage leaves them, the others untouched: a
  // frame cut into bands of rows gets DrawImage's bytes band by band.
  void DrawImageRows(const CImageARGB& source, int32_t mode, float x, float y, float width,
                     float height, uint8_t opacity, int32_t rowBegin, int32_t rowEnd);
  // The pixels of `source` that call reads, as [read[0], read[2]) x [read[1], read[3]);
  // false when it reads none.
  bool DrawImageRowsReads(const CImageARGB& source, float x, float y, float width, float height,
                          int32_t rowBegin, int32_t rowEnd, int32_t read[4]) const;
  // Pastes a source of exactly width x height at (x, y), wholly inside this image, with an
  // edge softened over `feather` of the half size: shape 0 rectangle, 1 ellipse.
  void FeatherBlend(const CImageARGB& source, int32_t x, int32_t y, int32_t width, int32_t height,
                    int32_t shape, float feather);
  // Rows [rowBegin, rowEnd) of that paste (0 is the rectangle's top row), with the bytes the
  // whole call gives them: the weights depend on the whole rectangle, so bands of it may run
  // apart.
  void FeatherBlendRows(const CImageARGB& source, int32_t x, int32_t y, int32_t width,
                        int32_t height, int32_t shape, float feather, int32_t rowBegin,
                        int32_t rowEnd);

  // ---- resizing (image_scaler.cpp) ----
  // Scales this whole image into the whole of dst with a CImageScaler mode (ResizeBilinear,
  // ResizeRowsOnly, ResizeBox4), with the kernels of this image's SIMD level. Draws only when this image has a buffer and both images are
  // wider and higher than 1 pixel. Returns 0 when drawn, CImageScaler::kInvalidArg when
  // declined (dst keeps its contents) and kResultOutOfMemory when its tables could not be had.
  int32_t ResizeTo(CImageARGB& dst, int32_t mode = 0) const;

  // ---- filters (filters.cpp) ----
  // Box blur of B, G, R over the (2r + 1)^2 window clipped at the borders; alpha becomes 0.
  // A radius of half the smaller side or more is limited to (min(width, height) - 1) / 2.
  // Below SIMD level 3 the averages truncate; from level 3 they round to nearest, so they may
  // exceed the truncated ones by 1. Negative radii do nothing.
  void Blur(int32_t radius);
  // Blurs into a destination of the same size (radius 0 copies the rows) with this image's
  // level.
  void BlurTo(CImageARGB& destination, int32_t radius) const;
  // Colour averaged over the window's pixels whose alpha is not 0, alpha summed over them and
  // divided by the whole window's area (truncating); a window of transparent pixels gives 0.
  // Same radius limit; scalar and SSE2 give identical bytes.
  void AlphaBlur(int32_t radius);
  // Into a same-size destination at the destination's level; radius 0 copies the rows.
  void AlphaBlurTo(CImageARGB& destination, int32_t radius) const;
  // B, G, R about 128 by factor (0-2) in 1/4096; other factors (NaN too) change nothing.
  void AdjustContrast(float factor);
  // B, G, R plus delta, clamped to 0-255.
  void AdjustBrightness(int32_t delta);
  // B, G, R minus the grey byte of the same pixel, not below 0; sizes must be equal.
  void SubtractGray(const CImageByte& gray);
  // Alpha of every non-transparent pixel becomes 64 for each of itself and its right, lower and
  // lower-right neighbours (the last column / row stand in for missing ones) whose R, G or B
  // differs from the key (0x00BBGGRR) by more than tolerance, at most 255.
  void ColorKeyAlpha(uint32_t key, int32_t tolerance);
  // Bilinear gradient over every non-transparent pixel (alpha kept) from corner colours chosen
  // by layout 0-7 out of color1, color2 (0x00BBGGRR) and their average; pixels outside the
  // rectangle extrapolate. An empty rectangle height or width does nothing.
  void GradientFill(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t layout,
                    uint32_t color1, uint32_t color2);

  // Further filters (filters_extra.cpp); alpha is kept unless said otherwise.
  // B, G, R rounded down to a multiple of step (step 2-255; others change nothing).
  void Posterize(int32_t step);
  // B, G, R become 255 - value.
  void Invert();
  // B = G = R = (max + min) / 2 of the pixel's three colours (the HSL lightness).
  void GrayMaxMin();
  // Levels map: colours at or below inLow go to outLow, at or above inHigh to outHigh, linear
  // (rounded) between. Needs 0 <= inLow < inHigh <= 255 and outputs in 0-255.
  void Levels(int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh);
  // S-curve about the mean m of all B, G, R values: 0 -> 0, m -> m, 255 -> 255, steepest at m;
  // each side follows atan(strength * d) / atan(strength) with d the distance from m as a
  // fraction of that side. strength > 0 (larger is harder); others change nothing.
  void AutoContrast(float strength);
  // Each byte times its factor in 1/256 (256 keeps it), clamped to 0-255; alpha included.
  void MultiplyChannels(int32_t bScale, int32_t gScale, int32_t rScale, int32_t alphaScale);
  // Through BT.601 studio YUV (RGBToYUV / YUVToRGB): Y times yScale, U and V about 128 times
  // their scales, all in 1/256, back to RGB clamped.
  void MultiplyYUV(int32_t yScale, int32_t uScale, int32_t vScale);
  // Emboss into a grey image of the same size: luma of the neighbour in `direction` (0 right,
  // then clockwise in steps of 45 degrees to 7 upper right) minus luma of the opposite
  // neighbour, plus 128, clamped; the one-pixel border is 128. Other directions do nothing.
  void EmbossTo(CImageByte& destination, int32_t direction) const;
  // Two-image blends of a same-size layer onto this image (B, G, R; alpha of this kept),
  // with a the value here and b the layer's, in 0-255 and rounded:
  // multiply a*b/255; saturating add min(255, a+b); overlay (a < 128 ? 2ab/255 :
  // 255 - 2(255-a)(255-b)/255); hard light = overlay with a and b swapped; soft light
  // (1 - 2b)a^2 + 2ab on 0-1 values.
  void MultiplyBlend(const CImageARGB& layer);
  void SaturatedAddBlend(const CImageARGB& layer);
  void OverlayBlend(const CImageARGB& layer);
  void HardLightBlend(const CImageARGB& layer);
  void SoftLightBlend(const CImageARGB& layer);
  // Zoom blur towards (centerX, centerY): each pixel averages (rounded) 8 samples of all four
  // bytes at the nearest pixels of its position scaled about the centre by 1 - strength * k / 8,
  // k = 0..7 (strength 0-1). The sample index tables are cached across calls and threads.
  void RadialZoomBlur(int32_t centerX, int32_t centerY, float strength);
  // One-dimensional box blurs of all four bytes over the clipped window of 2r + 1 pixels along
  // a row or a column (truncating averages); r is limited to (size - 1) / 2 of that side.
  void BlurHorizontal(int32_t radius);
  void BlurVertical(int32_t radius);

  // ---- bitmap loading (resources/) ----
  // Defined in resources/: the resource loaders in resources.cpp and dib.cpp, which the module
  // links, and the file loaders in image_files.cpp, which only the hosts and tests link (with
  // the JPEG and TIFF codecs); the saver is declared in resources/image_files.h. Each loader
  // leaves the image exactly as it was when it fails (missing or unreadable data, more than 2^28
  // pixels); callers start from an empty image and test GetBuffer(). On success the image owns a
  // new buffer with pitch width x 4. std::bad_alloc propagates.

  // PNG resource (type name such as "PNG", id reduced to its low 16 bits) of `module`, decoded
  // into straight-alpha B, G, R, A.
  void LoadPNGResource(const void* module, const char* type, int32_t id);
  // BITMAP resource of `module` (low 16 bits of id), read as LoadFromHBITMAP reads it.
  void LoadBitmapResource(const void* module, int32_t id);
  // Top-down B, G, R pixels of the bitmap; the fourth byte of every pixel is 0.
  void LoadFromHBITMAP(const CDib* bitmap);
  // BMP, PNG, JPEG or TIFF, recognised by content; alpha 255 where the file has none.
  void LoadFromFile(const wchar_t* path);
  void LoadFromFile(const char* path);
  void LoadFromMemory(const uint8_t* data, size_t size);
  // The same, and *depth (when not null) receives what the file holds beyond 8-bit colour; it
  // is left as it was when the file cannot be read.
  void LoadFromFile(const char* path, FileDepth* depth);
  void LoadFromMemory(const uint8_t* data, size_t size, FileDepth* depth);

 private:
  // Takes over the buffer and size of `decoded`; SIMD level and decode option stay.
  void AdoptPixels(CImageARGB& decoded);

 public:
};

class CImageAYUV : public CImageBase {
 public:
  CImageAYUV() = default;
  CImageAYUV(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch)
      : CImageBase(buffer, width, height, pitch, 4) {}
  CImageAYUV(int32_t width, int32_t height) : CImageBase(width, height, RowPitch(width, 4), 4) {}
  CImageAYUV(const CImageAYUV& source) : CImageBase(source) {}
  ~CImageAYUV() override = default;

  void Create(int32_t width, int32_t height) { CreateBuffer(width, height, RowPitch(width, 4), 4); }
  void Attach(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch) {
    AttachBuffer(buffer, width, height, pitch, 4);
  }

  // ---- pixel-format conversion (pixel_convert.cpp) ----
  // Clamped to 0-255 per channel; alpha copied. In place when destination shares the buffer.
  void ToARGB(CImageARGB& destination) const;

  // ---- compositing and drawing (composite.cpp, draw.cpp) ----
  // As the CImageARGB operations; every byte of the pixel is treated alike.
  void CopyAlphaFrom(const CImageAYUV& source);
  void AlphaBlend(const CImageAYUV& source, uint8_t opacity);
  void Composite(const CImageAYUV& source, uint8_t opacity);
  // Each pixel with alpha above 0 goes to R, G, B (clamped), R, G, B and alpha are multiplied
  // by their factor in 1/256 and clamped to 255, and the colour comes back to Y, U, V.
  void ScaleColor(int32_t rScale, int32_t gScale, int32_t bScale, int32_t alphaScale);

  // ---- resizing (image_scaler.cpp) ----
  // As CImageARGB::ResizeTo; every byte of the pixel is scaled alike.
  int32_t ResizeTo(CImageAYUV& dst, int32_t mode = 0) const;
};

class CImageByte : public CImageBase {
 public:
  CImageByte() = default;
  CImageByte(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch)
      : CImageBase(buffer, width, height, pitch, 1) {}
  CImageByte(int32_t width, int32_t height) : CImageBase(width, height, width, 1) {}
  CImageByte(const CImageByte& source) : CImageBase(source) {}
  ~CImageByte() override = default;

  void Create(int32_t width, int32_t height) { CreateBuffer(width, height, width, 1); }
  void Attach(uint8_t* buffer, int32_t width, int32_t height, int32_t pitch) {
    AttachBuffer(buffer, width, height, pitch, 1);
  }

  // ---- pixel-format conversion (pixel_convert.cpp) ----

  // ---- filters (filters.cpp) ----
  // Clears destination, then writes value at every interior pixel whose squared 3 x 3 gradient
  // (column and row differences of the outer columns and rows) exceeds 100 x threshold. This
  // image must be packed (pitch = width); threshold must be above 0; sizes must be equal.
  // From SIMD level 3, rows of 10 or more pixels run eight at a time (same bytes).
  void EdgeDetect(CImageByte& destination, int32_t threshold, uint8_t value) const;

  // Further filters (filters_extra.cpp).
  // value + delta, clamped.
  void AdjustBrightness(int32_t delta);
  // About 128 by factor (0-2) in 1/4096, as CImageARGB::AdjustContrast.
  void AdjustContrast(float factor);
  // Average of all pixels (truncating); 0 for an image without pixels.
  int32_t Mean() const;
  // Adds uniform noise in [-amount, amount] (clamped) from a sequence fixed by seed.
  void AddNoise(int32_t amount, uint32_t seed);
  // Darkens by strength every pixel on the diagonals x + y = multiple of spacing (spacing >= 2).
  void AddDiagonalStreaks(int32_t spacing, int32_t strength);
  // As CImageARGB::EmbossTo, on the grey values.
  void EmbossTo(CImageByte& destination, int32_t direction) const;
};

}  // namespace QFXImageUtility
