// Large-page advice for frame-sized buffers.
#include "platform/aligned_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace qfx::platform {

void AdviseLargePages(void* p, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{1} << 21;  // 2 MiB on x86-64
  if (p == nullptr) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (start + size) & ~(kLargePage - 1);
  // A refusal (no large pages configured) leaves ordinary pages, which is all the hint risks.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace qfx::platform
