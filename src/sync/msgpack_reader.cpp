/*
 * Decodes MessagePack one item header at a time. read_item turns a marker byte and the big-endian
 * number after it into an Item; the caller then takes the body with read_body, walks the elements
 * between enter and leave, or drops them with skip_rest. These calls share one read position that
 * only moves forward, so a body or the elements must be consumed before the next header is read.
 * Malformed input comes back as a kBadInput error.
 */
#include "sync/msgpack_reader.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "wire/json_writer.h"

namespace tovrell::sync::msgpack {
namespace {

constexpr const char* kEndOfInput = "unexpected end of input";

// NaN and the infinities get fixed names first, so only finite values reach format_real.
std::string describe_real(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return wire::format_real(value);
}

}  // namespace

std::string describe(const Item& item) {
  switch (item.kind) {
    case Kind::Nil: return "unit value";
    case Kind::Bool: return item.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Uint: return "integer `" + std::to_string(item.uint_value) + "`";
    case Kind::Int: return "integer `" + std::to_string(item.int_value) + "`";
    case Kind::Float32:
    case Kind::Float64: return "floating point `" + describe_real(item.real) + "`";
    case Kind::Str: return "string";
    case Kind::Bin: return "byte array";
    case Kind::Array: return "sequence";
    case Kind::Map: return "map";
    case Kind::Ext: return "extension value";
  }
  return "value";
}

Error invalid_type(const Item& item, std::string_view expected) {
  return make_error("invalid type: " + describe(item) + ", expected " + std::string(expected), ErrorKind::kBadInput);
}

Error invalid_length(std::uint64_t length, std::string_view expected) {
  return make_error("invalid length " + std::to_string(length) + ", expected " + std::string(expected),
                    ErrorKind::kBadInput);
}

// The first byte of each sequence fixes its length and the range of its second byte; later bytes
// need only be 0x80 to 0xbf. So e0 80 80 fails, because after 0xe0 the second byte must be at
// least 0xa0. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII; they end
    // in the final else, as do stray continuation bytes.
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;        // no overlong forms
      else if (c == 0xed) hi = 0x9f;   // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;        // no overlong forms
      else if (c == 0xf4) hi = 0x8f;   // nothing above U+10FFFF
    } else {
      return false;
    }
    // Must come before the reads of s[i + 1] and beyond: a sequence cut off by the end of the text
    // is invalid.
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xbf) return false;
    i += len;
  }
  return true;
}

// Builds the value most significant byte first: 01 2c gives 1 * 256 + 44 = 300. The length is
// checked before any byte is read, so a failure leaves the position unchanged. Width must not
// exceed 8.
Result<std::uint64_t> Reader::read_be(std::size_t width) {
  if (remaining() < width) return make_error(kEndOfInput, ErrorKind::kBadInput);
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < width; ++k) value = (value << 8) | bytes_[pos_ + k];
  pos_ += width;
  return value;
}

