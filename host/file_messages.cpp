// Reasons for failed reads, writes and frames, found by looking at the file, the folder or the
// frame after the fact.
#include "host/file_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace qfx::host {
namespace {

constexpr int64_t kPixelLimit = int64_t{1} << 28;  // the still decoders' largest picture
constexpr int64_t kInt32Max = 2147483647;

// The slash stays in the result, so "/a.png" gives "/" and "out/a.png" gives "out/"; a bare name
// means the current folder, ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would not fit.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

std::string Size(int64_t w, int64_t h) { return std::to_string(w) + "×" + std::to_string(h); }

std::string OverLimit(int64_t w, int64_t h) {
  return Size(w, h) + " is over the 2^28-pixel limit of the still decoders (" +
         std::to_string(kPixelLimit) + " pixels)";
}

// `p` must have 4 readable bytes. Unprintable ones become '?', so a damaged chunk type cannot put
// control characters into the message.
std::string ChunkName(const uint8_t* p) {
  std::string name;
  for (int i = 0; i < 4; ++i)
    name += std::isprint(p[i]) ? static_cast<char>(p[i]) : '?';
  return name;
}

// Walks the chunks of a PNG file: where it is cut short or damaged.
std::string WhyNotAPng(const std::vector<uint8_t>& b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0)
    return "its PNG signature is damaged (a file sent as text, or cut short)";
  size_t at = 8;
  bool idat = false;
  int64_t w = 0, h = 0;
  while (at < b.size()) {
    // A chunk is 12 bytes plus its data: length, type and checksum, 4 each. With 12 bytes left,
    // the length and type can be read in bounds.
    if (b.size() - at < 12)
      return "it is truncated: it ends " + std::to_string(b.size() - at) +
             " bytes into a chunk header at byte " + std::to_string(at);
    const uint32_t length = Be32(&b[at]);
    const std::string name = ChunkName(&b[at + 4]);
    // Written as a subtraction so that a huge length cannot wrap the sum. In a 100-byte file a
    // chunk at byte 33 may hold at most 100 - 33 - 12 = 55 bytes; 56 runs past the end.
    if (length > b.size() - at - 12)
      return "it is truncated: the " + name + " chunk at byte " + std::to_string(at) +
             " runs past the end of the file";
    const uint32_t stored = Be32(&b[at + 8 + length]);
    // The checksum covers the type and the data but not the length field, hence the start at `at +
    // 4` and `length + 4` bytes.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &b[at + 4], length + 4));
    if (crc != stored)
      return "it is damaged: the checksum of its " + name + " chunk at byte " +
             std::to_string(at) + " does not match";
    // Byte 8 is the first chunk, right after the signature. Its checksum has already matched, so
    // the size read here is the one that was written to the file.
    if (at == 8) {
      if (name != "IHDR" || length != 13) return "it is damaged: it does not begin with a header";
      w = Be32(&b[at + 8]);
      h = Be32(&b[at + 12]);
      if (w == 0 || h == 0 || w > kInt32Max || h > kInt32Max)
        return "its header gives an impossible size, " + Size(w, h);
      // Both sides are at most 2^31 - 1 by now, so the product stays below 2^62 and fits in
      // int64_t.
      if (w * h > kPixelLimit) return OverLimit(w, h);
    }
    if (name == "IDAT") idat = true;
    at += 12 + length;
    // Getting here means that the chunks up to IEND fit the file and match their checksums. As the
    // decoder still refused the picture, what is left to blame is missing or undecodable image
    // data.
    if (name == "IEND")
      return idat ? "its image data is damaged (it does not decompress to the " + Size(w, h) +
                        " picture its header gives)"
                  : "it holds no image data (no IDAT chunk)";
  }
  return "it is truncated: it ends without its closing IEND chunk";
}

std::string WhyNotABmp(const std::vector<uint8_t>& b) {
  // Width and height are the 4-byte fields at 18 and 22, so 26 bytes are the least that can be
  // judged.
  if (b.size() < 26) return "it is truncated: its BMP header is cut short";
  const int64_t w = static_cast<int32_t>(Le32(&b[18]));
  // A negative height marks a picture stored top row first and is valid. Widening to int64_t lets
  // the later `-h` hold even for the smallest int32_t.
  const int64_t h = static_cast<int32_t>(Le32(&b[22]));
  if (w <= 0 || h == 0) return "its BMP header gives an impossible size, " + Size(w, h);
  if (w * (h < 0 ? -h : h) > kPixelLimit) return OverLimit(w, h < 0 ? -h : h);
  return "it is a damaged, truncated or unsupported BMP image";
}

