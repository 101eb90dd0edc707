// WorkerPool: one mutex guards every list and counter; callbacks and event waits always run
// outside it. Each job and each thread has its own auto-reset event.
#include "platform/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "platform/event.h"

namespace qfx {
namespace {

// Clears the upper halves of the vector registers before a job runs. A core that idled with
// them dirty (the kernel's own code or an earlier job may leave them so) runs SSE code far
// slower on some virtual machines until a vzeroupper executes. vzeroupper is an AVX
// instruction, so it is issued only where the processor has AVX; the assembler takes it
// without any instruction-set flag on this file.
void ClearUpperVectorState() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool hasAvx = __builtin_cpu_supports("avx");
  if (hasAvx) __asm__ volatile("vzeroupper" ::: "memory");
#endif
}

// How long an idle worker looks for a new job before it sleeps.
constexpr std::chrono::microseconds kSpinBeforeSleep{200};

}  // namespace

struct WorkerPool::Job {
  int32_t id = 0;
  WorkerCallback callback = nullptr;
  void* userData = nullptr;
  int32_t priority = 0;
  // Guarded by the pool's lock.
  int32_t result = QFX_E_FAIL;
  bool finished = false;
  bool aborted = false;
  bool collected = false;
  int32_t waiters = 0;
  platform::AutoResetEvent doneEvent;
};

struct WorkerPool::ThreadRecord {
  std::thread thread;
  platform::AutoResetEvent wakeEvent;
  // Guarded by the pool's lock.
  std::shared_ptr<Job> job;
  // Touched by the worker thread only.
  int32_t priority = platform::kThreadPriorityNormal;
  // Raised with `job` by Submit, so an idle worker can see new work before it sleeps.
  std::atomic<bool> assigned{false};
};

WorkerPool::WorkerPool(int32_t maxThreads)
    : maxThreads_(maxThreads > 0 ? maxThreads : platform::ProcessorCount()) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    shuttingDown_ = true;
    // Jobs that never reached a thread are aborted (no thread takes them any more); their
    // waiters learn it through QFX_E_ABORT.
    for (const std::shared_ptr<Job>& job : pendingJobs_) {
      job->aborted = true;
      job->result = kAbortedResult;
      job->doneEvent.Set();
    }
    // Idle threads wake, see the shutdown and leave; busy ones leave after their job.
    for (const std::unique_ptr<ThreadRecord>& record : threads_) record->wakeEvent.Set();
  }
  // A thread is never killed: a running job is allowed to end, so the lock and the heap are
  // never left half-updated. threads_ no longer changes: Submit refuses during shutdown.
  for (const std::unique_ptr<ThreadRecord>& record : threads_) {
    if (record->thread.joinable()) record->thread.join();
  }
  std::unique_lock<std::mutex> guard(lock_);
  waitersGone_.wait(guard, [this] { return waiters_ == 0; });
}

void WorkerPool::StartThread(const std::shared_ptr<Job>& job) {
  threads_.reserve(threads_.size() + 1);
  // A worker going idle must never need to allocate.
  idleThreads_.reserve(threads_.size() + 1);
  auto record = std::make_unique<ThreadRecord>();
  record->job = job;
  // The record is complete before the thread starts; the thread reads only `job` (under the
  // lock), `assigned` and its own event.
  record->assigned.store(true, std::memory_order_release);
  record->thread = std::thread(&WorkerPool::ThreadMain, this, record.get());
  record->wakeEvent.Set();
  threads_.push_back(std::move(record));
}

DspResult WorkerPool::Submit(WorkerCallback callback, void* userData, int32_t* outJobId,
                             int32_t priority) {
  if (callback == nullptr || outJobId == nullptr) return QFX_E_INVALIDARG;
  try {
    auto job = std::make_shared<Job>();
    job->callback = callback;
    job->userData = userData;
    job->priority = priority;

    std::lock_guard<std::mutex> guard(lock_);
    if (shuttingDown_) return QFX_E_FAIL;
    // Room first, so no later step can fail half way through.
    // Every pending job may move to the active list later, from a worker thread.
    activeJobs_.reserve(activeJobs_.size() + pendingJobs_.size() + 1);
    pendingJobs_.reserve(pendingJobs_.size() + 1);
    job->id = NextFreeJobId();

    if (!idleThreads_.empty()) {
      ThreadRecord* record = idleThreads_.back();
      idleThreads_.pop_back();
      record->job = job;
      activeJobs_.push_back(job);
      record->assigned.store(true, std::memory_order_release);
      record->wakeEvent.Set();
    } else if (static_cast<int32_t>(threads_.size()) < maxThreads_) {
      try {
        StartThread(job);
        activeJobs_.push_back(job);
      } catch (const std::system_error&) {
        // No thread to be had: a running thread will take the job from the queue; with no
        // thread at all it could never run.
        if (threads_.empty()) return QFX_E_OUTOFMEMORY;
        pendingJobs_.push_back(job);
      }
    } else {
      pendingJobs_.push_back(job);
    }
    if (job->id == std::numeric_limits<int32_t>::max()) {
      nextJobId_ = 0;
      idsWrapped_ = true;
    } else {
      nextJobId_ = job->id + 1;
    }
    *outJobId = job->id;
    return QFX_S_OK;
  } catch (const std::bad_alloc&) {
    return QFX_E_OUTOFMEMORY;
  } catch (const std::system_error&) {
    return QFX_E_OUTOFMEMORY;
  }
}

