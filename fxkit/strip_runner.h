// The one way effects split a frame into row strips over a worker pool: strip 0 runs on the
// calling thread, the others on the pool, and a strip the pool refuses runs on the calling
// thread too, so a frame is always finished and its bytes never depend on how many threads
// there were.
#pragma once

#include <cstdint>

namespace qfx {

class WorkerPool;

// The most strips one call runs; a larger count is held to it.
constexpr int32_t kMaxStrips = 64;

// Rows [begin, end) of strip `index` when `rows` rows are cut into `strips` near-equal strips
// (floor(index rows / strips) .. floor((index + 1) rows / strips)).
struct StripRange {
  int32_t begin;
  int32_t end;
};
StripRange StripOf(int32_t index, int32_t strips, int32_t rows);

// Runs job(userData, index, strips) for every index below `strips` (held to 1 .. kMaxStrips)
// and returns when all have run. A null pool runs every strip on the calling thread. Jobs must
// write disjoint memory and must not throw.
using StripJob = void (*)(const void* userData, int32_t index, int32_t strips);
void RunStrips(WorkerPool* pool, int32_t strips, StripJob job, const void* userData);

// The same over a callable body(index, strips).
template <class Body>
void RunStrips(WorkerPool* pool, int32_t strips, const Body& body) {
  RunStrips(
      pool, strips,
      [](const void* p, int32_t index, int32_t count) {
        (*static_cast<const Body*>(p))(index, count);
      },
      &body);
}

}  // namespace qfx
