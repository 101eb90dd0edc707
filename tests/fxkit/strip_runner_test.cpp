// The strip runner: every strip runs exactly once over rows that tile the frame, strip 0 on
// the calling thread, without a pool everything on the calling thread, and the same bytes for
// any number of strips.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

#include "fxkit/strip_runner.h"
#include "platform/worker_pool.h"

namespace qfx {
namespace {

TEST(StripRunner, StripsTileTheRows) {
  for (int32_t rows : {0, 1, 7, 1080}) {
    for (int32_t strips : {1, 2, 3, 8, 64}) {
      int32_t next = 0;
      for (int32_t i = 0; i < strips; ++i) {
        const StripRange r = StripOf(i, strips, rows);
        ASSERT_EQ(r.begin, next) << rows << " rows, strip " << i << " of " << strips;
        ASSERT_LE(r.begin, r.end);
        next = r.end;
      }
      EXPECT_EQ(next, rows);
    }
  }
}

TEST(StripRunner, EveryStripOnceAndStripZeroOnTheCaller) {
  struct Case {
    bool pool;
    int32_t strips, expected;
  };
  WorkerPool pool(4);
  for (const Case& c : {Case{true, 4, 4}, Case{true, 64, 64}, Case{true, 100, kMaxStrips},
                        Case{true, 0, 1}, Case{false, 5, 5}, Case{true, -3, 1}}) {
    SCOPED_TRACE(::testing::Message() << (c.pool ? "pool" : "no pool") << " " << c.strips);
    std::vector<std::atomic<int>> runs(kMaxStrips);
    std::vector<std::thread::id> threads(kMaxStrips);
    std::atomic<int32_t> seenCount{-1};
    RunStrips(c.pool ? &pool : nullptr, c.strips, [&](int32_t index, int32_t count) {
      runs[index].fetch_add(1);
      threads[index] = std::this_thread::get_id();
      seenCount = count;
    });
    EXPECT_EQ(seenCount.load(), c.expected);
    for (int32_t i = 0; i < kMaxStrips; ++i) EXPECT_EQ(runs[i].load(), i < c.expected ? 1 : 0) << i;
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    if (!c.pool) {
      for (int32_t i = 0; i < c.expected; ++i) EXPECT_EQ(threads[i], std::this_thread::get_id());
    }
  }
}

TEST(StripRunner, OneStripAndManyGiveTheSameBytes) {
  constexpr int32_t kW = 61, kH = 97;
  auto render = [](WorkerPool* pool, int32_t strips) {
    std::vector<uint8_t> out(kW * kH, 0);
    RunStrips(pool, strips, [&out](int32_t index, int32_t count) {
      const StripRange r = StripOf(index, count, kH);
      for (int32_t y = r.begin; y < r.end; ++y)
        for (int32_t x = 0; x < kW; ++x) out[y * kW + x] = static_cast<uint8_t>(x * 7 + y * 13);
    });
    return out;
  };
  WorkerPool pool(3);
  const std::vector<uint8_t> one = render(nullptr, 1);
  for (int32_t strips : {2, 3, 5, 16, 97}) EXPECT_EQ(render(&pool, strips), one) << strips;
}

// A pool limited to one thread queues the strips it cannot start at once; each frame still
// returns only after all of them ran, frame after frame on the same pool.
TEST(StripRunner, AllStripsFinishBeforeReturning) {
  WorkerPool pool(1);
  for (int frame = 0; frame < 20; ++frame) {
    std::atomic<int> done{0};
    RunStrips(&pool, 8, [&done](int32_t, int32_t) {
      std::this_thread::yield();
      done.fetch_add(1);
    });
    ASSERT_EQ(done.load(), 8) << "frame " << frame;
  }
}

TEST(StripRunner, StripsForHoldsTheCountToRowsAndLimit) {
  struct Case {
    bool pool;
    int32_t threads, rows, expected;
  };
  WorkerPool pool(2);
  for (const Case& c :
       {Case{true, 4, 1080, 4}, Case{true, 8, 7, 7}, Case{true, 8, 1, 1}, Case{true, 8, 0, 1},
        Case{true, 1, 100, 1}, Case{true, 0, 100, 1}, Case{true, -5, 100, 1},
        Case{true, 1000, 1080, kMaxStrips}, Case{false, 8, 1080, 1}}) {
    EXPECT_EQ(StripsFor(c.pool ? &pool : nullptr, c.threads, c.rows), c.expected)
        << (c.pool ? "pool" : "no pool") << ", " << c.threads << " threads, " << c.rows << " rows";
  }
}

TEST(StripRunner, PoolForMakesOnePoolOnlyForThreads) {
  std::unique_ptr<WorkerPool> owned;
  EXPECT_EQ(PoolFor(owned, 1), nullptr);
  EXPECT_EQ(PoolFor(owned, 0), nullptr);
  EXPECT_EQ(owned, nullptr);
  WorkerPool* first = PoolFor(owned, 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, owned.get());
  EXPECT_EQ(PoolFor(owned, 8), first);  // kept, not remade
  EXPECT_EQ(PoolFor(owned, 1), nullptr);
  EXPECT_EQ(owned.get(), first);
}

// A throwing strip neither stops the others nor escapes to a worker thread: every strip runs
// and the call reports the failure once all have ended.
TEST(StripRunner, MayThrowRunsEveryStripAndRethrowsAfter) {
  WorkerPool pool(4);
  for (WorkerPool* p : {&pool, static_cast<WorkerPool*>(nullptr)}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(RunStripsMayThrow(p, 6,
                                   [&](int32_t index, int32_t) {
                                     ++ran;
                                     if (index == 3) throw std::bad_alloc();
                                   }),
                 std::bad_alloc);
    EXPECT_EQ(ran.load(), 6);
    ran = 0;
    EXPECT_THROW(RunStripsMayThrow(p, 5,
                                   [&](int32_t index, int32_t) {
                                     ++ran;
                                     if (index == 0) throw std::logic_error("strip");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 5);
    EXPECT_NO_THROW(RunStripsMayThrow(p, 5, [&](int32_t, int32_t) { ++ran; }));
    EXPECT_EQ(ran.load(), 10);
  }
}

}  // namespace
}  // namespace qfx
