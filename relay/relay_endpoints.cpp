#include "relay/relay_endpoints.h"

#include <algorithm>
#include <cstdio>

#include "relay/relay_log.h"
#include "util/uuid.h"
#include "wire/device_listing.h"
#include "wire/json_writer.h"

namespace tovrell::relay {
namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain; charset=utf-8";

EndpointReply json_reply(std::string body) { return {200, std::move(body), kJson, {}}; }

EndpointReply text_reply(int status, const std::string& text) { return {status, text, kText, {}}; }

EndpointReply internal_error(const std::string& what, const std::string& error) {
  log_failure(what, error);
  return text_reply(500, "Internal error");
}

EndpointReply too_many(int retry_after) {
  EndpointReply reply = text_reply(429, "Too many log-in attempts; try again later");
  reply.headers.emplace_back("Retry-After", std::to_string(retry_after));
  return reply;
}

EndpointReply bad_request(const std::string& reason) { return text_reply(400, "Bad request: " + reason); }

}  // namespace

struct Endpoints::Check {
  enum Outcome { kMatch, kMismatch, kRefused } outcome;
  int retry_after = 0;
};

// A full check happens only within both budgets and with a free place in the hashing pool. The
// failure is charged before the check and given back when the password is right, so checks side by
// side never outrun the budget.
Endpoints::Check Endpoints::check_password(const std::string& username, const std::string& password,
                                           const Account* account, const std::string& address,
                                           const std::string& known_device) {
  const LoginThrottle::Admission admission = throttle_.admit(username, address, known_device);
  if (admission.retry_after > 0) return {Check::kRefused, admission.retry_after};
  switch (passwords_.try_verify(username, password, account ? &account->password_hash : nullptr)) {
    case Verdict::kMatch:
      throttle_.give_back(username, address, admission);
      return {Check::kMatch};
    case Verdict::kMismatch: return {Check::kMismatch};
    case Verdict::kBusy: break;
  }
  throttle_.cancel(username, address, admission);
  return {Check::kRefused, 1};
}

Result<std::string> Endpoints::known_device(const std::optional<Account>& account, const std::string& device_id) {
  if (!account || device_id.empty()) return std::string();
  TOVRELL_ASSIGN(bool known, store_.has_device(account->user_id, device_id));
  return known ? device_id : std::string();
}

// Checks the account's password and that the device is one of its own; on failure the reply is set.
bool Endpoints::authorize(const DeviceAuth& auth, const std::string& address, EndpointReply& reply,
                          std::string& user_id) {
  // A known device is judged by its own budget, so a request past the shared ones still costs the
  // reads that tell whether it names one.
  const int shared_wait = throttle_.retry_after(auth.username, address);
  auto account = store_.find_account(auth.username);
  if (!account.ok()) {
    reply = internal_error("account lookup failed", account.error());
    return false;
  }
  auto device = known_device(*account, auth.device_id);
  if (!device.ok()) {
    reply = internal_error("device lookup failed", device.error());
    return false;
  }
  if (int wait = device->empty() ? shared_wait : throttle_.retry_after(auth.username, address, *device); wait > 0) {
    reply = too_many(wait);
    return false;
  }
  auto check =
      check_password(auth.username, auth.password, account->has_value() ? &**account : nullptr, address, *device);
  if (check.outcome == Check::kRefused) {
    reply = too_many(check.retry_after);
    return false;
  }
  if (check.outcome == Check::kMismatch) {
    reply = text_reply(401, "Invalid username or password");
    return false;
  }
  auto known = store_.touch_device((*account)->user_id, auth.device_id);
  if (!known.ok()) {
    reply = internal_error("device lookup failed", known.error());
    return false;
  }
  if (!*known) {
    // Also the answer to a device removed after a long silence: it enrols again by itself.
    reply = text_reply(403, "Device is not registered to this account (a device silent for the expiry period is "
                            "removed); register it again");
    return false;
  }
  user_id = (*account)->user_id;
  return true;
}

