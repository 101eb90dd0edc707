// The image-file layer: files read whole and decoded by content, files written by extension
// under a temporary name, 8-bit colour through CImageARGB and grey or 16-bit pictures as
// samples. The codecs are one file each (resources/codecs.h).
#include "resources/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "resources/codecs.h"
#include "resources/dib.h"
#include "resources/resources.h"

namespace QFXImageUtility {
namespace {

// The format is told by the content, whatever the name says.
bool DecodeAny(const uint8_t* data, size_t size, CImageARGB& out, FileDepth* depth) {
  // The signatures below compare up to four bytes, so anything shorter is refused before it is
  // indexed.
  if (data == nullptr || size < 4) return false;
  if (data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, out, depth);
  if (data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
    return DecodePng(data, size, out, depth);
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return DecodeJpeg(data, size, out, depth);
  // TIFF states its byte order first: II is little-endian, MM big-endian, and the number after it
  // follows that order, so 42 is 2A 00 or 00 2A. 43 in the same place marks BigTIFF.
  if ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)))
    return DecodeTiff(data, size, out, depth);
  return false;
}

// Reads a regular file whole; false for anything else (directories, pipes, devices) and for
// files beyond the largest picture accepted.
bool ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
  if (path == nullptr || *path == '\0') return false;
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The kind of file is checked afterwards on the
  // descriptor, so the file tested is the file read.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  // Closes the descriptor on every way out, including an exception from the resize below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  // The sign is tested before the cast, since a negative size would turn into a huge unsigned one.
  // Empty files are refused here too.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // One read may deliver less than asked, so the loop continues from `done`; a read interrupted by
  // a signal is simply repeated. Bytes appended after the fstat are not read.
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);  // a file that shrank meanwhile is decoded as far as it goes
  return done > 0;
}

// Paths are bytes on this system; wide paths are taken as Unicode and written in UTF-8.
bool WideToUtf8(const wchar_t* wide, std::string& out) {
  out.clear();
  if (wide == nullptr) return false;
  // Each wchar_t is taken as one whole code point. U+20AC, for example, takes the three-byte
  // branch and becomes E2 82 AC.
  for (const wchar_t* p = wide; *p != L'\0'; ++p) {
    const uint32_t c = static_cast<uint32_t>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Surrogate halves have no UTF-8 form, so the path is refused. `out` then holds only the
      // part converted so far and must not be used.
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Encoders

using WriteFunction = bool (*)(std::FILE*, const EncodeRows&);

struct Encoder {
  const wchar_t* mime;
  EncoderClsid clsid;
  WriteFunction write;
  bool alpha;  // the format keeps the image's alpha
};

// GetEncoderClsid returns positions in this table and EncoderForPath indexes it with them. The
// MIME strings must stay equal to the ones EncoderForPath picks, or that extension can no longer
// be saved.
const Encoder kEncoders[] = {
    {L"image/bmp",
     {0x035C2DA2, 0xA4AC, 0x43C3, {0xA5, 0x0F, 0x23, 0x81, 0x0D, 0x7A, 0x27, 0xC8}},
     WriteBmp,
     true},
    {L"image/jpeg",
     {0xF6DDD2DB, 0x2325, 0x4B12, {0xAF, 0xB1, 0x8F, 0xB3, 0xA3, 0x12, 0x20, 0x38}},
     WriteJpeg,
     false},
    {L"image/tiff",
     {0x4FA5C810, 0xE940, 0x4BC8, {0xA8, 0xF5, 0xCB, 0xD6, 0x4E, 0x1E, 0x4C, 0x5C}},
     WriteTiff,
     true},
    {L"image/png",
     {0x4D87356D, 0x4D49, 0x4D13, {0xA5, 0x90, 0x78, 0x4C, 0x5C, 0x1F, 0xF3, 0x8F}},
     WritePng,
     true},
};

// Only `a` is folded to upper case, so `upper` must already be in capitals. Both strings must end
// together: ".tif" matches ".TIF" but not ".TIFF".
bool SameAscii(const char* a, const char* upper) {
  for (; *a != '\0' && *upper != '\0'; ++a, ++upper) {
    char c = *a;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *upper) return false;
  }
  return *a == '\0' && *upper == '\0';
}

// The encoder for the extension of the file-name part of `path`, or null.
const Encoder* EncoderForPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/a.b/pic" the dot is at 2 and the slash
  // at 4, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  const char* ext = path.c_str() + dot;
  const wchar_t* mime = nullptr;
  if (SameAscii(ext, ".BMP")) mime = L"image/bmp";
  if (SameAscii(ext, ".JPG") || SameAscii(ext, ".JPEG")) mime = L"image/jpeg";
  if (SameAscii(ext, ".PNG")) mime = L"image/png";
  if (SameAscii(ext, ".TIF") || SameAscii(ext, ".TIFF")) mime = L"image/tiff";
  // An unknown extension leaves `mime` null, which GetEncoderClsid answers with -1.
  const int32_t index = GetEncoderClsid(mime, nullptr);
  return index < 0 ? nullptr : &kEncoders[index];
}

