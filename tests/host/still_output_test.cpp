// Stills and sequences as qfx writes them: an alpha channel only where the input had one or
// the picture has transparency, the PNG compression setting, and a sequence saved on several
// threads coming out frame for frame in order.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/demo.h"
#include "host/frame.h"
#include "host/media.h"
#include "host/module_host.h"
#include "host/render.h"
#include "host/still_io.h"
#include "resources/image_files.h"

namespace qfx::host {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 40, kHeight = 30;

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the file at `path` (PNG, TIFF or BMP) has an alpha channel, from its header.
bool HasAlpha(const std::string& path) {
  const std::vector<uint8_t> b = Bytes(path);
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
    EXPECT_GT(b.size(), 26u);
    return b.size() > 25 && (b[25] & 4) != 0;  // IHDR colour type
  }
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".bmp") == 0) {
    EXPECT_GT(b.size(), 30u);
    return b.size() > 29 && (b[28] | b[29] << 8) == 32;  // bits per pixel
  }
  StillDepth depth;
  LoadStill(path, &depth);
  return depth.alpha;
}

// The first bytes of the zlib stream in a PNG's first IDAT chunk.
std::pair<uint8_t, uint8_t> ZlibHeader(const std::string& path) {
  const std::vector<uint8_t> b = Bytes(path);
  for (size_t i = 8; i + 10 < b.size();) {
    const uint32_t length = uint32_t{b[i]} << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3];
    if (std::memcmp(&b[i + 4], "IDAT", 4) == 0) return {b[i + 8], b[i + 9]};
    i += 12 + length;
  }
  ADD_FAILURE() << "no IDAT in " << path;
  return {0, 0};
}

bool SamePixels(const Frame& a, const Frame& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels.data(), b.pixels.data(), static_cast<size_t>(a.width) * a.height * 4) == 0;
}

class StillOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("qfx-still-out-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    QuietenLibraries();
    const Frame picture = DrawSample(0, 3, kWidth, kHeight);  // opaque
    // The same picture as an RGB file, as an RGBA file, and with some transparency.
    for (int channels : {3, 4}) {
      QFXImageUtility::SamplePicture p;
      p.width = kWidth;
      p.height = kHeight;
      p.channels = channels;
      p.bits = 8;
      for (int32_t i = 0; i < kWidth * kHeight; ++i) {
        const uint8_t* px = picture.pixels.data() + static_cast<size_t>(i) * 4;
        for (int c = 0; c < channels; ++c) p.samples.push_back(c < 3 ? px[2 - c] : 255);
      }
      const std::string name = channels == 3 ? "rgb.png" : "rgba.png";
      ASSERT_EQ(QFXImageUtility::SaveSamplesToFile(p, Path(name).c_str()), 0);
      if (channels == 4) {
        for (size_t i = 3; i < p.samples.size(); i += 8) p.samples[i] = 100;
        ASSERT_EQ(QFXImageUtility::SaveSamplesToFile(p, Path("clear.png").c_str()), 0);
      }
    }
    SinkOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.overwrite = true;
    std::unique_ptr<FrameSink> sink = OpenSink(Path("clip.mp4"), o);
    for (int i = 0; i < 3; ++i) sink->Write(DrawSample(0, i, kWidth, kHeight));
    sink->Finish();
    host_ = new ModuleHost(QFX_MODULE_PATH);
  }
  static void TearDownTestSuite() {
    delete host_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  static void Render(const std::string& input, const std::string& output, int64_t frames) {
    RenderOptions o;
    o.effect = "temperature";
    o.inputs = {Path(input)};
    o.output = Path(output);
    o.frames = frames;
    o.quiet = true;
    o.threads = 2;
    o.existing = RenderOptions::Existing::kOverwrite;
    RunRender(*host_, o);
  }

  static fs::path* dir_;
  static ModuleHost* host_;
};
fs::path* StillOutput::dir_ = nullptr;
ModuleHost* StillOutput::host_ = nullptr;

