#pragma once
// The device's side of the relay: five JSON-over-HTTP exchanges that enrol the device, list the
// account's devices and carry sync payloads between devices. One HTTP handle serves the whole
// process; callers serialise exchanges through the sync manager's relay lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "wire/device_listing.h"

namespace tovrell::sync {

#ifdef TOVRELL_RELAY_URL
inline constexpr const char* kDefaultRelayUrl = TOVRELL_RELAY_URL;
#else
inline constexpr const char* kDefaultRelayUrl = "http://127.0.0.1:8765";
#endif

struct RelayCredentials {
  std::string username;
  std::string password;
  std::string device_id;
};

// A device of the account as the relay lists it.
using RemoteDevice = wire::DeviceListing;

struct RegisterResponse {
  std::string device_id;
  std::string user_id;
  bool is_new_user = false;
};

struct LoginResponse {
  std::string user_id;
  bool is_new_user = false;
  std::vector<RemoteDevice> devices;
};

struct PushTarget {
  std::string target_device_id;
  std::string encrypted_payload;
};

struct PendingMessage {
  std::string id;
  std::string sender_device_id;
  std::string encrypted_payload;
  std::string created_at;

  bool operator==(const PendingMessage&) const = default;
};

// Bounds on one exchange; running out of time fails it with "Network error: ...".
struct RelayTimeouts {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds total{300'000};
  // The largest answer read: past the largest the relay ever sends (a pull answer holds up to 16 MiB
  // of messages, or one message as large as a request body, 32 MiB) with a margin. A larger one ends
  // the exchange with a read failure, so that whatever answers on the relay's address cannot make
  // this process hold an answer of any size.
  std::size_t max_reply_bytes = 48u << 20;
};

class RelayClient {
 public:
  explicit RelayClient(std::optional<RelayCredentials> credentials, std::string base_url = kDefaultRelayUrl,
                       RelayTimeouts timeouts = {});
  ~RelayClient();
  RelayClient(RelayClient&&) noexcept;
  RelayClient& operator=(RelayClient&&) noexcept;
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  void set_credentials(RelayCredentials credentials);
  bool has_credentials() const { return credentials_.has_value(); }
  const std::optional<RelayCredentials>& credentials() const { return credentials_; }
  const std::string& base_url() const { return base_url_; }

  // POST /devices/register. Needs no stored credentials; a 409 answer means the device is enrolled
  // already and gives an empty user id.
  Result<RegisterResponse> register_device(const std::string& device_id, const std::string& device_name,
                                           const std::string& username, const std::string& password,
                                           const std::string& identity_key);
  // POST /devices/login with the stored user name and password, and this device's id, which lets the
  // relay judge a failed log-in by this device's own budget rather than the account's.
  Result<LoginResponse> login();
  // POST /devices/sync-push; the count of messages the relay stored (0 when the reply has no count).
  Result<std::uint32_t> push(const std::vector<PushTarget>& targets);
  // POST /devices/sync-pull: this device's unacknowledged messages, in the relay's order. The relay
  // leaves out the messages of the senders in `skip_senders` (sent only when there are any).
  Result<std::vector<PendingMessage>> pull(const std::vector<std::string>& skip_senders = {});
  // POST /devices/sync-ack for the given message ids; the reply body is not read.
  Status ack(const std::vector<std::string>& message_ids);

  // Whether the last exchange failed because its connection ran out of time or closed before the
  // answer came: on a slow link, a smaller request may get through where this one did not.
  bool last_exchange_cut_short() const;

  class Transport;

 private:
  std::optional<RelayCredentials> credentials_;
  std::string base_url_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace tovrell::sync