// A file under a temporary name beside the target, removed unless it was renamed.
struct TempFile {
  // Stays empty until the file has been created, so the destructor cannot unlink a file that this
  // save did not make.
  std::string name;
  bool renamed = false;
  ~TempFile() {
    if (!name.empty() && !renamed) unlink(name.c_str());
  }
};

// Shared by all saves in the process, so that two threads reading the same clock value still get
// different names.
std::atomic<unsigned> g_tempCounter{0};

// The target path is touched only by the final rename, so a failed save leaves an earlier file
// there as it was. The temporary file shares the target's folder because rename cannot cross file
// systems.
bool WriteAtomically(const std::string& path, WriteFunction write, const EncodeRows& rows) {
  const size_t slash = path.rfind('/');
  // Keeps the trailing slash, "out/a.png" giving "out/"; without a slash it is empty and the name
  // is relative to the current directory.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  TempFile temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".qfx-save-%ld-%u-%lx.tmp", static_cast<long>(getpid()),
                  g_tempCounter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    const std::string name = folder + suffix;
    // O_EXCL fails on an existing name instead of opening it. That case alone is retried, with a
    // new counter value; any other error would only repeat itself.
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.name = name;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (fd < 0) return false;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    // A failed fdopen does not take over the descriptor; after a successful one, fclose closes it.
    close(fd);
    return false;
  }
  bool ok = write(file, rows);
  // fflush hands the stdio buffer to the kernel and must come before fsync, which pushes it to the
  // disk. Both precede the rename, so errors that show up late still stop the new file from
  // replacing the old one.
  ok = std::fflush(file) == 0 && ok && !std::ferror(file) && fsync(fileno(file)) == 0;
  // fclose stands first so that it runs even when `ok` is already false.
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temp.name.c_str(), path.c_str()) != 0) return false;
  temp.renamed = true;
  return true;
}

