/*
 * Builds JSON text by appending to a string. The writer's methods place commas through one shared
 * flag, then hand strings and reals to the free functions, which do the escaping and number
 * layout. Those functions can also be used without a writer. Strings come out as valid UTF-8
 * whatever bytes go in.
 */
#include "wire/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace tovrell::wire {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t need;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and bytes above F4 would exceed U+10FFFF, so
  // neither is accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) { need = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { need = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 4; cp = c & 0x07; }
  else return 0;
  if (i + need > s.size()) return 0;
  for (std::size_t k = 1; k < need; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses what the lead byte alone cannot: overlong forms such as E0 80 80, surrogates such as
  // ED A0 80 (U+D800), and values past the end such as F4 90 80 80 (U+110000).
  if ((need == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return need;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    // Runs of printable ASCII other than the quote and the backslash go out in one copy.
    std::size_t plain = i;
    while (plain < text.size()) {
      const unsigned char p = static_cast<unsigned char>(text[plain]);
      if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) {
        out.append("\xEF\xBF\xBD");
        // Only the bad byte is skipped, so decoding resumes at the next one: E2 82 41 gives two
        // replacement characters and then "A".
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

void append_real(std::string& out, double value) {
  // JSON has no form for infinity or NaN, so they are written as null.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Negative zero equals zero in a comparison, so the sign bit is read to keep it.
  if (value == 0.0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits and decimal exponent, then laid out like the classic "pretty" form.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos))
    if (ch != '.') digits.push_back(ch);
  // The exponent text carries a sign and may have a leading zero, as in "+03", which atoi accepts.
  // For 1234.5 the digits are 12345, exp10 is 3 and kk is 4.
  int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point relative to the digits
  if (negative) out.push_back('-');
  // Whole numbers are filled up with zeros and keep ".0" so they still read as reals: 100 has the
  // digit 1 and kk 3, giving "100.0".
  if (length <= kk && kk <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(kk - length), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 12345 with kk 4 gives "1234.5".
    out.append(digits.substr(0, static_cast<std::size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(kk)));
  } else if (-5 < kk && kk <= 0) {
    // Small values get -kk zeros after the point: 0.00012 has digits 12 and kk -3, giving
    // "0.00012".
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    // Everything else uses an exponent with no plus sign or padding: 1e16 has kk 17 and gives
    // "1e16", and 1.5e-7 has kk -6 and gives "1.5e-7".
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
}

std::string format_real(double value) {
  std::string out;
  append_real(out, value);
  return out;
}

// Runs before each value and key. The flag says whether something already stands before this place
// in the same container; opening a container or writing a key clears it, so no comma follows "{",
// "[" or ":".
void Writer::before_value() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}
Writer& Writer::end_object() {
  out_.push_back('}');
  // The closed object is itself a finished value in its parent, so the next sibling needs a comma
  // even if the object was empty.
  need_comma_ = true;
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}
Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}
// Must be followed by exactly one value: the key takes the comma for the pair, and the cleared
// flag lets the value follow the colon directly.
Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}
Writer& Writer::string(std::string_view value) {
  before_value();
  append_string(out_, value);
  return *this;
}
Writer& Writer::optional_string(const std::optional<std::string>& value) {
  return value ? string(*value) : null();
}
Writer& Writer::integer(std::int64_t value) {
  before_value();
  out_.append(std::to_string(value));
  return *this;
}
Writer& Writer::optional_integer(const std::optional<std::int64_t>& value) {
  return value ? integer(*value) : null();
}
Writer& Writer::real(double value) {
  before_value();
  append_real(out_, value);
  return *this;
}
Writer& Writer::optional_real(const std::optional<double>& value) { return value ? real(*value) : null(); }
Writer& Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}
// The text is inserted unescaped and unchecked, so the caller must pass one complete JSON value.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

}  // namespace tovrell::wire
