// Thread signalling and scheduling stand-ins for the worker pool: an auto-reset event (one
// Set releases exactly one wait) and per-thread priorities.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qfx::platform {

class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool initially_set = false) : signalled_(initially_set) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  // Signals the event; a signal nobody has taken yet is not counted twice.
  void Set();
  void Reset();
  // Takes the signal, waiting up to timeout_ms (negative: without limit). False on time-out;
  // the signal is then left for the next wait.
  bool Wait(int32_t timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
};

// Number of processors the system reports, at least 1.
int32_t ProcessorCount();

// Thread priorities on the scale -2 (lowest) .. 2 (highest), 0 normal; -15 idle and 15 time
// critical clamp to the ends. Applied to the calling thread as a nice value relative to the
// process's; false when the system refuses (raising priority needs privileges on Linux).
constexpr int32_t kThreadPriorityNormal = 0;
bool SetCurrentThreadPriority(int32_t priority);
// The nice value the calling thread runs at.
int32_t CurrentThreadNice();

}  // namespace qfx::platform
