/*
 * Parses JSON text and words the errors about values found in it. invalid_type() and
 * invalid_value() differ only in their opening words; both describe the value through
 * describe_value(), which sends strings to debug_quote() and doubles to describe_double().
 * debug_quote() walks the text by code point, so that a character of several bytes is judged and
 * shown as a whole.
 */
#include "ipc/json_input.h"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tovrell::ipc {
namespace {

// Decodes the code point at s[i] (the text is valid UTF-8 once parsed; stray bytes count as one).
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // 0x80 to 0xBF are continuation bytes and cannot start a character; the line above gave them
  // length 2.
  if (c >= 0x80 && c < 0xC0) len = 1;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below never
  // reads past it.
  if (i + len > s.size()) len = 1;
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds six bits: for C3 A9 the lead byte gives 3, then (3 << 6) | 0x29 = 0xE9.
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += len;
  return cp;
}

// Control and invisible formatting characters are shown by their code point.
bool prints(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp == 0xAD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F)) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  return true;
}

std::string describe_double(double value) {
  // Room for the longest fixed form: 309 digits before the point for the largest doubles, somewhat
  // over 320 characters for the smallest.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, res.ptr);
  // A whole number is written without a point, so 10 becomes "10.0" and cannot be mistaken for an
  // integer in the message.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return make_error(e.what(), ErrorKind::kBadInput);
  }
}

std::string debug_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (prints(cp)) {
      // The original bytes are copied, so nothing has to be encoded back into UTF-8.
      out.append(text.substr(start, i - start));
      continue;
    }
    std::string hex;
    do {
      hex.insert(hex.begin(), kHex[cp & 0xF]);
      cp >>= 4;
    } while (cp != 0);
    out += "\\u{" + hex + "}";
  }
  out += '"';
  return out;
}

std::string describe_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case so that values above the signed 64-bit maximum print
    // correctly.
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + describe_double(value.get<double>()) + "`";
    case T::string:
      return "string " + debug_quote(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
    case T::discarded:
      break;
  }
  return "bytes";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  return "invalid value: " + describe_value(found) + ", expected " + std::string(expected);
}

}  // namespace tovrell::ipc
