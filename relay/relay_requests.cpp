/*
 * Turns request bodies into typed requests in up to three passes. Where a list is bounded, a
 * streaming count first turns away bodies with far too many values; then the strict parse builds
 * the tree, and field helpers check type and size while copying values out. The exact list length
 * is checked on the tree, since the count is only a coarse limit. List pointers and moved payloads
 * refer into the parsed `object`, so it must stay alive until the request is filled. Failures name
 * the field or the bound at fault.
 */
#include "relay/relay_requests.h"

#include <nlohmann/json.hpp>

#include "wire/strict_json.h"

namespace tovrell::relay {
namespace {

using Json = nlohmann::json;

// Bounds on the small fields; payloads are bounded by the request size alone.
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxNameBytes = 1024;
// Bounds passwords as well as identity keys. Sizes are those of the decoded string in bytes, so a
// non-ASCII character uses up several.
constexpr std::size_t kMaxKeyBytes = 4096;

// Counts the values of a JSON text and stops at the first past `limit`, so that a list far over its
// bound is refused for the cost of reading the bound, not the memory of building the whole tree.
class ValueCounter : public nlohmann::json_sax<Json> {
 public:
  explicit ValueCounter(std::size_t limit) : left_(limit) {}
  // Tells a stop at the limit from a stop at malformed text, since both end the parse early.
  bool exceeded() const { return exceeded_; }

  bool null() override { return count(); }
  bool boolean(bool) override { return count(); }
  bool number_integer(number_integer_t) override { return count(); }
  bool number_unsigned(number_unsigned_t) override { return count(); }
  bool number_float(number_float_t, const string_t&) override { return count(); }
  bool string(string_t&) override { return count(); }
  bool binary(binary_t&) override { return count(); }
  bool start_object(std::size_t) override { return count(); }
  // Keys and closing brackets are free: an object costs one for itself plus one for each value
  // inside it, so {"a":"x","b":"y"} counts as 3.
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return count(); }
  bool end_array() override { return true; }
  // Stops without setting `exceeded_`, so malformed text is reported by the strict parse and not
  // as a list that is too long.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Returning false makes the parser stop. Exactly `limit` values pass; with a limit of 64 the
  // 65th sets `exceeded_`.
  bool count() {
    if (left_ == 0) {
      exceeded_ = true;
      return false;
    }
    --left_;
    return true;
  }
  std::size_t left_;
  bool exceeded_ = false;
};

// Values a request may hold besides its list: the object, the credentials and a few spare keys.
constexpr std::size_t kSpareValues = 64;

bool too_many_values(std::string_view body, std::size_t limit) {
  ValueCounter counter(limit);
  // The last argument turns off the check for text after the value; read_object's strict parse
  // deals with that.
  Json::sax_parse(body.begin(), body.end(), &counter, nlohmann::json::input_format_t::json, false);
  return counter.exceeded();
}

Result<Json> read_object(std::string_view body) {
  Json value;
  if (!wire::parse_json_strict(body, value))
    return make_error("malformed JSON or a key given twice", ErrorKind::kBadInput);
  if (!value.is_object()) return make_error("expected a JSON object", ErrorKind::kBadInput);
  return value;
}

// `max_bytes` is inclusive. An absent key and a value of another type, null included, give the
// same error.
Result<std::string> string_field(const Json& object, const char* key, std::size_t max_bytes, bool allow_empty = true) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return make_error(std::string("missing or invalid field `") + key + "`", ErrorKind::kBadInput);
  std::string value = it->get<std::string>();
  if (value.size() > max_bytes) return make_error(std::string("field `") + key + "` is too long", ErrorKind::kBadInput);
  if (!allow_empty && value.empty())
    return make_error(std::string("field `") + key + "` is empty", ErrorKind::kBadInput);
  return value;
}

// The pointer leads into `object` and is good only while that tree lives unchanged. It is
// non-const so that a push can move payloads out.
Result<Json*> array_field(Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array())
    return make_error(std::string("missing or invalid field `") + key + "`", ErrorKind::kBadInput);
  return &*it;
}

// An empty username or password passes here and is left to the password check, but a device id
// must not be empty.
Result<DeviceAuth> read_auth(const Json& object) {
  DeviceAuth auth;
  TOVRELL_ASSIGN(auth.username, string_field(object, "username", kMaxNameBytes));
  TOVRELL_ASSIGN(auth.password, string_field(object, "password", kMaxKeyBytes));
  TOVRELL_ASSIGN(auth.device_id, string_field(object, "device_id", kMaxIdBytes, false));
  return auth;
}

}  // namespace

Result<RegisterRequest> read_register_request(std::string_view body) {
  TOVRELL_ASSIGN(auto object, read_object(body));
  RegisterRequest request;
  TOVRELL_ASSIGN(request.device_id, string_field(object, "device_id", kMaxIdBytes, false));
  TOVRELL_ASSIGN(request.device_name, string_field(object, "device_name", kMaxNameBytes));
  TOVRELL_ASSIGN(request.username, string_field(object, "username", kMaxNameBytes, false));
  TOVRELL_ASSIGN(request.password, string_field(object, "password", kMaxKeyBytes));
  TOVRELL_ASSIGN(request.identity_key, string_field(object, "identity_key", kMaxKeyBytes));
  return request;
}

