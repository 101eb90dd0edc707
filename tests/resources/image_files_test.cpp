// File loading and saving of CImageARGB: formats, straight alpha, the extension rule, the
// encoder table, and what damaged input and failed writes leave behind.
#include "resources/image_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qfx_test::ImageSnapshot;
using qfx_test::ReadBytes;
using qfx_test::SamePixels;
using qfx_test::ScratchFolder;
using qfx_test::Wide;
using qfx_test::WriteBytes;
using QFXImageUtility::CImageARGB;
using QFXImageUtility::EncoderClsid;
using QFXImageUtility::GetEncoderClsid;
using QFXImageUtility::kResultFail;
using QFXImageUtility::SaveToFile;

// ---- PNG files made here with libpng, one colour type at a time ----

struct PngPicture {
  int colorType;
  int bitDepth;
  int width, height;
  bool interlaced;
  // The row length is taken as samples.size() / height, so this must hold whole rows of equal
  // length, including the unused bits of a 1-bit row.
  std::vector<uint8_t> samples;  // rows packed as libpng takes them
  std::vector<png_color> palette;
  // Alpha for the first palette entries, in palette order. When it is empty no tRNS chunk is
  // written.
  std::vector<uint8_t> paletteAlpha;
};

// libpng hands over the file piece by piece. The vector comes back through the io pointer that
// EncodePng registers with png_set_write_fn.
void AppendData(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// There is nothing to flush in memory. Passing null instead would select libpng's default flush,
// which treats the io pointer as a FILE*.
void NoFlush(png_structp) {}

std::vector<uint8_t> EncodePng(const PngPicture& p) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error jumps back here with a nonzero value, so the write structs are released and the
  // test fails with an empty file as the result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test picture";
    return {};
  }
  png_set_write_fn(png, &out, AppendData, NoFlush);
  png_set_IHDR(png, info, p.width, p.height, p.bitDepth, p.colorType,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p.palette.empty())
    png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
  if (!p.paletteAlpha.empty())
    png_set_tRNS(png, info, p.paletteAlpha.data(), static_cast<int>(p.paletteAlpha.size()),
                 nullptr);
  png_write_info(png, info);
  const size_t rowBytes = p.samples.size() / p.height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < p.height; ++y)
    rows.push_back(const_cast<png_bytep>(p.samples.data() + rowBytes * y));
  // png_write_image runs the Adam7 passes itself, so interlaced pictures are passed as ordinary
  // full rows too.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PngDecoding, EveryColourTypeArrivesAsStraightBgra) {
  struct Case {
    const char* what;
    PngPicture picture;
    uint8_t bgra[4];  // of the first pixel
  };
  // Colours must arrive unscaled by alpha: (200, 100, 50) at alpha 128 would come out near (100,
  // 50, 25) if premultiplied. Files without alpha give 255, the 16-bit sample 0x8080 gives 128,
  // and palette index 1 picks both the second colour and the second alpha, 77.
  const Case cases[] = {
      {"RGBA, half transparent",
       {PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, 1, false, {200, 100, 50, 128}, {}, {}},
       {50, 100, 200, 128}},
      {"RGBA, almost clear",
       {PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, 1, false, {255, 255, 255, 1}, {}, {}},
       {255, 255, 255, 1}},
      {"grey + alpha",
       {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, 1, false, {90, 30}, {}, {}},
       {90, 90, 90, 30}},
      {"RGB 16-bit",
       {PNG_COLOR_TYPE_RGB, 16, 1, 1, false, {0xFF, 0xFF, 0x80, 0x80, 0, 0}, {}, {}},
       {0, 128, 255, 255}},
      {"grey 1-bit", {PNG_COLOR_TYPE_GRAY, 1, 1, 1, false, {0x80}, {}, {}}, {255, 255, 255, 255}},
      {"palette with transparency",
       {PNG_COLOR_TYPE_PALETTE, 8, 1, 1, false, {1}, {{0, 0, 0}, {10, 20, 30}}, {255, 77}},
       {30, 20, 10, 77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> file = EncodePng(c.picture);
    CImageARGB image;
    image.LoadFromMemory(file.data(), file.size());
    ASSERT_NE(image.GetBuffer(), nullptr);
    ASSERT_EQ(image.GetWidth(), 1);
    EXPECT_EQ(0, std::memcmp(image.GetBuffer(), c.bgra, 4));
  }
}

TEST(PngDecoding, InterlacedPictureMatchesItsPixels) {
  // 11 x 9 is no multiple of Adam7's 8 x 8 pattern, so the passes end in partial blocks at the
  // right and bottom edges.
  PngPicture p{PNG_COLOR_TYPE_RGB_ALPHA, 8, 11, 9, true, {}, {}, {}};
  CImageARGB want(11, 9);
  qfx_test::FillRandom(want, 3);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      const uint8_t* px = want.GetPixelAddress(x, y);
      // The image holds B, G, R, A while PNG rows hold R, G, B, A, so the first and third bytes
      // change places.
      p.samples.insert(p.samples.end(), {px[2], px[1], px[0], px[3]});
    }
  const std::vector<uint8_t> file = EncodePng(p);
  CImageARGB image;
  image.LoadFromMemory(file.data(), file.size());
  EXPECT_TRUE(SamePixels(image, want));
}

