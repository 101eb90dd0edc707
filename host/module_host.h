// qfx's view of the host kit: the module loaded as the command line asks, and the two errors
// that end the program (exit codes 1 and 2).
#pragma once

#include <string>

#include "qfx/dsp_host.hpp"

namespace qfx::host {

// Thrown for everything that should end the program with exit code 1.
struct RenderError {
  std::string message;
};

// Thrown for command-line mistakes (exit code 2).
struct UsageError {
  std::string message;
};

using dsp::CategoryName;
using dsp::Kebab;
using dsp::Lower;
using dsp::ProgramFolder;
using dsp::ResultText;
using dsp::Slug;

// The module at `path`, else (empty path) beside the program, then in the install folder.
class ModuleHost : public dsp::Module {
 public:
  // Throws RenderError when no module can be loaded or initialised.
  explicit ModuleHost(const std::string& path);

  int effect_count() const { return static_cast<int>(effects().size()); }
  const DspEffectInfo& effect(int index) const { return *effects()[static_cast<size_t>(index)].info; }
  const dsp::Effect& described(int index) const { return effects()[static_cast<size_t>(index)]; }
  bool HasStrings() const { return !strings().empty(); }
  // Index of an effect by alias, id, display name or index (case-insensitive); -1 when none.
  int FindEffect(const std::string& name) const;
};

// Short command-line name of an effect: "Qfx_Dsp_Co_WhiteBalance" -> "white-balance".
std::string EffectAlias(const DspEffectInfo& effect);

}  // namespace qfx::host
