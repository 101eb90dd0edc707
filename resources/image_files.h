// Image files: BMP, PNG, JPEG and TIFF read and written whole, 8-bit colour through CImageARGB
// (its file loaders are defined in image_files.cpp) and grey or 16-bit pictures as samples.
// The codecs sit one per file beside this one; the module links only the PNG and DIB codecs.
#pragma once

#include <cstdint>
#include <vector>

#include "imageutil/image_base.h"

namespace QFXImageUtility {

constexpr int32_t kResultFail = static_cast<int32_t>(0x80004005u);

// What a picture file holds beyond the 8-bit B, G, R, A pixels its loader gives
// (CImageARGB::LoadFromFile(path, depth)).
struct FileDepth {
  bool grey = false;  // one colour channel (and perhaps alpha)
  bool alpha = true;  // an alpha channel
  int bits = 8;       // bits per sample: 8 or 16
  // 16-bit PNG and stripped contiguous 16-bit grey or RGB TIFF in file order: the file's samples
  // with straight alpha, B, G, R, A per pixel (alpha 0xFFFF where the file has none), rows top
  // first; empty for every other file.
  std::vector<uint16_t> samples;
};

// Samples to write: `channels` per pixel (1 grey, 2 grey and alpha, 3 R G B, 4 R G B A) of
// `bits` bits (8: values 0-255, 16: 0-65535), rows top first without padding.
struct SamplePicture {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 4;
  int bits = 8;
  std::vector<uint16_t> samples;
};

// How hard the PNG encoder works: kFast (zlib level 2, the Sub filter) writes a large picture
// many times faster than kBest (level 9, every filter tried per row) for files a little larger.
enum class PngCompression { kFast, kBest };

struct SaveOptions {
  bool alpha = true;  // keep the alpha channel where the format holds one (PNG, TIFF, BMP)
  PngCompression png = PngCompression::kFast;
};

// Writes the image by the path's extension, in any case: .BMP, .JPG/.JPEG, .PNG, .TIF/.TIFF.
// Returns 0; kResultFail for another extension (nothing is written), an empty image, a null
// or unusable path or a failed write; kResultOutOfMemory when memory runs out. The file is
// written under a temporary name in the same folder and renamed when complete.
int32_t SaveToFile(const CImageARGB* image, const wchar_t* path);
int32_t SaveToFile(const CImageARGB* image, const char* path, const SaveOptions& options);
// The same for samples and a UTF-8 (or any byte) path. PNG and TIFF hold every layout, JPEG
// 8-bit grey or colour without alpha, BMP 8-bit colour; another layout is kResultFail, as is a
// sample count that does not match the size.
int32_t SaveSamplesToFile(const SamplePicture& picture, const char* path,
                          PngCompression png = PngCompression::kFast);

// Class identifier of an encoder.
struct EncoderClsid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// Index of the first encoder whose MIME type equals `mime` exactly ("image/bmp", "image/jpeg",
// "image/png", "image/tiff"), its identifier copied to *clsid; -1 when there is none.
int32_t GetEncoderClsid(const wchar_t* mime, EncoderClsid* clsid);

}  // namespace QFXImageUtility
