// qfx renders into the first input's own frame. That is only sound while every effect gives in
// place the bytes it gives into a separate output that starts as a copy of that input (what qfx
// did before): this proves it, effect by effect, in both pixel formats and field modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/module_host.h"

namespace qfx::host {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Noise(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

TEST(InPlaceRender, GivesTheBytesOfASeparateOutput) {
  const ModuleHost host(QFX_MODULE_PATH);
  ASSERT_EQ(host.effect_count(), 12);
  // Mono frames only: in stereo some effects' two calls give in place other bytes than into a
  // separate output, so qfx renders stereo frames into a separate output.
  struct Case {
    int32_t pixel_format;
    int32_t field_mode;
    double normal;  // every parameter's normalised value; < 0 keeps the defaults
  } cases[] = {
      {QFX_PIXEL_ARGB, 0, -1},   {QFX_PIXEL_AYUV, 0, -1},   {QFX_PIXEL_ARGB, 0, 0.37},
      {QFX_PIXEL_AYUV, 0, 0.37}, {QFX_PIXEL_ARGB, 0, 0.61}, {QFX_PIXEL_AYUV, 0, 0.61},
      {QFX_PIXEL_ARGB, 1, 0.61}, {QFX_PIXEL_AYUV, 2, 0.37},
  };
  constexpr int32_t kWidth = 37, kHeight = 23;
  constexpr int kFrames = 3;
  for (const dsp::Effect& effect : host.effects()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(effect.alias + " format " + std::to_string(c.pixel_format) + " fields " +
                   std::to_string(c.field_mode) + " values " + std::to_string(c.normal));
      dsp::Format format;
      format.width = kWidth;
      format.height = kHeight;
      format.pixel_format = c.pixel_format;
      format.field_mode = c.field_mode;
      format.threads = 2;
      format.seed = 7;
      dsp::Instance separate(effect, format), in_place(effect, format);
      for (dsp::Instance* instance : {&separate, &in_place})
        if (c.normal >= 0)
          for (const dsp::Param& p : effect.params)
            if (p.usable())
              for (int k = 0; k < p.components(); ++k)
                p.StoreNormal(instance->param_block(), c.normal, k);
      std::mt19937 rng(1234);
      const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 4;
      const size_t inputs = static_cast<size_t>(std::max(effect.info->inputCount, 1));
      for (int f = 0; f < kFrames; ++f) {
        std::vector<Bytes> frames;
        for (size_t i = 0; i < inputs; ++i) frames.push_back(Noise(rng, bytes));
        const dsp::Time time{f * dsp::Time::Ticks(0.4), dsp::Time::Ticks(2.0),
                             static_cast<float>(f) / kFrames, false};
        std::vector<dsp::ConstFrame> pointers;
        for (const Bytes& b : frames) pointers.push_back({b.data(), 0});
        Bytes out = frames[0];
        separate.Render(pointers, {out.data(), 0}, time);

        Bytes work = frames[0];
        pointers[0].data = work.data();
        in_place.Render(pointers, {work.data(), 0}, time);
        if (work != out) {
          ADD_FAILURE() << "frame " << f << " differs";
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qfx::host
