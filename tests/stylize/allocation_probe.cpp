// Replaces the global operator new of the stylize tests to record the largest request while an
// AllocationProbe is alive. Image buffers and vectors of the filters all come through here.
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> g_probes{0};
std::atomic<size_t> g_largest{0};

void Note(size_t size) {
  if (g_probes.load(std::memory_order_relaxed) == 0) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  Note(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace qfx_test {

AllocationProbe::AllocationProbe() {
  g_largest.store(0);
  g_probes.fetch_add(1);
}
AllocationProbe::~AllocationProbe() { g_probes.fetch_sub(1); }
size_t AllocationProbe::Largest() const { return g_largest.load(); }

}  // namespace qfx_test
