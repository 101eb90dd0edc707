// Aligned scratch memory for tables and accumulators.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace qfx::platform {

// Returns null on failure; `alignment` is a power of two.
inline void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0) size = 1;
  size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}
inline void AlignedFree(void* p) { std::free(p); }

struct AlignedDeleter {
  void operator()(void* p) const { AlignedFree(p); }
};
template <class T>
using AlignedPtr = std::unique_ptr<T, AlignedDeleter>;

}  // namespace qfx::platform
