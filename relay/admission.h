#pragma once
// Which connections and bodies the relay keeps when room runs short. Every open socket is watched:
// a request's headers are due within the header timeout, and a body must keep a low floor of pace
// (a slow mobile uplink keeps it) over a long window. Only when room is needed (a newcomer at the
// connection cap, a body that finds the body budget full) is a harder pace asked, and then the
// slowest bodies go first at the cap and the largest first for the budget.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "relay/held_bytes.h"
#include "relay/pace_window.h"

namespace tovrell::relay {

using SteadyClock = std::chrono::steady_clock;

// The body of one request as far as it has been read, and the room it holds in the body budget.
struct BodyInFlight {
  std::string address;
  std::string body;
  bool over_budget = false;     // no room for this body, in all or in its address's share
  HeldBytes* budget = nullptr;  // the body bytes this request counts against it
  std::size_t counted = 0;
  // The length its headers announced; a body without one (chunked) counts as the largest.
  std::size_t declared = SIZE_MAX;

  BodyInFlight() = default;
  BodyInFlight(const BodyInFlight&) = delete;
  BodyInFlight& operator=(const BodyInFlight&) = delete;
  // Drops the body held so far and what it counted.
  void buffered_release();
  virtual ~BodyInFlight();
};

// One accepted socket. `since` is when the connection opened or last answered: the next request's
// headers are due within the header timeout counted from then.
struct ConnectionWatch {
  explicit ConnectionWatch(PaceWindow::Clock::duration history) : pace(history) {}
  int fd = -1;
  std::string address;
  SteadyClock::time_point since;
  bool answering = false;
  bool answered_once = false;
  bool reading_body = false;
  SteadyClock::time_point body_since;
  std::uint64_t body_bytes = 0;
  PaceWindow pace;
  BodyInFlight* exchange = nullptr;  // the request whose body is being read; serving thread only
  bool shut = false;
};

struct PaceRules {
  // Always: a body keeping less than this over every window of this length is closed.
  double floor_bytes_per_second = 500;
  std::chrono::seconds floor_window{20};
  // When room is needed: a body that kept less than this over the last second may be closed.
  double pressed_bytes_per_second = 16u << 10;
  std::chrono::seconds header_timeout{10};
};

class Admission {
 public:
  Admission(PaceRules rules, unsigned max_connections, HeldBytes& bodies);

  // A sample history long enough for both paces.
  PaceWindow::Clock::duration pace_history() const;

  // A socket was accepted; past the cap the connection with the least progress is shut.
  void opened(ConnectionWatch* watch, SteadyClock::time_point now);
  // MHD is about to close the socket: it is no longer ours to shut.
  void closed(ConnectionWatch* watch);
  // Shuts sockets whose headers are overdue and bodies that fell below the floor.
  void sweep(SteadyClock::time_point now);
  // Takes room for `size` more body bytes. When the relay as a whole is full but the address is
  // within its share, bodies of other addresses are closed to make room: those below the pressed
  // pace first, then those announced larger than this one, the largest held first each time.
  bool take_body_bytes(BodyInFlight& body, std::size_t size);

  // Guards every watch's fields and the set.
  std::mutex mutex;

 private:
  void shut(ConnectionWatch& watch);
  void shed_connection(SteadyClock::time_point now);
  // Bytes of the body that arrived within the last second; empty while it is younger than that.
  std::optional<std::uint64_t> recent_bytes(const ConnectionWatch& watch, SteadyClock::time_point now) const;
  bool below_pressed_pace(const ConnectionWatch& watch, SteadyClock::time_point now) const;

  PaceRules rules_;
  unsigned max_connections_;
  HeldBytes& bodies_;
  std::set<ConnectionWatch*> watches_;
  std::size_t shut_count_ = 0;  // watches shut down and not yet closed
};

}  // namespace tovrell::relay
