/*
 * Keeps timed samples of a running byte total and subtracts an old one from the current total.
 */
#include "relay/pace_window.h"

namespace tovrell::relay {

void PaceWindow::start(Clock::time_point now) {
  samples_.clear();
  samples_.emplace_back(now, 0);
}

void PaceWindow::sample(Clock::time_point now, std::uint64_t total) {
  // Until start() has run, samples are ignored and below() answers false.
  if (samples_.empty()) return;
  samples_.emplace_back(now, total);
  // The oldest sample is kept while the one after it is still too young to answer for the history.
  while (samples_.size() > 2 && samples_[1].first <= now - history_) samples_.pop_front();
}

std::optional<std::uint64_t> PaceWindow::arrived_within(Clock::duration span, Clock::time_point now,
                                                        std::uint64_t total) const {
  const Clock::time_point edge = now - span;
  const std::pair<Clock::time_point, std::uint64_t>* from = nullptr;
  // Samples run oldest first, so the last one not past the edge wins: with samples at 0, 4 and 9
  // s, a 5 s span at 10 s counts from 4 s.
  for (const auto& s : samples_) {
    if (s.first > edge) break;
    from = &s;
  }
  if (!from) return std::nullopt;
  return total >= from->second ? total - from->second : 0;
}

bool PaceWindow::below(double bytes_per_second, Clock::duration span, Clock::time_point now,
                       std::uint64_t total) const {
  auto arrived = arrived_within(span, now, total);
  if (!arrived) return false;
  return static_cast<double>(*arrived) < bytes_per_second * std::chrono::duration<double>(span).count();
}

}  // namespace tovrell::relay
