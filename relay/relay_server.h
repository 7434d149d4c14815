#pragma once
// The relay service: the five POST endpoints over HTTP, backed by the SQLite store. start() binds
// and serves: an event loop (libmicrohttpd over epoll) reads requests within their deadlines and
// limits, and a pool of threads answers them. A request filter, when one is given, sees each request
// before its endpoint does (tests put their faults there).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/connection_cap.h"
#include "relay/login_throttle.h"
#include "relay/password_check.h"
#include "relay/relay_endpoints.h"
#include "util/result.h"

namespace tovrell::relay {

struct RelayOptions {
  std::string db_path = "relay.db";
  std::string host = "127.0.0.1";
  int port = 8765;  // 0 picks a free port
  std::size_t max_body_bytes = 32u << 20;
  std::size_t pull_max_messages = 200;
  std::size_t pull_max_bytes = 16u << 20;
  PasswordCost password_cost = PasswordCost::interactive();
  // How long an idle connection is kept between requests.
  int keep_alive_seconds = 5;

  // What one client can make the relay hold.
  std::size_t max_header_bytes = 16u << 10;   // request line and headers together (431)
  std::size_t max_buffered_bytes = 256u << 20;  // request bodies held at once, all clients together (503)
  // Bodies one client address may hold at once; 0: an eighth of the above, at least one largest body.
  std::size_t max_buffered_bytes_per_address = 0;
  // Past this many open connections, the one with the least progress is closed to admit a new one;
  // lowered to what the open-file limit allows.
  unsigned max_connections = 8192;
  unsigned max_connections_per_address = 32;
  int header_timeout_seconds = 10;             // from the connection's last answer to a request's full headers
  // A body must keep this pace over every window; a slow mobile uplink does.
  std::size_t min_body_bytes_per_second = 500;
  int pace_window_seconds = 20;
  // When room is needed (at the connection cap, or the body budget full), bodies below this pace
  // over the last second are closed first, the slowest (at the cap) or the largest (for the budget).
  std::size_t pressed_body_bytes_per_second = 16u << 10;
  // Pull answers held while they are sent, in all and per client address (0: a quarter of the
  // total, at least pull_max_bytes); past them a pull is answered 503 with Retry-After.
  std::size_t max_answer_bytes = 64u << 20;
  std::size_t max_answer_bytes_per_address = 0;
  std::size_t max_targets_per_push = 64;
  std::size_t max_ids_per_ack = 1000;
  std::size_t max_devices_per_account = 64;
  std::uint64_t queue_max_messages = 10000;    // per device
  std::uint64_t queue_max_bytes = 256ull << 20;
  int message_expiry_days = 90;                // queued messages older than this are dropped, and devices
                                               // silent this long are removed with their queue; 0 keeps them
  int device_expiry_seconds = 0;               // for tests: devices silent this many seconds are removed
  HashingPool hashing;
  LoginLimits login;
  unsigned worker_threads = 32;
  // Web pages that may call /devices/login from a browser: the app's own page.
  std::vector<std::string> allowed_origins = {"tovrell://localhost"};

  // One line per request on stderr: method, path and status, nothing from the body.
  bool log_requests = false;
};

// What a request filter decides for one request to an endpoint.
struct FilterDecision {
  // Sent instead of the endpoint's own answer, which is then not worked out at all.
  std::optional<EndpointReply> reply;
  // The status and headers go out, then the connection closes before the promised body.
  bool cut = false;
  // The answer waits this long on the work queue; stop() sends it at once.
  std::chrono::milliseconds delay{0};
};

// Sees each request to one of the endpoints (its path, body and content type) before it is answered.
// Called on the serving thread, one request at a time, so it must return promptly.
class RequestFilter {
 public:
  virtual ~RequestFilter() = default;
  virtual FilterDecision on_request(const std::string& path, const std::string& body,
                                    const std::string& content_type) = 0;
};

class RelayServer {
 public:
  // `filter`, when given, must outlive the server.
  static Result<std::unique_ptr<RelayServer>> start(RelayOptions options, RequestFilter* filter = nullptr);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  int port() const;
  // The connection cap in force, and why when it is lower than the one asked for.
  const ConnectionCap& connection_cap() const;
  const std::string& host() const;
  // "http://HOST:PORT", brackets around an IPv6 host.
  std::string base_url() const;
  // Stops accepting, wakes delayed replies and waits for the serving thread. Safe to call twice.
  void stop();

  struct Impl;

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrell::relay
