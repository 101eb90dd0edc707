// A few worker threads owned by one filter that split a frame into row strips: started once,
// kept between frames, each Run handing out strips until all are done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace qfx::obs {

// A job as Run sees it: a reference to the caller's callable, which outlives the Run it is
// passed to, so handing a job out copies and allocates nothing, frame after frame.
class StripJob {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, StripJob>>>
  StripJob(const F& f)  // implicit, so that Run takes a lambda as it is
      : target_(&f),
        call_([](const void* target, int index) { (*static_cast<const F*>(target))(index); }) {}
  void operator()(int index) const { call_(target_, index); }

 private:
  const void* target_;
  void (*call_)(const void*, int);
};

class StripPool {
 public:
  // `threads` workers besides the caller (0: none, Run does everything on the caller).
  explicit StripPool(int threads);
  ~StripPool();
  StripPool(const StripPool&) = delete;
  StripPool& operator=(const StripPool&) = delete;

  // Calls job(index) for every index in [0, count), on the caller and the workers, and returns
  // when all calls have returned. Jobs must not throw. One Run at a time.
  void Run(int count, StripJob job);
  int Threads() const { return static_cast<int>(workers_.size()); }
  // Workers for this machine: one per processor up to `limit`, less the caller.
  static int DefaultThreads(int limit = 8);

 private:
  void Work();
  // Runs jobs of the current batch until none is left; called under `lock`.
  void Drain(std::unique_lock<std::mutex>& lock);

  std::mutex lock_;
  std::condition_variable wake_, done_;
  const StripJob* job_ = nullptr;
  int next_ = 0, count_ = 0, running_ = 0;
  uint64_t batch_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qfx::obs
