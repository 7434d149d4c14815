// The body pace is judged over the last window, not on average: bytes sent early buy no time later.
#include "relay/pace_window.h"

#include <gtest/gtest.h>

namespace tovrell::relay {
namespace {

using namespace std::chrono_literals;
using Clock = PaceWindow::Clock;

TEST(PaceWindow, JudgesTheLastWindowOnly) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::uint64_t>> samples;  // (milliseconds since the body began, total bytes)
    int now_ms;
    std::uint64_t total;
    bool below;
  };
  // 1,000 bytes per second over a 4 s window: at least 4,000 bytes in the last 4 s.
  const Case cases[] = {
      {"younger than the window is never judged", {{200, 0}, {2000, 0}}, 3800, 0, false},
      {"steady at the pace holds", {{1000, 1000}, {2000, 2000}, {3000, 3000}, {4000, 4000}, {5000, 5000}}, 6000, 6000,
       false},
      {"a burst at the start, then a trickle", {{200, 2000000}, {1000, 2000001}, {4000, 2000002}}, 4400, 2000003, true},
      {"a trickle after steady sending", {{1000, 10000}, {2000, 20000}, {3000, 20001}, {6000, 20002}}, 6200, 20003,
       true},
      {"a pause shorter than the window", {{1000, 10000}, {2000, 20000}, {4000, 20000}}, 5000, 23000, false},
      {"nothing at all", {{1000, 0}, {3000, 0}}, 4000, 0, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const Clock::time_point start = Clock::now();
    PaceWindow window(4s);
    window.start(start);
    for (const auto& [ms, total] : tc.samples) window.sample(start + std::chrono::milliseconds(ms), total);
    EXPECT_EQ(window.below(1000, 4s, start + std::chrono::milliseconds(tc.now_ms), tc.total), tc.below);
  }
}

TEST(PaceWindow, CountsFromASampleAtLeastAWindowOldAndForgetsOlderOnes) {
  const Clock::time_point start = Clock::now();
  PaceWindow window(2s);
  window.start(start);
  for (int s = 1; s <= 100; ++s) window.sample(start + std::chrono::seconds(s), static_cast<std::uint64_t>(s) * 100);
  // Within at least the last 2 s: from the sample at 98 s to 100 s.
  EXPECT_EQ(window.arrived_within(2s, start + 100s, 10000), std::optional<std::uint64_t>(200));
  // Between samples the older one answers, so the span is never shorter than asked.
  EXPECT_EQ(window.arrived_within(1s, start + 100500ms, 10050), std::optional<std::uint64_t>(150));
  // Nothing older than the history is kept: a longer span is not judged.
  EXPECT_EQ(window.arrived_within(10s, start + 100s, 10000), std::nullopt);
}

}  // namespace
}  // namespace tovrell::relay