TEST_F(StillOutput, AlphaOnlyWhereTheInputHasIt) {
  struct Case {
    const char* input;
    const char* output;  // the file to look at is output with %03d as 001
    bool alpha;
  } cases[] = {
      {"rgb.png", "from_rgb.png", false},     {"rgb.png", "from_rgb.tif", false},
      {"rgb.png", "from_rgb.bmp", false},     {"rgba.png", "from_rgba.png", true},
      {"rgba.png", "from_rgba.tif", true},    {"rgba.png", "from_rgba.bmp", true},
      {"clear.png", "from_clear.png", true},  {"clear.png", "from_clear.bmp", true},
      {"clip.mp4", "clip_%03d.png", false},   {"clip.mp4", "clip_%03d.tif", false},
      {"clip.mp4", "clip.png", false},        {"rgb.png", "rgb_%03d.bmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    std::string out = c.output;
    const bool sequence = out.find('%') != std::string::npos;
    Render(c.input, out, sequence ? 2 : 1);
    if (sequence) out.replace(out.find("%03d"), 4, "001");
    EXPECT_EQ(HasAlpha(Path(out)), c.alpha);
    // Written without alpha, the colours are those of the same render with it.
    if (!c.alpha && !sequence && std::string(c.input) == "rgb.png") {
      const std::string ext = out.substr(out.rfind('.'));
      Render("rgba.png", "with_alpha" + ext, 1);
      EXPECT_TRUE(SamePixels(LoadStill(Path(out)), LoadStill(Path("with_alpha" + ext))));
    }
  }
}

// Fast is zlib's "fast" class of levels, best its maximum; both hold the same pixels.
TEST_F(StillOutput, PngCompressionFastByDefaultBestOnRequest) {
  const Frame picture = DrawSample(1, 5, 160, 90);
  SaveStill(picture, Path("fast.png"));
  StillSaving best;
  best.png_best = true;
  SaveStill(picture, Path("best.png"), nullptr, best);
  EXPECT_EQ(ZlibHeader(Path("fast.png")), std::make_pair(uint8_t{0x78}, uint8_t{0x5E}));
  EXPECT_EQ(ZlibHeader(Path("best.png")), std::make_pair(uint8_t{0x78}, uint8_t{0xDA}));
  EXPECT_TRUE(SamePixels(LoadStill(Path("fast.png")), picture));
  EXPECT_TRUE(SamePixels(LoadStill(Path("best.png")), picture));
  EXPECT_LE(fs::file_size(Path("best.png")), fs::file_size(Path("fast.png")));
}

// Saved side by side on several threads, each file holds its own frame.
TEST_F(StillOutput, SequenceSavedOnThreadsKeepsItsOrder) {
  constexpr int kFrames = 40;
  SinkOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.overwrite = true;
  std::vector<Frame> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(DrawSample(1, i, kWidth, kHeight));
  {
    std::unique_ptr<FrameSink> sink = OpenSink(Path("order_%03d.png"), o);
    for (int i = 0; i < kFrames; ++i) {
      Frame f = frames[static_cast<size_t>(i)];
      sink->Write(std::move(f));
    }
    sink->Finish();
  }
  for (int i = 0; i < kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "order_%03d.png", i + 1);
    EXPECT_TRUE(SamePixels(LoadStill(Path(name)), frames[static_cast<size_t>(i)])) << name;
  }
  // An abandoned sequence leaves no file behind, finished or hidden.
  {
    std::unique_ptr<FrameSink> sink = OpenSink(Path("dropped_%03d.png"), o);
    for (int i = 0; i < kFrames; ++i) sink->Write(Frame(frames[static_cast<size_t>(i)]));
  }
  for (const auto& entry : fs::directory_iterator(*dir_))
    EXPECT_EQ(entry.path().filename().string().find("dropped_"), std::string::npos)
        << entry.path();
}