void WorkerPool::ThreadMain(ThreadRecord* record) {
  for (;;) {
    // The next frame's strips usually follow soon: look for them briefly before sleeping, which
    // saves the wake-up on short frames (a sub-millisecond colour frame on 4 threads gained
    // about a tenth).
    const auto spinEnd = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (!record->assigned.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < spinEnd) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    record->assigned.store(false, std::memory_order_relaxed);
    record->wakeEvent.Wait(kWaitInfinite);
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!record->job) {
        if (shuttingDown_) return;
        continue;
      }
      job = record->job;
    }
    // A worker runs one job after another while the queue has work.
    while (job) {
      if (job->priority != record->priority) {
        // Where the system refuses (raising needs privileges) the request is only recorded.
        platform::SetCurrentThreadPriority(job->priority);
        record->priority = job->priority;
      }
      ClearUpperVectorState();
      const int32_t result = job->callback(job->userData);

      std::lock_guard<std::mutex> guard(lock_);
      job->result = result;
      job->finished = true;
      job->doneEvent.Set();
      record->job.reset();
      job.reset();
      if (shuttingDown_) return;
      if (!pendingJobs_.empty()) {
        job = pendingJobs_.back();
        pendingJobs_.pop_back();
        activeJobs_.push_back(job);  // room reserved at Submit
        record->job = job;
      } else {
        idleThreads_.push_back(record);  // room reserved at StartThread
      }
    }
  }
}

std::shared_ptr<WorkerPool::Job> WorkerPool::FindJob(int32_t jobId) const {
  for (const auto* list : {&activeJobs_, &pendingJobs_}) {
    for (const std::shared_ptr<Job>& job : *list) {
      if (job->id == jobId && !job->collected) return job;
    }
  }
  return nullptr;
}

int32_t WorkerPool::NextFreeJobId() const {
  int32_t id = nextJobId_;
  if (idsWrapped_) {
    // Fewer jobs can be alive than there are ids, so this ends.
    while (FindJob(id)) id = id == std::numeric_limits<int32_t>::max() ? 0 : id + 1;
  }
  return id;
}

void WorkerPool::Unlink(const std::shared_ptr<Job>& job) {
  auto it = std::find(activeJobs_.begin(), activeJobs_.end(), job);
  if (it != activeJobs_.end()) activeJobs_.erase(it);
}

DspResult WorkerPool::Wait(int32_t jobId, int32_t timeoutMs, int32_t* outResult) {
  if (outResult == nullptr) return QFX_E_POINTER;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));

  std::unique_lock<std::mutex> guard(lock_);
  std::shared_ptr<Job> job = FindJob(jobId);
  if (!job) return QFX_E_FAIL;
  ++waiters_;
  ++job->waiters;
  DspResult status = QFX_S_OK;
  for (;;) {
    if (job->aborted) {
      *outResult = QFX_E_ABORT;
      status = QFX_E_ABORT;
      break;
    }
    if (job->collected) {  // another caller collected it while this one waited
      status = QFX_E_FAIL;
      break;
    }
    if (job->finished) {
      *outResult = job->result;
      job->collected = true;
      Unlink(job);
      break;
    }
    int32_t remaining = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        status = QFX_E_TIMEOUT;
        break;
      }
      remaining = static_cast<int32_t>(left);
    }
    guard.unlock();
    const bool signalled = job->doneEvent.Wait(remaining);
    guard.lock();
    if (!signalled) {
      // The job may have finished right at the deadline; the state decides.
      if (job->finished || job->aborted) continue;
      status = QFX_E_TIMEOUT;
      break;
    }
  }
  --job->waiters;
  // One signal wakes one waiter; pass it on so that every waiter of this job sees the end.
  if (job->waiters > 0 && (job->finished || job->aborted)) job->doneEvent.Set();
  if (--waiters_ == 0) waitersGone_.notify_all();
  guard.unlock();
  // The caller may have slept here as a worker sleeps between jobs.
  ClearUpperVectorState();
  return status;
}

int32_t WorkerPool::ThreadCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(threads_.size());
}

int32_t WorkerPool::PendingCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(pendingJobs_.size());
}

int32_t WorkerPool::WaiterCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return waiters_;
}

void WorkerPool::SetNextJobIdForTesting(int32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  // Going back counts as a wrap: ids ahead may still be held.
  if (id < nextJobId_) idsWrapped_ = true;
  nextJobId_ = std::max(id, 0);
}

}  // namespace qfx
