#pragma once
// Compact JSON output with the system's own rules: keys in the order given, strings escaped with
// lower-case \u00xx and non-ASCII written raw, "/" unescaped, reals in the shortest round-trip form
// ("1000.0", "1e16", "1.5e-7", "0.00001"), non-finite reals as null. Nothing here throws; invalid
// UTF-8 is written as U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrell::wire {

// Appends `text` as a JSON string literal (with its quotes).
void append_string(std::string& out, std::string_view text);
// Appends a real number in the shortest form that reads back to the same double.
void append_real(std::string& out, double value);
std::string format_real(double value);
std::string quote(std::string_view text);

// Builds one JSON value into a string. Members and elements are separated automatically.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view value);
  Writer& optional_string(const std::optional<std::string>& value);
  Writer& integer(std::int64_t value);
  Writer& optional_integer(const std::optional<std::int64_t>& value);
  Writer& real(double value);
  Writer& optional_real(const std::optional<double>& value);
  Writer& boolean(bool value);
  Writer& null();
  // Inserts already-written JSON text as one value.
  Writer& raw(std::string_view json);

  // Shorthands for one member.
  template <typename T>
  Writer& field(std::string_view name, const T& value) {
    key(name);
    return value_of(value);
  }

  // Room for `bytes` more output, for a caller that knows the size ahead (one allocation, no regrowth).
  Writer& reserve(std::size_t bytes) {
    out_.reserve(out_.size() + bytes);
    return *this;
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  Writer& value_of(const std::string& v) { return string(v); }
  Writer& value_of(const char* v) { return string(v); }
  Writer& value_of(std::string_view v) { return string(v); }
  Writer& value_of(const std::optional<std::string>& v) { return optional_string(v); }
  Writer& value_of(bool v) { return boolean(v); }
  Writer& value_of(std::int64_t v) { return integer(v); }
  Writer& value_of(std::int32_t v) { return integer(v); }
  Writer& value_of(const std::optional<std::int64_t>& v) { return optional_integer(v); }
  Writer& value_of(const std::optional<std::int32_t>& v) {
    return v ? integer(*v) : null();
  }
  Writer& value_of(double v) { return real(v); }
  Writer& value_of(const std::optional<double>& v) { return optional_real(v); }

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace tovrell::wire