// ---- round trips through files ----

TEST(SaveAndLoad, RoundTripsExactlyForLosslessFormats) {
  ScratchFolder folder;
  // A window of a larger buffer: pitch wider than the row.
  std::vector<uint8_t> host(40 * 4 * 23 + 16);
  // Rows are 160 bytes apart but use 37 * 4 = 148, and the first one starts 8 bytes into the
  // buffer. A saver that assumed packed rows would shear the picture. The loaded copy is packed,
  // so its pitch is 148.
  CImageARGB window(host.data() + 8, 37, 23, 40 * 4);
  qfx_test::FillRandom(window, 11);
  for (const char* name : {"a.bmp", "b.png", "c.tif", "d.tiff", "e.BMP", "f.PNG"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(SaveToFile(&window, Wide(folder.File(name)).c_str()), 0);
    CImageARGB loaded;
    // Saving takes the wide path and loading the narrow one, so both spellings must reach the same
    // file.
    loaded.LoadFromFile(folder.File(name).c_str());
    EXPECT_TRUE(SamePixels(loaded, window));
    EXPECT_EQ(loaded.GetPitch(), 37 * 4);
  }
}

TEST(SaveAndLoad, JpegRoundTripsWithinATolerance) {
  ScratchFolder folder;
  CImageARGB image(64, 48);
  // Smooth gradients that stay within a byte: x * 4 ends at 252, the sine spans 28 to 228, and (x
  // + y) * 2 ends at 220. A value that wrapped would make a hard edge, and JPEG loss around it
  // could break the limits below.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* px = image.GetPixelAddress(x, y);
      px[0] = static_cast<uint8_t>(x * 4);
      px[1] = static_cast<uint8_t>(128 + 100 * std::sin(y * 0.2));
      px[2] = static_cast<uint8_t>((x + y) * 2);
      px[3] = static_cast<uint8_t>(x);  // JPEG has no alpha: it comes back 255
    }
  for (const char* name : {"a.jpg", "b.JPEG", "c.Jpg"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(SaveToFile(&image, Wide(folder.File(name)).c_str()), 0);
    CImageARGB loaded;
    loaded.LoadFromFile(Wide(folder.File(name)).c_str());
    ASSERT_EQ(loaded.GetWidth(), 64);
    ASSERT_EQ(loaded.GetHeight(), 48);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(loaded.GetPixelAddress(x, y)[c] - image.GetPixelAddress(x, y)[c]);
          sum += d;
          worst = std::max(worst, d);
        }
    // The mean is taken over 64 * 48 * 3 = 9216 colour samples. Alpha is left out here and checked
    // on its own below.
    EXPECT_LT(sum / (64 * 48 * 3), 2.0);
    EXPECT_LT(worst, 24);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(loaded.GetPixelAddress(x, y)[3], 255);
  }
}

TEST(SaveAndLoad, ExtensionPicksTheEncoderInAnyCase) {
  ScratchFolder folder;
  CImageARGB image(5, 3);
  qfx_test::FillRandom(image, 5);
  struct Case {
    const char* name;
    std::vector<uint8_t> magic;
  };
  // The leading bytes show which encoder ran, whatever the case of the extension. TIFF output is
  // expected in little-endian form, "II" then 42. In archive.tar.png the last dot decides.
  const Case cases[] = {
      {"x.Png", {0x89, 'P', 'N', 'G'}},
      {"x.pNG", {0x89, 'P', 'N', 'G'}},
      {"x.bMp", {'B', 'M'}},
      {"x.jpeg", {0xFF, 0xD8, 0xFF}},
      {"x.JPG", {0xFF, 0xD8, 0xFF}},
      {"x.Tif", {'I', 'I', 42, 0}},
      {"x.TIFF", {'I', 'I', 42, 0}},
      {"archive.tar.png", {0x89, 'P', 'N', 'G'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SaveToFile(&image, Wide(folder.File(c.name)).c_str()), 0);
    const std::vector<uint8_t> bytes = ReadBytes(folder.File(c.name));
    ASSERT_GE(bytes.size(), c.magic.size());
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin()));
  }
  // One file per case is expected, and x.Png and x.pNG differ in case alone, so the count needs a
  // file system that tells them apart.
  EXPECT_EQ(folder.Names().size(), std::size(cases)) << "no temporary file left behind";
}

