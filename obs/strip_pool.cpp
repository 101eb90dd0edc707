// The filter's strip workers (see strip_pool.h).
#include "obs/strip_pool.h"

#include <algorithm>
#include <system_error>

namespace qfx::obs {

StripPool::StripPool(int threads) {
  try {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked: the caller and those that started do the work.
  }
}

StripPool::~StripPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

int StripPool::DefaultThreads(int limit) {
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into no
  // workers, while 16 processors with a limit of 8 give 7.
  return std::clamp(cpus, 1, limit) - 1;
}

// Indices are taken under the lock, so each is handed out once; the lock is released only while a
// job runs.
void StripPool::Drain(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const int index = next_++;
    ++running_;
    lock.unlock();
    (*job_)(index);
    lock.lock();
    --running_;
  }
  if (running_ == 0) done_.notify_all();
}

void StripPool::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  // A worker that starts after a Run has begun sits that batch out; the caller's own Drain still
  // finishes it.
  uint64_t seen = batch_;
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || batch_ != seen; });
    if (stop_) return;
    seen = batch_;
    Drain(lock);
  }
}

void StripPool::Run(int count, StripJob job) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  std::unique_lock<std::mutex> lock(lock_);
  job_ = &job;
  next_ = 0;
  count_ = count;
  ++batch_;
  wake_.notify_all();
  Drain(lock);
  done_.wait(lock, [&] { return next_ >= count_ && running_ == 0; });
  job_ = nullptr;
  // A worker waking late finds next_ >= count_ and never touches the cleared job_.
  count_ = 0;
}

}  // namespace qfx::obs
