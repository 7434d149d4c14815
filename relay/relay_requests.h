#pragma once
// The five request bodies as the relay reads them: a JSON object (read strictly: one value, no key
// given twice) with the listed keys and value types; other keys are ignored. A failure is the reason
// the reply to the caller gives, never a value from the body.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "relay/relay_store.h"
#include "util/result.h"

namespace tovrell::relay {

struct RegisterRequest {
  std::string device_id;
  std::string device_name;
  std::string username;
  std::string password;
  std::string identity_key;
};

struct LoginRequest {
  std::string username;
  std::string password;
  std::string device_id;  // optional: a device's own log-in names it
};

// The part every device exchange carries.
struct DeviceAuth {
  std::string username;
  std::string password;
  std::string device_id;
};

struct PushRequest {
  DeviceAuth auth;
  std::vector<OutgoingMessage> targets;
};

// A pull may name senders whose messages the device cannot take yet: the answer leaves them out, so
// that a long queue of theirs does not fill every answer and hold up the other senders' messages.
struct PullRequest {
  DeviceAuth auth;
  std::vector<std::string> skip_senders;
};

struct AckRequest {
  DeviceAuth auth;
  std::vector<std::string> message_ids;
};

Result<RegisterRequest> read_register_request(std::string_view body);
Result<LoginRequest> read_login_request(std::string_view body);
// Bounds on the lists a request may carry; 0 leaves a list unbounded.
struct ListLimits {
  std::size_t max_targets = 0;
  std::size_t max_ids = 0;
};

Result<PushRequest> read_push_request(std::string_view body, ListLimits limits = {});
// `skip_senders` is optional and holds at most kMaxSkippedSenders ids (the devices never name more),
// whatever the bound on a push's targets.
inline constexpr std::size_t kMaxSkippedSenders = 64;
Result<PullRequest> read_pull_request(std::string_view body);
Result<AckRequest> read_ack_request(std::string_view body, ListLimits limits = {});

}  // namespace tovrell::relay
