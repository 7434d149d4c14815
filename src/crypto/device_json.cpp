/*
 * Writes the device card and the pre-key bundle as JSON objects through a wire::Writer. The
 * to_json template picks the overload by argument type, and keys appear in the order of the calls.
 */
#include "crypto/device_json.h"

namespace tovrell::crypto {

void write_json(wire::Writer& out, const DeviceInfo& info) {
  out.begin_object();
  out.field("device_id", info.device_id);
  out.field("device_name", info.device_name);
  out.field("identity_public_key", info.identity_public_key);
  out.key("registration_id").integer(info.registration_id);
  out.field("created_at", info.created_at);
  out.end_object();
}

// A present card is written by the overload above, so both forms share one layout.
void write_json(wire::Writer& out, const std::optional<DeviceInfo>& info) {
  if (info) write_json(out, *info);
  else out.null();
}

void write_json(wire::Writer& out, const PreKeyBundle& bundle) {
  out.begin_object();
  out.field("device_id", bundle.device_id);
  out.key("registration_id").integer(bundle.registration_id);
  out.field("identity_key", bundle.identity_key);
  out.key("signed_pre_key_id").integer(bundle.signed_pre_key_id);
  out.field("signed_pre_key_public", bundle.signed_pre_key_public);
  out.field("signed_pre_key_signature", bundle.signed_pre_key_signature);
  // The array is written even when there are no keys, so readers find an empty list rather than a
  // missing member.
  out.key("one_time_pre_keys").begin_array();
  for (const auto& key : bundle.one_time_pre_keys) {
    out.begin_object();
    out.key("id").integer(key.id);
    out.field("public_key", key.public_key);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

}  // namespace tovrell::crypto
