// A host outside the tree: built against the installed kit only, it loads the installed module
// from the folder pkg-config names and renders one frame.
#include <cstdio>
#include <vector>

#include "qfx/dsp_host.hpp"

int main(int argc, char** argv) {
  try {
    qfx::dsp::ModuleSearch search;
    if (argc > 1) search.folders = {argv[1]};
    search.environment = qfx::dsp::ModuleSearch::Environment::kIgnore;
    const qfx::dsp::Module module(search);
    const qfx::dsp::Effect& effect = module.Find("temperature");
    qfx::dsp::Format format;
    format.width = 8;
    format.height = 2;
    qfx::dsp::Instance fx(effect, format);
    fx.Set("degree", "0.5");
    std::vector<uint8_t> frame(8 * 2 * 4, 100);
    const std::vector<uint8_t> before = frame;
    fx.Render({{frame.data()}}, {frame.data()}, {});
    if (frame == before) {
      std::fprintf(stderr, "outside host: the frame did not change\n");
      return 1;
    }
    std::printf("outside host: %zu effects, %s rendered\n", module.effects().size(),
                effect.alias.c_str());
    return 0;
  } catch (const qfx::dsp::Error& e) {
    std::fprintf(stderr, "outside host: %s\n", e.what());
    return 1;
  }
}
