// What qfx says when a file cannot be written or read or the module refuses a frame: the cause
// (permission, a full disk, the pixel limit, where a PNG is damaged, a missing MP4 index, the
// aspect bound), naming the user's file rather than a hidden temporary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/file_messages.h"
#include "host/module_host.h"
#include "host/still_io.h"
#include "tests/common/programs.h"

namespace qfx::host {
namespace {

namespace fs = std::filesystem;
using qfx_test::Slurp;

// Provokes failures of reading, writing and rendering and checks the wording the user gets. Some
// tests run qfx as a child process and search its error output; others call the message functions
// and LoadStill directly, where many cases can be tried cheaply. The fixture gives each test a
// temporary folder, which Write and Noise fill, while Run collects exit status and error text in
// an Outcome. Damaged files are built by hand: Put32, Chunk and GreyPng make PNGs that are then
// cut or altered, and an MP4 is copied box by box without its index.
struct Outcome {
  int status = -1;
  std::string err;
};

// Appends the value with its highest byte first, as PNG wants its numbers: 13 becomes 00 00 00 0D.
void Put32(std::string* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>(v >> s));
}

// Adds one PNG chunk. The length counts the data alone, while the checksum covers the type and the
// data, so a chunk takes 12 bytes more than it carries. The type must have at least four
// characters, as exactly four are copied.
void Chunk(std::string* png, const char* type, const std::string& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png->append(body);
  Put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                          static_cast<uInt>(body.size()))));
}

// A valid 8-bit grey PNG whose rows are all `value`, deflated row by row (a 20000 x 20000
// one is a few hundred kilobytes).
std::string GreyPng(uint32_t w, uint32_t h, uint8_t value) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Put32(&ihdr, w);
  Put32(&ihdr, h);
  // The length is passed explicitly because the literal contains zero bytes; without it the string
  // would end after the first byte. With it the header data is 13 bytes long.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  Chunk(&png, "IHDR", ihdr);
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 1), Z_OK);
  // One byte more than the width, because each PNG row starts with a byte naming its filter.
  std::vector<uint8_t> row(w + 1, value);
  row[0] = 0;  // no filter
  std::string idat;
  std::vector<uint8_t> out(1 << 16);
  for (uint32_t y = 0; y < h; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    // The last row asks deflate to finish the stream, while the earlier ones let it gather input.
    // Only one row is in memory at a time, whatever the height.
    const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may hold more, so it is called again with the buffer
    // emptied until some room is left over.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
  }
  deflateEnd(&z);
  Chunk(&png, "IDAT", idat);
  Chunk(&png, "IEND", "");
  return png;
}

// Gives each test its own folder, so the fixed file names used in the tests cannot collide between
// runs.
class FileMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qfx_messages_XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the name is taken from tmpl only after
    // the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);  // another user runs qfx in here
  }
  void TearDown() override {
    // The folder may have been left without write permission, and then the files in it could not
    // be removed. In tests that never made it, the call fails without effect.
    chmod(P("locked").c_str(), 0755);
    fs::remove_all(dir_);
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  // The stream is a temporary that closes at the end of its statement, so the bytes are on file
  // before the mode is set. The mode is set explicitly so that a restrictive umask cannot keep
  // another user from reading the file.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(P(name), std::ios::binary) << bytes;
    chmod(P(name).c_str(), 0644);
  }

  // Output is captured in files of the test's folder and removed afterwards. They lie outside the
  // locked and small subfolders, so the error text can still be recorded when those refuse to be
  // written.
  Outcome Run(std::vector<std::string> args) {
    Outcome o;
    o.status = qfx_test::RunProgram(args, {}, P("out.txt"), P("err.txt"));
    o.err = Slurp(P("err.txt"));
    fs::remove(P("out.txt"));
    fs::remove(P("err.txt"));
    return o;
  }
  // Only builds the argument list and does not run it, so that a test can put setpriv or unshare
  // in front of qfx.
  std::vector<std::string> Qfx(std::vector<std::string> args) {
    args.insert(args.begin(), qfx_test::BuildDir() + "/qfx");
    return args;
  }
  // A 96 x 64 picture of noise, or of `side` x `side` (noise barely compresses).
  void Noise(const std::string& name, int side_w = 96, int side_h = 64) {
    // A failed ASSERT leaves this function only; the calling test goes on without the picture.
    ASSERT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "color=gray:s=" + std::to_string(side_w) + "x" + std::to_string(side_h) +
                       ",noise=alls=100:allf=t",
                   "-frames:v", "1", P(name)})
                  .status,
              0);
    chmod(P(name).c_str(), 0644);
  }

  std::string dir_;
};

