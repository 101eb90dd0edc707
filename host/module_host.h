// Loading the effect module with dlopen, its catalogue and its display strings, seen only
// through the public header.
#pragma once

#include <string>
#include <vector>

#include "qfx/dsp_module.h"

namespace qfx::host {

// Thrown for everything that should end the program with exit code 1.
struct RenderError {
  std::string message;
};

// Thrown for command-line mistakes (exit code 2).
struct UsageError {
  std::string message;
};

// "E_FAIL (0x80004005, unspecified failure)" and the like.
std::string ResultText(DspResult result);

class ModuleHost {
 public:
  // Loads `path` (an empty path: search next to the program, then the install folder).
  // Throws RenderError when no module can be loaded or initialised.
  explicit ModuleHost(const std::string& path);
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  const DspModuleInfo& info() const { return *info_; }
  const std::string& path() const { return path_; }
  int effect_count() const { return info_->effectCount; }
  const DspEffectInfo& effect(int index) const { return info_->effects[index]; }

  // Display text of a string-table key; the key itself when no string library knows it.
  std::string Text(const char* key) const;
  bool HasStrings() const { return lookup_ != nullptr; }

  // Finds an effect by alias, id, display name or index (case-insensitive); -1 when none.
  int FindEffect(const std::string& name) const;

 private:
  std::string path_;
  void* library_ = nullptr;
  void* own_strings_ = nullptr;  // string library the host opened itself
  const DspModuleInfo* info_ = nullptr;
  QFX_DSP_LookupStringFn lookup_ = nullptr;
};

// Short command-line name of an effect, from its id: "Qfx_Dsp_Co_WhiteBalance" ->
// "white-balance", "Dsp_Vi_PencilSketch2" -> "pencil-sketch".
std::string EffectAlias(const DspEffectInfo& effect);

// "CamelCase_Words" -> "camel-case-words" ("3DDepth" -> "3d-depth").
std::string Kebab(const std::string& words);

// Display text with spaces and punctuation folded to '-' and lower case ("Minimum size" ->
// "minimum-size").
std::string Slug(const std::string& text);

std::string Lower(std::string s);

// "video filter", "transition", "picture-in-picture" or "colour" for the catalogue's
// categories; `other` for any other.
const char* CategoryName(int32_t category, const char* other);

// Path of the running program's folder.
std::string ProgramFolder();

}  // namespace qfx::host
