// Kernel tables by SIMD level and the one rule that chooses from them. Every family of vector
// kernels (image library, scaler, filters, stylize) is picked through PickKernel, so the level
// means the same everywhere and level 0 runs the portable kernel of every family.
#pragma once

#include <atomic>

#ifndef QFX_X86
#error "QFX_X86 is set by the build (CMakeLists.txt): 1 where the x86 kernels are compiled"
#endif

namespace QFXImageUtility::simd {

// SIMD levels (the host's simdLevel): below 3 portable code, 3 SSE2, 4 and above SSSE3. Levels
// 1 and 2 take a family's 64-bit kernel where it has one (AddBlend only).
constexpr int kLevelMmx = 1;
constexpr int kLevelSse2 = 3;
constexpr int kLevelSsse3 = 4;

// A vector kernel's name in a table: null in builds without the x86 kernels.
#if QFX_X86
#define QFX_X86_KERNEL(kernel) (kernel)
#else
#define QFX_X86_KERNEL(kernel) nullptr
#endif

// A family's kernels; a null slot falls back to the next lower one that exists. `sse2` holds
// whatever serves levels 3 and up when a family has no SSSE3 kernel.
template <class K>
struct KernelTable {
  K c;
  K mmx = nullptr;
  K sse2 = nullptr;
  K ssse3 = nullptr;
};

// True when the processor runs AVX2 code and the system keeps its registers; read once. A
// family with an AVX2 kernel puts it in the slot of a level whose bytes it gives (the SSSE3
// slot), so the host's level still bounds the instruction sets that run.
bool CpuHasAvx2();

// Every kernel in one pointer type, for the record below.
using AnyKernel = void (*)();

// While a PickRecord exists, PickKernel notes every kernel it hands out (from any thread), so a
// test can assert which kernel an operation ran. Without one a pick costs one relaxed load.
class PickRecord {
 public:
  PickRecord();
  ~PickRecord();
  PickRecord(const PickRecord&) = delete;
  PickRecord& operator=(const PickRecord&) = delete;
  // True when `kernel` was picked since construction or the last Clear.
  bool Saw(AnyKernel kernel) const;
  void Clear();

  static void Note(AnyKernel kernel);  // called by PickKernel while recording
  static std::atomic<bool> active;
};

// static: each file, whatever its instruction-set flags, keeps its own copy.
template <class K>
static inline K PickKernel(const KernelTable<K>& table, int level) {
  K k = table.c;
  if (level >= kLevelSsse3 && table.ssse3 != nullptr)
    k = table.ssse3;
  else if (level >= kLevelSse2 && table.sse2 != nullptr)
    k = table.sse2;
  else if (level >= kLevelMmx && table.mmx != nullptr)
    k = table.mmx;
  if (PickRecord::active.load(std::memory_order_relaxed))
    PickRecord::Note(reinterpret_cast<AnyKernel>(k));
  return k;
}

}  // namespace QFXImageUtility::simd
