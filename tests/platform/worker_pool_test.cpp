// WorkerPool: thread creation, LIFO queue, job ids and results, time-outs, and a destruction
// that ends promptly, aborts queued jobs and leaves no thread behind.
#include "platform/worker_pool.h"
#include "fxkit/records.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace qfx {
namespace {

using Clock = std::chrono::steady_clock;

// Threads of this process, from /proc/self/task.
int ThreadsInProcess() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// A gate that stays open once opened.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A job that announces its start, records the order of starts, waits for its gate and returns
// its result.
struct BlockingJob {
  int32_t index = 0;
  int32_t result = 0;
  Gate gate;
  platform::AutoResetEvent started;
  std::mutex* orderMutex = nullptr;
  std::vector<int32_t>* order = nullptr;

  static int32_t Run(void* self) {
    auto* job = static_cast<BlockingJob*>(self);
    if (job->order != nullptr) {
      std::lock_guard<std::mutex> lock(*job->orderMutex);
      job->order->push_back(job->index);
    }
    job->started.Set();
    job->gate.Pass();
    return job->result;
  }
};

int32_t ReturnArgument(void* p) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(p)); }

void* AsUserData(intptr_t value) { return reinterpret_cast<void*>(value); }

// Polls `condition` for up to five seconds.
template <class Condition>
bool Eventually(Condition condition) {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// A joined thread may stay listed for a moment while the kernel finishes its exit.
void ExpectThreadsBackTo(int before) {
  EXPECT_TRUE(Eventually([&] { return ThreadsInProcess() == before; }))
      << ThreadsInProcess() << " threads, " << before << " before";
}

TEST(WorkerPool, MaxThreadsDefaultsToProcessorCount) {
  WorkerPool pool;
  EXPECT_EQ(pool.MaxThreads(), platform::ProcessorCount());
  EXPECT_GE(pool.MaxThreads(), 1);
  EXPECT_EQ(pool.ThreadCount(), 0);  // threads start only with work
}

TEST(WorkerPool, ArgumentErrors) {
  WorkerPool pool(2);
  int32_t id = -7;
  int32_t result = -7;
  EXPECT_EQ(pool.Submit(nullptr, nullptr, &id, 0), E_INVALIDARG);
  EXPECT_EQ(pool.Submit(ReturnArgument, nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(id, -7);
  EXPECT_EQ(pool.ThreadCount(), 0);              // a refused submission starts nothing
  EXPECT_EQ(pool.Wait(0, -1, &result), E_FAIL);  // nothing was queued under id 0
  ASSERT_EQ(pool.Submit(ReturnArgument, AsUserData(5), &id, 0), S_OK);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(pool.Wait(id, -1, nullptr), E_POINTER);
  EXPECT_EQ(pool.Wait(id + 1, -1, &result), E_FAIL);
  EXPECT_EQ(pool.Wait(id, -1, &result), S_OK);
  EXPECT_EQ(result, 5);
}

TEST(WorkerPool, IdsCountUpAndResultsComeBack) {
  WorkerPool pool(3);
  constexpr int kJobs = 20;
  int32_t ids[kJobs];
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_EQ(pool.Submit(ReturnArgument, AsUserData(1000 + i), &ids[i], 0), S_OK);
    EXPECT_EQ(ids[i], i);
  }
  // Collected in reverse order, each one exactly once.
  for (int i = kJobs - 1; i >= 0; --i) {
    int32_t result = 0;
    ASSERT_EQ(pool.Wait(ids[i], WorkerPool::kWaitInfinite, &result), S_OK);
    EXPECT_EQ(result, 1000 + i);
    EXPECT_EQ(pool.Wait(ids[i], WorkerPool::kWaitInfinite, &result), E_FAIL);
  }
  EXPECT_LE(pool.ThreadCount(), 3);
  EXPECT_GE(pool.ThreadCount(), 1);
}

TEST(WorkerPool, IdsWrapToZeroAndPassOverIdsStillHeld) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  WorkerPool pool(1);
  // Jobs 0 and 1 stay uncollected across the wrap: 0 runs and blocks, 1 waits in the queue.
  BlockingJob held[2];
  int32_t heldIds[2];
  for (int i = 0; i < 2; ++i) {
    held[i].result = 500 + i;
    ASSERT_EQ(pool.Submit(BlockingJob::Run, &held[i], &heldIds[i], 0), S_OK);
    EXPECT_EQ(heldIds[i], i);
  }
  ASSERT_TRUE(held[0].started.Wait(5000));

  pool.SetNextJobIdForTesting(kMax - 1);
  constexpr int kJobs = 4;
  const int32_t kExpectedIds[kJobs] = {kMax - 1, kMax, 2, 3};
  int32_t ids[kJobs];
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_EQ(pool.Submit(ReturnArgument, AsUserData(900 + i), &ids[i], 0), S_OK);
    EXPECT_EQ(ids[i], kExpectedIds[i]) << "job " << i;
  }
  for (BlockingJob& job : held) job.gate.Open();
  // Every id still names its own job.
  for (int i = 0; i < kJobs; ++i) {
    int32_t result = 0;
    ASSERT_EQ(pool.Wait(ids[i], -1, &result), S_OK) << "job " << i;
    EXPECT_EQ(result, 900 + i);
  }
  for (int i = 0; i < 2; ++i) {
    int32_t result = 0;
    ASSERT_EQ(pool.Wait(heldIds[i], -1, &result), S_OK);
    EXPECT_EQ(result, 500 + i);
  }
  // With nothing held any more, the next id simply follows.
  int32_t id = -1;
  ASSERT_EQ(pool.Submit(ReturnArgument, nullptr, &id, 0), S_OK);
  EXPECT_EQ(id, 4);
}