std::string WhyNotAJpeg(const std::vector<uint8_t>& b) {
  // The frame header (SOFn) gives the size.
  for (size_t at = 2; at + 9 <= b.size();) {
    // Segments must follow each other directly. Anything but 0xFF here means the walk has lost its
    // place, and the general message is given.
    if (b[at] != 0xFF) break;
    const uint8_t marker = b[at + 1];
    // Moving on by one byte handles fill bytes: in FF FF C0 the second FF becomes the start of the
    // marker.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xFF) {
      ++at;
      continue;
    }
    const size_t length = (size_t{b[at + 2]} << 8) | b[at + 3];
    // C4, C8 and CC lie in the range of the frame headers but are not frame headers. In a real one
    // the height comes before the width, after the length and a precision byte.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      const int64_t h = (int64_t{b[at + 5]} << 8) | b[at + 6];
      const int64_t w = (int64_t{b[at + 7]} << 8) | b[at + 8];
      if (w * h > kPixelLimit) return OverLimit(w, h);
      break;
    }
    // The length counts its own two bytes but not the marker's two. A segment at byte 2 with
    // length 16 ends at byte 20, where the next marker is expected.
    at += 2 + length;
  }
  return "it is a damaged or truncated JPEG image";
}

}  // namespace

// Parses the temporary's name strictly and returns `path` unchanged at the first mismatch, so a
// user's own file with a similar name keeps it. "out/.qfx-tmp-812-4711.0a1b2c3d-clip.mp4" becomes
// "out/clip.mp4".
std::string ShownName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  static const char kPrefix[] = ".qfx-tmp-";
  if (path.compare(base, sizeof kPrefix - 1, kPrefix) != 0) return path;
  // .qfx-tmp-<pid>-<start>.<boot>-<name>, or without the boot (<boot>: 8 lower-case hex digits)
  size_t at = base + sizeof kPrefix - 1;
  for (int field = 0; field < 2; ++field) {
    const size_t digits = at;
    while (at < path.size() && std::isdigit(static_cast<unsigned char>(path[at]))) ++at;
    // A field needs at least one digit and something after it; the second test also keeps the
    // reads of `path[at]` below within the string.
    if (at == digits || at >= path.size()) return path;
    if (field == 1 && path[at] == '.') {
      const size_t boot = ++at;
      while (at < path.size() && at - boot < 8 &&
             (std::isdigit(static_cast<unsigned char>(path[at])) ||
              (path[at] >= 'a' && path[at] <= 'f')))
        ++at;
      // Exactly 8 hex digits must be followed by more text; a ninth digit fails the '-' test
      // below.
      if (at - boot != 8 || at >= path.size()) return path;
    }
    if (path[at] != '-') return path;
    ++at;
  }
  return at < path.size() ? path.substr(0, base) + path.substr(at) : path;
}

std::string CannotWriteMessage(const std::string& path, int err, const std::string& fallback) {
  const std::string head = "cannot write " + ShownName(path) + ": ";
  // These codes already tell the user what is wrong. Others, and 0 for unknown, go on to the
  // checks of the folder below.
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case ENAMETOOLONG:
    case ENOENT:
    case ENOTDIR:
      return head + std::strerror(err);
    default:
      break;
  }
  const std::string folder = FolderOf(path);
  if (access(folder.c_str(), W_OK) != 0) return head + std::strerror(errno);
  struct statvfs fs {};
  // Uses the system's text for ENOSPC, so a full disk found here reads the same as one reported by
  // the write itself.
  if (statvfs(folder.c_str(), &fs) == 0 && fs.f_bfree == 0) return head + std::strerror(ENOSPC);
  return head + fallback;
}

std::string WhyNotAStill(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  // Comes before the open, because opening a named pipe for reading would wait for a writer.
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_size == 0) return "the file is empty";
  // stat succeeds on a file the user may not read, so the file is opened once just to get the
  // reason from errno.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  // Enough of a large file for its header; a PNG is walked whole up to a size the decoder
  // would take.
  std::vector<uint8_t> b;
  {
    std::ifstream in(path, std::ios::binary);
    const size_t want = static_cast<uint64_t>(st.st_size) <= (uint64_t{1} << 31)
                            ? static_cast<size_t>(st.st_size)
                            : size_t{1} << 16;
    b.resize(want);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(want));
    // Cut to the bytes really read; otherwise a file that shrank since stat would be judged by the
    // zeros that resize put there.
    b.resize(static_cast<size_t>(in.gcount()));
  }
  // Four bytes are enough to call it a PNG. WhyNotAPng tests the full signature, so a file whose
  // line endings were converted is reported as a damaged PNG and not as an unknown format.
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
    return WhyNotAPng(b);
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return WhyNotABmp(b);
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return WhyNotAJpeg(b);
  if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')))
    return "it is a damaged, truncated or unsupported TIFF image";
  return "it is not a BMP, PNG, JPEG or TIFF image";
}