// Turns an allocation failure, such as that of an encoder's row buffer, into a result code. The
// temporary file is unlinked as the exception passes through WriteAtomically.
int32_t Save(const std::string& path, const Encoder& encoder, const EncodeRows& rows) {
  if (path.empty()) return kResultFail;
  try {
    return WriteAtomically(path, encoder.write, rows) ? 0 : kResultFail;
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

// Rows of a CImageARGB as R, G, B (A): `channels` is 3 or 4.
template <int channels>
void FillFromImage(const void* context, int32_t y, uint8_t* row) {
  const auto* image = static_cast<const CImageARGB*>(context);
  const uint8_t* src = image->GetPixelAddress(0, y);
  for (int32_t x = 0; x < image->GetWidth(); ++x, src += 4, row += channels) {
    // Pixels lie in memory as B, G, R, A, so 10 20 30 FF goes out as 30 20 10, followed by FF with
    // four channels.
    row[0] = src[2];
    row[1] = src[1];
    row[2] = src[0];
    if (channels == 4) row[3] = src[3];
  }
}

void FillFromSamples(const void* context, int32_t y, uint8_t* row) {
  const auto* picture = static_cast<const SamplePicture*>(context);
  const size_t count = static_cast<size_t>(picture->width) * picture->channels;
  const uint16_t* src = picture->samples.data() + static_cast<size_t>(y) * count;
  // 16-bit samples are copied in the machine's own byte order; the PNG encoder swaps them itself.
  // 8-bit ones occupy a uint16_t each and keep only the low byte, so values must not exceed 255.
  if (picture->bits == 16) {
    std::memcpy(row, src, count * 2);
  } else {
    for (size_t i = 0; i < count; ++i) row[i] = static_cast<uint8_t>(src[i]);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CImageARGB

void CImageARGB::LoadFromMemory(const uint8_t* data, size_t size) {
  LoadFromMemory(data, size, nullptr);
}

void CImageARGB::LoadFromMemory(const uint8_t* data, size_t size, FileDepth* depth) {
  // Decoding goes into locals, so a failure leaves both this image and the caller's `depth`
  // unchanged.
  CImageARGB decoded;
  FileDepth found;
  // Without a caller's `depth` the decoders get null, which spares the PNG decoder its second pass
  // over 16-bit files.
  if (!DecodeAny(data, size, decoded, depth != nullptr ? &found : nullptr)) return;
  AdoptPixels(decoded);
  if (depth != nullptr) *depth = std::move(found);
}

void CImageARGB::LoadFromFile(const char* path) { LoadFromFile(path, nullptr); }

void CImageARGB::LoadFromFile(const char* path, FileDepth* depth) {
  std::vector<uint8_t> bytes;
  // Nothing is returned, so an unreadable file shows only in the image staying as it was.
  if (ReadWholeFile(path, bytes)) LoadFromMemory(bytes.data(), bytes.size(), depth);
}

void CImageARGB::LoadFromFile(const wchar_t* path) {
  std::string narrow;
  if (WideToUtf8(path, narrow)) LoadFromFile(narrow.c_str());
}

// ---------------------------------------------------------------------------------------------
// Free functions

int32_t GetEncoderClsid(const wchar_t* mime, EncoderClsid* clsid) {
  if (mime == nullptr) return -1;
  for (size_t i = 0; i < sizeof(kEncoders) / sizeof(kEncoders[0]); ++i) {
    if (std::wcscmp(kEncoders[i].mime, mime) == 0) {
      if (clsid != nullptr) *clsid = kEncoders[i].clsid;
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t SaveToFile(const CImageARGB* image, const wchar_t* path) {
  if (image == nullptr || path == nullptr) return kResultFail;
  std::string narrow;
  if (!WideToUtf8(path, narrow)) return kResultFail;
  return SaveToFile(image, narrow.c_str(), SaveOptions{});
}

int32_t SaveToFile(const CImageARGB* image, const char* path, const SaveOptions& options) {
  if (image == nullptr || path == nullptr) return kResultFail;
  const std::string narrow(path);
  const Encoder* encoder = EncoderForPath(narrow);
  if (encoder == nullptr) return kResultFail;
  const int64_t width = image->GetWidth();
  const int64_t height = image->GetHeight();
  const int64_t pitch = image->GetPitch();
  // The pitch may be negative, so its magnitude is compared: at width 5 a pitch of -20 passes and
  // 16 fails. The 64-bit variables keep width * 4 from overflowing.
  if (image->GetBuffer() == nullptr || width <= 0 || height <= 0 ||
      (pitch < 0 ? -pitch : pitch) < width * 4)
    return kResultFail;
  // For JPEG this is false whatever the options say, giving the three channels WriteJpeg accepts.
  const bool alpha = encoder->alpha && options.alpha;
  const EncodeRows rows{static_cast<int32_t>(width), static_cast<int32_t>(height), alpha ? 4 : 3,
                        8, image, alpha ? FillFromImage<4> : FillFromImage<3>, options.png};
  return Save(narrow, *encoder, rows);
}

int32_t SaveSamplesToFile(const SamplePicture& picture, const char* path, PngCompression png) {
  if (path == nullptr) return kResultFail;
  const std::string narrow(path);
  const Encoder* encoder = EncoderForPath(narrow);
  // The order matters: signs are checked before the casts, and the pixel limit before the product
  // that gives the expected sample count. A 3 x 2 RGB picture must bring exactly 18 samples.
  if (encoder == nullptr || picture.width <= 0 || picture.height <= 0 || picture.channels < 1 ||
      picture.channels > 4 || (picture.bits != 8 && picture.bits != 16) ||
      static_cast<uint64_t>(picture.width) * static_cast<uint64_t>(picture.height) >
          static_cast<uint64_t>(kMaxDecodePixels) ||
      picture.samples.size() !=
          static_cast<size_t>(picture.width) * picture.height * picture.channels)
    return kResultFail;
  // `rows` only points at the picture, which must stay unchanged until Save returns. Layouts the
  // format cannot hold are refused by the write function, for instance four channels by WriteJpeg,
  // and end as kResultFail.
  const EncodeRows rows{picture.width, picture.height, picture.channels, picture.bits, &picture,
                        FillFromSamples, png};
  return Save(narrow, *encoder, rows);
}

}  // namespace QFXImageUtility
