// The stereo depth library loader: load by plain name, take an object, call its display and
// parallax slots, release both.
#include "particles/stereo_depth.h"

#include <cmath>
#include <string>

#include "platform/platform.h"

namespace qfx::particles {

namespace {

const char kAnchor = 0;  // an address inside this module

// The plain name first (the library path, the system folders), then the module's own folder.
void* OpenStereoLibrary() {
  if (void* library = platform::LoadLibrary(QFX_STEREO_LIBRARY_NAME)) return library;
  const std::string self = platform::ModuleFileOf(&kAnchor);
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return nullptr;
  return platform::LoadLibrary((self.substr(0, slash + 1) + QFX_STEREO_LIBRARY_NAME).c_str());
}

}  // namespace

StereoDepth::StereoDepth() {
  m_library = OpenStereoLibrary();
  if (m_library == nullptr) return;
  auto get = reinterpret_cast<QfxGetStereoDepthFn>(
      platform::GetProcAddress(m_library, QFX_STEREO_GET_EXPORT));
  if (get != nullptr) m_object = get();
}

StereoDepth::~StereoDepth() {
  if (m_library == nullptr) return;
  auto release = reinterpret_cast<QfxReleaseStereoDepthFn>(
      platform::GetProcAddress(m_library, QFX_STEREO_RELEASE_EXPORT));
  if (release != nullptr) release(m_object);
  platform::FreeLibrary(m_library);
}

void StereoDepth::SetDisplay(const int32_t display[6]) {
  if (Available() && m_object->ops->SetDisplay != nullptr)
    m_object->ops->SetDisplay(m_object, display);
}

float StereoDepth::Parallax(float depth) const {
  if (!Available() || m_object->ops->GetParallax == nullptr) return 0.0f;
  float parallax = 0.0f;
  m_object->ops->GetParallax(m_object, depth, &parallax);
  if (!std::isfinite(parallax)) return 0.0f;
  if (parallax > kMaxParallax) return kMaxParallax;
  if (parallax < -kMaxParallax) return -kMaxParallax;
  return parallax;
}

}  // namespace qfx::particles
