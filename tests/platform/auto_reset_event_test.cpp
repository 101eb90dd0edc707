// AutoResetEvent: one Set releases exactly one wait, a time-out leaves the signal unset, and a
// signal given before the wait is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace qfx::platform {
namespace {

TEST(AutoResetEvent, SignalIsTakenByOneWait) {
  AutoResetEvent event;
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  event.Set();  // not counted twice
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  AutoResetEvent initially(true);
  EXPECT_TRUE(initially.Wait(0));
  initially.Set();
  initially.Reset();
  EXPECT_FALSE(initially.Wait(0));
}

TEST(AutoResetEvent, TimeoutWaitsAtLeastItsTime) {
  AutoResetEvent event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(AutoResetEvent, EachSetReleasesOneOfSeveralWaiters) {
  constexpr int kWaiters = 3;
  AutoResetEvent event;
  std::mutex mutex;
  std::condition_variable releasedChanged;
  int released = 0;
  std::thread waiters[kWaiters];
  for (std::thread& t : waiters)
    t = std::thread([&] {
      event.Wait(-1);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++released;
      }
      releasedChanged.notify_all();
    });
  // One Set at a time, each taken before the next. A Set that let two waits through would
  // leave the signal set, or leave a later Set with nobody to take it: either way the probe
  // below finds the event signalled.
  for (int i = 1; i <= kWaiters; ++i) {
    event.Set();
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(
        releasedChanged.wait_for(lock, std::chrono::seconds(5), [&] { return released >= i; }));
    EXPECT_EQ(released, i);
    lock.unlock();
    EXPECT_FALSE(event.Wait(0)) << "signal left after set " << i;
  }
  for (std::thread& t : waiters) t.join();
}

TEST(ProcessorCount, IsPositive) { EXPECT_GE(ProcessorCount(), 1); }

}  // namespace
}  // namespace qfx::platform
