// Writes the editors' descriptions of the plug-ins from the module's catalogue, at build time:
//   qfx_describe_editors MODULE OUTPUT_FOLDER FILE=EFFECT_ID...
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "frei0r/editor_files.h"
#include "qfx/dsp_host.hpp"

// Loads the module named by the first argument, then for each FILE=EFFECT_ID pair finds the
// effect, has EditorFiles build its description texts and writes them below the output folder.
// Malformed arguments return 2; an unknown effect, a failed write or an exception returns 1. The
// first failure stops the run, and files written for earlier pairs stay in place.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s MODULE OUTPUT_FOLDER FILE=EFFECT_ID...\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  try {
    qfx::dsp::ModuleSearch search;
    search.path = argv[1];
    search.environment = qfx::dsp::ModuleSearch::Environment::kIgnore;
    search.language = "ENU";  // the plug-ins' names and explanations are the English ones
    const qfx::dsp::Module module(search);
    const fs::path out = argv[2];
    for (int i = 3; i < argc; ++i) {
      const std::string pair = argv[i];
      // Only the first equals sign splits the pair; an empty FILE part is refused, as it names the
      // output files.
      const size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "%s: not FILE=EFFECT_ID: %s\n", argv[0], argv[i]);
        return 2;
      }
      const qfx::dsp::Effect* effect = nullptr;
      for (const qfx::dsp::Effect& e : module.effects())
        if (e.id == pair.substr(eq + 1)) effect = &e;
      if (effect == nullptr) {
        std::fprintf(stderr, "%s: the module has no effect %s\n", argv[0], argv[i] + eq + 1);
        return 1;
      }
      for (const qfx::frei0r::EditorFile& f :
           qfx::frei0r::EditorFiles(pair.substr(0, eq), *effect, module.strings())) {
        const fs::path path = out / f.path;
        fs::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << f.text;
        // Flushing before the check brings out errors of buffered writes; a file that could not be
        // opened is caught here too.
        if (!file.flush()) {
          std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
          return 1;
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