EndpointReply Endpoints::handle(const std::string& path, const std::string& body, const std::string& address,
                                const PullRoom& pull_room) {
  if (path == "/devices/register") return do_register(body, address);
  if (path == "/devices/login") return do_login(body, address);
  if (path == "/devices/sync-push") return do_push(body, address);
  if (path == "/devices/sync-pull") return do_pull(body, address, pull_room);
  if (path == "/devices/sync-ack") return do_ack(body, address);
  return {404, "", kText, {}};
}

EndpointReply Endpoints::do_register(const std::string& body, const std::string& address) {
  auto request = read_register_request(body);
  if (!request.ok()) return bad_request(request.error());
  const NewDevice device{request->device_id, request->device_name, request->identity_key};
  auto answer = [&](const std::string& user_id, bool is_new_user) {
    wire::Writer out;
    out.begin_object()
        .field("device_id", device.device_id)
        .field("user_id", user_id)
        .field("is_new_user", is_new_user)
        .end_object();
    return json_reply(out.take());
  };
  auto enrolled = [&](EnrolOutcome outcome, const std::string& user_id, bool is_new_user) {
    switch (outcome) {
      case EnrolOutcome::kEnrolled: return answer(user_id, is_new_user);
      case EnrolOutcome::kAlreadyEnrolled: return text_reply(409, "Device already registered");
      case EnrolOutcome::kDeviceLimit: return text_reply(403, "Account has reached its device limit");
      default: return text_reply(403, "Device belongs to another account");
    }
  };
  // Two rounds: a concurrent registration may create the same new account between our look-up and
  // our insert, and then this one must check the password like any other.
  for (int round = 0; round < 2; ++round) {
    auto account = store_.find_account(request->username);
    if (!account.ok()) return internal_error("account lookup failed", account.error());
    if (*account) {
      auto check = check_password(request->username, request->password, &**account, address);
      if (check.outcome == Check::kRefused) return too_many(check.retry_after);
      if (check.outcome == Check::kMismatch) return text_reply(401, "Invalid username or password");
      auto outcome = store_.enrol_device((*account)->user_id, device);
      if (!outcome.ok()) return internal_error("device enrolment failed", outcome.error());
      return enrolled(*outcome, (*account)->user_id, false);
    }
    // New accounts are budgeted per address, so that one client cannot fill the disk with them; the
    // unit comes back when no account was made after all.
    if (int wait = throttle_.take_new_account(address); wait > 0) {
      EndpointReply reply = text_reply(429, "Too many new accounts from this address; try again later");
      reply.headers.emplace_back("Retry-After", std::to_string(wait));
      return reply;
    }
    auto hash = passwords_.try_hash(request->password);
    if (!hash || !hash->ok()) throttle_.give_back_new_account(address);
    if (!hash) return too_many(1);
    if (!hash->ok()) return internal_error("password hashing failed", hash->error());
    auto user_id = new_record_id();
    if (!user_id.ok()) {
      throttle_.give_back_new_account(address);
      return internal_error("id generation failed", user_id.error());
    }
    auto outcome = store_.create_account(Account{*user_id, request->username, **hash}, device);
    if (!outcome.ok() || *outcome != EnrolOutcome::kEnrolled) throttle_.give_back_new_account(address);
    if (!outcome.ok()) return internal_error("account creation failed", outcome.error());
    if (*outcome != EnrolOutcome::kNameTaken) return enrolled(*outcome, *user_id, true);
  }
  return internal_error("registration", "the account changed twice during one registration");
}

EndpointReply Endpoints::do_login(const std::string& body, const std::string& address) {
  auto request = read_login_request(body);
  if (!request.ok()) return bad_request(request.error());
  const int shared_wait = throttle_.retry_after(request->username, address);
  if (shared_wait > 0 && request->device_id.empty()) return too_many(shared_wait);
  auto account = store_.find_account(request->username);
  if (!account.ok()) return internal_error("account lookup failed", account.error());
  auto device = known_device(*account, request->device_id);
  if (!device.ok()) return internal_error("device lookup failed", device.error());
  if (int wait = device->empty() ? shared_wait : throttle_.retry_after(request->username, address, *device); wait > 0) {
    return too_many(wait);
  }
  // An unknown user and a wrong password look the same to the caller, and take the same time.
  auto check = check_password(request->username, request->password, account->has_value() ? &**account : nullptr,
                              address, *device);
  if (check.outcome == Check::kRefused) return too_many(check.retry_after);
  if (check.outcome == Check::kMismatch) return text_reply(401, "Invalid username or password");
  auto devices = store_.list_devices((*account)->user_id);
  if (!devices.ok()) return internal_error("device listing failed", devices.error());
  wire::Writer out;
  out.begin_object().field("user_id", (*account)->user_id).field("is_new_user", false).key("devices").begin_array();
  for (const auto& device : *devices) wire::write_device_listing(out, device);
  out.end_array().end_object();
  return json_reply(out.take());
}

