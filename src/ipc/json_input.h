#pragma once
// Reading JSON that arrives from the page or a driver line, and the wording with which argument
// errors name the values they found.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "util/result.h"

namespace tovrell::ipc {

// Parses one JSON text. Invalid UTF-8 and numbers beyond a double's range (1e400) are errors, never
// infinity. Integers keep their exact 64-bit value (signed, or unsigned when non-negative); any other
// number is a double.
Result<nlohmann::json> parse_json(std::string_view text);

// The text between double quotes with a backslash before `"` and `\`, \n \r \t \0 for those
// characters and \u{hex} for other characters that do not print.
std::string debug_quote(std::string_view text);

// "null", "boolean `true`", "integer `5`", "floating point `10.0`", "string \"...\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

// The words naming the number types in those texts.
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectI32 = "i32";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";

}  // namespace tovrell::ipc
