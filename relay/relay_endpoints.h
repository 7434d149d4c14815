#pragma once
// What the five endpoints answer, apart from HTTP: a request's path, body and client address in,
// a status, body and headers out. Password checks go through the login throttle and the bounded
// hashing pool, so an exhausted budget or a busy pool is a 429 with Retry-After at once.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/login_throttle.h"
#include "relay/password_check.h"
#include "relay/relay_requests.h"
#include "relay/relay_store.h"

namespace tovrell::relay {

struct EndpointLimits {
  ListLimits lists;
  QueueQuota quota;
  std::size_t pull_max_messages = 200;
  std::size_t pull_max_bytes = 16u << 20;
};

struct EndpointReply {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

class Endpoints {
 public:
  Endpoints(EndpointLimits limits, RelayStore& store, PasswordCheck& passwords, LoginThrottle& throttle)
      : limits_(limits), store_(store), passwords_(passwords), throttle_(throttle) {}

  // Asked for room for a pull's answer once the caller has proved to own the device: grants at
  // most the payload bytes asked for; 0 refuses the pull for now (503 with Retry-After).
  using PullRoom = std::function<std::size_t(std::size_t wanted)>;

  // `path` is one of the five endpoint paths.
  EndpointReply handle(const std::string& path, const std::string& body, const std::string& address,
                       const PullRoom& pull_room = {});

 private:
  struct Check;
  // `known_device`: a device of the account that the request names, judged by its own budget.
  Check check_password(const std::string& username, const std::string& password, const Account* account,
                       const std::string& address, const std::string& known_device = {});
  // The named device when it is registered to the account; empty otherwise.
  Result<std::string> known_device(const std::optional<Account>& account, const std::string& device_id);
  bool authorize(const DeviceAuth& auth, const std::string& address, EndpointReply& reply, std::string& user_id);

  EndpointReply do_register(const std::string& body, const std::string& address);
  EndpointReply do_login(const std::string& body, const std::string& address);
  EndpointReply do_push(const std::string& body, const std::string& address);
  EndpointReply do_pull(const std::string& body, const std::string& address, const PullRoom& pull_room);
  EndpointReply do_ack(const std::string& body, const std::string& address);

  EndpointLimits limits_;
  RelayStore& store_;
  PasswordCheck& passwords_;
  LoginThrottle& throttle_;
};

}  // namespace tovrell::relay
