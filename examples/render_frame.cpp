// A host on the kit (qfx/dsp_host.hpp): lists the effects, renders one frame of a test picture
// with parameters by name and prints a checksum of the result.
//
//   render_frame [--write-input IN.bmp] EFFECT [NAME=VALUE ...]
//   render_frame --checksum FILE.bmp      the checksum of a 24- or 32-bit BMP's pixels
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qfx/dsp_host.hpp"

namespace {

constexpr int kWidth = 64, kHeight = 48;

// FNV-1a over B, G, R, A of every pixel, top row first.
uint32_t Checksum(const std::vector<uint8_t>& pixels) {
  uint32_t h = 2166136261u;
  for (uint8_t b : pixels) h = (h ^ b) * 16777619u;
  return h;
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); }

// A 24-bit bottom-up BMP of an opaque picture.
bool WriteBmp(const std::string& path, const std::vector<uint8_t>& bgra, int w, int h) {
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> f(54 + row * h, 0);
  f[0] = 'B';
  f[1] = 'M';
  Put32(f, 2, static_cast<uint32_t>(f.size()));
  Put32(f, 10, 54);
  Put32(f, 14, 40);
  Put32(f, 18, static_cast<uint32_t>(w));
  Put32(f, 22, static_cast<uint32_t>(h));
  f[26] = 1;
  f[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(&f[54 + (h - 1 - y) * row + x * 3], &bgra[(static_cast<size_t>(y) * w + x) * 4], 3);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  return static_cast<bool>(out);
}

// The pixels of an uncompressed 24- or 32-bit BMP as BGRA (alpha 255 for 24-bit).
bool ReadBmp(const std::string& path, std::vector<uint8_t>* bgra) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
  int32_t offset, w, h;
  uint16_t bits;
  std::memcpy(&offset, &f[10], 4);
  std::memcpy(&w, &f[18], 4);
  std::memcpy(&h, &f[22], 4);
  std::memcpy(&bits, &f[28], 2);
  const bool top_down = h < 0;
  if (top_down) h = -h;
  if ((bits != 24 && bits != 32) || w <= 0 || h <= 0 || w > 65536 || h > 65536) return false;
  const size_t bpp = bits / 8, row = (static_cast<size_t>(w) * bpp + 3) & ~size_t{3};
  if (offset < 0 || f.size() < static_cast<size_t>(offset) + row * h) return false;
  bgra->assign(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(&(*bgra)[(static_cast<size_t>(y) * w + x) * 4],
                  &f[offset + (top_down ? y : h - 1 - y) * row + x * bpp], bpp);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--checksum") {
    std::vector<uint8_t> pixels;
    if (!ReadBmp(args[1], &pixels)) {
      std::fprintf(stderr, "render_frame: %s is not a 24- or 32-bit BMP\n", args[1].c_str());
      return 1;
    }
    std::printf("checksum %08x\n", Checksum(pixels));
    return 0;
  }
  std::string input_file;
  if (args.size() >= 2 && args[0] == "--write-input") {
    input_file = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: render_frame [--write-input IN.bmp] EFFECT [NAME=VALUE ...]\n");
    return 2;
  }
  try {
    const qfx::dsp::Module module;  // beside this program, as qfx looks
    for (const qfx::dsp::Effect& e : module.effects())
      std::printf("%-20s %-32s %d input%s  %s\n", e.alias.c_str(), e.id.c_str(), e.inputs,
                  e.inputs == 1 ? " " : "s", e.name.c_str());

    const qfx::dsp::Effect& effect = module.Find(args[0]);
    qfx::dsp::Format format;
    format.width = kWidth;
    format.height = kHeight;
    qfx::dsp::Instance fx(effect, format);
    for (size_t i = 1; i < args.size(); ++i) {
      const size_t eq = args[i].find('=');
      if (eq == std::string::npos) throw qfx::dsp::Error(qfx::dsp::Error::Kind::kValue, "not NAME=VALUE: " + args[i]);
      fx.Set(args[i].substr(0, eq), args[i].substr(eq + 1));
    }

    // An opaque gradient, the same picture for every input.
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &picture[(static_cast<size_t>(y) * kWidth + x) * 4];
        p[0] = static_cast<uint8_t>(x * 4);
        p[1] = static_cast<uint8_t>(y * 5);
        p[2] = static_cast<uint8_t>(255 - x * 2 - y);
        p[3] = 255;
      }
    if (!input_file.empty() && !WriteBmp(input_file, picture, kWidth, kHeight)) {
      std::fprintf(stderr, "render_frame: cannot write %s\n", input_file.c_str());
      return 1;
    }
    std::vector<qfx::dsp::ConstFrame> inputs(static_cast<size_t>(effect.inputs), {picture.data()});
    std::vector<uint8_t> output = picture;  // effects may leave pixels alone
    fx.Render(inputs, {output.data()}, {});
    std::printf("checksum %08x\n", Checksum(output));
    return 0;
  } catch (const qfx::dsp::Error& e) {
    std::fprintf(stderr, "render_frame: %s\n", e.what());
    return 1;
  }
}