TEST_F(FileMessagesTest, AnUnwritableFolderIsPermissionDeniedNamingTheOutput) {
  ASSERT_TRUE(qfx_test::HaveProgram("ffmpeg"));
  Noise("in.png");
  fs::create_directory(P("locked"));
  // Root writes anywhere: the render runs as nobody in a folder only root may write.
  const bool root = geteuid() == 0;
  // For root, 0755 is enough, since the render runs as a user who does not own the folder.
  // Otherwise the test's own user owns it and has to lose the write permission itself.
  chmod(P("locked").c_str(), root ? 0755 : 0555);
  // A single still, a numbered sequence and a TIFF are all tried, since each must report the same
  // cause in the same form.
  for (const char* out : {"locked/out.png", "locked/frame_%03d.png", "locked/out.tif"}) {
    SCOPED_TRACE(out);
    std::vector<std::string> args =
        Qfx({"render", "temperature", "-i", P("in.png"), "-o", P(out), "--duration", "0.12", "-q"});
    if (root) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // Whichever frame of a sequence a saver thread tried first.
    const std::string named = std::string(out).find('%') != std::string::npos
                                  ? P("locked/frame_0")
                                  : P(out) + ": ";
    // For a sequence only the start of the name is compared: %03d gives the few frames of 0.12
    // seconds a leading zero, so frame_0 fits whichever one failed.
    EXPECT_NE(r.err.find("cannot write " + named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": Permission denied"), std::string::npos) << r.err;
    // Neither the temporary's name nor the bare result code may reach the user.
    EXPECT_EQ(r.err.find(".qfx-tmp"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("E_FAIL"), std::string::npos) << r.err;
  }
}

TEST_F(FileMessagesTest, AFullDiskIsNoSpaceLeftNamingTheOutput) {
  ASSERT_TRUE(qfx_test::HaveProgram("ffmpeg"));
  ASSERT_TRUE(qfx_test::HaveProgram("unshare"));
  Noise("in.png", 400, 400);  // about 500 KB as a PNG, on a disk of 64 KB
  fs::create_directory(P("small"));
  for (const char* out : {"small/out.png", "small/frame_%03d.png", "small/out.bmp"}) {
    SCOPED_TRACE(out);
    // A private mount namespace (as any user) holding a 64 KB disk over the folder.
    std::vector<std::string> args = {
        "unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k qfx-test \"$1\" && shift && "
        "exec \"$@\"", "sh", P("small")};
    // In the shell script $1 is the folder to mount over; shift drops it, and exec then runs the
    // arguments appended here. The mount belongs to the private namespace and goes away with the
    // process, so nothing has to be unmounted.
    for (const std::string& a : Qfx({"render", "temperature", "-i", P("in.png"), "-o", P(out),
                                     "--duration", "0.12", "-q"}))
      args.push_back(a);
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // Whichever frame of a sequence finds the disk full.
    const std::string named = std::string(out).find('%') != std::string::npos
                                  ? P("small/frame_0")
                                  : P(out) + ": ";
    EXPECT_NE(r.err.find("cannot write " + named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".qfx-tmp"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("E_FAIL"), std::string::npos) << r.err;
  }
}

TEST_F(FileMessagesTest, TheMessageBuilderNamesTheOutputAndTheCause) {
  const std::string temp = "out/.qfx-tmp-4242-123456.09e28bdc-clip_0001.png";
  // The prefix is removed only if it is complete: two numbers, optionally a dot with eight
  // lowercase hex digits, a dash, and then a name that is not empty. Seven digits, capitals or a
  // missing name leave the path as it is. Only the prefix goes, so a name with its own dash, such
  // as x.2-a.png, stays whole.
  const struct {
    const char* path;
    const char* shown;
  } names[] = {
      {"out/.qfx-tmp-4242-123456.09e28bdc-clip_0001.png", "out/clip_0001.png"},
      {".qfx-tmp-7-8.0123abcd-a.png", "a.png"},
      {".qfx-tmp-7-8-a.png", "a.png"},  // named without the boot
      {".qfx-tmp-7-8.0123abcd-x.2-a.png", "x.2-a.png"},
      {"out/.qfx-tmp-x-a.png", "out/.qfx-tmp-x-a.png"},  // not one of ours
      {".qfx-tmp-7-8.0123abc-a.png", ".qfx-tmp-7-8.0123abc-a.png"},
      {".qfx-tmp-7-8.0123ABCD-a.png", ".qfx-tmp-7-8.0123ABCD-a.png"},
      {".qfx-tmp-7-8.0123abcd-", ".qfx-tmp-7-8.0123abcd-"},
      {"plain.png", "plain.png"},
  };
  for (const auto& n : names) EXPECT_EQ(ShownName(n.path), n.shown) << n.path;
  EXPECT_EQ(CannotWriteMessage(temp, ENOSPC, "E_FAIL"),
            "cannot write out/clip_0001.png: No space left on device");
  EXPECT_EQ(CannotWriteMessage(temp, EACCES, "E_FAIL"),
            "cannot write out/clip_0001.png: Permission denied");
  // Without an errno that says why, the folder is asked.
  EXPECT_EQ(CannotWriteMessage(P("nowhere/x.png"), 0, "E_FAIL"),
            "cannot write " + P("nowhere/x.png") + ": No such file or directory");
  // Here the folder exists and no errno was given, so the text passed in is all there is left to
  // show.
  EXPECT_EQ(CannotWriteMessage(P("x.png"), 0, "E_FAIL"), "cannot write " + P("x.png") + ": E_FAIL");
}

TEST_F(FileMessagesTest, AStillThatDoesNotLoadSaysWhy) {
  const std::string good = GreyPng(16, 8, 100);
  // The inner parentheses make the comma an operator: the file is written first, and its path is
  // then the single argument.
  ASSERT_NO_THROW(LoadStill((Write("good.png", good), P("good.png"))));
  // Steps back over the four length bytes to the start of the chunk. That is byte 33, after 8
  // bytes of signature and 25 of IHDR chunk, and the messages below name this offset.
  const size_t idat = good.find("IDAT") - 4;
  // Valid chunks around image data that does not inflate.
  std::string bad_data = good.substr(0, 8 + 25);
  // Chunk gives the garbage a correct checksum, so the fault can only show when the data is
  // decompressed.
  Chunk(&bad_data, "IDAT", "\x78\x01garbage that is not deflate");
  Chunk(&bad_data, "IEND", "");
  std::string no_idat = good.substr(0, 8 + 25);
  Chunk(&no_idat, "IEND", "");
  std::string flipped = good;
  // Skips the chunk's 8 bytes of length and type and flips a bit in the third data byte, leaving
  // the stored checksum to disagree.
  flipped[idat + 10] ^= 0x10;
  std::string header_flipped = good;
  // Byte 16 is the highest byte of the width, so the header now claims 16777232 columns. The
  // checksum has to be reported rather than that false size.
  header_flipped[16] ^= 0x01;
  // 20000 x 20000 is 400000000 pixels against a limit of 268435456. The cut chunk header has six
  // written characters and counts the literal's closing zero as its seventh byte. In the BMP, 20
  // 4E 00 00 is 20000 with the lowest byte first, placed 18 bytes in, where the width is stored.
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
    // False only for the missing file, which must not be written for its message to appear.
    bool made = true;
  } cases[] = {
      {"huge.png", GreyPng(20000, 20000, 0), "20000×20000 is over the 2^28-pixel limit"},
      {"cut-in-data.png", good.substr(0, idat + 12), "truncated: the IDAT chunk at byte 33 runs past"},
      {"cut-after-data.png", good.substr(0, idat) + std::string("\0\0\0\x0dID", 7),
       "truncated: it ends 7 bytes into a chunk header"},
      {"flipped-data.png", flipped, "damaged: the checksum of its IDAT chunk at byte 33"},
      {"flipped-header.png", header_flipped, "damaged: the checksum of its IHDR chunk at byte 8"},
      {"bad-deflate.png", bad_data, "its image data is damaged (it does not decompress to the 16×8"},
      {"no-idat.png", no_idat, "it holds no image data"},
      {"text-mode.png", "\x89PNG\n\x1a\n" + good.substr(8), "its PNG signature is damaged"},
      {"empty.png", "", "the file is empty"},
      {"words.png", "hello, not a picture", "it is not a BMP, PNG, JPEG or TIFF image"},
      {"huge.bmp", std::string("BM") + std::string(16, '\0') + std::string("\x20\x4e\0\0\x20\x4e\0\0", 8) +
                       std::string(30, '\0'),
       "20000×20000 is over the 2^28-pixel limit"},
      {"missing.png", "", "No such file or directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.made) Write(c.name, c.bytes);
    try {
      LoadStill(P(c.name));
      ADD_FAILURE() << "loaded";
    } catch (const RenderError& e) {
      // Searching backwards from position 0 can match only at the very start, so this requires the
      // message to begin with the user's path.
      EXPECT_EQ(e.message.rfind("cannot read " + P(c.name) + ": ", 0), 0u) << e.message;
      EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
    }
  }
  // Through qfx, the limit as the user sees it.
  const Outcome r = Run(Qfx({"render", "temperature", "-i", P("huge.png"), "-o", P("o.png")}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("20000×20000 is over the 2^28-pixel limit"), std::string::npos) << r.err;
}

TEST_F(FileMessagesTest, AnMp4WithoutItsIndexWasProbablyInterrupted) {
  ASSERT_TRUE(qfx_test::HaveProgram("ffmpeg"));
  ASSERT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=96x64:d=1",
                 "-pix_fmt", "yuv420p", P("clip.mp4")})
                .status,
            0);
  // The boxes of the file with its moov box left out, as a recording killed before its end.
  const std::string whole = Slurp(P("clip.mp4"));
  std::string without;
  for (size_t at = 0; at + 8 <= whole.size();) {
    // An MP4 box starts with its own length, highest byte first and including the 8 bytes of
    // length and type. The bytes go through uint8_t because a plain char of 0x80 or more could be
    // negative and spoil the sum.
    const uint32_t n = (uint32_t{static_cast<uint8_t>(whole[at])} << 24) |
                       (uint32_t{static_cast<uint8_t>(whole[at + 1])} << 16) |
                       (uint32_t{static_cast<uint8_t>(whole[at + 2])} << 8) |
                       static_cast<uint8_t>(whole[at + 3]);
    // A length below 8 is not a plain box size, and 0 would keep the loop on the same spot for
    // ever, so the test stops here.
    ASSERT_GE(n, 8u);
    if (whole.compare(at + 4, 4, "moov") != 0) without += whole.substr(at, n);
    at += n;
  }
  // Makes sure a moov box was really found and left out; otherwise the file would still be whole.
  ASSERT_LT(without.size(), whole.size());
  Write("interrupted.mp4", without);
  const Outcome r =
      Run(Qfx({"render", "temperature", "-i", P("interrupted.mp4"), "-o", P("o.mp4")}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read " + P("interrupted.mp4") +
                       ": the file's index is missing: the recording was probably interrupted"),
            std::string::npos)
      << r.err;
  // Other files FFmpeg refuses keep its words.
  Write("words.mp4", "hello, not a video");
  // An empty answer means there is no better explanation to offer, both for a file that is no MP4
  // at all and for one that has its index.
  EXPECT_EQ(WhyNotAVideo(P("words.mp4")), "");
  EXPECT_EQ(WhyNotAVideo(P("clip.mp4")), "");
}