TEST(SaveAndLoad, OtherExtensionsFailWithoutWriting) {
  ScratchFolder folder;
  CImageARGB image(5, 3);
  qfx_test::FillRandom(image, 5);
  // The extension has to match as a whole: x.pn is too short, x.pngx too long, and in x.png.txt
  // the last extension counts. A GIF name is refused although it is a known image type.
  for (const char* name :
       {"x.gif", "x.GIF", "noextension", "x.png.txt", "x.pn", "x.", "x.pngx", "x.webp"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SaveToFile(&image, Wide(folder.File(name)).c_str()), kResultFail);
  }
  // The extension belongs to the file name, not to a folder.
  EXPECT_EQ(SaveToFile(&image, Wide(folder.File("dir.png/x")).c_str()), kResultFail);
  EXPECT_TRUE(folder.Names().empty());
}

TEST(SaveAndLoad, BadArgumentsFail) {
  ScratchFolder folder;
  const std::wstring path = Wide(folder.File("x.png"));
  CImageARGB empty;
  CImageARGB image(2, 2);
  qfx_test::FillRandom(image, 1);
  uint8_t pixels[16] = {};
  // Two pixels need 8 bytes a row, so a pitch of 4 would make the rows overlap.
  CImageARGB narrowPitch(pixels, 2, 2, 4);  // pitch shorter than a row
  EXPECT_EQ(SaveToFile(nullptr, path.c_str()), kResultFail);
  EXPECT_EQ(SaveToFile(&image, nullptr), kResultFail);
  EXPECT_EQ(SaveToFile(&empty, path.c_str()), kResultFail);
  EXPECT_EQ(SaveToFile(&narrowPitch, path.c_str()), kResultFail);
  // A missing folder is an error; the saver is not expected to create it.
  EXPECT_EQ(SaveToFile(&image, Wide(folder.File("missing/x.png")).c_str()), kResultFail);
  // A high surrogate without its partner has no valid UTF-8 form, so the path cannot be converted.
  // The hex escape ends at the dot because that is no hex digit.
  const std::wstring surrogate = Wide(folder.File("")) + L"\xD800.png";
  EXPECT_EQ(SaveToFile(&image, surrogate.c_str()), kResultFail);
  EXPECT_TRUE(folder.Names().empty());
}

TEST(SaveAndLoad, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  ScratchFolder folder;
  const std::string target = folder.File("keep.jpg");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteBytes(target, old);
  // JPEG cannot hold more than 65500 columns: the encoder fails part-way.
  CImageARGB wide(70000, 1);
  // The picture itself is valid, so the failure comes from the encoder after the save has begun.
  // The old bytes must survive that, which means the target may not be replaced until encoding has
  // succeeded.
  wide.FillBytes(0x40);
  EXPECT_EQ(SaveToFile(&wide, Wide(target).c_str()), kResultFail);
  EXPECT_EQ(ReadBytes(target), old);
  // Comparing the whole folder listing catches a leftover temporary file under whatever name it
  // was given.
  EXPECT_EQ(folder.Names(), std::set<std::string>{"keep.jpg"});
  // A successful save replaces it.
  CImageARGB image(4, 4);
  qfx_test::FillRandom(image, 9, true);
  ASSERT_EQ(SaveToFile(&image, Wide(target).c_str()), 0);
  EXPECT_NE(ReadBytes(target), old);
  EXPECT_EQ(folder.Names(), std::set<std::string>{"keep.jpg"});
}

TEST(SaveAndLoad, WideAndNarrowPathsWithNonAsciiNames) {
  ScratchFolder folder;
  CImageARGB image(6, 4);
  qfx_test::FillRandom(image, 21);
  // U+00E4 and U+4E2D are the UTF-8 bytes C3 A4 and E4 B8 AD in the narrow name below. Both loads
  // open the one file saved here, so the wide path must have been stored as UTF-8.
  const std::wstring wide = Wide(folder.File("")) + L"bild_\u00e4\u4e2d.png";
  ASSERT_EQ(SaveToFile(&image, wide.c_str()), 0);
  const std::string narrow =
      folder.File("bild_\xc3\xa4\xe4\xb8\xad.png");  // the same name in UTF-8
  CImageARGB a, b;
  a.LoadFromFile(narrow.c_str());
  b.LoadFromFile(wide.c_str());
  EXPECT_TRUE(SamePixels(a, image));
  EXPECT_TRUE(SamePixels(b, image));
}

