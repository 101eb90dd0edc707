// Page blocks over anonymous mappings.
#include "platform/aligned_memory.h"

#include <sys/mman.h>

namespace qfx::platform {

void* PageAlloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, which is not null, so it is translated here.
  return p == MAP_FAILED ? nullptr : p;
}

// `size` must be the one given to PageAlloc; no record of it is kept.
void PageFree(void* p, size_t size) {
  if (p != nullptr) munmap(p, size);
}

}  // namespace qfx::platform
