// One reference to the optional stereo depth library and one interface object of it: the
// parallax of a particle's depth in a stereo view, or 0 when the library, its exports or its
// object are missing.
#pragma once

#include <cstdint>

#include "qfx/stereo_depth.h"

namespace qfx::particles {

class StereoDepth {
 public:
  // Loads the library by its plain name and asks it for an object.
  StereoDepth();
  // Releases the object (also a null one) and the library.
  ~StereoDepth();
  StereoDepth(const StereoDepth&) = delete;
  StereoDepth& operator=(const StereoDepth&) = delete;

  bool Available() const { return m_object != nullptr && m_object->ops != nullptr; }

  // Six integers: version 20, display width and height, canvas width, height and pitch.
  void SetDisplay(const int32_t display[6]);

  // Offset in canvas pixels for `depth`; 0 without an object. A value that is not finite
  // counts as 0 and the rest is held to +-kMaxParallax, so a foreign library cannot push
  // drawing coordinates out of integer range.
  float Parallax(float depth) const;

  static constexpr float kMaxParallax = 65536.0f;

 private:
  void* m_library = nullptr;
  QfxStereoDepth* m_object = nullptr;
};

}  // namespace qfx::particles