TEST(SaveAndLoad, ContentDecidesTheFormatNotTheName) {
  ScratchFolder folder;
  CImageARGB image(6, 4);
  qfx_test::FillRandom(image, 22);
  ASSERT_EQ(SaveToFile(&image, Wide(folder.File("real.png")).c_str()), 0);
  // PNG bytes under a .jpg name: the loader must look at the signature, since going by the
  // extension would hand them to the JPEG decoder.
  WriteBytes(folder.File("named.jpg"), ReadBytes(folder.File("real.png")));
  CImageARGB loaded;
  loaded.LoadFromFile(folder.File("named.jpg").c_str());
  EXPECT_TRUE(SamePixels(loaded, image));
}

TEST(SaveAndLoad, UnreadablePathsLeaveTheImageAlone) {
  ScratchFolder folder;
  WriteBytes(folder.File("empty.png"), {});
  WriteBytes(folder.File("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
  CImageARGB image(3, 3);
  qfx_test::FillRandom(image, 4);
  // The snapshot is taken once and compared after each attempt, so a failed load that frees,
  // resizes or repaints the image shows at the path that caused it.
  const ImageSnapshot before(image);
  // Besides a missing file, the list has a folder, a device that reads as empty, an empty file and
  // one without a known signature. Each goes through the narrow and the wide overload.
  for (const std::string& path :
       {folder.File("absent.png"), folder.Path(), folder.File("empty.png"), folder.File("text.png"),
        std::string("/dev/null"), std::string("")}) {
    SCOPED_TRACE(path);
    image.LoadFromFile(path.c_str());
    EXPECT_TRUE(before.Matches(image));
    image.LoadFromFile(Wide(path).c_str());
    EXPECT_TRUE(before.Matches(image));
  }
  // The casts choose the overload; a bare nullptr would fit both and not compile.
  image.LoadFromFile(static_cast<const char*>(nullptr));
  image.LoadFromFile(static_cast<const wchar_t*>(nullptr));
  image.LoadFromMemory(nullptr, 100);
  EXPECT_TRUE(before.Matches(image));
}

TEST(Encoders, LookupByExactMimeType) {
  struct Case {
    const wchar_t* mime;
    bool found;
  };
  // The comparison is exact: upper case and a trailing space both miss. Adding a type that is
  // found also means raising the two counts of 4 at the end.
  const Case cases[] = {{L"image/bmp", true},   {L"image/jpeg", true}, {L"image/png", true},
                        {L"image/tiff", true},  {L"image/PNG", false}, {L"image/gif", false},
                        {L"image/png ", false}, {L"", false}};
  std::vector<int32_t> indices;
  std::vector<std::vector<uint8_t>> ids;
  for (const Case& c : cases) {
    EncoderClsid clsid{};
    const int32_t index = GetEncoderClsid(c.mime, &clsid);
    EXPECT_EQ(index >= 0, c.found);
    if (c.found) {
      indices.push_back(index);
      // The identifiers are compared as raw bytes, so the test needs no knowledge of the struct's
      // fields. A set of four shows that no two encoders share one.
      const auto* raw = reinterpret_cast<const uint8_t*>(&clsid);
      ids.emplace_back(raw, raw + sizeof(clsid));
      // The identifier is optional: a null pointer still yields the same index.
      EXPECT_EQ(GetEncoderClsid(c.mime, nullptr), index);
    }
  }
  EXPECT_EQ(GetEncoderClsid(nullptr, nullptr), -1);
  EXPECT_EQ(std::set<int32_t>(indices.begin(), indices.end()).size(), 4u);
  EXPECT_EQ(std::set<std::vector<uint8_t>>(ids.begin(), ids.end()).size(), 4u);
}

// ---- damaged input ----

std::vector<uint8_t> SavedBytes(const char* name, uint32_t seed) {
  ScratchFolder folder;
  CImageARGB image(31, 17);
  qfx_test::FillRandom(image, seed);
  EXPECT_EQ(SaveToFile(&image, Wide(folder.File(name)).c_str()), 0);
  return ReadBytes(folder.File(name));
}

// A refused load must hold for both starting states: an image without a buffer stays without one,
// and an image with pixels keeps them unchanged. The second check catches a loader that clears or
// resizes before it knows the data is good.
void ExpectRefused(const std::vector<uint8_t>& bytes, const std::string& what) {
  SCOPED_TRACE(what);
  CImageARGB empty;
  empty.LoadFromMemory(bytes.data(), bytes.size());
  EXPECT_EQ(empty.GetBuffer(), nullptr);
  CImageARGB image(2, 3);
  qfx_test::FillRandom(image, 8);
  const ImageSnapshot before(image);
  image.LoadFromMemory(bytes.data(), bytes.size());
  EXPECT_TRUE(before.Matches(image));
}

TEST(DamagedFiles, TruncatedFilesOfEveryFormatAreRefused) {
  for (const char* name : {"t.bmp", "t.png", "t.jpg", "t.tif"}) {
    const std::vector<uint8_t> whole = SavedBytes(name, 31);
    // The fixed cuts below go up to 40 bytes, so the file has to be longer than that for each to
    // be a true prefix.
    ASSERT_GT(whole.size(), 100u);
    CImageARGB check;
    // The complete file must load first; otherwise refusing its prefixes would prove nothing.
    check.LoadFromMemory(whole.data(), whole.size());
    ASSERT_NE(check.GetBuffer(), nullptr) << name;
    // The cuts fall in the signature, the headers and the pixel data. The late ones matter for
    // JPEG, where libjpeg by default answers a premature end with a warning and fills in the rest,
    // so the loader has to treat that as a failure.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, size_t{12}, size_t{40}, whole.size() / 4,
                       whole.size() / 2, whole.size() * 3 / 4}) {
      // An exact-size copy, so any read past the end shows under AddressSanitizer.
      ExpectRefused(std::vector<uint8_t>(whole.begin(), whole.begin() + cut),
                    std::string(name) + " cut to " + std::to_string(cut));
    }
  }
  // Also through a file.
  ScratchFolder folder;
  const std::vector<uint8_t> png = SavedBytes("t.png", 32);
  WriteBytes(folder.File("cut.png"),
             std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
  CImageARGB image;
  image.LoadFromFile(folder.File("cut.png").c_str());
  EXPECT_EQ(image.GetBuffer(), nullptr);
}

// PNG stores its numbers with the highest byte first, the reverse of Put32 for DIBs. The four
// bytes must already exist.
void PutBe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}
// Recomputes the CRC of a chunk after its data was edited, so the decoder gets past the checksum
// to the edited value. A chunk is length, type, data, CRC, and the CRC covers type and data, hence
// length + 4. For IHDR at 8 with 13 data bytes it is stored at 8 + 8 + 13 = 29.
void FixPngCrc(std::vector<uint8_t>& png, size_t chunkStart) {
  const uint32_t length = (png[chunkStart] << 24) | (png[chunkStart + 1] << 16) |
                          (png[chunkStart + 2] << 8) | png[chunkStart + 3];
  const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[chunkStart + 4], length + 4));
  PutBe32(png, chunkStart + 8 + length, crc);
}
// Returns the first match, or v.size() if there is none. The callers add offsets to the result
// without testing it, so the JPEG passed in must contain the marker.
size_t FindMarker(const std::vector<uint8_t>& v, uint8_t a, uint8_t b) {
  for (size_t i = 0; i + 1 < v.size(); ++i)
    if (v[i] == a && v[i + 1] == b) return i;
  return v.size();
}

