/*
 * Turns each value into JSON text as it is added and keeps that text in a map under its key;
 * to_json later joins the members. The typed adders all end in put, and the optional ones store an
 * explicit null for an absent value, so the key still appears.
 */
#include "storage/field_values.h"

#include "wire/json_writer.h"

namespace tovrell::storage {

// `json_value` must already be JSON text, since to_json hands it to raw without quoting it.
FieldValues& FieldValues::put(std::string_view key, std::string json_value) {
  members_.insert_or_assign(std::string(key), std::move(json_value));
  return *this;
}

FieldValues& FieldValues::text(std::string_view key, std::string_view value) { return put(key, wire::quote(value)); }

FieldValues& FieldValues::optional_text(std::string_view key, const std::optional<std::string>& value) {
  return value ? text(key, *value) : null(key);
}

FieldValues& FieldValues::integer(std::string_view key, std::int64_t value) {
  return put(key, std::to_string(value));
}

FieldValues& FieldValues::optional_integer(std::string_view key, const std::optional<std::int64_t>& value) {
  return value ? integer(key, *value) : null(key);
}

FieldValues& FieldValues::optional_integer(std::string_view key, const std::optional<std::int32_t>& value) {
  // The 32-bit value widens to 64 bits without loss.
  return value ? integer(key, *value) : null(key);
}

FieldValues& FieldValues::real(std::string_view key, double value) { return put(key, wire::format_real(value)); }

FieldValues& FieldValues::optional_real(std::string_view key, const std::optional<double>& value) {
  return value ? real(key, *value) : null(key);
}

FieldValues& FieldValues::boolean(std::string_view key, bool value) { return put(key, value ? "true" : "false"); }

FieldValues& FieldValues::optional_boolean(std::string_view key, const std::optional<bool>& value) {
  return value ? boolean(key, *value) : null(key);
}

FieldValues& FieldValues::null(std::string_view key) { return put(key, "null"); }

std::string FieldValues::to_json() const {
  wire::Writer w;
  w.begin_object();
  // The map is walked in key order: integer("b", 2) followed by null("a") gives {"a":null,"b":2}.
  for (const auto& [key, value] : members_) w.key(key).raw(value);
  w.end_object();
  return w.take();
}

}  // namespace tovrell::storage
