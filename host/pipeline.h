// Reading ahead and writing behind: a source decodes and converts the next frames on its own
// thread while the effect renders, and a sink converts, encodes and saves on another.
#pragma once

#include <memory>

#include "host/media.h"

namespace qfx::host {

// Wraps `source` so that up to `depth` frames are read ahead on a thread of its own. Errors
// of the thread surface from Read. SeekToFrame stops the thread and starts it again after.
std::unique_ptr<FrameSource> ReadAhead(std::unique_ptr<FrameSource> source, int depth);

// Wraps `sink` so that frames are written on a thread of its own, up to `depth` waiting.
// Errors of the thread surface from the next Write or from Finish; Finish waits for every
// frame, then completes the output on the calling thread.
std::unique_ptr<FrameSink> WriteBehind(std::unique_ptr<FrameSink> sink, int depth);

}  // namespace qfx::host
