// Saving a sequence's frames side by side on worker threads.
#include "host/still_saver.h"

#include <algorithm>

namespace qfx::host {

// Callers hand frames over through a bounded queue, and worker threads each take one job at a time
// and write its file. The queue, the busy count and the first error are shared under one mutex.
// Save blocks until frames queued or being written number at most the thread count, so memory
// stays bounded. The first failure empties the queue and is rethrown by each later Save or Wait,
// so only a Wait after the last Save shows that all frames were written.
StillSaver::StillSaver(int threads, const StillDepth& depth, const StillSaving& saving)
    : depth_(depth), saving_(saving) {
  if (threads <= 0)
    threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
  limit_ = static_cast<size_t>(threads) + 1;
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

StillSaver::~StillSaver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    closing_ = true;
  }
  ready_.notify_all();
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void StillSaver::Save(Frame&& frame, const std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] { return queue_.size() + busy_ < limit_ || error_; });
  if (error_) std::rethrow_exception(error_);
  queue_.push_back(Job{std::move(frame), path});
  if (!free_.empty()) {
    frame = std::move(free_.back());
    free_.pop_back();
  }
  ready_.notify_one();
}

void StillSaver::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] { return (queue_.empty() && busy_ == 0) || error_; });
  if (error_) std::rethrow_exception(error_);
}

void StillSaver::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the pop, so Wait cannot see an empty queue and no busy
      // worker while this frame is unsaved.
      ++busy_;
    }
    std::exception_ptr failed;
    try {
      SaveStill(job.frame, job.path, &depth_, saving_);
    } catch (...) {
      failed = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    if (failed && !error_) {
      error_ = failed;
      queue_.clear();
    }
    if (free_.size() < 2) free_.push_back(std::move(job.frame));
    room_.notify_all();
  }
}

}  // namespace qfx::host
