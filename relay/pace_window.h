#pragma once
// How many bytes of a request body arrived within the last few seconds, from samples of the running
// total taken now and then. A body is judged on every window of that length, not on its average
// since it began, so bytes sent early buy no time later on.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace tovrell::relay {

class PaceWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // `history`: the longest span asked about; older samples are dropped.
  explicit PaceWindow(Clock::duration history) : history_(history) {}

  // A new body begins: nothing has arrived yet.
  void start(Clock::time_point now);
  void sample(Clock::time_point now, std::uint64_t total);
  // Bytes that arrived within at least the last `span` (counted from the newest sample at least
  // that old, so never less than `span`); empty while the body is younger than `span`.
  std::optional<std::uint64_t> arrived_within(Clock::duration span, Clock::time_point now, std::uint64_t total) const;
  // Whether fewer than `bytes_per_second` per second arrived over the last `span`.
  bool below(double bytes_per_second, Clock::duration span, Clock::time_point now, std::uint64_t total) const;

 private:
  Clock::duration history_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace tovrell::relay
