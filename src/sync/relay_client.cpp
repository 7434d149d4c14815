/*
 * Each relay call follows one path: write a JSON body, post it through the transport, then judge
 * the outcome in a fixed order of transport failure, HTTP status and reply body. Every exchange
 * except registration first requires stored credentials and returns before sending anything when
 * there are none. Replies that carry data go through read_reply, which hands the parsed JSON to a
 * reader built from record_fields and the typed read helpers. Failures come back as error texts
 * whose prefix tells the stage or the call that failed.
 */
#include "sync/relay_client.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "sync/relay_client_http.h"
#include "wire/json_writer.h"
#include "wire/strict_json.h"

namespace tovrell::sync {
namespace {

constexpr const char* kNoCredentials = "No credentials set";
constexpr const char* kDecodeError = "error decoding response body";

using Json = nlohmann::json;

// Redirects count as failures too: the transport does not follow them, so a 302 reaches the
// callers as a plain non-2xx status.
bool is_success(long status) { return status >= 200 && status <= 299; }

// A reply record comes as an object (known keys picked out, others ignored) or as an array holding
// exactly its fields in order.
template <std::size_t N>
bool record_fields(const Json& value, const std::array<const char*, N>& names, std::array<const Json*, N>& fields) {
  // The order of names matters twice: callers pick fields by index, and the array form is matched
  // by position alone. With the single name "messages", both {"messages":[]} and [[]] yield the
  // same field.
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(names[i]);
      if (it == value.end()) return false;
      // These pointers refer into the parsed value, which must outlive their use.
      fields[i] = &*it;
    }
    return true;
  }
  if (value.is_array() && value.size() == N) {
    for (std::size_t i = 0; i < N; ++i) fields[i] = &value[i];
    return true;
  }
  return false;
}