TEST_F(FileMessagesTest, ARefusedFrameSaysWhy) {
  ASSERT_TRUE(qfx_test::HaveProgram("ffmpeg"));
  Noise("in.png", 160, 120);
  // Height is kept: 120 x 100 gives 12000 columns, far over 4 x 160, while 120 / 100 is cut to 1
  // column. Both aspects are refused, but for opposite reasons and with different words.
  struct Case {
    const char* effect;
    const char* aspect;
    const char* says;
  } cases[] = {
      {"bubble", "100:1", "--aspect 100:1 shows this 160×120 frame as a 12000×120 picture"},
      {"refractive-bubble", "1:100", "as a 1×120 picture; a picture or frame 1 pixel wide"},
      {"fireworks", "1:100", "as a 1×120 picture; a picture or frame 1 pixel wide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    const Outcome r = Run(Qfx({"render", c.effect, "-i", P("in.png"), "-o", P("o.png"),
                               "--aspect", c.aspect, "-q"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The rule itself: frames and aspects the module takes give no reason.
  EXPECT_EQ(WhyFrameRefused(160, 120, 1, 0, 0), "");
  EXPECT_EQ(WhyFrameRefused(160, 120, 1, 16, 9), "");
  EXPECT_EQ(WhyFrameRefused(720, 576, 2, 16, 9), "");
  // The row is too long here, 300000000 against 268435455, though the pixel count would fit an
  // int32. With 50000 x 50000 it is the other way round: the row is fine and the 2500000000 pixels
  // are too many.
  EXPECT_NE(WhyFrameRefused(300000000, 1, 1, 0, 0).find("outside the frame sizes"),
            std::string::npos);
  EXPECT_NE(WhyFrameRefused(50000, 50000, 1, 0, 0).find("outside the frame sizes"),
            std::string::npos);
  // The frame itself is acceptable; it is the picture of 100 x 400 = 40000 columns that goes over
  // the bound, so the message speaks of that and not of the frame size.
  EXPECT_NE(WhyFrameRefused(8000, 100, 1, 400, 1).find("16384 pixels"), std::string::npos);
}

}  // namespace
}  // namespace qfx::host