EndpointReply Endpoints::do_push(const std::string& body, const std::string& address) {
  auto request = read_push_request(body, limits_.lists);
  if (!request.ok()) return bad_request(request.error());
  EndpointReply reply;
  std::string user_id;
  if (!authorize(request->auth, address, reply, user_id)) return reply;
  auto stored = store_.queue_messages_within(user_id, request->auth.device_id, request->targets, limits_.quota);
  if (!stored.ok()) return internal_error("storing messages failed", stored.error());
  if (stored->status == QueueStatus::kUnknownTarget) return text_reply(404, "Unknown target device");
  if (stored->status == QueueStatus::kQuotaExceeded) {
    return text_reply(507, "Target device's queue is full; it must fetch its messages first");
  }
  wire::Writer out;
  out.begin_object().field("stored", static_cast<std::int64_t>(stored->stored)).end_object();
  return json_reply(out.take());
}

EndpointReply Endpoints::do_pull(const std::string& body, const std::string& address, const PullRoom& pull_room) {
  auto request = read_pull_request(body);
  if (!request.ok()) return bad_request(request.error());
  EndpointReply reply;
  std::string user_id;
  if (!authorize(request->auth, address, reply, user_id)) return reply;
  // The answer is held in memory until the client has read it: it answers no more than the room
  // granted (but at least one message).
  std::size_t room = limits_.pull_max_bytes;
  if (pull_room) {
    auto queued = store_.queue_totals(request->auth.device_id);
    if (!queued.ok()) return internal_error("reading queue totals failed", queued.error());
    // Room for what is queued, not for the largest answer: most pulls find little or nothing.
    const std::uint64_t wanted = std::min<std::uint64_t>(limits_.pull_max_bytes, queued->second);
    room = wanted == 0 ? 0 : pull_room(static_cast<std::size_t>(wanted));
    if (wanted == 0) room = limits_.pull_max_bytes;
  }
  if (room == 0) {
    EndpointReply busy = text_reply(503, "Service Unavailable");
    busy.headers.emplace_back("Retry-After", "1");
    return busy;
  }
  auto messages = store_.pending_messages(request->auth.device_id, limits_.pull_max_messages, room,
                                         request->skip_senders);
  if (!messages.ok()) return internal_error("reading messages failed", messages.error());
  wire::Writer out;
  // The answer is written in one allocation, and each payload freed once copied: a large pull is
  // held about once while it is built, not two or three times.
  std::size_t expected = 32;
  for (const auto& message : *messages) {
    expected += message.encrypted_payload.size() + message.id.size() + message.sender_device_id.size() +
                message.created_at.size() + 96;
  }
  out.reserve(expected);
  out.begin_object().key("messages").begin_array();
  for (auto& message : *messages) {
    out.begin_object()
        .field("id", message.id)
        .field("sender_device_id", message.sender_device_id)
        .field("encrypted_payload", message.encrypted_payload)
        .field("created_at", message.created_at)
        .end_object();
    std::string().swap(message.encrypted_payload);
  }
  out.end_array().end_object();
  return json_reply(out.take());
}

EndpointReply Endpoints::do_ack(const std::string& body, const std::string& address) {
  auto request = read_ack_request(body, limits_.lists);
  if (!request.ok()) return bad_request(request.error());
  EndpointReply reply;
  std::string user_id;
  if (!authorize(request->auth, address, reply, user_id)) return reply;
  auto removed = store_.remove_messages(request->auth.device_id, request->message_ids);
  if (!removed.ok()) return internal_error("removing messages failed", removed.error());
  wire::Writer out;
  out.begin_object().field("removed", *removed).end_object();
  return json_reply(out.take());
}

}  // namespace tovrell::relay