TEST(WorkerPool, NegativeResultsPassThrough) {
  WorkerPool pool(1);
  int32_t id = 0;
  int32_t result = 0;
  ASSERT_EQ(pool.Submit(ReturnArgument, AsUserData(E_OUTOFMEMORY), &id, 0), S_OK);
  ASSERT_EQ(pool.Wait(id, -1, &result), S_OK);
  EXPECT_EQ(result, E_OUTOFMEMORY);
}

TEST(WorkerPool, FourThreadsForEightJobsAndTheLastQueuedRunsFirst) {
  WorkerPool pool(4);
  std::mutex orderMutex;
  std::vector<int32_t> order;
  BlockingJob jobs[8];
  int32_t ids[8];
  for (int i = 0; i < 8; ++i) {
    jobs[i].index = i;
    jobs[i].result = 100 + i;
    jobs[i].orderMutex = &orderMutex;
    jobs[i].order = &order;
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(pool.Submit(BlockingJob::Run, &jobs[i], &ids[i], 0), S_OK);
    ASSERT_TRUE(jobs[i].started.Wait(5000));
  }
  for (int i = 4; i < 8; ++i) ASSERT_EQ(pool.Submit(BlockingJob::Run, &jobs[i], &ids[i], 0), S_OK);
  EXPECT_EQ(pool.ThreadCount(), 4);
  EXPECT_EQ(pool.PendingCount(), 4);

  // Freeing one thread starts job 7, and only job 7.
  jobs[0].gate.Open();
  ASSERT_TRUE(jobs[7].started.Wait(5000));
  EXPECT_EQ(pool.PendingCount(), 3);
  {
    std::lock_guard<std::mutex> lock(orderMutex);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 7}));
  }
  // One thread frees up at a time, so each start is the next in LIFO order;
  // freeing several at once would let two workers race to record theirs.
  jobs[7].gate.Open();
  ASSERT_TRUE(jobs[6].started.Wait(5000));
  jobs[6].gate.Open();
  ASSERT_TRUE(jobs[5].started.Wait(5000));
  jobs[5].gate.Open();
  ASSERT_TRUE(jobs[4].started.Wait(5000));
  for (BlockingJob& job : jobs) job.gate.Open();
  for (int i = 0; i < 8; ++i) {
    int32_t result = 0;
    ASSERT_EQ(pool.Wait(ids[i], -1, &result), S_OK);
    EXPECT_EQ(result, 100 + i);
  }
  EXPECT_EQ(pool.ThreadCount(), 4);
  std::lock_guard<std::mutex> lock(orderMutex);
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 7, 6, 5, 4}));
}

TEST(WorkerPool, ThreadsAreReusedBetweenFrames) {
  WorkerPool pool(2);
  for (int frame = 0; frame < 5; ++frame) {
    int32_t ids[2];
    for (int32_t& id : ids) ASSERT_EQ(pool.Submit(ReturnArgument, AsUserData(frame), &id, 0), 0);
    for (int32_t id : ids) {
      int32_t result = -1;
      ASSERT_EQ(pool.Wait(id, -1, &result), S_OK);
      EXPECT_EQ(result, frame);
    }
  }
  EXPECT_LE(pool.ThreadCount(), 2);
}