std::string WhyNotAVideo(const std::string& path) {
  if (path == "-") return "";  // standard input: what was read is gone
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const int64_t size = static_cast<int64_t>(in.tellg());
  in.seekg(0);
  // The top-level boxes of an ISO media file: the index is the moov box.
  bool iso = false, moov = false;
  int64_t at = 0;
  // Hops from box to box by their lengths without reading the contents. A 32-byte ftyp followed by
  // an mdat of length 0 ends the walk at the file's end with no moov seen: an interrupted
  // recording. The cap on boxes bounds the work on a file of tiny ones.
  for (int boxes = 0; at + 8 <= size && boxes < 4096; ++boxes) {
    uint8_t h[16];
    in.seekg(at);
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    int64_t length = Be32(h);
    const std::string type(reinterpret_cast<char*>(h + 4), 4);
    // The first box decides: unless it is ftyp, the file is not judged and the answer is empty.
    if (boxes == 0) iso = type == "ftyp";
    if (!iso) return "";
    // Length 1 means that the real length is in the 8 bytes after the type.
    if (length == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) break;
      length = static_cast<int64_t>(uint64_t{Be32(h + 8)} << 32 | Be32(h + 12));
    } else if (length == 0) {
      length = size - at;  // to the end of the file, as a recording writes its media data
    }
    if (type == "moov") {
      moov = true;
      if (length > size - at)
        return "the file's index is cut short: the recording or copy probably ended early";
    }
    // A length below the 8 header bytes, or a 64-bit one that turned negative, would stall the
    // walk or send it backwards.
    if (length < 8) break;
    at += length;
  }
  if (iso && !moov) return "the file's index is missing: the recording was probably interrupted";
  return "";
}

std::string WhyFrameRefused(int64_t width, int64_t height, int64_t views, int64_t aspect_x,
                            int64_t aspect_y) {
  const int64_t row = views * width;
  // Sides below 1 are refused first, so the divisions below never see a zero taken from the frame.
  // For a stereo pair 1920 wide the row is 3840 pixels.
  if (width < 1 || height < 1 || 8 * row > kInt32Max || row * height > kInt32Max)
    return "a " + Size(width, height) + (views > 1 ? " view pair" : " frame") +
           " is outside the frame sizes effects take (at least 1×1, rows of at most " +
           std::to_string(kInt32Max / 8) + " pixels, at most " + std::to_string(kInt32Max) +
           " pixels in all)";
  const int64_t d = aspect_x != 0 ? aspect_x : width;
  const int64_t e = aspect_y != 0 ? aspect_y : height;
  // Compares the ratios by cross multiplication, without rounding: 1920x1080 at 16:9 gives 17280
  // on both sides, so no scaled picture is needed.
  if (width * e == height * d) return "";
  // The display picture keeps the frame's height, or for some effects the shorter side.
  const std::string shown = "--aspect " + std::to_string(d) + ":" + std::to_string(e);
  // Both candidates must pass, since the choice depends on the effect. A 1080x1920 frame at 16:9
  // gives 3413x1920 with the height kept and 1080x607 with the shorter side kept; for a wide frame
  // the two are the same.
  const int64_t fits[2][2] = {{d * height / e, height},
                              {width > height ? d * height / e : width,
                               width > height ? height : e * width / d}};
  for (const auto& fit : fits) {
    const int64_t w = fit[0], h = fit[1];
    if (w > 16384 || h > 16384 || w > 4 * width || h > 4 * height)
      return shown + " shows this " + Size(width, height) + " frame as a " + Size(w, h) +
             " picture; pictures sized from the display aspect may be at most 4 times the " +
             "frame's width and height and 16384 pixels on a side";
    // The integer divisions above round down, so an extreme aspect can give a side of 0 or 1,
    // which is refused here too.
    if (w < 2 || h < 2 || width < 2 || height < 2)
      return shown + " shows this " + Size(width, height) + " frame as a " + Size(w, h) +
             " picture; a picture or frame 1 pixel wide or high cannot be scaled to the other";
  }
  return "";
}

}  // namespace qfx::host
