// Why a file could not be read or written, or a frame was refused, in words a user can act on:
// the decoders and the module report only that they failed.
#pragma once

#include <cstdint>
#include <string>

namespace qfx::host {

// The name the user gave for `path`: a temporary beside an output (TempNameFor) stands for the
// output itself; any other path is returned as it is.
std::string ShownName(const std::string& path);

// "cannot write OUT: <why>" for a failed write of `path` (a temporary names its output). `err`
// is the errno the write left (0 when unknown); without one that says why, the folder is
// looked at (not writable, no space left); else `fallback` (the saver's result in words).
std::string CannotWriteMessage(const std::string& path, int err, const std::string& fallback);

// Why the still decoders refuse `path`: it does not exist or cannot be opened, is empty, is
// none of BMP, PNG, JPEG or TIFF, is over the decoder's pixel limit, or (PNG) where it is
// truncated or damaged. Never empty.
std::string WhyNotAStill(const std::string& path);

// What an MP4/MOV file that FFmpeg refused lacks ("the file's index is missing: the recording
// was probably interrupted"); "" when it is not such a file or nothing is known to be wrong.
std::string WhyNotAVideo(const std::string& path);

// Why the module would refuse a view of `width` x `height` (`views` side by side) shown at
// `aspect_x`:`aspect_y` (0: the frame's own side), by the frame-size rule and the bound on
// pictures sized from the display aspect (include/qfx/dsp_module.h); "" when both allow it.
std::string WhyFrameRefused(int64_t width, int64_t height, int64_t views, int64_t aspect_x,
                            int64_t aspect_y);

}  // namespace qfx::host
