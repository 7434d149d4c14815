#include "relay/admission.h"

#include <sys/socket.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace tovrell::relay {
namespace {

// The stretch over which a body's pace is judged when room is needed: long enough to tell a stall
// from a pause between two TCP segments, short enough that a stalled crowd goes at once.
constexpr auto kPressedSpan = std::chrono::seconds(1);

}  // namespace

void BodyInFlight::buffered_release() {
  body.clear();
  body.shrink_to_fit();
  if (budget) budget->give(address, counted);
  counted = 0;
}

BodyInFlight::~BodyInFlight() {
  if (budget) budget->give(address, counted);
}

Admission::Admission(PaceRules rules, unsigned max_connections, HeldBytes& bodies)
    : rules_(rules), max_connections_(max_connections), bodies_(bodies) {}

PaceWindow::Clock::duration Admission::pace_history() const {
  return std::max<PaceWindow::Clock::duration>(rules_.floor_window, kPressedSpan);
}

void Admission::opened(ConnectionWatch* watch, SteadyClock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex);
  watches_.insert(watch);
  if (watches_.size() - shut_count_ > max_connections_) shed_connection(now);
}

void Admission::closed(ConnectionWatch* watch) {
  std::lock_guard<std::mutex> lock(mutex);
  watches_.erase(watch);
  if (watch->shut) --shut_count_;
}

// MHD closes the socket itself once it sees it shut, and releases what the request held.
void Admission::shut(ConnectionWatch& watch) {
  if (watch.shut || watch.fd < 0) return;
  shutdown(watch.fd, SHUT_RDWR);
  watch.shut = true;
  ++shut_count_;
}

std::optional<std::uint64_t> Admission::recent_bytes(const ConnectionWatch& watch, SteadyClock::time_point now) const {
  return watch.pace.arrived_within(kPressedSpan, now, watch.body_bytes);
}

bool Admission::below_pressed_pace(const ConnectionWatch& watch, SteadyClock::time_point now) const {
  return watch.pace.below(std::max(1.0, rules_.pressed_bytes_per_second), kPressedSpan, now, watch.body_bytes);
}

void Admission::sweep(SteadyClock::time_point now) {
  const double floor = std::max(1.0, rules_.floor_bytes_per_second);
  std::lock_guard<std::mutex> lock(mutex);
  for (ConnectionWatch* watch : watches_) {
    if (watch->answering || watch->shut || watch->fd < 0) continue;
    if (watch->reading_body) {
      watch->pace.sample(now, watch->body_bytes);
      if (watch->pace.below(floor, rules_.floor_window, now, watch->body_bytes)) shut(*watch);
    } else if (now - watch->since > rules_.header_timeout) {
      shut(*watch);
    }
  }
}

// At the connection cap: closes the connection that has made the least progress, so that a
// newcomer is admitted instead of refused. First those still waiting for their first headers or
// whose body fell below the pressed pace, the slowest first (then the longest waiting); then kept
// connections between requests, the longest idle first. One that is being answered, or whose body
// keeps the pressed pace, is never chosen. With nothing else to close, the newcomer itself goes.
// Called with the mutex held.
void Admission::shed_connection(SteadyClock::time_point now) {
  using Rank = std::tuple<int, std::uint64_t, SteadyClock::time_point>;
  ConnectionWatch* victim = nullptr;
  Rank victim_rank{2, 0, now};
  for (ConnectionWatch* watch : watches_) {
    if (watch->answering || watch->shut || watch->fd < 0) continue;
    Rank rank;
    if (watch->reading_body) {
      if (!below_pressed_pace(*watch, now)) continue;
      rank = {0, recent_bytes(*watch, now).value_or(0), watch->body_since};
    } else {
      rank = {watch->answered_once ? 1 : 0, 0, watch->since};
    }
    if (!victim || rank < victim_rank) {
      victim = watch;
      victim_rank = rank;
    }
  }
  if (victim) shut(*victim);
}

bool Admission::take_body_bytes(BodyInFlight& body, std::size_t size) {
  if (bodies_.take(body.address, size)) return true;
  if (bodies_.held_by(body.address) + size > bodies_.share()) return false;
  const auto now = SteadyClock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // First the bodies that fell below the pressed pace; then, in pace or not, those announced larger
    // than this one: a crowd of large bodies keeping pace cannot keep a small one out, and a large
    // one never displaces a smaller one.
    std::vector<std::pair<bool, ConnectionWatch*>> candidates;
    for (ConnectionWatch* watch : watches_) {
      if (!watch->reading_body || watch->shut || !watch->exchange || watch->exchange->counted == 0) continue;
      if (watch->address == body.address) continue;
      const bool stalled = below_pressed_pace(*watch, now);
      if (stalled || watch->exchange->declared > body.declared) candidates.emplace_back(stalled, watch);
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first;
      return a.second->exchange->counted > b.second->exchange->counted;
    });
    for (const auto& [stalled, watch] : candidates) {
      if (bodies_.held() + size <= bodies_.total_limit()) break;
      watch->exchange->over_budget = true;
      watch->exchange->buffered_release();
      shut(*watch);
    }
  }
  return bodies_.take(body.address, size);
}

}  // namespace tovrell::relay