TEST(WorkerPool, TimeoutLeavesTheJobForALaterWait) {
  WorkerPool pool(1);
  BlockingJob job;
  job.result = 42;
  int32_t id = 0;
  ASSERT_EQ(pool.Submit(BlockingJob::Run, &job, &id, 0), S_OK);
  ASSERT_TRUE(job.started.Wait(5000));
  int32_t result = -1;
  EXPECT_EQ(pool.Wait(id, 20, &result), WAIT_TIMEOUT_RESULT);
  EXPECT_EQ(pool.Wait(id, 0, &result), WAIT_TIMEOUT_RESULT);
  EXPECT_EQ(result, -1);
  job.gate.Open();
  EXPECT_EQ(pool.Wait(id, 5000, &result), S_OK);
  EXPECT_EQ(result, 42);
}

TEST(WorkerPool, TwoWaitersOnOneJobBothReturn) {
  WorkerPool pool(1);
  BlockingJob job;
  job.result = 9;
  int32_t id = 0;
  ASSERT_EQ(pool.Submit(BlockingJob::Run, &job, &id, 0), S_OK);
  int32_t results[2] = {0, 0};
  DspResult status[2] = {1, 1};
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i)
    waiters[i] = std::thread([&, i] { status[i] = pool.Wait(id, -1, &results[i]); });
  ASSERT_TRUE(Eventually([&] { return pool.WaiterCount() == 2; }));
  job.gate.Open();
  for (std::thread& t : waiters) t.join();
  // Exactly one collects the result; the other finds the id gone.
  EXPECT_TRUE((status[0] == S_OK && status[1] == E_FAIL) ||
              (status[0] == E_FAIL && status[1] == S_OK));
  EXPECT_EQ(results[status[0] == S_OK ? 0 : 1], 9);
}

TEST(WorkerPool, ThreadPriorityAppliesWhereTheSystemAllows) {
  WorkerPool pool(1);
  struct Probe {
    static int32_t Run(void*) { return platform::CurrentThreadNice(); }
  };
  const int32_t processNice = platform::CurrentThreadNice();
  int32_t id = 0;
  int32_t nice = 0;
  // Lowering a thread's priority needs no privilege.
  ASSERT_EQ(pool.Submit(Probe::Run, nullptr, &id, -1), S_OK);
  ASSERT_EQ(pool.Wait(id, -1, &nice), S_OK);
  EXPECT_EQ(nice, std::min(processNice + 5, 19));
  // Going back to normal may be refused; the job still runs.
  ASSERT_EQ(pool.Submit(Probe::Run, nullptr, &id, 0), S_OK);
  ASSERT_EQ(pool.Wait(id, -1, &nice), S_OK);
  EXPECT_TRUE(nice == processNice || nice == std::min(processNice + 5, 19)) << nice;
}

TEST(WorkerPoolDestruction, IdlePoolEndsPromptlyAndLeavesNoThread) {
  const int before = ThreadsInProcess();
  auto pool = std::make_unique<WorkerPool>(4);
  int32_t ids[4];
  BlockingJob jobs[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pool->Submit(BlockingJob::Run, &jobs[i], &ids[i], 0), 0);
  for (BlockingJob& job : jobs) job.gate.Open();
  for (int32_t id : ids) {
    int32_t result = 0;
    ASSERT_EQ(pool->Wait(id, -1, &result), S_OK);
  }
  EXPECT_EQ(pool->ThreadCount(), 4);
  EXPECT_EQ(ThreadsInProcess(), before + 4);
  const Clock::time_point start = Clock::now();
  pool.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  ExpectThreadsBackTo(before);
}

