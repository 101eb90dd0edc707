// The BMP codec: the device-independent bitmap reader (packed DIBs of BITMAP resources and .bmp
// files) and the 32-bit .bmp writer. Every size and offset read from the data is checked
// against the data before a byte is touched.
#include "resources/dib.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "imageutil/image_base.h"
#include "resources/codecs.h"

namespace QFXImageUtility {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kBiAlphaBitFields = 6;
constexpr size_t kFileHeaderSize = 14;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A mask must be one run of set bits.
bool IsContiguous(uint32_t mask) {
  if (mask == 0) return true;
  while ((mask & 1u) == 0) mask >>= 1;
  return (mask & (mask + 1)) == 0;
}

// Scales the field selected by `mask` to 0..255.
uint8_t Field(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const int bits = __builtin_popcount(mask);
  const uint32_t v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  const uint32_t max = (1u << bits) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

void CDib::Reset() { *this = CDib(); }

bool CDib::ParsePacked(const uint8_t* data, size_t size) { return Parse(data, size, SIZE_MAX); }

bool CDib::ParseFile(const uint8_t* data, size_t size) {
  Reset();
  if (data == nullptr || size < kFileHeaderSize || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t offBits = Le32(data + 10);
  if (offBits < kFileHeaderSize) return false;
  return Parse(data + kFileHeaderSize, size - kFileHeaderSize, offBits - kFileHeaderSize);
}

// `bitsOffset` is where the pixel rows start, counted from the info header; SIZE_MAX for a
// packed DIB, whose rows follow the colour table directly.
bool CDib::Parse(const uint8_t* data, size_t size, size_t bitsOffset) {
  Reset();
  if (data == nullptr || size < 4) return false;
  const uint32_t headerSize = Le32(data);
  if (headerSize > size) return false;

  int64_t width = 0, height = 0;
  uint32_t bitCount = 0, compression = kBiRgb, colorsUsed = 0;
  size_t paletteEntrySize = 4;
  size_t masksAfterHeader = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool topDown = false;

  if (headerSize == 12) {  // core header: unsigned 16-bit sizes, always bottom-up
    width = Le16(data + 4);
    height = Le16(data + 6);
    if (Le16(data + 8) != 1) return false;
    bitCount = Le16(data + 10);
    paletteEntrySize = 3;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return false;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
             headerSize == 124) {
    width = static_cast<int32_t>(Le32(data + 4));
    height = static_cast<int32_t>(Le32(data + 8));
    if (Le16(data + 12) != 1) return false;
    bitCount = Le16(data + 14);
    compression = Le32(data + 16);
    colorsUsed = Le32(data + 32);
    if (height < 0) {
      topDown = true;
      height = -height;
    }
    if (compression == kBiBitFields || compression == kBiAlphaBitFields) {
      if (bitCount != 16 && bitCount != 32) return false;
      const int count = compression == kBiAlphaBitFields ? 4 : 3;
      const uint8_t* m = data + 40;
      if (headerSize == 40) {
        masksAfterHeader = 4 * static_cast<size_t>(count);
        if (size < 40 + masksAfterHeader) return false;
      } else if (headerSize == 52) {
        if (count == 4) return false;
      }
      for (int i = 0; i < count; ++i) masks[i] = Le32(m + 4 * i);
      if (headerSize >= 56 && count == 3) masks[3] = Le32(data + 52);
    } else if (compression != kBiRgb) {
      return false;  // run-length and embedded JPEG/PNG bitmaps are not read
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32)
      return false;
  } else {
    return false;
  }

  if (width <= 0 || height <= 0 || width * height > kMaxDecodePixels) return false;
  if (compression == kBiRgb && bitCount == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (compression == kBiRgb && bitCount == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  for (uint32_t& m : masks) {
    if (bitCount == 16) m &= 0xFFFFu;
    if (!IsContiguous(m)) return false;
  }

  // Colour table: all 2^bits entries unless the header says fewer; higher depths may carry an
  // optional table that a packed DIB must skip.
  uint64_t tableEntries = colorsUsed;
  if (bitCount <= 8 && tableEntries == 0) tableEntries = uint64_t{1} << bitCount;
  const uint64_t paletteStart = headerSize + masksAfterHeader;
  const uint64_t paletteEnd = paletteStart + tableEntries * paletteEntrySize;
  uint64_t bitsAt = bitsOffset == SIZE_MAX ? paletteEnd : bitsOffset;
  if (bitsAt < paletteStart || bitsAt > size) return false;
  if (bitCount <= 8) {
    // A file may place its rows before the end of a declared table; read what is there.
    uint64_t available = (std::min<uint64_t>(bitsAt, paletteEnd) - paletteStart) / paletteEntrySize;
    uint64_t used = std::min<uint64_t>({tableEntries, available, uint64_t{1} << bitCount});
    for (uint64_t i = 0; i < used; ++i) {
      const uint8_t* e = data + paletteStart + i * paletteEntrySize;
      m_palette[i][0] = e[0];
      m_palette[i][1] = e[1];
      m_palette[i][2] = e[2];
      m_palette[i][3] = 0;
    }
  }

  const uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
  const uint64_t needed = stride * static_cast<uint64_t>(height);
  if (needed > size - bitsAt) return false;  // truncated

  m_bits = data + bitsAt;
  m_width = static_cast<int32_t>(width);
  m_height = static_cast<int32_t>(height);
  m_topDown = topDown;
  m_bitCount = static_cast<int32_t>(bitCount);
  m_stride = static_cast<size_t>(stride);
  std::memcpy(m_masks, masks, sizeof(masks));
  return true;
}

void CDib::ReadRow(const uint8_t* src, uint8_t* dst, FourthByte fourth) const {
  const bool alphaField = fourth == FourthByte::kAlphaOrOpaque && m_masks[3] != 0;
  const uint8_t filler = fourth == FourthByte::kZero ? 0 : 255;
  switch (m_bitCount) {
    case 1:
    case 4:
    case 8: {
      const int bits = m_bitCount;
      const int perByte = 8 / bits;
      const unsigned indexMask = (1u << bits) - 1;
      for (int32_t x = 0; x < m_width; ++x) {
        const int shift = 8 - bits * (x % perByte + 1);
        const unsigned index = (src[x / perByte] >> shift) & indexMask;
        dst[4 * x + 0] = m_palette[index][0];
        dst[4 * x + 1] = m_palette[index][1];
        dst[4 * x + 2] = m_palette[index][2];
        dst[4 * x + 3] = filler;
      }
      break;
    }
    case 24:
      for (int32_t x = 0; x < m_width; ++x) {
        dst[4 * x + 0] = src[3 * x + 0];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x + 2];
        dst[4 * x + 3] = filler;
      }
      break;
    default: {  // 16 and 32 bits: bit fields
      const int bytes = m_bitCount / 8;
      for (int32_t x = 0; x < m_width; ++x) {
        const uint32_t px = bytes == 2 ? Le16(src + 2 * x) : Le32(src + 4 * x);
        dst[4 * x + 0] = Field(px, m_masks[2]);
        dst[4 * x + 1] = Field(px, m_masks[1]);
        dst[4 * x + 2] = Field(px, m_masks[0]);
        dst[4 * x + 3] = alphaField ? Field(px, m_masks[3]) : filler;
      }
      break;
    }
  }
}

void CDib::ReadPixels(uint8_t* dst, ptrdiff_t pitch, bool topDown, FourthByte fourth) const {
  if (!IsValid() || dst == nullptr) return;
  for (int32_t row = 0; row < m_height; ++row) {
    // Stored row `row` is picture row `row` for a top-down DIB, counted from the bottom else.
    const int32_t pictureRow = m_topDown ? row : m_height - 1 - row;
    const int32_t outRow = topDown ? pictureRow : m_height - 1 - pictureRow;
    ReadRow(m_bits + static_cast<size_t>(row) * m_stride, dst + outRow * pitch, fourth);
  }
}

bool DecodeBmp(const uint8_t* data, size_t size, CImageARGB& out, FileDepth*) {
  CDib dib;
  if (!dib.ParseFile(data, size)) return false;
  out.Create(dib.Width(), dib.Height());
  dib.ReadPixels(out.GetBuffer(), out.GetPitch(), true, CDib::FourthByte::kAlphaOrOpaque);
  return true;
}

// An opaque picture as a 24-bit .bmp (40-byte header, rows bottom-up, padded to 4 bytes).
bool WriteBmp24(std::FILE* file, const EncodeRows& rows) {
  constexpr uint32_t kHeaderSize = 40;
  constexpr uint32_t kOffset = kFileHeaderSize + kHeaderSize;
  const int32_t width = rows.width, height = rows.height;
  const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const uint64_t imageBytes = static_cast<uint64_t>(rowBytes) * height;
  if (imageBytes + kOffset > 0xFFFFFFFFu) return false;
  uint8_t header[kOffset] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, static_cast<uint32_t>(imageBytes + kOffset));
  Put32(header + 10, kOffset);
  uint8_t* info = header + kFileHeaderSize;
  Put32(info + 0, kHeaderSize);
  Put32(info + 4, static_cast<uint32_t>(width));
  Put32(info + 8, static_cast<uint32_t>(height));  // positive: bottom-up rows
  Put16(info + 12, 1);
  Put16(info + 14, 24);
  Put32(info + 16, kBiRgb);
  Put32(info + 20, static_cast<uint32_t>(imageBytes));
  Put32(info + 24, 2835);  // 72 dpi
  Put32(info + 28, 2835);
  if (std::fwrite(header, 1, sizeof(header), file) != sizeof(header)) return false;
  std::vector<uint8_t> row(rowBytes, 0);
  for (int32_t y = height - 1; y >= 0; --y) {
    rows.fill(rows.context, y, row.data());  // R, G, B; the file stores B, G, R
    for (size_t i = 0; i < static_cast<size_t>(width) * 3; i += 3) std::swap(row[i], row[i + 2]);
    if (std::fwrite(row.data(), 1, rowBytes, file) != rowBytes) return false;
  }
  return true;
}

// A 32-bit .bmp with an alpha bit field (124-byte header, rows bottom-up), or a 24-bit one.
bool WriteBmp(std::FILE* file, const EncodeRows& rows) {
  constexpr uint32_t kHeaderSize = 124;
  constexpr uint32_t kOffset = kFileHeaderSize + kHeaderSize;
  const int32_t width = rows.width, height = rows.height;
  if (file == nullptr || (rows.channels != 4 && rows.channels != 3) || rows.bits != 8 ||
      width <= 0 || height <= 0)
    return false;
  if (rows.channels == 3) return WriteBmp24(file, rows);
  const uint64_t imageBytes = static_cast<uint64_t>(width) * height * 4;
  if (imageBytes + kOffset > 0xFFFFFFFFu) return false;

  uint8_t header[kOffset] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, static_cast<uint32_t>(imageBytes + kOffset));
  Put32(header + 10, kOffset);
  uint8_t* info = header + kFileHeaderSize;
  Put32(info + 0, kHeaderSize);
  Put32(info + 4, static_cast<uint32_t>(width));
  Put32(info + 8, static_cast<uint32_t>(height));  // positive: bottom-up rows
  Put16(info + 12, 1);
  Put16(info + 14, 32);
  Put32(info + 16, kBiBitFields);
  Put32(info + 20, static_cast<uint32_t>(imageBytes));
  Put32(info + 24, 2835);  // 72 dpi
  Put32(info + 28, 2835);
  Put32(info + 40, 0x00FF0000);  // red, green, blue, alpha masks
  Put32(info + 44, 0x0000FF00);
  Put32(info + 48, 0x000000FF);
  Put32(info + 52, 0xFF000000);
  std::memcpy(info + 56, "BGRs", 4);  // colour space sRGB, stored little-endian
  Put32(info + 108, 4);               // rendering intent: perceptual
  if (std::fwrite(header, 1, sizeof(header), file) != sizeof(header)) return false;

  // B, G, R, A bytes are exactly the little-endian words the masks describe.
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = height - 1; y >= 0; --y) {
    rows.fill(rows.context, y, row.data());
    for (size_t i = 0; i < rowBytes; i += 4) std::swap(row[i], row[i + 2]);
    if (std::fwrite(row.data(), 1, rowBytes, file) != rowBytes) return false;
  }
  return true;
}

int32_t ReadBitmapBits(const CDib* bitmap, int32_t orientation, uint8_t* const* ppBuffer) {
  if (bitmap == nullptr || !bitmap->IsValid()) return 0;
  const int32_t width = bitmap->Width();
  const int32_t lines = bitmap->Height();
  if (ppBuffer != nullptr && *ppBuffer != nullptr) {
    const bool topDown = orientation == 1 ? true : orientation == 2 ? false : bitmap->IsTopDown();
    bitmap->ReadPixels(*ppBuffer, static_cast<ptrdiff_t>(width) * 4, topDown,
                       CDib::FourthByte::kZero);
  }
  return width * lines * 4;  // at most 2^30 by the decode limit
}

void CImageARGB::LoadFromHBITMAP(const CDib* bitmap) {
  if (bitmap == nullptr || !bitmap->IsValid()) return;
  CImageARGB decoded;
  decoded.Create(bitmap->Width(), bitmap->Height());
  uint8_t* buffer = decoded.GetBuffer();
  if (ReadBitmapBits(bitmap, 1, &buffer) == 0) return;
  AdoptPixels(decoded);
}


}  // namespace QFXImageUtility