Result<LoginRequest> read_login_request(std::string_view body) {
  TOVRELL_ASSIGN(auto object, read_object(body));
  LoginRequest request;
  TOVRELL_ASSIGN(request.username, string_field(object, "username", kMaxNameBytes));
  TOVRELL_ASSIGN(request.password, string_field(object, "password", kMaxKeyBytes));
  // A missing id leaves the field empty, as does an empty string; an id of another type is
  // refused, not ignored.
  if (object.contains("device_id")) {
    TOVRELL_ASSIGN(request.device_id, string_field(object, "device_id", kMaxIdBytes));
  }
  return request;
}

Result<PushRequest> read_push_request(std::string_view body, ListLimits limits) {
  // A target is an object of two strings; spare room for keys the relay ignores.
  if (limits.max_targets && too_many_values(body, limits.max_targets * 8 + kSpareValues)) {
    return make_error("too many targets (at most " + std::to_string(limits.max_targets) + ")", ErrorKind::kBadInput);
  }
  TOVRELL_ASSIGN(auto object, read_object(body));
  PushRequest request;
  TOVRELL_ASSIGN(request.auth, read_auth(object));
  TOVRELL_ASSIGN(Json* targets, array_field(object, "targets"));
  // The count above lets moderate excess through: with a bound of 2 it allows 2 * 8 + 64 = 80
  // values, while three plain targets with the credentials make only 14.
  if (limits.max_targets && targets->size() > limits.max_targets) {
    return make_error("too many targets (at most " + std::to_string(limits.max_targets) + ")", ErrorKind::kBadInput);
  }
  for (auto& target : *targets) {
    if (!target.is_object()) return make_error("every target must be a JSON object", ErrorKind::kBadInput);
    OutgoingMessage message;
    TOVRELL_ASSIGN(message.target_device_id, string_field(target, "target_device_id", kMaxIdBytes, false));
    // The type check must come before `get_ref`, which throws on a value that is not a string. An
    // empty payload is accepted.
    auto payload = target.find("encrypted_payload");
    if (payload == target.end() || !payload->is_string()) {
      return make_error("missing or invalid field `encrypted_payload`", ErrorKind::kBadInput);
    }
    // Payloads are most of a push: moved, not copied.
    message.encrypted_payload = std::move(payload->get_ref<std::string&>());
    request.targets.push_back(std::move(message));
  }
  return request;
}

Result<PullRequest> read_pull_request(std::string_view body) {
  const std::string too_many = "too many senders to skip (at most " + std::to_string(kMaxSkippedSenders) + ")";
  // Allows 64 + 64 = 128 values. A list of 65 senders makes about 70 with the credentials, so the
  // size check further down is what refuses it.
  if (too_many_values(body, kMaxSkippedSenders + kSpareValues)) return make_error(too_many, ErrorKind::kBadInput);
  TOVRELL_ASSIGN(auto object, read_object(body));
  PullRequest request;
  TOVRELL_ASSIGN(request.auth, read_auth(object));
  if (!object.contains("skip_senders")) return request;
  TOVRELL_ASSIGN(Json* senders, array_field(object, "skip_senders"));
  if (senders->size() > kMaxSkippedSenders) return make_error(too_many, ErrorKind::kBadInput);
  for (const auto& sender : *senders) {
    // The string test comes first because `get_ref` throws on other types. Empty and repeated ids
    // are kept as given.
    if (!sender.is_string() || sender.get_ref<const std::string&>().size() > kMaxIdBytes) {
      return make_error("every sender to skip must be a device id", ErrorKind::kBadInput);
    }
    request.skip_senders.push_back(sender.get<std::string>());
  }
  return request;
}

Result<AckRequest> read_ack_request(std::string_view body, ListLimits limits) {
  // An id costs one value, so no factor is needed; the object, three credentials and the array
  // take 5 of the spare 64. A bound of 0 skips both this count and the length check below.
  if (limits.max_ids && too_many_values(body, limits.max_ids + kSpareValues)) {
    return make_error("too many message ids (at most " + std::to_string(limits.max_ids) + ")", ErrorKind::kBadInput);
  }
  TOVRELL_ASSIGN(auto object, read_object(body));
  AckRequest request;
  TOVRELL_ASSIGN(request.auth, read_auth(object));
  TOVRELL_ASSIGN(Json* ids, array_field(object, "message_ids"));
  if (limits.max_ids && ids->size() > limits.max_ids) {
    return make_error("too many message ids (at most " + std::to_string(limits.max_ids) + ")", ErrorKind::kBadInput);
  }
  for (const auto& id : *ids) {
    if (!id.is_string()) return make_error("every message id must be a string", ErrorKind::kBadInput);
    request.message_ids.push_back(id.get<std::string>());
  }
  return request;
}

}  // namespace tovrell::relay
