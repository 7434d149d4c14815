#pragma once
// The HTTP layer under the relay client: one libcurl handle, the transport rules for relay URLs
// (https only, plain http for loopback; certificates verified; no redirects; bounded times) and the
// texts that describe a status or a failure.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sync/relay_client.h"
#include "util/result.h"

namespace tovrell::sync {

struct HttpReply {
  long status = 0;
  std::string content_type;  // as the server sent it; empty when absent
  std::string body;
  // Set when the status arrived but the body could not be read to its end.
  std::optional<std::string> body_error;
};

class RelayClient::Transport {
 public:
  explicit Transport(RelayTimeouts bounds);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // POSTs `body` as JSON. An error is the client's description of a request that could not be made
  // or whose connection failed before the status arrived (or that ran out of time).
  Result<HttpReply> post_json(const std::string& url, const std::string& body);
  // Whether the last post failed for a timeout or a connection closed before its answer.
  bool last_cut_short() const { return cut_short_; }

 private:
  std::mutex mutex_;
  void* handle_;
  RelayTimeouts bounds_;
  bool cut_short_ = false;
};

// "503 Service Unavailable"; "599 <unknown status code>" for a code with no standard phrase.
std::string status_text(long code);

// Whether the URL may be used: https anywhere, http only to a loopback host. The error is the
// client's description of the refusal.
Status check_relay_url(const std::string& url);
bool is_loopback_host(std::string_view host);

// The body as UTF-8 text, decoded by the charset of `content_type` (UTF-8 when absent or unknown);
// a byte-order mark decides over the label and malformed input becomes U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace tovrell::sync