TEST(DamagedFiles, CorruptAndMislabelledFilesAreRefused) {
  const std::vector<uint8_t> png = SavedBytes("c.png", 41), jpg = SavedBytes("c.jpg", 42),
                             tif = SavedBytes("c.tif", 43), bmp = SavedBytes("c.bmp", 44);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* source;
    // The lambdas capture nothing, so they convert to plain function pointers; a capture would not
    // compile here.
    void (*damage)(std::vector<uint8_t>&);
  };
  // In the PNG, IHDR data starts at byte 16 with the width, then the height at 20. Byte 19 is the
  // low byte of the width, so flipping its last bit turns 31 into 30 while the CRC still belongs
  // to 31. The mislabelled files carry a foreign signature, so the decoder it selects must refuse
  // what follows.
  const Case cases[] = {
      {"PNG IHDR width changed, CRC stale", &png, [](std::vector<uint8_t>& v) { v[19] ^= 0x01; }},
      {"PNG image data flipped", &png, [](std::vector<uint8_t>& v) { v[v.size() - 30] ^= 0xFF; }},
      {"PNG of more than 2^28 pixels", &png,
       [](std::vector<uint8_t>& v) {
         // 20000 x 20000 is 400,000,000 pixels, above 2^28 = 268,435,456. The CRC is then brought
         // up to date, so the size itself has to cause the refusal.
         PutBe32(v, 16, 20000);
         PutBe32(v, 20, 20000);
         FixPngCrc(v, 8);
       }},
      {"PNG of width 0", &png,
       [](std::vector<uint8_t>& v) {
         PutBe32(v, 16, 0);
         FixPngCrc(v, 8);
       }},
      {"JPEG without its scan", &jpg,
       [](std::vector<uint8_t>& v) { v[FindMarker(v, 0xFF, 0xDA) + 1] = 0xD9; }},
      {"JPEG of more than 2^28 pixels", &jpg,
       [](std::vector<uint8_t>& v) {
         // After the two marker bytes come a 2-byte length and a precision byte, so height is at
         // +5 and width at +7, high byte first. 0x4E20 is 20000.
         const size_t sof = FindMarker(v, 0xFF, 0xC0);
         v[sof + 5] = 0x4E, v[sof + 6] = 0x20;  // height 20000
         v[sof + 7] = 0x4E, v[sof + 8] = 0x20;  // width 20000
       }},
      {"JPEG of height 0", &jpg,
       [](std::vector<uint8_t>& v) {
         const size_t sof = FindMarker(v, 0xFF, 0xC0);
         v[sof + 5] = 0, v[sof + 6] = 0;
       }},
      {"TIFF directory beyond the end", &tif,
       [](std::vector<uint8_t>& v) { v[4] = 0xF0, v[5] = 0xFF, v[6] = 0xFF, v[7] = 0x7F; }},
      {"TIFF directory pointing at itself", &tif,
       [](std::vector<uint8_t>& v) { v[4] = 0, v[5] = 0, v[6] = 0, v[7] = 0; }},
      {"BMP header size 7", &bmp, [](std::vector<uint8_t>& v) { v[14] = 7; }},
      {"BMP of more than 2^28 pixels", &bmp, [](std::vector<uint8_t>& v) { v[20] = 0x10; }},
      {"PNG labelled BMP", &png, [](std::vector<uint8_t>& v) { v[0] = 'B', v[1] = 'M'; }},
      {"JPEG labelled TIFF", &jpg,
       [](std::vector<uint8_t>& v) { v[0] = 'I', v[1] = 'I', v[2] = 42, v[3] = 0; }},
      {"TIFF labelled PNG", &tif,
       [](std::vector<uint8_t>& v) {
         const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
         std::copy(sig, sig + 8, v.begin());
       }},
      {"BMP labelled JPEG", &bmp,
       [](std::vector<uint8_t>& v) { v[0] = 0xFF, v[1] = 0xD8, v[2] = 0xFF; }},
  };
  for (const Case& c : cases) {
    // Works on a copy, since several cases share one source file and their damage must not add up.
    std::vector<uint8_t> bytes = *c.source;
    c.damage(bytes);
    ExpectRefused(bytes, c.what);
  }
}

