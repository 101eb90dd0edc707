// Saves the frames of a numbered sequence on several threads at once: each frame is encoded
// into a file of its own, so the files come out the same as saved one by one.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/frame.h"
#include "host/still_io.h"

namespace qfx::host {

class StillSaver {
 public:
  // `threads` 0: one per processor, at most 8. Every frame is saved with `depth` and `saving`.
  StillSaver(int threads, const StillDepth& depth, const StillSaving& saving);
  // Drops frames still waiting and lets the ones being written finish; files already started
  // are the caller's to remove.
  ~StillSaver();
  StillSaver(const StillSaver&) = delete;
  StillSaver& operator=(const StillSaver&) = delete;

  // Queues `frame` for `path` (waits while the queue is full); `frame` may come back holding a
  // spent buffer to reuse. Throws the first failure of an earlier save.
  void Save(Frame&& frame, const std::string& path);
  // Returns once every queued frame is saved; throws the first failure.
  void Wait();

 private:
  struct Job {
    Frame frame;
    std::string path;
  };
  void Run();

  const StillDepth depth_;
  const StillSaving saving_;
  size_t limit_ = 1;  // frames queued or being written
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Job> queue_;
  size_t busy_ = 0;
  std::vector<Frame> free_;
  bool closing_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace qfx::host
