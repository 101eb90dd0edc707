// Strip runner over the worker pool (see strip_runner.h for the policy).
#include "fxkit/strip_runner.h"

#include <algorithm>

#include "platform/event.h"
#include "platform/worker_pool.h"

namespace qfx {

// The product is taken in 64 bits so that it cannot overflow. A strip ends by the same formula
// with which the next begins, so there are no gaps or overlaps: 10 rows in 3 strips give 0 to 3, 3
// to 6 and 6 to 10.
StripRange StripOf(int32_t index, int32_t strips, int32_t rows) {
  return {static_cast<int32_t>(int64_t{index} * rows / strips),
          static_cast<int32_t>(int64_t{index + 1} * rows / strips)};
}

int32_t StripsFor(const WorkerPool* pool, int32_t threadCount, int32_t rows) {
  if (pool == nullptr || threadCount < 2 || rows < 2) return 1;
  return std::min({threadCount, rows, kMaxStrips});
}

WorkerPool* PoolFor(std::unique_ptr<WorkerPool>& pool, int32_t threadCount) {
  if (threadCount < 2) return nullptr;
  if (!pool) pool = std::make_unique<WorkerPool>();
  return pool.get();
}

void RunStrips(WorkerPool* pool, int32_t strips, StripJob job, const void* userData) {
  struct Task {
    StripJob job;
    const void* userData;
    int32_t index;
    int32_t strips;
  };
  // Keeps the indices below inside the two fixed arrays.
  strips = std::clamp<int32_t>(strips, 1, kMaxStrips);
  Task tasks[kMaxStrips];
  int32_t ids[kMaxStrips];
  auto run = [](void* p) -> int32_t {
    const Task& t = *static_cast<const Task*>(p);
    t.job(t.userData, t.index, t.strips);
    return 0;
  };
  for (int32_t i = 1; i < strips; ++i) {
    tasks[i] = Task{job, userData, i, strips};
    if (pool == nullptr ||
        pool->Submit(run, &tasks[i], &ids[i], platform::kThreadPriorityNormal) != QFX_S_OK) {
      // Marks a strip that is run right here, so the collecting loop does not wait for it.
      ids[i] = -1;
      job(userData, i, strips);
    }
  }
  // Comes after the others are submitted, so the calling thread works alongside the pool instead
  // of ahead of it.
  job(userData, 0, strips);
  // Every strip handed out points into the caller's frame: all are collected before returning.
  for (int32_t i = 1; i < strips; ++i) {
    int32_t ignored = 0;
    if (ids[i] >= 0) pool->Wait(ids[i], WorkerPool::kWaitInfinite, &ignored);
  }
}

}  // namespace qfx
