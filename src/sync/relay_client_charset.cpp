// Reply bodies as text: the charset named in Content-Type, the byte-order mark over the label, and
// U+FFFD for anything malformed. UTF-8, UTF-16 and windows-1252 (which web labels such as latin1
// and us-ascii mean) are decoded here; other labels go through iconv.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "sync/relay_client_http.h"

namespace tovrell::sync {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The caller must pass a valid code point, since neither surrogates nor values past U+10FFFF are
// checked. For example, U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Each maximal invalid subpart becomes one U+FFFD, as browsers decode.
std::string decode_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::uint32_t cp = 0;
  int needed = 0;
  int seen = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it, and only for the
  // byte right after them.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // The index advances inside the loop, so that a byte which breaks a sequence can be looked at
  // again as a possible start.
  for (std::size_t i = 0; i < in.size();) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        // Leads begin at C2 because C0 and C1 could only spell ASCII in an overlong form.
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // After E0, a byte below A0 would be an overlong form; after ED, one above 9F would encode
        // a surrogate.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // After F0, a byte below 90 would be overlong; after F4, one above 8F would pass U+10FFFF.
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        out.append(kReplacement);
      }
      continue;
    }
    // The index stays put here: E2 82 41 gives one U+FFFD and then "A", rather than swallowing the
    // letter.
    if (b < lower || b > upper) {
      // The broken sequence ends here; this byte starts afresh.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.append(kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_code_point(out, cp);
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence gives one replacement, however many of its bytes had
  // arrived.
  if (needed != 0) out.append(kReplacement);
  return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  // A high surrogate waiting for its partner in the next unit.
  std::optional<std::uint32_t> lead;
  std::size_t i = 0;
  // Only whole two-byte units are read; an odd last byte is left for the check after the loop.
  for (; i + 1 < in.size(); i += 2) {
    auto hi = static_cast<unsigned char>(in[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(in[big_endian ? i + 1 : i]);
    std::uint32_t unit = (static_cast<std::uint32_t>(hi) << 8) | lo;
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        append_code_point(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The waiting surrogate had no partner. The current unit is then handled in its own right,
      // so D83D 0041 becomes U+FFFD and "A".
      out.append(kReplacement);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      append_code_point(out, unit);
    }
  }
  // A pending surrogate and an odd byte together still give a single replacement.
  if (lead || i < in.size()) out.append(kReplacement);
  return out;
}

std::string decode_windows_1252(std::string_view in) {
  static constexpr std::array<std::uint16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    auto b = static_cast<unsigned char>(c);
    // Only bytes 0x80 to 0x9F need the table; the rest equal their code point. Thus 0x80 takes
    // entry 0, U+20AC, while 0xE9 stays U+00E9. Every byte maps to something, so no replacement is
    // needed.
    append_code_point(out, (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : b);
  }
  return out;
}

// Other charsets through the C library; empty when it does not know the label.
std::optional<std::string> decode_with_iconv(std::string_view in, const std::string& label) {
  iconv_t cd = iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer;
  // iconv takes a non-const pointer but only moves it forward; it does not write to the input.
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Output is kept before the result is examined, because iconv may have converted many
    // characters before it stopped at an error.
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    // The output buffer is full, not the input bad; the next round starts with an empty buffer and
    // carries on from src.
    if (errno == E2BIG) continue;
    out.append(kReplacement);
    if (errno == EINVAL) break;  // truncated sequence at the end
    ++src;                       // invalid byte: skip it and go on
    --src_left;
  }
  iconv_close(cd);
  // iconv's own output is valid UTF-8, but re-check so nothing malformed escapes.
  return decode_utf8(out);
}

std::string ascii_lower_trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string out(text);
  // Only A to Z are changed, so the result does not depend on the locale.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// The charset parameter of a media type, without quotes; empty when there is none.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = rest.substr(0, next);
    std::size_t eq = param.find('=');
    // Parameters without "=" are passed over. The first charset parameter wins, even when its
    // value is empty.
    if (eq != std::string_view::npos && ascii_lower_trim(param.substr(0, eq)) == "charset") {
      std::string value = ascii_lower_trim(param.substr(eq + 1));
      // The length test keeps a lone quote from being taken for both the opening and the closing
      // one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
    // next counts from the start of rest, one past pos. In "text/html; a=b; charset=x", pos is 9
    // and next is 4, so the search moves to the semicolon at 14.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

bool label_in(const std::string& label, std::initializer_list<std::string_view> names) {
  // The comparison is exact, so names must be listed in lower case, as charset_of returns them.
  return std::find(names.begin(), names.end(), label) != names.end();
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  // The mark is stripped from the text. Bodies shorter than a mark are fine, since substr clamps
  // the length.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return decode_utf8(body.substr(3));
  if (body.substr(0, 2) == "\xFF\xFE") return decode_utf16(body.substr(2), false);
  if (body.substr(0, 2) == "\xFE\xFF") return decode_utf16(body.substr(2), true);

  const std::string label = charset_of(content_type);
  if (label.empty() || label_in(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                                        "x-unicode20utf8"})) {
    return decode_utf8(body);
  }
  // A bare "utf-16" label without a mark is read as little-endian.
  if (label_in(label, {"utf-16", "utf-16le", "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff"})) {
    return decode_utf16(body, false);
  }
  if (label_in(label, {"utf-16be", "unicodefffe"})) return decode_utf16(body, true);
  if (label_in(label, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                       "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                       "us-ascii", "windows-1252", "x-cp1252"})) {
    return decode_windows_1252(body);
  }
  // Only plain charset names reach iconv, never its "//" conversion options.
  bool plain = std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
  });
  if (plain) {
    // The test is on the optional, not on the text, so an empty result is still returned. An
    // unknown label falls through to UTF-8, which means the function has no failure result.
    if (auto decoded = decode_with_iconv(body, label)) return *decoded;
  }
  return decode_utf8(body);
}

}  // namespace tovrell::sync
