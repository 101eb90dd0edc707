// Still images for qfx, over the image-file layer (resources/image_files.h): 8-bit colour
// frames, and the depth that colour cannot hold (grey pictures, 16-bit samples) kept beside a
// frame and written back where the output format holds it.
#include "host/still_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/file_messages.h"
#include "host/module_host.h"
#include "resources/image_files.h"

namespace qfx::host {
namespace {

// The saver takes wide paths and writes them back as UTF-8, so a path must be valid UTF-8 to
// come out as the same bytes.
bool Utf8ToWide(const std::string& in, std::wstring* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, n = 4;
    else
      return false;
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and surrogates would not survive the way back.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(static_cast<wchar_t>(cp));
    i += n;
  }
  return true;
}

std::string Ext(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

bool IsGrey(const Frame& f) {
  for (size_t i = 0; i < static_cast<size_t>(f.width) * f.height; ++i) {
    const uint8_t* p = f.data() + i * 4;
    if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

// The picture as `channels` samples per pixel at `bits` bits, with the 16-bit residual added.
QFXImageUtility::SamplePicture Samples(const Frame& f, int channels, int bits,
                                       const StillDepth& d) {
  const size_t n = static_cast<size_t>(f.width) * f.height;
  const bool residual =
      bits == 16 && d.residual.size() == n * 4 && d.width == f.width && d.height == f.height;
  QFXImageUtility::SamplePicture picture;
  picture.width = f.width;
  picture.height = f.height;
  picture.channels = channels;
  picture.bits = bits;
  std::vector<uint16_t>& out = picture.samples;
  out.resize(n * channels);
  static const int kOrder[5][4] = {{0}, {0}, {0, 3}, {2, 1, 0}, {2, 1, 0, 3}};  // from B,G,R,A
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) {
      const size_t at = i * 4 + kOrder[channels][c];
      int v = f.data()[at];
      if (bits == 16) v = std::clamp(v * 257 + (residual ? d.residual[at] : 0), 0, 65535);
      out[i * channels + c] = static_cast<uint16_t>(v);
    }
  return picture;
}

// What the file holds beyond the 8-bit colour the layer gave (`frame`).
StillDepth DepthOf(const QFXImageUtility::FileDepth& file, const Frame& frame) {
  StillDepth d;
  d.grey = file.grey;
  d.alpha = file.alpha;
  d.bits = file.bits;
  d.width = frame.width;
  d.height = frame.height;
  const std::vector<uint16_t>& samples = file.samples;
  if (samples.size() != static_cast<size_t>(frame.width) * frame.height * 4) return d;
  d.residual.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    d.residual[i] = static_cast<int16_t>(
        std::clamp(static_cast<int>(samples[i]) - 257 * frame.pixels[i], -32768, 32767));
  return d;
}

}  // namespace

Frame LoadStill(const std::string& path, StillDepth* depth) {
  QFXImageUtility::CImageARGB image;
  QFXImageUtility::FileDepth file;
  image.LoadFromFile(path.c_str(), depth != nullptr ? &file : nullptr);
  if (image.GetBuffer() == nullptr || image.GetWidth() <= 0 || image.GetHeight() <= 0)
    throw RenderError{"cannot read " + path + ": " + WhyNotAStill(path)};
  Frame f;
  f.Resize(image.GetWidth(), image.GetHeight());
  const size_t row = static_cast<size_t>(f.width) * 4;
  for (int32_t y = 0; y < f.height; ++y)
    std::memcpy(f.data() + y * row, image.GetPixelAddress(0, y), row);
  if (depth != nullptr) *depth = DepthOf(file, f);
  return f;
}

void SaveStill(const Frame& frame, const std::string& path, const StillDepth* depth,
               const StillSaving& saving) {
  const QFXImageUtility::PngCompression effort = saving.png_best
                                                  ? QFXImageUtility::PngCompression::kBest
                                                  : QFXImageUtility::PngCompression::kFast;
  const std::string ext = Ext(path);
  const bool png = ext == "png", tiff = ext == "tif" || ext == "tiff";
  const bool jpeg = ext == "jpg" || ext == "jpeg";
  const bool grey = depth != nullptr && depth->grey && (png || tiff || jpeg) && IsGrey(frame);
  const int bits = depth != nullptr && depth->bits == 16 && (png || tiff) ? 16 : 8;
  const bool alpha = !jpeg && ((depth != nullptr && depth->alpha) || !IsOpaque(frame));
  if (grey || bits == 16) {
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    errno = 0;
    const int32_t r = QFXImageUtility::SaveSamplesToFile(Samples(frame, channels, bits, *depth),
                                                         path.c_str(), effort);
    if (r != 0) throw RenderError{CannotWriteMessage(path, errno, ResultText(r))};
    return;
  }
  std::wstring wide;
  if (!Utf8ToWide(path, &wide))
    throw RenderError{"cannot write " + ShownName(path) + ": not a UTF-8 name"};
  QFXImageUtility::CImageARGB image(const_cast<uint8_t*>(frame.data()), frame.width, frame.height,
                                    frame.width * 4);
  QFXImageUtility::SaveOptions options;
  options.alpha = alpha;
  options.png = effort;
  errno = 0;  // what the saver's write left says why it failed
  const int32_t r = QFXImageUtility::SaveToFile(&image, path.c_str(), options);
  if (r != 0) throw RenderError{CannotWriteMessage(path, errno, ResultText(r))};
}

}  // namespace qfx::host
