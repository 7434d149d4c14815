#pragma once
// A bounded MessagePack reader over an in-memory buffer. It reads item headers one at a time, never
// looks past the end of the input, never throws, and tracks the nesting depth of arrays and maps.
// Error texts follow the usual serde wording ("invalid type: map, expected a string").
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovrell::sync::msgpack {

// Arrays and maps nest at most this deep, the outermost one counting as the first level.
inline constexpr int kMaxDepth = 1023;

enum class Kind { Nil, Bool, Uint, Int, Float32, Float64, Str, Bin, Array, Map, Ext };

// One item's header. For Str, Bin and Ext the body has not been read yet (`length` bytes; an Ext's
// type byte is already consumed); for Array and Map `length` counts elements or entries.
struct Item {
  Kind kind = Kind::Nil;
  bool boolean = false;
  std::uint64_t uint_value = 0;  // Uint: positive fixint and uint 8 to uint 64
  std::int64_t int_value = 0;    // Int: negative fixint and int 8 to int 64 (any sign)
  double real = 0;               // Float32 and Float64
  std::uint32_t length = 0;
};

// What an unexpected item is called in error texts ("integer `5`", "sequence", "string").
// String contents are never quoted: they may be record data.
std::string describe(const Item& item);

Error invalid_type(const Item& item, std::string_view expected);
Error invalid_length(std::uint64_t length, std::string_view expected);

bool is_valid_utf8(std::string_view text);

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  Result<Item> read_item();
  // The next `length` bytes (a Str, Bin or Ext body).
  Result<std::string_view> read_body(std::uint32_t length);
  // Skips the rest of an item whose header was just read: its body or its elements.
  Status skip_rest(const Item& item);

  // Enter before reading an array's elements or a map's entries; leave after.
  Status enter();
  void leave() { --depth_; }

  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  Result<std::uint64_t> read_be(std::size_t width);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace tovrell::sync::msgpack
