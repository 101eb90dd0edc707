// The kit driven directly, as the baseline of python/bench/overhead.py: renders one effect over
// a raw BGRA picture with the per-frame steps qfx takes (the output starts as the input, opaque
// over opaque input) and prints the median and the fastest milliseconds a frame.
//
//   qfx_python_direct PICTURE.bgra WIDTH HEIGHT EFFECT FRAMES [NAME=VALUE ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qfx/dsp_host.hpp"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: qfx_python_direct PICTURE.bgra WIDTH HEIGHT EFFECT FRAMES [NAME=VALUE ...]\n");
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[5]);
  if (width <= 0 || height <= 0 || frames <= 0 || width > 65536 || height > 65536) {
    std::fprintf(stderr, "qfx_python_direct: unusable size or frame count\n");
    return 2;
  }
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> input(pixels * 4), output(pixels * 4);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()))) {
    std::fprintf(stderr, "qfx_python_direct: %s holds fewer than %zu bytes\n", argv[1], input.size());
    return 1;
  }
  try {
    const qfx::dsp::Module module;  // beside this program, or QFX_MODULE
    const qfx::dsp::Effect& effect = module.Find(argv[4]);
    qfx::dsp::Format format;
    format.width = width;
    format.height = height;
    qfx::dsp::Instance fx(effect, format);
    for (int i = 6; i < argc; ++i) {
      const std::string arg = argv[i];
      const size_t eq = arg.find('=');
      if (eq == std::string::npos) throw qfx::dsp::Error(qfx::dsp::Error::Kind::kValue, "not NAME=VALUE: " + arg);
      fx.Set(arg.substr(0, eq), arg.substr(eq + 1));
    }
    std::vector<qfx::dsp::ConstFrame> inputs(static_cast<size_t>(effect.inputs), {input.data(), 0});
    std::vector<double> ms;
    for (int n = 0; n < frames; ++n) {
      const auto start = std::chrono::steady_clock::now();
      std::memcpy(output.data(), input.data(), output.size());
      uint32_t all = 0xFF000000u;
      for (size_t i = 0; i < pixels; ++i) {
        uint32_t p;
        std::memcpy(&p, &input[i * 4], 4);
        all &= p;
      }
      qfx::dsp::Time time;
      time.position = qfx::dsp::Time::Ticks(n / 25.0);
      fx.Render(inputs, {output.data(), 0}, time);
      if ((all & 0xFF000000u) == 0xFF000000u)
        for (size_t i = 0; i < pixels; ++i) output[i * 4 + 3] = 255;
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median %.4f min %.4f\n", ms[ms.size() / 2], ms.front());
  } catch (const qfx::dsp::Error& e) {
    std::fprintf(stderr, "qfx_python_direct: %s\n", e.what());
    return 1;
  }
  return 0;
}
