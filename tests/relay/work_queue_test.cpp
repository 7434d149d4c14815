// The pool that answers requests: held tasks wait without a thread, run no earlier than due, none is
// lost while threads wait on and take each other's tasks, and finishing runs what is still held.
#include "relay/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tovrell::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WorkQueue, HeldTasksRunWhenDueAndNoneIsLost) {
  WorkQueue queue(4);
  constexpr int kTasks = 400;
  std::atomic<int> ran{0};
  std::atomic<int> early{0};
  for (int i = 0; i < kTasks; ++i) {
    // Due times out of order, many alike, some at once: threads wait on tasks others then take.
    const auto due = i % 5 == 0 ? Clock::time_point{} : Clock::now() + std::chrono::milliseconds((i * 7) % 31);
    queue.post(
        [&, due] {
          if (Clock::now() < due) ++early;
          ++ran;
        },
        due);
  }
  const auto deadline = Clock::now() + 10s;
  while (ran.load() < kTasks && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), kTasks);
  EXPECT_EQ(early.load(), 0);
}

TEST(WorkQueue, FinishRunsHeldTasksAtOnceAndRefusesNewOnes) {
  WorkQueue queue(2);
  std::atomic<int> ran{0};
  queue.post([&] { ++ran; }, Clock::now() + 1h);
  const auto start = Clock::now();
  queue.finish();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(queue.post([&] { ++ran; }));
  queue.finish();
}

}  // namespace
}  // namespace tovrell::relay