Result<Item> Reader::read_item() {
  if (remaining() == 0) return make_error(kEndOfInput, ErrorKind::kBadInput);
  const std::uint8_t marker = bytes_[pos_++];
  Item item;
  auto sized = [&](Kind kind, std::size_t width) -> Result<Item> {
    auto length = read_be(width);
    if (!length) return length.take_error();
    item.kind = kind;
    // Widths here are 1, 2 or 4 bytes, so the cast loses nothing.
    item.length = static_cast<std::uint32_t>(*length);
    return item;
  };
  auto ext = [&](std::uint64_t data_length) -> Result<Item> {
    auto type = read_be(1);  // the extension's type byte: no meaning here
    if (!type) return type.take_error();
    item.kind = Kind::Ext;
    item.length = static_cast<std::uint32_t>(data_length);
    return item;
  };

  // The range tests depend on their order: with 0x00-0x7f and 0xe0-0xff gone, each upper bound
  // below also implies its lower one, and only 0xc0-0xdf reaches the switch.
  if (marker <= 0x7f) {
    item.kind = Kind::Uint;
    item.uint_value = marker;
    return item;
  }
  if (marker >= 0xe0) {
    item.kind = Kind::Int;
    item.int_value = static_cast<std::int8_t>(marker);
    return item;
  }
  if (marker <= 0x8f) {
    item.kind = Kind::Map;
    item.length = marker & 0x0f;
    return item;
  }
  if (marker <= 0x9f) {
    item.kind = Kind::Array;
    item.length = marker & 0x0f;
    return item;
  }
  if (marker <= 0xbf) {
    item.kind = Kind::Str;
    // The low five bits are the length: 0xa5 announces a string of 5 bytes.
    item.length = marker & 0x1f;
    return item;
  }
  switch (marker) {
    case 0xc0: item.kind = Kind::Nil; return item;
    case 0xc1: return make_error("reserved marker 0xc1", ErrorKind::kBadInput);
    case 0xc2:
    case 0xc3:
      item.kind = Kind::Bool;
      item.boolean = marker == 0xc3;
      return item;
    case 0xc4: return sized(Kind::Bin, 1);
    case 0xc5: return sized(Kind::Bin, 2);
    case 0xc6: return sized(Kind::Bin, 4);
    case 0xc7:
    case 0xc8:
    case 0xc9: {
      // The length precedes the type byte, so it has to be read before ext() consumes the type.
      auto length = read_be(marker == 0xc7 ? 1 : marker == 0xc8 ? 2 : 4);
      if (!length) return length.take_error();
      return ext(*length);
    }
    case 0xca: {
      auto bits = read_be(4);
      if (!bits) return bits.take_error();
      item.kind = Kind::Float32;
      item.real = std::bit_cast<float>(static_cast<std::uint32_t>(*bits));
      return item;
    }
    case 0xcb: {
      auto bits = read_be(8);
      if (!bits) return bits.take_error();
      item.kind = Kind::Float64;
      item.real = std::bit_cast<double>(*bits);
      return item;
    }
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: {
      // The width doubles with each marker: 0xcd gives 1 << 1 = 2 bytes, 0xcf gives 8.
      auto value = read_be(std::size_t{1} << (marker - 0xcc));
      if (!value) return value.take_error();
      item.kind = Kind::Uint;
      item.uint_value = *value;
      return item;
    }
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
      const std::size_t width = std::size_t{1} << (marker - 0xd0);
      auto value = read_be(width);
      if (!value) return value.take_error();
      // Sign-extend from the item's width.
      const unsigned shift = static_cast<unsigned>(64 - 8 * width);
      item.kind = Kind::Int;
      // For d1 ff fe the width is 2 and the shift 48: 0xfffe moves to the top 16 bits, and the
      // signed shift back copies its sign bit down, giving -2.
      item.int_value = static_cast<std::int64_t>(*value << shift) >> shift;
      return item;
    }
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8: return ext(std::uint64_t{1} << (marker - 0xd4));
    case 0xd9: return sized(Kind::Str, 1);
    case 0xda: return sized(Kind::Str, 2);
    case 0xdb: return sized(Kind::Str, 4);
    case 0xdc: return sized(Kind::Array, 2);
    case 0xdd: return sized(Kind::Array, 4);
    case 0xde: return sized(Kind::Map, 2);
    case 0xdf: return sized(Kind::Map, 4);
    default: break;
  }
  return make_error("reserved marker", ErrorKind::kBadInput);  // not reached: every byte value is handled above
}

// The view points into the reader's input and copies nothing, so it is valid only while that
// buffer lives. Str bodies are not checked for UTF-8 here.
Result<std::string_view> Reader::read_body(std::uint32_t length) {
  if (remaining() < length) return make_error(kEndOfInput, ErrorKind::kBadInput);
  std::string_view body(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
  pos_ += length;
  return body;
}

// A refused enter leaves the depth as it was, so only a successful one is paired with leave().
Status Reader::enter() {
  if (depth_ >= kMaxDepth) return make_error("depth limit exceeded", ErrorKind::kBadInput);
  ++depth_;
  return {};
}

// Recurses once per nesting level, and enter() bounds that depth, so hostile nesting ends in an
// error instead of exhausting the stack.
Status Reader::skip_rest(const Item& item) {
  switch (item.kind) {
    case Kind::Str:
    case Kind::Bin:
    case Kind::Ext: {
      auto body = read_body(item.length);
      if (!body) return body.take_error();
      return {};
    }
    case Kind::Array:
    case Kind::Map: {
      TOVRELL_TRY(enter());
      // Every element takes at least one byte, so a huge announced count ends at the end of input.
      const std::uint64_t count = item.kind == Kind::Map ? 2ull * item.length : item.length;
      // A map entry is two items, a key and a value. The count is 64 bits wide because doubling a
      // length of 0xffffffff would wrap in 32.
      for (std::uint64_t k = 0; k < count; ++k) {
        auto inner = read_item();
        if (!inner) return inner.take_error();
        TOVRELL_TRY(skip_rest(*inner));
      }
      leave();
      return {};
    }
    default: return {};
  }
}

}  // namespace tovrell::sync::msgpack
