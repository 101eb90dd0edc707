// Condition-variable events and nice-based thread priorities.
#include "platform/event.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace qfx::platform {

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool AutoResetEvent::Wait(int32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms < 0) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return signalled_; })) {
    return false;
  }
  signalled_ = false;
  return true;
}

int32_t ProcessorCount() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<int32_t>(std::min(online, 4096L));
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int32_t>(hw) : 1;
}

namespace {

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The process's nice value when the module was loaded: thread priorities are offsets from it.
const int g_baseNice = [] {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  return errno == 0 ? nice : 0;
}();

// Five nice steps per priority level keeps -2 .. 2 inside the 40-step range with room for
// the idle and time-critical ends.
int NiceFor(int32_t priority) {
  int32_t level = std::clamp(priority, -3, 3);
  return std::clamp(g_baseNice - 5 * level, -20, 19);
}

}  // namespace

bool SetCurrentThreadPriority(int32_t priority) {
  // On Linux a nice value set through the thread id applies to that thread only.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), NiceFor(priority)) == 0;
}

int32_t CurrentThreadNice() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
  return errno == 0 ? nice : 0;
}

}  // namespace qfx::platform
