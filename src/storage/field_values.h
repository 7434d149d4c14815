#pragma once
// The field-values text of a change-log row: a compact JSON object whose keys come out in ascending
// byte order whatever order they were added in, so that every writer produces the same text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovrell::storage {

class FieldValues {
 public:
  FieldValues& text(std::string_view key, std::string_view value);
  FieldValues& optional_text(std::string_view key, const std::optional<std::string>& value);
  FieldValues& integer(std::string_view key, std::int64_t value);
  FieldValues& optional_integer(std::string_view key, const std::optional<std::int64_t>& value);
  FieldValues& optional_integer(std::string_view key, const std::optional<std::int32_t>& value);
  // Reals in the shortest round-trip form (1000 as 1000.0); a non-finite real is null.
  FieldValues& real(std::string_view key, double value);
  FieldValues& optional_real(std::string_view key, const std::optional<double>& value);
  FieldValues& boolean(std::string_view key, bool value);
  FieldValues& optional_boolean(std::string_view key, const std::optional<bool>& value);
  FieldValues& null(std::string_view key);

  // Adding a key twice keeps the last value.
  std::string to_json() const;

 private:
  FieldValues& put(std::string_view key, std::string json_value);
  // std::string compares through char_traits<char>, which orders bytes as unsigned: byte order.
  std::map<std::string, std::string, std::less<>> members_;
};

}  // namespace tovrell::storage
