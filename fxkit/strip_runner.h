// The one way effects split a frame into row strips over a worker pool: strip 0 runs on the
// calling thread, the others on the pool, and a strip the pool refuses runs on the calling
// thread too, so a frame is always finished and its bytes never depend on how many threads
// there were.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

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

// How many strips a frame of `rows` rows is cut into for the host's threadCount: 1 without a
// pool or below 2 threads, else threadCount held to the rows and to kMaxStrips, so that no
// strip is empty.
int32_t StripsFor(const WorkerPool* pool, int32_t threadCount, int32_t rows);

// The pool an effect's owned state keeps for its strips, made on the first frame that asks for
// two threads or more (its threads start only as strips are handed to them). Null below 2
// threads. Throws std::bad_alloc.
WorkerPool* PoolFor(std::unique_ptr<WorkerPool>& pool, int32_t threadCount);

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

// As RunStrips for bodies that may throw (a band's working rows may fail to allocate): every
// strip still runs to its end or its throw, and once all have ended the call throws
// std::bad_alloc when one ran out of memory, std::runtime_error when one failed otherwise.
template <class Body>
void RunStripsMayThrow(WorkerPool* pool, int32_t strips, const Body& body) {
  enum : int { kFine, kOutOfMemory, kFailed };
  std::atomic<int> outcome{kFine};
  RunStrips(pool, strips, [&](int32_t index, int32_t count) {
    try {
      body(index, count);
    } catch (const std::bad_alloc&) {
      outcome.store(kOutOfMemory);
    } catch (...) {
      outcome.store(kFailed);
    }
  });
  if (outcome.load() == kOutOfMemory) throw std::bad_alloc();
  if (outcome.load() == kFailed) throw std::runtime_error("a strip failed");
}

}  // namespace qfx
