// The yardsticks effects are timed against: a cache-warm memcpy of the frame, and the
// three-table floor, one bare pass mapping B, G and R of every ARGB pixel through three
// 256-entry tables with alpha kept (what the cheapest per-channel colour effect must at least do).
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qfx_bench {

// Three tables unlike each other and the identity, so that no pass can skip a lookup.
struct ThreeTables {
  uint8_t b[256], g[256], r[256];
  ThreeTables() {
    for (int i = 0; i < 256; ++i) {
      b[i] = static_cast<uint8_t>(i * 3 / 4);
      g[i] = static_cast<uint8_t>(255 - i);
      r[i] = static_cast<uint8_t>(i / 2 + 64);
    }
  }
};

// `bytes` of 4-byte pixels from `s` to `d` through the tables. Stepping pointers rather than an
// index on purpose: the ~1.9 ms quoted for this floor is this loop's; the indexed form of the
// same lookups compiles to other code that runs about a quarter faster here and would shift
// every ratio to the floor.
inline void MapThreeTables(const ThreeTables& t, const uint8_t* s, uint8_t* d, size_t bytes) {
  for (const uint8_t* const end = s + bytes; s != end; s += 4, d += 4) {
    d[0] = t.b[s[0]];
    d[1] = t.g[s[1]];
    d[2] = t.r[s[2]];
    d[3] = s[3];
  }
}

inline void MemcpyFloor(benchmark::State& state, const std::vector<uint8_t>& src) {
  std::vector<uint8_t> dst(src.size(), 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dst.size());
}

inline void ThreeTablesFloor(benchmark::State& state, const std::vector<uint8_t>& src) {
  const ThreeTables tables;
  std::vector<uint8_t> dst(src.size(), 1);
  for (auto _ : state) {
    MapThreeTables(tables, src.data(), dst.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dst.size());
}

}  // namespace qfx_bench