TEST(DamagedFiles, HandMadeTiffOfMoreThan2To28PixelsIsRefused) {
  // Little-endian TIFF: 8-byte header, one directory of 8 entries, one 1-byte strip.
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto add16 = [&](uint32_t v) { t.push_back(v & 0xFF), t.push_back((v >> 8) & 0xFF); };
  auto add32 = [&](uint32_t v) { add16(v & 0xFFFF), add16(v >> 16); };
  // One directory entry of 12 bytes: tag, type, a count of 1, and the value. Type 3 is 16-bit and
  // type 4 is 32-bit; in little-endian order a short value sits in the first two bytes of the
  // field, so add32 serves both.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    add16(tag), add16(type), add32(1), add32(value);
  };
  // The count must equal the entries that follow, and TIFF wants them in ascending tag order. The
  // strip offset depends on it too: 8 + 2 + 8 * 12 + 4 = 110.
  add16(8);
  entry(256, 4, 20000);  // width
  entry(257, 4, 20000);  // height
  entry(258, 3, 8);      // bits per sample
  entry(259, 3, 1);      // no compression
  entry(262, 3, 1);      // grey
  entry(273, 4, 110);    // strip offset
  entry(278, 4, 20000);  // rows per strip
  entry(279, 4, 1);      // strip byte count
  add32(0);
  // Up to here the file has 110 bytes, so this adds the single strip byte at offset 110. Another
  // directory entry would move both numbers by 12.
  t.resize(111, 0x55);
  ExpectRefused(t, "20000 x 20000 grey TIFF");
}

}  // namespace

// ---- samples: grey and 16-bit pictures ----