// A rename that fails midway (a folder holds one frame's name) takes back the frames already
// renamed, leaves files the render did not write alone, and says what it did.
TEST_F(StillOutput, SequenceFailingMidwayTakesBackItsFrames) {
  struct Case {
    const char* stem;
    int blocked;       // the frame whose name a folder holds
    int replaced;      // a frame whose name held a file before the render; 0: none
    const char* says;  // part of the message
  };
  const Case cases[] = {
      {"mid_", 4, 2, "removed the 3 frames already renamed"},
      {"first_", 1, 0, "no frame of the sequence was written"},
      {"last_", 5, 0, "removed the 4 frames already renamed"},
  };
  SinkOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.overwrite = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string stem = std::string(c.stem);
    auto name = [&](int i) {
      char num[16];
      std::snprintf(num, sizeof num, "%03d.png", i);
      return Path(stem + num);
    };
    fs::create_directory(name(c.blocked));
    std::ofstream(name(c.blocked) + "/keep") << "kept";
    if (c.replaced > 0) std::ofstream(name(c.replaced)) << "earlier";
    std::ofstream(name(9)) << "not this render's";  // beyond the frames rendered
    std::string message;
    {
      std::unique_ptr<FrameSink> sink = OpenSink(Path(stem + "%03d.png"), o);
      for (int i = 0; i < 5; ++i) sink->Write(DrawSample(1, i, kWidth, kHeight));
      try {
        sink->Finish();
        ADD_FAILURE() << "Finish succeeded";
      } catch (const RenderError& e) {
        message = e.message;
      }
    }
    EXPECT_NE(message.find("cannot rename"), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(message.find("replaced") != std::string::npos, c.replaced > 0) << message;
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(fs::exists(name(i)), i == c.blocked) << name(i);
    EXPECT_TRUE(fs::is_directory(name(c.blocked)));
    EXPECT_TRUE(fs::exists(name(c.blocked) + "/keep"));
    EXPECT_EQ(Bytes(name(9)).size(), std::strlen("not this render's"));
    for (const auto& entry : fs::directory_iterator(*dir_))
      EXPECT_EQ(entry.path().filename().string().find(".qfx-tmp-"), std::string::npos)
          << entry.path();
  }
}

// A deep TIFF loaded and saved unchanged comes back with its own 16-bit samples, straight: with
// associated alpha the colour is no longer premultiplied, alpha beside grey survives, and an
// extra sample that is not alpha is not written as one.
TEST_F(StillOutput, DeepTiffSavedUnchangedKeepsItsSamples) {
  struct Case {
    const char* name;
    uint16_t photometric, extraType;  // extraType 0xFFFF: no extra sample
    std::vector<uint16_t> pixel;      // the file's samples
    int channels;                     // of the file written back
    std::vector<uint16_t> saved;      // its samples
  };
  const Case cases[] = {
      {"assoc.tif",
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_ASSOCALPHA,
       {0x4000, 0x2000, 0x1000, 0x8000},
       4,
       {0x8000, 0x4000, 0x2000, 0x8000}},
      {"faint.tif",
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_ASSOCALPHA,
       {200, 100, 0, 300},
       4,
       {43690, 21845, 0, 300}},
      {"grey_alpha.tif",
       PHOTOMETRIC_MINISBLACK,
       EXTRASAMPLE_UNASSALPHA,
       {0x9000, 1000},
       2,
       {0x9000, 1000}},
      {"unspecified.tif",
       PHOTOMETRIC_RGB,
       EXTRASAMPLE_UNSPECIFIED,
       {0xC801, 0x6402, 0x3203, 7},
       3,
       {0xC801, 0x6402, 0x3203}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Path(std::string("in_") + c.name);
    TIFF* tif = TIFFOpen(in.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const uint16_t spp = static_cast<uint16_t>(c.pixel.size());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t{kWidth});
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t{kHeight});
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t{kHeight});
    const uint16_t extra[1] = {c.extraType};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    std::vector<uint16_t> row;
    for (int32_t x = 0; x < kWidth; ++x) row.insert(row.end(), c.pixel.begin(), c.pixel.end());
    for (int32_t y = 0; y < kHeight; ++y)
      ASSERT_GE(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 0);
    TIFFClose(tif);

    StillDepth depth;
    const Frame frame = LoadStill(in, &depth);
    const std::string out = Path(std::string("out_") + c.name);
    SaveStill(frame, out, &depth);

    tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t bits = 0, channels = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &channels);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(channels, c.channels);
    std::vector<uint16_t> line(static_cast<size_t>(TIFFScanlineSize(tif)) / 2);
    ASSERT_EQ(line.size(), static_cast<size_t>(kWidth) * c.saved.size());
    ASSERT_GE(TIFFReadScanline(tif, line.data(), 0, 0), 0);
    TIFFClose(tif);
    for (size_t i = 0; i < c.saved.size(); ++i) EXPECT_EQ(line[3 * c.saved.size() + i], c.saved[i]);
  }
}

}  // namespace
}  // namespace qfx::host
