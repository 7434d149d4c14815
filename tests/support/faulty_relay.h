#pragma once
// A relay whose endpoints a test can make misbehave: forced answers, replies cut before their body,
// delays, and what reached each endpoint. The faults live here, beside the tests, and reach the relay
// through its request filter, so the relay program carries none of them.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/relay_server.h"
#include "util/result.h"

namespace tovrell::relay {

struct FaultyRelayOptions : RelayOptions {
  // Keeps the last body per endpoint for last_request(). Bodies hold passwords.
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

class FaultyRelay final : public RequestFilter {
 public:
  static Result<std::unique_ptr<FaultyRelay>> start(FaultyRelayOptions options);
  ~FaultyRelay() override;
  FaultyRelay(const FaultyRelay&) = delete;
  FaultyRelay& operator=(const FaultyRelay&) = delete;

  int port() const { return server_->port(); }
  const std::string& host() const { return server_->host(); }
  std::string base_url() const { return server_->base_url(); }
  void stop() { server_->stop(); }

  // Per endpoint path such as "/devices/sync-push".
  void force_reply(const std::string& path, ForcedReply reply);
  void delay_replies(const std::string& path, std::chrono::milliseconds delay);
  // The status and headers go out, then the connection closes before the promised body.
  void cut_replies(const std::string& path);
  void clear_hooks();
  std::size_t request_count(const std::string& path) const;
  std::optional<RecordedRequest> last_request(const std::string& path) const;

  FilterDecision on_request(const std::string& path, const std::string& body,
                            const std::string& content_type) override;

 private:
  struct Hooks {
    std::optional<ForcedReply> forced;
    std::chrono::milliseconds delay{0};
    bool cut = false;
    std::size_t count = 0;
    std::optional<RecordedRequest> last;
  };

  explicit FaultyRelay(bool record_requests) : record_requests_(record_requests) {}

  const bool record_requests_;
  mutable std::mutex mutex_;
  std::map<std::string, Hooks> hooks_;
  // Declared last so that it stops before the hooks it calls into go.
  std::unique_ptr<RelayServer> server_;
};

}  // namespace tovrell::relay
