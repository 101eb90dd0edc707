// `qfx join OUTPUT`: the finished parts of a split render made into its output.
#pragma once

#include <string>

namespace qfx::host {

struct JoinOptions {
  std::string output;
  bool overwrite = false;
  bool keep_parts = false;
  bool quiet = false;
};

// Checks that every part of OUTPUT is there, whole and of one render, then concatenates the
// video parts without encoding again (with the sound cut to the render's span) or, for a
// sequence, confirms every frame; removes the parts unless asked to keep them. A video OUTPUT
// that is one of the render's inputs or one of its parts is refused. Nothing is written or
// removed when a check fails. Throws UsageError or RenderError.
void RunJoin(const JoinOptions& options);

}  // namespace qfx::host