namespace {

using QFXImageUtility::FileDepth;
using QFXImageUtility::SamplePicture;
using QFXImageUtility::SaveSamplesToFile;

// Interleaved samples from a seeded generator, the same for the same arguments. Each sample takes
// a uint16_t even at 8 bits, where values stay within 0 to 255. Any depth other than 16 gets 8-bit
// values.
SamplePicture RandomSamples(int32_t width, int32_t height, int channels, int bits,
                            uint32_t seed) {
  SamplePicture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.bits = bits;
  p.samples.resize(static_cast<size_t>(width) * height * channels);
  uint32_t state = seed;
  for (uint16_t& v : p.samples) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the value is taken from bit
    // 8 upwards.
    v = static_cast<uint16_t>((state >> 8) & (bits == 16 ? 0xFFFFu : 0xFFu));
  }
  return p;
}

// Sample `c` (of the file's channels) of pixel `i` as the loader's B, G, R, A gives it.
int BgraIndex(int channels, int c) {
  // Indexed by channel count, so row 0 is a filler. Grey maps to 2, though any of the three colour
  // bytes would do as they are equal; in grey + alpha, sample 1 maps to 3, and RGB is reversed to
  // 2, 1, 0.
  static const int kTo[5][4] = {{0}, {2}, {2, 3}, {2, 1, 0}, {2, 1, 0, 3}};
  return kTo[channels][c];
}

}  // namespace

TEST(Samples, RoundTripWithTheirDepthForEveryLayout) {
  struct Case {
    const char* name;
    int channels, bits;
    bool exact;  // lossless format
  };
  const Case kCases[] = {
      {"g8.png", 1, 8, true},   {"ga8.png", 2, 8, true},   {"rgb16.png", 3, 16, true},
      {"g16.png", 1, 16, true}, {"rgba16.png", 4, 16, true}, {"g8.tif", 1, 8, true},
      {"ga16.tif", 2, 16, true}, {"rgb16.tif", 3, 16, true}, {"rgba8.tiff", 4, 8, true},
      {"g8.jpg", 1, 8, false},  {"rgba8.bmp", 4, 8, true},
  };
  ScratchFolder folder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SamplePicture picture = RandomSamples(13, 7, c.channels, c.bits, 5);
    const std::string path = folder.File(c.name);
    ASSERT_EQ(SaveSamplesToFile(picture, path.c_str()), 0);
    CImageARGB loaded;
    FileDepth depth;
    loaded.LoadFromFile(path.c_str(), &depth);
    ASSERT_NE(loaded.GetBuffer(), nullptr);
    ASSERT_EQ(loaded.GetWidth(), 13);
    ASSERT_EQ(loaded.GetHeight(), 7);
    const bool bmp = std::string(c.name).find(".bmp") != std::string::npos;
    EXPECT_EQ(depth.grey, c.channels <= 2);
    EXPECT_EQ(depth.alpha, bmp || c.channels == 2 || c.channels == 4);
    EXPECT_EQ(depth.bits, c.bits);
    // Deep files deliver four samples per pixel whatever the file holds, 13 * 7 * 4 = 364 values.
    // 8-bit files deliver none, as the pixels already say it all.
    EXPECT_EQ(depth.samples.size(), c.bits == 16 ? size_t{13 * 7 * 4} : size_t{0});
    int worst = 0;
    for (size_t i = 0; i < size_t{13 * 7}; ++i) {
      const uint8_t* px = loaded.GetBuffer() + 4 * i;
      if (c.channels <= 2) {
        EXPECT_TRUE(px[0] == px[1] && px[1] == px[2]) << "grey arrives as equal B, G, R";
      }
      if (c.channels % 2 == 1) {
        EXPECT_EQ(px[3], 255) << "opaque where the file has no alpha";
      }
      // Deep TIFF with alpha reaches 8 bits through libtiff's RGBA reader, which premultiplies
      // colour and drops the alpha of grey: only its full samples are compared.
      const bool rgbaReader = c.bits == 16 && c.channels % 2 == 0 &&
                              std::string(c.name).find(".tif") != std::string::npos;
      for (int ch = 0; ch < c.channels; ++ch) {
        const int written = picture.samples[i * c.channels + ch];
        const int at = BgraIndex(c.channels, ch);
        if (c.bits == 16) {
          // The full samples come back exactly; the 8-bit pixels within a step of them.
          EXPECT_EQ(depth.samples[4 * i + at], written);
          // Multiplying by 257 maps 0 to 255 exactly onto 0 to 65535, so both depths can be
          // compared. One 8-bit step is then 257, which is the limit applied after the loop.
          if (!rgbaReader) worst = std::max(worst, std::abs(px[at] * 257 - written));
        } else {
          worst = std::max(worst, std::abs(px[at] - written));
        }
      }
    }
    if (c.bits == 16) {
      EXPECT_LE(worst, 257);
    } else if (c.exact) {
      EXPECT_EQ(worst, 0);
    } else {
      EXPECT_LE(worst, 48) << "JPEG of noise keeps its samples near";
    }
    EXPECT_EQ(folder.Names().count(c.name), 1u);
  }
  EXPECT_EQ(folder.Names().size(), std::size(kCases)) << "no temporary file is left";
}

