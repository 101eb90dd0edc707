// Video files as qfx writes them, read back with ffprobe: the sample-description tag of HEVC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/demo.h"
#include "host/frame.h"
#include "host/media.h"
#include "tests/common/programs.h"

namespace qfx::host {
namespace {

namespace fs = std::filesystem;

std::string Probe(const std::string& path) {
  const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=codec_name,codec_tag_string -of csv=p=0 '" + path + "'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  return out;
}

// Apple's players open HEVC in mp4 and mov only under the hvc1 tag.
TEST(VideoOutput, HevcInMp4AndMovIsTaggedHvc1) {
  ASSERT_TRUE(qfx_test::HaveProgram("ffprobe"));
  const fs::path dir = fs::temp_directory_path() / ("qfx-video-out-" + std::to_string(getpid()));
  fs::create_directories(dir);
  QuietenLibraries();
  for (const char* ext : {"mp4", "mov"}) {
    SCOPED_TRACE(ext);
    SinkOptions o;
    o.width = 64;
    o.height = 48;
    o.overwrite = true;
    o.encode.codec = "libx265";
    const std::string path = (dir / (std::string("hevc.") + ext)).string();
    std::unique_ptr<FrameSink> sink = OpenSink(path, o);
    for (int i = 0; i < 3; ++i) sink->Write(DrawSample(0, i, o.width, o.height));
    sink->Finish();
    EXPECT_EQ(Probe(path), "hevc,hvc1\n");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qfx::host