bool read_string(const Json* value, std::string& out) {
  // The type is tested first because get throws on a mismatch. A JSON null is refused like any
  // other non-string, so a null field fails the record that holds it.
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_bool(const Json* value, bool& out) {
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

template <typename T, typename ReadOne>
bool read_list(const Json* value, std::vector<T>& out, ReadOne read_one) {
  if (!value->is_array()) return false;
  out.clear();
  out.reserve(value->size());
  for (const auto& element : *value) {
    T item;
    // One bad element fails the whole list and leaves out partly filled, so a caller must discard
    // it on false, as read_reply does with its record.
    if (!read_one(element, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

bool read_remote_device(const Json& value, RemoteDevice& out) {
  std::array<const Json*, 4> f{};
  // The && order is essential: the entries of f are null until record_fields succeeds, and
  // read_string dereferences them unchecked.
  return record_fields<4>(value, {"device_id", "device_name", "registered_at", "last_seen"}, f) &&
         read_string(f[0], out.device_id) && read_string(f[1], out.device_name) &&
         read_string(f[2], out.registered_at) && read_string(f[3], out.last_seen);
}

bool read_pending_message(const Json& value, PendingMessage& out) {
  std::array<const Json*, 4> f{};
  return record_fields<4>(value, {"id", "sender_device_id", "encrypted_payload", "created_at"}, f) &&
         read_string(f[0], out.id) && read_string(f[1], out.sender_device_id) &&
         read_string(f[2], out.encrypted_payload) && read_string(f[3], out.created_at);
}

bool read_register_response(const Json& value, RegisterResponse& out) {
  std::array<const Json*, 3> f{};
  return record_fields<3>(value, {"device_id", "user_id", "is_new_user"}, f) && read_string(f[0], out.device_id) &&
         read_string(f[1], out.user_id) && read_bool(f[2], out.is_new_user);
}

bool read_login_response(const Json& value, LoginResponse& out) {
  std::array<const Json*, 3> f{};
  // A single malformed device entry makes the whole login reply unreadable, not just that entry.
  return record_fields<3>(value, {"user_id", "is_new_user", "devices"}, f) && read_string(f[0], out.user_id) &&
         read_bool(f[1], out.is_new_user) && read_list(f[2], out.devices, read_remote_device);
}

bool read_pull_response(const Json& value, std::vector<PendingMessage>& out) {
  std::array<const Json*, 1> f{};
  return record_fields<1>(value, {"messages"}, f) && read_list(f[0], out, read_pending_message);
}

// Only a non-negative integer under "stored" counts, cut to 32 bits; every other shape is 0.
std::uint32_t stored_count(const Json& value) {
  if (!value.is_object()) return 0;
  auto it = value.find("stored");
  if (it == value.end() || !it->is_number_unsigned()) return 0;
  // The cast keeps the low 32 bits, so 4294967299 comes out as 3.
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// Reads a 2xx reply body as one record; the error is the client's read-failure text.
template <typename T, typename Reader>
Result<T> read_reply(const HttpReply& reply, Reader reader) {
  // This comes before parsing because the body may have arrived only in part, and the transport's
  // text tells more than a decode error would.
  if (reply.body_error) return make_error(*reply.body_error);
  Json value;
  // Value-initialisation matters for plain types such as the push count, which would otherwise
  // start indeterminate.
  T record{};
  if (!wire::parse_json_strict(reply.body, value) || !reader(value, record)) return make_error(kDecodeError);
  return record;
}

void write_credentials(wire::Writer& out, const RelayCredentials& credentials) {
  // The caller must have an object open. The device id is left out because login sends it only
  // under a condition, while the other credentialed calls add it themselves.
  out.field("username", credentials.username).field("password", credentials.password);
}

}  // namespace

// The base URL is kept as given, and request paths beginning with "/" are appended to it, so it
// should not end in a slash. It is checked at each exchange, not here.
RelayClient::RelayClient(std::optional<RelayCredentials> credentials, std::string base_url, RelayTimeouts timeouts)
    : credentials_(std::move(credentials)),
      base_url_(std::move(base_url)),
      transport_(std::make_unique<Transport>(timeouts)) {}

// The destructor and moves are defined here because unique_ptr needs the complete Transport type
// to destroy it, and the header only declares that type. A moved-from client has no transport and
// must not start an exchange.
RelayClient::~RelayClient() = default;
RelayClient::RelayClient(RelayClient&&) noexcept = default;
RelayClient& RelayClient::operator=(RelayClient&&) noexcept = default;

// Replaces the whole set, device id included. No lock is taken here, so callers must keep this
// apart from a running exchange.
void RelayClient::set_credentials(RelayCredentials credentials) { credentials_ = std::move(credentials); }

Result<RegisterResponse> RelayClient::register_device(const std::string& device_id, const std::string& device_name,
                                                      const std::string& username, const std::string& password,
                                                      const std::string& identity_key) {
  // The user name and password come from the arguments and are not stored; later calls need
  // set_credentials.
  wire::Writer body;
  body.begin_object()
      .field("device_id", device_id)
      .field("device_name", device_name)
      .field("username", username)
      .field("password", password)
      .field("identity_key", identity_key)
      .end_object();
  auto sent = transport_->post_json(base_url_ + "/devices/register", body.str());
  if (!sent.ok()) return make_error("Network error: " + sent.error());
  const HttpReply& reply = *sent;
  // The device is enrolled already: success, whatever the body says.
  if (reply.status == 409) return RegisterResponse{device_id, "", false};
  if (!is_success(reply.status)) {
    // The relay's own explanation becomes the error text, decoded to UTF-8 by its declared
    // charset. If reading it failed, the partial body is dropped and the message ends after the
    // prefix.
    std::string text = reply.body_error ? std::string() : decode_body_text(reply.body, reply.content_type);
    return make_error("Register error: " + text);
  }
  auto parsed = read_reply<RegisterResponse>(reply, read_register_response);
  if (!parsed.ok()) return make_error("Parse error: " + parsed.error());
  return parsed;
}

Result<LoginResponse> RelayClient::login() {
  if (!credentials_) return make_error(kNoCredentials);
  wire::Writer body;
  body.begin_object();
  write_credentials(body, *credentials_);
  // An empty id is left out of the request rather than sent as an empty string.
  if (!credentials_->device_id.empty()) body.field("device_id", credentials_->device_id);
  body.end_object();
  auto sent = transport_->post_json(base_url_ + "/devices/login", body.str());
  if (!sent.ok()) return make_error("Network error: " + sent.error());
  const HttpReply& reply = *sent;
  // Must precede the general status check, which would otherwise report "Relay error: 401
  // Unauthorized".
  if (reply.status == 401) return make_error("Invalid credentials");
  if (!is_success(reply.status)) return make_error("Relay error: " + status_text(reply.status));
  auto parsed = read_reply<LoginResponse>(reply, read_login_response);
  if (!parsed.ok()) return make_error("Parse error: " + parsed.error());
  return parsed;
}

Result<std::uint32_t> RelayClient::push(const std::vector<PushTarget>& targets) {
  if (!credentials_) return make_error(kNoCredentials);
  wire::Writer body;
  body.begin_object();
  write_credentials(body, *credentials_);
  // The targets array is written even when it is empty, and the request is still sent.
  body.field("device_id", credentials_->device_id).key("targets").begin_array();
  for (const auto& target : targets) {
    body.begin_object()
        .field("target_device_id", target.target_device_id)
        .field("encrypted_payload", target.encrypted_payload)
        .end_object();
  }
  body.end_array().end_object();
  auto sent = transport_->post_json(base_url_ + "/devices/sync-push", body.str());
  if (!sent.ok()) return make_error("Network error: " + sent.error());
  const HttpReply& reply = *sent;
  if (!is_success(reply.status)) return make_error("Push error: " + status_text(reply.status));
  // The reader accepts any JSON shape, so after a 2xx status only a failed body read or a failed
  // strict parse gives an error. Such an error does not prove that the relay stored nothing.
  return read_reply<std::uint32_t>(reply, [](const Json& value, std::uint32_t& out) {
    out = stored_count(value);
    return true;
  });
}

Result<std::vector<PendingMessage>> RelayClient::pull(const std::vector<std::string>& skip_senders) {
  if (!credentials_) return make_error(kNoCredentials);
  wire::Writer body;
  body.begin_object();
  write_credentials(body, *credentials_);
  body.field("device_id", credentials_->device_id);
  if (!skip_senders.empty()) {
    body.key("skip_senders").begin_array();
    for (const auto& sender : skip_senders) body.string(sender);
    body.end_array();
  }
  body.end_object();
  auto sent = transport_->post_json(base_url_ + "/devices/sync-pull", body.str());
  if (!sent.ok()) return make_error("Network error: " + sent.error());
  const HttpReply& reply = *sent;
  if (!is_success(reply.status)) return make_error("Pull error: " + status_text(reply.status));
  // One malformed message fails the whole pull. Nothing is acknowledged here; the caller passes
  // the ids to ack.
  return read_reply<std::vector<PendingMessage>>(reply, read_pull_response);
}

// The transport clears this flag at the start of each exchange. A call refused for missing
// credentials never gets that far and leaves the previous answer standing.
bool RelayClient::last_exchange_cut_short() const { return transport_->last_cut_short(); }

Status RelayClient::ack(const std::vector<std::string>& message_ids) {
  if (!credentials_) return make_error(kNoCredentials);
  wire::Writer body;
  body.begin_object();
  write_credentials(body, *credentials_);
  body.field("device_id", credentials_->device_id).key("message_ids").begin_array();
  for (const auto& id : message_ids) body.string(id);
  body.end_array().end_object();
  auto sent = transport_->post_json(base_url_ + "/devices/sync-ack", body.str());
  if (!sent.ok()) return make_error("Network error: " + sent.error());
  // Only the status decides: a 2xx reply whose body broke off still counts as acknowledged, though
  // a timeout is a network error even after the headers came.
  if (!is_success(sent->status)) return make_error("Ack error: " + status_text(sent->status));
  return {};
}

}  // namespace tovrell::sync
