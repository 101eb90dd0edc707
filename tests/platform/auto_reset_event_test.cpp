// AutoResetEvent: one Set releases exactly one wait, a time-out leaves the signal unset, and a
// signal given before the wait is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  AutoResetEvent event;
  std::atomic<int> released{0};
  std::thread waiters[3];
  for (std::thread& t : waiters)
    t = std::thread([&] {
      event.Wait(-1);
      released.fetch_add(1);
    });
  for (int i = 1; i <= 3; ++i) {
    event.Set();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (released.load() < i && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The signal was consumed by exactly one waiter.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(released.load(), i);
  }
  for (std::thread& t : waiters) t.join();
}

TEST(ProcessorCount, IsPositive) { EXPECT_GE(ProcessorCount(), 1); }

}  // namespace
}  // namespace qfx::platform