TEST(Samples, LayoutsAFormatCannotHoldAreRefusedWithoutWriting) {
  struct Case {
    const char* name;
    SamplePicture picture;
  };
  SamplePicture shortOfSamples = RandomSamples(4, 4, 3, 8, 1);
  // A 4 x 4 RGB picture needs 48 samples; this leaves 47, so a saver that trusted the sizes would
  // read past the end.
  shortOfSamples.samples.pop_back();
  SamplePicture channels5 = RandomSamples(4, 4, 4, 8, 1);
  // The channel count and depth are changed after the samples were made, because RandomSamples
  // would otherwise build a picture to match them.
  channels5.channels = 5;
  SamplePicture bits12 = RandomSamples(4, 4, 3, 8, 1);
  bits12.bits = 12;
  // JPEG cases ask for alpha or 16 bits, BMP cases for grey or 16 bits. The others have sizes,
  // counts or an extension that no encoder here accepts.
  const Case kCases[] = {
      {"alpha.jpg", RandomSamples(4, 4, 2, 8, 1)}, {"deep.jpg", RandomSamples(4, 4, 1, 16, 1)},
      {"grey.bmp", RandomSamples(4, 4, 1, 8, 1)},  {"deep.bmp", RandomSamples(4, 4, 4, 16, 1)},
      {"short.png", shortOfSamples},               {"five.tif", channels5},
      {"twelve.png", bits12},                      {"empty.png", SamplePicture{}},
      {"other.gif", RandomSamples(4, 4, 3, 8, 1)},
  };
  ScratchFolder folder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SaveSamplesToFile(c.picture, folder.File(c.name).c_str()), kResultFail);
  }
  EXPECT_EQ(SaveSamplesToFile(RandomSamples(2, 2, 1, 8, 1), nullptr), kResultFail);
  EXPECT_TRUE(folder.Names().empty());
}

TEST(Samples, DepthIsLeftAloneWhenNothingIsReadAndPlainFilesReportEightBitColour) {
  ScratchFolder folder;
  CImageARGB image;
  FileDepth depth;
  // Marker values that a successful load would replace: bits would become 8 or 16, and the three
  // samples would go. They must outlast both the missing file and the broken PNG.
  depth.bits = 0;
  depth.samples = {1, 2, 3};
  image.LoadFromFile(folder.File("missing.png").c_str(), &depth);
  // Begins with the four bytes that suggest PNG, but the rest of the signature is wrong and no
  // chunk follows.
  const std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 0, 0};
  image.LoadFromMemory(junk.data(), junk.size(), &depth);
  EXPECT_EQ(image.GetBuffer(), nullptr);
  EXPECT_EQ(depth.bits, 0);
  EXPECT_EQ(depth.samples.size(), 3u);

  // 8-bit colour files: colour, alpha as the format holds it, no samples.
  CImageARGB colour(5, 3);
  qfx_test::FillRandom(colour, 3, true);
  struct Case {
    const char* name;
    bool alpha;
  };
  for (const Case& c : {Case{"c.png", true}, Case{"c.tif", true}, Case{"c.jpg", false},
                        Case{"c.bmp", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SaveToFile(&colour, Wide(folder.File(c.name)).c_str()), 0);
    CImageARGB loaded;
    FileDepth d;
    // A leftover sample from an earlier use must be cleared by a successful 8-bit load, or the
    // caller would take it for deep data.
    d.samples = {7};
    loaded.LoadFromFile(folder.File(c.name).c_str(), &d);
    ASSERT_NE(loaded.GetBuffer(), nullptr);
    EXPECT_FALSE(d.grey);
    EXPECT_EQ(d.alpha, c.alpha);
    EXPECT_EQ(d.bits, 8);
    EXPECT_TRUE(d.samples.empty());
    // The pixels are those the plain loader gives.
    CImageARGB plain;
    // Asking for the depth must not change the decoded pixels, so the same file is loaded again
    // without it.
    plain.LoadFromFile(folder.File(c.name).c_str());
    EXPECT_TRUE(SamePixels(loaded, plain));
  }
}
