// Lookup in the embedded resource table (the table itself is generated at build time), and the
// loaders of CImageARGB that decode the module's PNG and BITMAP resources.
#include "resources/resources.h"

#include <cstring>

#include "imageutil/image_base.h"
#include "platform/platform.h"
#include "resources/codecs.h"
#include "resources/dib.h"

namespace qfx::resources {
namespace {

// Finds embedded pictures by type and id and turns them into pixels of a CImageARGB. Each loader
// runs the same chain: FindResource yields a table row, SizeofResource and LoadResource check the
// module handle again, and LockResource gives the bytes to decode. A miss passes down the chain as
// null or 0, so the loaders test only at the end and return without reporting failure.
bool SameTypeName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
    if (ca != cb) return false;
    // The characters are equal here, so one test covers both ends: "PNG" against "PNGX" has
    // already failed on '\0' versus 'X'.
    if (ca == '\0') return true;
  }
}

bool HoldsTable(const void* module) {
  return module != nullptr && module == EmbeddedResourceModule();
}

}  // namespace

void* EmbeddedResourceModule() {
  // The table's own address lies inside the module that carries it.
  static void* const handle = platform::ModuleBaseOf(detail::kEmbeddedResources);
  return handle;
}

const ResourceRecord* FindResource(const void* module, uint32_t id, const char* type) {
  // Higher bits are dropped before the zero test: 0x10065 looks up 0x65, while 0x10000 becomes 0
  // and finds nothing.
  const uint16_t key = static_cast<uint16_t>(id & 0xFFFFu);
  if (type == nullptr || key == 0 || !HoldsTable(module)) return nullptr;
  for (size_t i = 0; i < detail::kEmbeddedResourceCount; ++i) {
    const ResourceRecord& r = detail::kEmbeddedResources[i];
    // The first matching row wins if a type and id occur twice.
    if (r.id == key && SameTypeName(r.type, type)) return &r;
  }
  return nullptr;
}

uint32_t SizeofResource(const void* module, const ResourceRecord* resource) {
  return resource != nullptr && HoldsTable(module) ? resource->size : 0;
}

const ResourceRecord* LoadResource(const void* module, const ResourceRecord* resource) {
  return resource != nullptr && HoldsTable(module) ? resource : nullptr;
}

const void* LockResource(const ResourceRecord* loaded) {
  return loaded != nullptr ? loaded->data : nullptr;
}

const ResourceRecord* EmbeddedResources(size_t* count) {
  if (count) *count = detail::kEmbeddedResourceCount;
  return detail::kEmbeddedResources;
}

}  // namespace qfx::resources

namespace QFXImageUtility {

void CImageARGB::AdoptPixels(CImageARGB& decoded) {
  // Must come before the pointer is overwritten, or the old buffer could no longer be released.
  ReleaseBuffer();
  m_pBuffer = decoded.m_pBuffer;
  m_nWidth = decoded.m_nWidth;
  m_nHeight = decoded.m_nHeight;
  m_nPitch = decoded.m_nPitch;
  m_nBytesPerPixel = 4;
  m_bOwnsBuffer = decoded.m_bOwnsBuffer;
  // Ownership has moved, so the source gives up its pointer and flag; otherwise two images would
  // claim one buffer.
  decoded.m_pBuffer = nullptr;
  decoded.m_bOwnsBuffer = 0;
}

void CImageARGB::LoadPNGResource(const void* module, const char* type, int32_t id) {
  namespace res = qfx::resources;
  const res::ResourceRecord* found = res::FindResource(module, static_cast<uint32_t>(id), type);
  const uint32_t size = res::SizeofResource(module, found);
  if (size == 0) return;
  const void* bytes = res::LockResource(res::LoadResource(module, found));
  if (bytes == nullptr) return;
  CImageARGB decoded;
  // Decoding goes into a temporary, so a failed decode leaves this image's current pixels in
  // place.
  if (DecodePng(static_cast<const uint8_t*>(bytes), size, decoded, nullptr)) AdoptPixels(decoded);
}

void CImageARGB::LoadBitmapResource(const void* module, int32_t id) {
  namespace res = qfx::resources;
  const res::ResourceRecord* found =
      res::FindResource(module, static_cast<uint32_t>(id), res::kResourceTypeBitmap);
  const uint32_t size = res::SizeofResource(module, found);
  const void* bytes = res::LockResource(res::LoadResource(module, found));
  if (size == 0 || bytes == nullptr) return;
  CDib bitmap;
  if (bitmap.ParsePacked(static_cast<const uint8_t*>(bytes), size)) LoadFromHBITMAP(&bitmap);
}

}  // namespace QFXImageUtility
