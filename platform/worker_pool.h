// A per-instance pool of worker threads for row-strip jobs: threads start lazily up to a limit
// and stay between frames, surplus jobs queue last in, first out, and the submitter collects
// each job's result by id.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qfx/dsp_module.h"

namespace qfx {

using WorkerCallback = int32_t (*)(void* userData);

class WorkerPool {
 public:
  // Result a job carries when destruction aborted it before it ran.
  static constexpr int32_t kAbortedResult = static_cast<int32_t>(0x8FFFFFFFu);
  static constexpr int32_t kWaitInfinite = -1;

  // maxThreads <= 0 takes the number of processors.
  explicit WorkerPool(int32_t maxThreads = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Aborts the jobs that have not started, lets running ones finish, joins every thread and
  // waits for callers blocked in Wait to leave.
  ~WorkerPool();

  // QFX_E_INVALIDARG for a null callback or outJobId; QFX_E_OUTOFMEMORY when the job cannot be
  // allocated or no thread can be started to run it; otherwise 0.
  DspResult Submit(WorkerCallback callback, void* userData, int32_t* outJobId, int32_t priority);
  // 0 with the job's result; QFX_E_POINTER, QFX_E_FAIL (no such job), QFX_E_TIMEOUT (the job
  // stays), or QFX_E_ABORT (also stored through outResult) for a job aborted by destruction.
  // A negative timeout waits without limit.
  DspResult Wait(int32_t jobId, int32_t timeoutMs, int32_t* outResult);

  int32_t MaxThreads() const { return maxThreads_; }
  // Threads started so far.
  int32_t ThreadCount() const;
  // Jobs waiting for a thread.
  int32_t PendingCount() const;
  // Callers currently inside Wait.
  int32_t WaiterCount() const;

  // Tests only: the id the next job gets, so that the wrap after INT32_MAX can be reached.
  void SetNextJobIdForTesting(int32_t id);

 private:
  struct Job;
  struct ThreadRecord;

  void ThreadMain(ThreadRecord* record);
  // Starts one more thread with `job` assigned; called under lock_. Throws on failure and
  // leaves the pool unchanged.
  void StartThread(const std::shared_ptr<Job>& job);
  std::shared_ptr<Job> FindJob(int32_t jobId) const;
  // The id the next job gets; called under lock_.
  int32_t NextFreeJobId() const;
  void Unlink(const std::shared_ptr<Job>& job);

  mutable std::mutex lock_;
  std::condition_variable waitersGone_;
  bool shuttingDown_ = false;
  // Ids run 0 .. INT32_MAX and then start again at 0; once they have, an id still held by an
  // uncollected job is passed over, so an id never names two jobs and is never negative.
  int32_t nextJobId_ = 0;
  bool idsWrapped_ = false;
  int32_t maxThreads_;
  int32_t waiters_ = 0;  // callers inside Wait
  std::vector<std::unique_ptr<ThreadRecord>> threads_;
  std::vector<ThreadRecord*> idleThreads_;
  std::vector<std::shared_ptr<Job>> activeJobs_;  // handed to a thread, not yet collected
  // back() is the head: last in, first out. Aborted jobs stay here until destruction ends.
  std::vector<std::shared_ptr<Job>> pendingJobs_;
};

}  // namespace qfx