TEST(WorkerPoolDestruction, RunningJobsFinishAndQueuedJobsAreAborted) {
  const int before = ThreadsInProcess();
  auto pool = std::make_unique<WorkerPool>(2);
  BlockingJob jobs[5];
  int32_t ids[5];
  for (int i = 0; i < 5; ++i) {
    jobs[i].result = 10 + i;
    ASSERT_EQ(pool->Submit(BlockingJob::Run, &jobs[i], &ids[i], 0), S_OK);
  }
  ASSERT_TRUE(jobs[0].started.Wait(5000));
  ASSERT_TRUE(jobs[1].started.Wait(5000));
  ASSERT_EQ(pool->PendingCount(), 3);

  // A waiter on a running job and one on a queued job are inside Wait when destruction begins.
  int32_t runningResult = 0, queuedResult = 0;
  DspResult runningStatus = 1, queuedStatus = 1;
  platform::AutoResetEvent queuedWaitReturned;
  std::thread runningWaiter([&] { runningStatus = pool->Wait(ids[0], -1, &runningResult); });
  std::thread queuedWaiter([&] {
    queuedStatus = pool->Wait(ids[4], -1, &queuedResult);
    queuedWaitReturned.Set();
  });
  ASSERT_TRUE(Eventually([&] { return pool->WaiterCount() == 2; }));

  // The running jobs hold both threads, so the queued job can only end by being aborted, and
  // only destruction aborts: its waiter's return shows that destruction has begun. Only then
  // are the running jobs let go (after a time-out too, so a fault fails instead of hanging).
  std::thread releaser([&] {
    EXPECT_TRUE(queuedWaitReturned.Wait(5000));
    jobs[0].gate.Open();
    jobs[1].gate.Open();
  });
  const Clock::time_point start = Clock::now();
  pool.reset();
  const Clock::duration took = Clock::now() - start;
  releaser.join();
  runningWaiter.join();
  queuedWaiter.join();

  EXPECT_EQ(runningStatus, S_OK);
  EXPECT_EQ(runningResult, 10);
  EXPECT_EQ(queuedStatus, E_ABORT);
  EXPECT_EQ(queuedResult, E_ABORT);
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(jobs[i].started.Wait(0)) << "queued job " << i << " ran";
  EXPECT_LT(took, std::chrono::seconds(2));
  ExpectThreadsBackTo(before);
}

TEST(WorkerPoolDestruction, UncollectedJobsAreFreed) {
  // Leaked jobs or records would show under LeakSanitizer.
  const int before = ThreadsInProcess();
  {
    WorkerPool pool(2);
    int32_t id = 0;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(pool.Submit(ReturnArgument, nullptr, &id, 0), S_OK);
  }
  ExpectThreadsBackTo(before);
}

// Many frames of strip jobs over shared memory, as the transitions use the pool; with
// ThreadSanitizer this checks that results and row writes are ordered by Wait.
TEST(WorkerPoolStress, ManyFramesOfStrips) {
  constexpr int kRows = 64, kColumns = 64, kStrips = 8, kFrames = 150;
  std::vector<uint32_t> image(kRows * kColumns);
  struct Strip {
    uint32_t* image;
    int first, end, frame;
    static int32_t Run(void* p) {
      auto* s = static_cast<Strip*>(p);
      for (int y = s->first; y < s->end; ++y)
        for (int x = 0; x < kColumns; ++x) s->image[y * kColumns + x] = s->frame * 1000 + y;
      return s->end - s->first;
    }
  };
  for (int pools = 0; pools < 3; ++pools) {
    WorkerPool pool(pools + 2);
    for (int frame = 0; frame < kFrames; ++frame) {
      Strip strips[kStrips];
      int32_t ids[kStrips];
      for (int i = 0; i < kStrips; ++i) {
        strips[i] = {image.data(), i * kRows / kStrips, (i + 1) * kRows / kStrips, frame};
        ASSERT_EQ(pool.Submit(Strip::Run, &strips[i], &ids[i], 0), S_OK);
      }
      for (int i = 0; i < kStrips; ++i) {
        int32_t rows = 0;
        ASSERT_EQ(pool.Wait(ids[i], -1, &rows), S_OK);
        EXPECT_EQ(rows, kRows / kStrips);
      }
      for (int y = 0; y < kRows; ++y)
        ASSERT_EQ(image[y * kColumns + kColumns - 1], static_cast<uint32_t>(frame * 1000 + y));
    }
  }
}

// Pools destroyed with work in every state, over and over.
TEST(WorkerPoolStress, DestructionWithWorkInFlight) {
  const int before = ThreadsInProcess();
  std::atomic<int> ran{0};
  struct Counter {
    static int32_t Run(void* p) {
      static_cast<std::atomic<int>*>(p)->fetch_add(1);
      return 0;
    }
  };
  for (int round = 0; round < 100; ++round) {
    WorkerPool pool(2);
    int32_t id = 0;
    for (int i = 0; i < round % 7; ++i) ASSERT_EQ(pool.Submit(Counter::Run, &ran, &id, 0), S_OK);
  }
  ExpectThreadsBackTo(before);
  EXPECT_GT(ran.load(), 0);
}

}  // namespace
}  // namespace qfx
