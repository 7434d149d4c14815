#pragma once
// The relay service: the five POST endpoints over HTTP, backed by the SQLite store. start() binds
// and serves on a thread of its own; the same object offers hooks that tests use to make an endpoint
// misbehave and to see what reached it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/password_check.h"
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
  int keep_alive_seconds = 5;
  // One line per request on stderr: method, path and status, nothing from the body.
  bool log_requests = false;
  // Keeps the last body per endpoint for last_request(). Bodies hold passwords: tests only.
  bool record_requests = false;
};

// What a test makes an endpoint answer instead of doing its work.
struct ForcedReply {
  int status = 500;
  std::string body;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
};

struct RecordedRequest {
  std::string body;
  std::string content_type;
};

class RelayServer {
 public:
  static Result<std::unique_ptr<RelayServer>> start(RelayOptions options);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  int port() const;
  const std::string& host() const;
  // "http://HOST:PORT", brackets around an IPv6 host.
  std::string base_url() const;
  // Stops accepting, wakes delayed replies and waits for the serving thread. Safe to call twice.
  void stop();

  // Test hooks, per endpoint path such as "/devices/sync-push".
  void force_reply(const std::string& path, ForcedReply reply);
  void delay_replies(const std::string& path, std::chrono::milliseconds delay);
  // The status and headers go out, then the connection closes before the promised body.
  void cut_replies(const std::string& path);
  void clear_hooks();
  std::size_t request_count(const std::string& path) const;
  std::optional<RecordedRequest> last_request(const std::string& path) const;

  struct Impl;

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrell::relay
