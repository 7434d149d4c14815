/*
 * Pins the MessagePack form of a SyncBatch byte by byte, and the conversion of oplog rows into
 * operations. Bytes builds inputs and expected outputs by hand, while encode() and decode_error()
 * wrap the codec so that tests compare plain byte vectors or error texts. The decoding tests cover
 * the array and map forms, malformed input, huge counts and deep nesting. The last group turns row
 * texts into operations with sync_op_from_entry() and sends some of them through the encoder.
 */
#include "sync/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using tovrell::storage::ClockEntry;

namespace tovrell::sync {
namespace {

using nlohmann::json;
using ByteVec = std::vector<std::uint8_t>;

// MessagePack written by hand, so expectations never come from the code under test.
class Bytes {
 public:
  // Each int is narrowed to one byte, so values must lie in 0 to 255. Taking ints lets callers
  // pass computed headers such as 0x90 + count without a cast.
  Bytes& raw(std::initializer_list<int> values) {
    for (int v : values) data.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  // The shortest str form of `s` (up to 255 bytes).
  Bytes& str(std::string_view s) {
    // A fixstr keeps the length in the low five bits of its marker: 4 bytes give 0xa4, 31 give
    // 0xbf. From 32 on, a separate length byte follows 0xd9, so 36 bytes give 0xd9 0x24.
    if (s.size() < 32) {
      data.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
    } else {
      data.push_back(0xd9);
      data.push_back(static_cast<std::uint8_t>(s.size()));
    }
    return body(s);
  }
  // The bin 8 form has a single length byte, so `s` must not exceed 255 bytes.
  Bytes& bin(std::string_view s) {
    data.push_back(0xc4);
    data.push_back(static_cast<std::uint8_t>(s.size()));
    return body(s);
  }
  // Appends the characters without a header, for callers that write the length header themselves.
  Bytes& body(std::string_view s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& append(const Bytes& other) { return append(other.data); }
  Bytes& append(const ByteVec& other) {
    data.insert(data.end(), other.begin(), other.end());
    return *this;
  }
  ByteVec data;
};

constexpr std::string_view kSender = "6f1c1b55-8c1e-4b7e-9a51-3f0b0c6a2d11";
constexpr std::string_view kRecord = "0d3b9a44-5e2f-4c8e-8d3a-2b1f7e6c9a00";
constexpr std::string_view kStamp = "2024-03-05 14:07:09";

// The check is EXPECT because gtest's ASSERT macros need a function returning void. error() is
// evaluated only when the check fails; the caller then goes on with an empty vector.
ByteVec encode(const SyncBatch& batch) {
  auto bytes = encode_batch(batch);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? *bytes : ByteVec{};
}

// A successful decode yields a fixed text that matches no expected error, so a test that wanted a
// failure shows a readable mismatch.
std::string decode_error(const ByteVec& bytes) {
  auto batch = decode_batch(bytes);
  if (batch.ok()) return "(decoded)";
  return batch.error();
}

// changed_fields, field_values and origin_device_id stay unset and are encoded as nil (0xc0). The
// sequence id 7 takes the single byte 0x07 and, being the last field, ends the encoded operation.
SyncOp delete_op() {
  SyncOp op;
  op.entity_type = "contact";
  op.entity_id = std::string(kRecord);
  op.op_type = "DELETE";
  op.timestamp = std::string(kStamp);
  op.sequence_id = 7;
  return op;
}

// A delete of kRecord in array form: every field but the ones a test replaces.
Bytes op_array_fields(int count) {
  // The order here is the wire order, which also gives the position keys of the map form:
  // entity_type is 0, origin_device_id 6 and sequence_id 7. No array header is written; the caller
  // puts one in front, such as 0x97 for seven fields.
  Bytes b;
  const Bytes fields[8] = {
      Bytes().str("contact"), Bytes().str(kRecord), Bytes().str("DELETE"), Bytes().raw({0xc0}),
      Bytes().raw({0xc0}),    Bytes().str(kStamp),  Bytes().raw({0xc0}),   Bytes().raw({0x07}),
  };
  for (int i = 0; i < count && i < 8; ++i) b.append(fields[i]);
  // Nil fills the places past the eighth, so a count of 9 gives a readable array that is one
  // element too long.
  for (int i = 8; i < count; ++i) b.raw({0xc0});
  return b;
}

// A batch from kSender with no clock and the given operations bytes (`count` of them).
ByteVec batch_with_ops(int count, const Bytes& ops) {
  // 0x93 opens the three-part batch, 0x90 is the empty clock and 0x90 + count heads the
  // operations, so one operation gives 0x91. This short header holds at most 15 operations.
  return Bytes().raw({0x93}).str(kSender).raw({0x90, 0x90 + count}).append(ops).data;
}

TEST(BatchEncode, WorkedExampleHasTheFixedBytes) {
  SyncOp op;
  op.entity_type = "deal";
  op.entity_id = std::string(kRecord);
  op.op_type = "UPDATE";
  op.changed_fields = std::vector<std::string>{"name", "amount"};
  op.field_values = json::parse(R"({"name":"Acme","amount":12.5,"probability":null})");
  op.timestamp = std::string(kStamp);
  op.sequence_id = 200;
  SyncBatch batch{std::string(kSender), {{std::string(kSender), 200}}, {op}};

  // changed_fields keeps its given order, name then amount, while the keys of field_values come
  // out sorted: amount, name, probability. The number 12.5 is 1.5625 times 2^3, which as a double
  // is 0x4029 followed by zeros. The sequence number 200 is past 127, so it takes a marker and a
  // byte, 0xcc 0xc8.
  ByteVec expected = Bytes()
                         .raw({0x93})
                         .str(kSender)
                         .raw({0x91, 0x92})
                         .str(kSender)
                         .raw({0xcc, 0xc8})
                         .raw({0x91, 0x98})
                         .str("deal")
                         .str(kRecord)
                         .str("UPDATE")
                         .raw({0x92})
                         .str("name")
                         .str("amount")
                         .raw({0x83})
                         .str("amount")
                         .raw({0xcb, 0x40, 0x29, 0, 0, 0, 0, 0, 0})
                         .str("name")
                         .str("Acme")
                         .str("probability")
                         .raw({0xc0})
                         .str(kStamp)
                         .raw({0xc0, 0xcc, 0xc8})
                         .data;
  ByteVec bytes = encode(batch);
  EXPECT_EQ(bytes, expected);
  // kSender has 36 characters, too many for a fixstr, so its header is two bytes with the length
  // 0x24 in the second.
  EXPECT_EQ(bytes[1], 0xd9);
  EXPECT_EQ(bytes[2], 0x24);

  auto decoded = decode_batch(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, batch);
}

TEST(BatchEncode, IntegersTakeTheirShortestForm) {
  struct Case {
    std::int64_t value;
    ByteVec bytes;
  };
  // Taken from numeric_limits because a plain -9223372036854775808 negates a literal that does not
  // fit in a signed 64-bit integer.
  const std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
  // The values sit on both sides of each change of size. Non-negative numbers use the unsigned
  // forms although the fields are signed, so 128 is 0xcc 0x80 rather than a two-byte signed
  // number. Negative ones are in two's complement: -32 still fits in one byte, -33 needs a marker,
  // and -129 becomes 0xd1 0xff 0x7f.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7f}},
      {128, {0xcc, 0x80}},
      {255, {0xcc, 0xff}},
      {256, {0xcd, 0x01, 0x00}},
      {65535, {0xcd, 0xff, 0xff}},
      {65536, {0xce, 0x00, 0x01, 0x00, 0x00}},
      {4294967295, {0xce, 0xff, 0xff, 0xff, 0xff}},
      {4294967296, {0xcf, 0, 0, 0, 0x01, 0, 0, 0, 0}},
      {max64, {0xcf, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {-1, {0xff}},
      {-32, {0xe0}},
      {-33, {0xd0, 0xdf}},
      {-128, {0xd0, 0x80}},
      {-129, {0xd1, 0xff, 0x7f}},
      {-32768, {0xd1, 0x80, 0x00}},
      {-32769, {0xd2, 0xff, 0xff, 0x7f, 0xff}},
      {-2147483648LL, {0xd2, 0x80, 0, 0, 0}},
      {-2147483649LL, {0xd3, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff}},
      {min64, {0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // As a clock entry's sequence number and as an operation's sequence id.
    SyncBatch clock_batch{"", {{"", c.value}}, {}};
    // The bytes around the number are, in order, the batch of three, an empty sender, a clock of
    // one entry, a pair, an empty device id, and after the number an empty operations list.
    EXPECT_EQ(encode(clock_batch), Bytes().raw({0x93, 0xa0, 0x91, 0x92, 0xa0}).append(c.bytes).raw({0x90}).data);

    SyncOp op = delete_op();
    op.sequence_id = c.value;
    ByteVec bytes = encode(SyncBatch{"", {}, {op}});
    ASSERT_GE(bytes.size(), c.bytes.size());
    // sequence_id is the last field of the only operation and nothing follows the operations, so
    // the number must end the output. The size check above keeps the start iterator in range.
    EXPECT_EQ(ByteVec(bytes.end() - static_cast<long>(c.bytes.size()), bytes.end()), c.bytes);

    auto decoded = decode_batch(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->operations.at(0).sequence_id, c.value);
  }
}

TEST(BatchEncode, JsonValuesKeepTheirKind) {
  struct Case {
    const char* json_text;
    ByteVec bytes;
  };
  // A real stays a real even when it is whole: 1 is the byte 0x01, but 1.0 is a marker and eight
  // bytes. Reals keep the 64-bit form, with no shortening to 32 bits. 18446744073709551615 exceeds
  // the signed range and must travel as uint 64.
  const Case cases[] = {
      {"1", {0x01}},
      {"1.0", {0xcb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
      {"5000.0", {0xcb, 0x40, 0xb3, 0x88, 0, 0, 0, 0, 0}},
      {"0.0", {0xcb, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1e2", {0xcb, 0x40, 0x59, 0, 0, 0, 0, 0, 0}},
      {"-1", {0xff}},
      {"127", {0x7f}},
      {"128", {0xcc, 0x80}},
      {"65536", {0xce, 0x00, 0x01, 0x00, 0x00}},
      {"18446744073709551615", {0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"-9223372036854775808", {0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"true", {0xc3}},
      {"false", {0xc2}},
      {"null", {0xc0}},
      {"[]", {0x90}},
      {"{}", {0x80}},
      {R"(["a",[1]])", {0x92, 0xa1, 'a', 0x91, 0x01}},
      {R"({"title":"t","body":"b"})", {0x82, 0xa4, 'b', 'o', 'd', 'y', 0xa1, 'b', 0xa5, 't', 'i', 't', 'l', 'e', 0xa1, 't'}},
      // Byte order, not alphabetical order: "Z" (0x5a) before "a", and "é" (0xc3 0xa9) after both.
      {R"({"a":1,"é":2,"Z":3})", {0x83, 0xa1, 'Z', 0x03, 0xa1, 'a', 0x01, 0xa2, 0xc3, 0xa9, 0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_text);
    SyncOp op = delete_op();
    // Any JSON value may stand in field_values, not just an object. The rest of the operation is
    // fixed, so c.bytes is the only part of the expected output that varies.
    op.field_values = json::parse(c.json_text);
    ByteVec bytes = encode(SyncBatch{"", {}, {op}});
    ByteVec expected = Bytes()
                           .raw({0x93, 0xa0, 0x90, 0x91, 0x98})
                           .str("contact")
                           .str(kRecord)
                           .str("DELETE")
                           .raw({0xc0})
                           .append(c.bytes)
                           .str(kStamp)
                           .raw({0xc0, 0x07})
                           .data;
    EXPECT_EQ(bytes, expected);
  }
}

TEST(BatchEncode, TextHeadersFollowTheByteLength) {
  struct Case {
    std::size_t length;
    ByteVec header;
  };
  // Lengths up to 31 sit inside the marker; beyond that come one, two or four big-endian length
  // bytes. Each pair of neighbouring cases, such as 255 and 256, straddles one of these steps.
  const Case cases[] = {
      {0, {0xa0}},
      {31, {0xbf}},
      {32, {0xd9, 0x20}},
      {255, {0xd9, 0xff}},
      {256, {0xda, 0x01, 0x00}},
      {65535, {0xda, 0xff, 0xff}},
      {65536, {0xdb, 0x00, 0x01, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string sender(c.length, 'x');
    ByteVec bytes = encode(SyncBatch{sender, {}, {}});
    // The header comes from the table and the text from body(), since str() cannot write the two
    // longer header forms.
    ByteVec expected = Bytes().raw({0x93}).append(c.header).body(sender).raw({0x90, 0x90}).data;
    EXPECT_EQ(bytes, expected);
    auto decoded = decode_batch(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->sender_device_id, sender);
  }
  // Multi-byte characters count in bytes: 16 two-byte letters need a str 8 header.
  std::string wide;
  for (int i = 0; i < 16; ++i) wide += "é";
  // Index 1 is the sender's header, right after the batch's 0x93. If encoding failed, at() throws
  // on the empty vector instead of reading past its end.
  EXPECT_EQ(encode(SyncBatch{wide, {}, {}}).at(1), 0xd9);
}

TEST(BatchEncode, ListHeadersGrowWithTheCount) {
  SyncOp op = delete_op();
  // Sixteen is the first count that the four count bits of a fixarray cannot hold, so the header
  // grows to 0xdc with the two-byte count 0x0010.
  op.changed_fields = std::vector<std::string>(16, "a");
  ByteVec bytes = encode(SyncBatch{"", {}, {op}});
  Bytes expected = Bytes().raw({0x93, 0xa0, 0x90, 0x91, 0x98}).str("contact").str(kRecord).str("DELETE");
  expected.raw({0xdc, 0x00, 0x10});
  for (int i = 0; i < 16; ++i) expected.str("a");
  expected.raw({0xc0}).str(kStamp).raw({0xc0, 0x07});
  EXPECT_EQ(bytes, expected.data);

  // 70000 is 0x00011170, more than two bytes can hold, so the clock's header is 0xdd with a
  // four-byte count. Decoding it back shows that a large count is accepted when the elements are
  // really there.
  SyncBatch many{"", std::vector<ClockEntry>(70000, ClockEntry{"", 1}), {}};
  ByteVec big = encode(many);
  EXPECT_EQ(ByteVec(big.begin(), big.begin() + 7), (ByteVec{0x93, 0xa0, 0xdd, 0x00, 0x01, 0x11, 0x70}));
  auto decoded = decode_batch(big);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->vector_clock.size(), 70000u);
}

TEST(BatchRoundTrip, DeleteWithoutValuesAndFullOperations) {
  SyncOp full = delete_op();
  full.op_type = "INSERT";
  // This list is present but empty, so it travels as an empty array and not as the nil that stands
  // for the unset list of delete_op().
  full.changed_fields = std::vector<std::string>{};
  full.field_values = json::parse(R"({"id":"x","n":[1,-2,2.5,{"k":null}],"s":"line\nbreak \u0000 nul"})");
  full.origin_device_id = "device-a";
  full.sequence_id = -5;
  SyncBatch batch{"sender", {{"a", 1}, {"b", 9000000000}}, {delete_op(), full}};
  auto decoded = decode_batch(encode(batch));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, batch);
  EXPECT_FALSE(decoded->operations[0].changed_fields.has_value());
  EXPECT_FALSE(decoded->operations[0].field_values.has_value());
  // Four letters, a newline, five letters, a space, the NUL, a space and three letters make 16. A
  // smaller size would mean the text was cut at the NUL.
  EXPECT_EQ(decoded->operations[1].field_values->at("s").get<std::string>().size(), 16u);
}

TEST(BatchDecode, OperationInMapFormWithKeysInAnyOrder) {
  // Field names as str and as bin, a position key, an unknown key with a nested value, and the three
  // optional fields left out.
  Bytes op = Bytes()
                 .raw({0x86})
                 .str("timestamp")
                 .str(kStamp)
                 .raw({0x07, 0x2a})  // position 7: sequence_id
                 .str("unknown_field")
                 .raw({0x92, 0x81, 0xa1, 'k', 0xc4, 0x01, 0xff, 0xc0})
                 .bin("entity_id")
                 .str(kRecord)
                 .raw({0x00})  // position 0: entity_type
                 .str("contact")
                 .str("op_type")
                 .str("DELETE");
  // The unknown field holds an array with a map, a one-byte bin and a nil inside. The decoder has
  // to step over all of it; otherwise the next key would be read from the middle of that value.
  auto decoded = decode_batch(batch_with_ops(1, op));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const SyncOp& got = decoded->operations.at(0);
  EXPECT_EQ(got.entity_type, "contact");
  EXPECT_EQ(got.entity_id, kRecord);
  EXPECT_EQ(got.op_type, "DELETE");
  EXPECT_EQ(got.timestamp, kStamp);
  EXPECT_EQ(got.sequence_id, 42);
  EXPECT_FALSE(got.changed_fields);
  EXPECT_FALSE(got.field_values);
  EXPECT_FALSE(got.origin_device_id);
}

TEST(BatchDecode, BatchInMapFormAndPositionKeysPastTheEnd) {
  // A batch has three fields, so position 9 names none and its value, true, is dropped. The key
  // comes as a uint 64 and the clock's 5 as an int 64: the decoder takes wider integer forms than
  // the encoder writes.
  ByteVec bytes = Bytes()
                      .raw({0x84})
                      .str("operations")
                      .raw({0x90})
                      .raw({0xcf, 0, 0, 0, 0, 0, 0, 0, 9})  // uint 64 position past the last field: skipped
                      .raw({0xc3})
                      .raw({0x01, 0x91, 0x92})  // position 1: vector_clock
                      .str("d")
                      .raw({0xd3, 0, 0, 0, 0, 0, 0, 0, 5})
                      .str("sender_device_id")
                      .str("s")
                      .data;
  auto decoded = decode_batch(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, (SyncBatch{"s", {{"d", 5}}, {}}));
}

TEST(BatchDecode, RecordErrors) {
  // Builds an operation in map form from the given names, repeats included. sequence_id gets an
  // integer and the other names a text, so the values have the right type and only the set of keys
  // can be wrong. The one-byte header 0x80 | size holds at most 15 names; four give 0x84.
  auto op_map = [](std::initializer_list<const char*> names) {
    Bytes b;
    b.raw({static_cast<int>(0x80 | names.size())});
    for (std::string_view name : names) {
      b.str(name);
      if (name == "sequence_id") b.raw({0x01});
      else b.str("v");
    }
    return b;
  };
  struct Case {
    const char* name;
    ByteVec bytes;
    // Only the part after the common "MessagePack decode error: " prefix, which the loop below
    // adds.
    std::string error;
  };
  // A bad value is reported as soon as it is met, before missing fields are looked for: an
  // operation holding only a numeric entity_type gives the type error. Missing fields are judged
  // once the map has been read, and the first in field order is named. The duplicate optional
  // field comes once by name and once as position 6, both nil, so a nil value still marks a field
  // as seen. As a key, 1 in the signed form 0xd0 0x01 is refused although the plain byte 0x01 is a
  // valid position.
  const Case cases[] = {
      {"missing timestamp", batch_with_ops(1, op_map({"entity_type", "entity_id", "op_type", "sequence_id"})),
       "missing field `timestamp`"},
      {"missing several: the first in field order",
       batch_with_ops(1, op_map({"sequence_id", "op_type"})), "missing field `entity_type`"},
      {"duplicate entity_id",
       batch_with_ops(1, op_map({"entity_type", "entity_id", "op_type", "entity_id", "timestamp", "sequence_id"})),
       "duplicate field `entity_id`"},
      {"duplicate optional field",
       batch_with_ops(1, Bytes().raw({0x82}).str("origin_device_id").raw({0xc0}).raw({0x06, 0xc0})),
       "duplicate field `origin_device_id`"},
      {"7 elements", batch_with_ops(1, Bytes().raw({0x97}).append(op_array_fields(7))),
       "invalid length 7, expected struct SyncOp with 8 elements"},
      {"0 elements", batch_with_ops(1, Bytes().raw({0x90})), "invalid length 0, expected struct SyncOp with 8 elements"},
      {"9 elements", batch_with_ops(1, Bytes().raw({0x99}).append(op_array_fields(9))),
       "invalid length 9, expected fewer elements in array"},
      {"batch of 2", Bytes().raw({0x92}).str("s").raw({0x90}).data,
       "invalid length 2, expected struct SyncBatch with 3 elements"},
      {"batch as integer", Bytes().raw({0x05}).data, "invalid type: integer `5`, expected struct SyncBatch"},
      {"operation as text", batch_with_ops(1, Bytes().str("x")), "invalid type: string, expected struct SyncOp"},
      {"nil key", batch_with_ops(1, Bytes().raw({0x81, 0xc0, 0xc0})),
       "invalid type: unit value, expected field identifier"},
      {"signed key", batch_with_ops(1, Bytes().raw({0x81, 0xd0, 0x01, 0xc0})),
       "invalid type: integer `1`, expected field identifier"},
      {"negative fixint key", batch_with_ops(1, Bytes().raw({0x81, 0xff, 0xc0})),
       "invalid type: integer `-1`, expected field identifier"},
      {"float key", batch_with_ops(1, Bytes().raw({0x81, 0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0, 0xc0})),
       "invalid type: floating point `1.5`, expected field identifier"},
      {"array key", batch_with_ops(1, Bytes().raw({0x81, 0x90, 0xc0})), "invalid type: sequence, expected field identifier"},
      {"text field given a number", batch_with_ops(1, Bytes().raw({0x81}).str("entity_type").raw({0x05})),
       "invalid type: integer `5`, expected a string"},
      {"text field given nil", batch_with_ops(1, Bytes().raw({0x81}).str("op_type").raw({0xc0})),
       "invalid type: unit value, expected a string"},
      {"text field with bad UTF-8", batch_with_ops(1, Bytes().raw({0x81}).str("op_type").raw({0xa2, 0xc3, 0x28})),
       "invalid value: byte array, expected a string"},
      {"sequence id past i64", batch_with_ops(1, Bytes().raw({0x81}).str("sequence_id").raw({0xcf, 0x80, 0, 0, 0, 0, 0, 0, 0})),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"sequence id as float", batch_with_ops(1, Bytes().raw({0x81}).str("sequence_id").raw({0xca, 0x3f, 0x80, 0, 0})),
       "invalid type: floating point `1.0`, expected i64"},
      {"changed_fields as map", batch_with_ops(1, Bytes().raw({0x81}).str("changed_fields").raw({0x80})),
       "invalid type: map, expected a sequence"},
      {"clock pair of 1", Bytes().raw({0x93}).str("s").raw({0x91, 0x91}).str("d").raw({0x90}).data,
       "invalid length 1, expected a tuple of size 2"},
      {"clock pair of 3", Bytes().raw({0x93}).str("s").raw({0x91, 0x93}).str("d").raw({0x01, 0x02, 0x90}).data,
       "invalid length 3, expected fewer elements in array"},
      {"clock pair as map", Bytes().raw({0x93}).str("s").raw({0x91, 0x80, 0x90}).data,
       "invalid type: map, expected a tuple of size 2"},
      {"field_values with bin", batch_with_ops(1, Bytes().raw({0x81}).str("field_values").bin("x")),
       "invalid type: byte array, expected any valid JSON value"},
      {"field_values with ext", batch_with_ops(1, Bytes().raw({0x81}).str("field_values").raw({0xd4, 0x01, 0x00})),
       "invalid type: extension value, expected any valid JSON value"},
      {"field_values with integer key", batch_with_ops(1, Bytes().raw({0x81}).str("field_values").raw({0x81, 0x01, 0x01})),
       "invalid type: integer `1`, expected a string"},
      {"field_values with bin key", batch_with_ops(1, Bytes().raw({0x81}).str("field_values").raw({0x81}).bin("k").raw({0x01})),
       "invalid type: byte array, expected a string"},
      {"reserved marker", batch_with_ops(1, Bytes().raw({0xc1})), "reserved marker 0xc1"},
      {"empty input", ByteVec{}, "unexpected end of input"},
      {"ends inside a text", Bytes().raw({0x93, 0xa5, 'a', 'b'}).data, "unexpected end of input"},
      {"ends inside a uint 64", Bytes().raw({0x93, 0xa0, 0x91, 0x92, 0xa0, 0xcf, 0, 0}).data, "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_error(c.bytes), "MessagePack decode error: " + c.error);
  }
}

TEST(BatchDecode, HugeAnnouncedCountsFailAtTheEndOfInput) {
  // Announces 4294967295 elements and supplies none. A decoder that reserved room for the
  // announced count would ask for gigabytes before noticing that the input has ended. As a batch
  // header the count is wrong as well, yet the end of input is what gets reported.
  const ByteVec four_billion = {0xdd, 0xff, 0xff, 0xff, 0xff};
  const ByteVec cases[] = {
      four_billion,                                                             // the batch itself
      Bytes().raw({0x93}).str("s").append(four_billion).data,                   // the clock
      Bytes().raw({0x93}).str("s").raw({0x90}).append(four_billion).data,       // the operations
      batch_with_ops(1, Bytes().raw({0x81}).str("field_values").append(four_billion)),
      batch_with_ops(1, Bytes().raw({0x81}).str("field_values").raw({0xdf, 0xff, 0xff, 0xff, 0xff})),
      batch_with_ops(1, Bytes().raw({0x81}).str("changed_fields").append(four_billion)),
      batch_with_ops(1, Bytes().raw({0x81}).str("x").append(four_billion)),     // a skipped value
      Bytes().raw({0x93, 0xdb, 0xff, 0xff, 0xff, 0xff}).data,                  // a 4 GB text
  };
  for (const auto& bytes : cases) EXPECT_EQ(decode_error(bytes), "MessagePack decode error: unexpected end of input");
}

TEST(BatchDecode, NestingStopsAtTheDepthLimit) {
  // The batch, its operations and the operation take three levels; field_values adds `levels` more.
  auto nested = [](int levels) {
    Bytes b = Bytes().raw({0x81}).str("field_values");
    // Each 0x91 is an array of one element, so this loop wraps the final 1 in `levels` arrays.
    for (int i = 0; i < levels; ++i) b.raw({0x91});
    b.raw({0x01});
    return batch_with_ops(1, b);
  };
  // 3 + 1020 = 1023 levels are still read. The missing-field error is the sign of that, because it
  // can only come after the nested value has been passed. One more level makes 1024 and meets the
  // limit.
  EXPECT_EQ(decode_error(nested(1020)), "MessagePack decode error: missing field `entity_type`");
  EXPECT_EQ(decode_error(nested(1021)), "MessagePack decode error: depth limit exceeded");
  // Skipped values count too.
  Bytes skipped = Bytes().raw({0x81}).str("x");
  for (int i = 0; i < 1021; ++i) skipped.raw({0x91});
  skipped.raw({0x01});
  EXPECT_EQ(decode_error(batch_with_ops(1, skipped)), "MessagePack decode error: depth limit exceeded");
  // A hostile depth far past the limit fails the same way, without exhausting the stack.
  Bytes deep = Bytes().raw({0x81}).str("field_values");
  for (int i = 0; i < 1000000; ++i) deep.raw({0x91});
  EXPECT_EQ(decode_error(batch_with_ops(1, deep)), "MessagePack decode error: depth limit exceeded");
}

TEST(BatchDecode, FieldValuesBecomeJson) {
  // The key d comes twice and its last value, 2, replaces the nil. NaN has no JSON form and
  // becomes null. The 32-bit float 0x3fc00000 is exactly 1.5, and 0xff00 read as a signed 16-bit
  // number is -256.
  Bytes fv = Bytes()
                 .raw({0x88})
                 .str("t").raw({0xc3})
                 .str("u").raw({0xd0, 0x05})
                 .str("n").raw({0xd1, 0xff, 0x00})
                 .str("f").raw({0xca, 0x3f, 0xc0, 0, 0})
                 .str("nan").raw({0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0})
                 .str("d").raw({0xc0})
                 .str("d").raw({0x02})
                 .str("a").raw({0x92, 0xc0}).str("é");
  // The first four fields end with a nil changed_fields, so `fv` lands in the fifth place,
  // field_values. The timestamp, a nil origin and the sequence id 7 then complete the eight.
  Bytes op = Bytes().raw({0x98}).append(op_array_fields(4)).append(fv);
  op.str(kStamp).raw({0xc0, 0x07});
  auto decoded = decode_batch(batch_with_ops(1, op));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const json& v = *decoded->operations.at(0).field_values;
  EXPECT_EQ(v, json::parse(R"({"a":[null,"é"],"d":2,"f":1.5,"n":-256,"nan":null,"t":true,"u":5})"));
  // nlohmann's == compares numbers by value across kinds, so the kinds need checks of their own.
  // The 5 was sent in a signed form, yet it is stored as unsigned because it is not negative.
  EXPECT_TRUE(v.at("u").is_number_unsigned());
  EXPECT_TRUE(v.at("n").is_number_integer());
  EXPECT_TRUE(v.at("f").is_number_float());
}

TEST(BatchDecode, AcceptedVariants) {
  // Empty operations, bytes after the batch, a text field in bin form, nil optional fields.
  ByteVec trailing = Bytes().raw({0x93}).str("s").raw({0x90, 0x90, 0xc1, 0xff, 0x00}).data;
  auto decoded = decode_batch(trailing);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, (SyncBatch{"s", {}, {}}));

  // Both lists are empty but use the longer headers, 0xdc with a two-byte count and 0xdd with a
  // four-byte one, where 0x90 would do.
  ByteVec bin_sender = Bytes().raw({0x93}).bin("dev").raw({0xdc, 0x00, 0x00, 0xdd, 0, 0, 0, 0}).data;
  decoded = decode_batch(bin_sender);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->sender_device_id, "dev");

  // Five entries would fit in the one-byte header 0x85, and -2 in the single byte 0xfe. The wide
  // forms must give the same result, with the sign kept.
  Bytes op = Bytes().raw({0xde, 0x00, 0x05});  // map 16
  op.str("entity_type").str("task").str("entity_id").str("i").str("op_type").str("UPDATE");
  op.str("timestamp").str(kStamp).str("sequence_id").raw({0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe});
  decoded = decode_batch(batch_with_ops(1, op));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->operations.at(0).sequence_id, -2);
}

}  // namespace
}  // namespace tovrell::sync

namespace tovrell::sync {
namespace {

// Takes the two JSON columns as raw text, because reading them is what these tests vary; nullopt
// leaves the row without that text. device_id keeps its default unless a test sets it.
model::OplogEntry entry_with(std::optional<std::string> changed, std::optional<std::string> values) {
  model::OplogEntry e;
  e.sequence_id = 12;
  e.entity_type = "note";
  e.entity_id = "n-1";
  e.op_type = "UPDATE";
  e.changed_fields = std::move(changed);
  e.field_values = std::move(values);
  e.timestamp = "2024-01-02 03:04:05";
  return e;
}

TEST(SyncOpFromEntry, CopiesTheRowAndReadsItsJson) {
  model::OplogEntry e = entry_with(R"(["title","body"])", R"({"title":"T","body":"B","title":"T2","n":5000.0})");
  e.device_id = "dev-9";
  SyncOp op = sync_op_from_entry(e);
  EXPECT_EQ(op.entity_type, "note");
  EXPECT_EQ(op.entity_id, "n-1");
  EXPECT_EQ(op.op_type, "UPDATE");
  EXPECT_EQ(op.timestamp, "2024-01-02 03:04:05");
  EXPECT_EQ(op.origin_device_id, "dev-9");
  EXPECT_EQ(op.sequence_id, 12);
  EXPECT_EQ(op.changed_fields, (std::vector<std::string>{"title", "body"}));
  ASSERT_TRUE(op.field_values.has_value());
  // Keys in byte order on the wire, the last of a repeated key kept, 5000.0 still a real.
  ByteVec bytes = encode(SyncBatch{"", {}, {op}});
  ByteVec values = Bytes()
                       .raw({0x83})
                       .str("body").str("B")
                       .str("n").raw({0xcb, 0x40, 0xb3, 0x88, 0, 0, 0, 0, 0})
                       .str("title").str("T2")
                       .data;
  // The other fields were compared above, so only the run of field_values bytes is searched for,
  // wherever it lies in the batch.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), values.begin(), values.end()), bytes.end());
}

TEST(SyncOpFromEntry, UnreadableTextsBecomeAbsentFields) {
  // Row texts may nest 128 levels but not 129, a much lower limit than the decoder's.
  std::string deep_ok(128, '['), deep_bad(129, '[');
  deep_ok += std::string(128, ']');
  deep_bad += std::string(129, ']');
  struct Case {
    std::optional<std::string> changed;
    std::optional<std::string> values;
    bool changed_present;
    bool values_present;
  };
  // The two texts are judged separately, so an unreadable one leaves the other in place. Blanks
  // around a value are fine, but trailing text, a number past the range of a double (1e400) or
  // invalid UTF-8 makes the field absent. changed_fields must be an array of strings, which rules
  // out an object, a mixed array and null; field_values takes any JSON value, null included.
  // Brackets inside a string are not nesting, so 200 of them pass the depth limit.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {" [\"a\"]\n", " {\"a\":1} ", true, true},
      {"[\"a\",1]", "{\"a\":1} x", false, false},
      {"{\"a\":1}", "not json", false, false},
      {"[", "{\"a\":1e400}", false, false},
      {"[\"a\"]", "{\"a\":\"\xff\"}", true, false},
      {"[]", deep_ok, true, true},
      {"[]", deep_bad, true, false},
      {"[\"[\"]", "{\"k\":\"" + std::string(200, '[') + "\"}", true, true},
      {"null", "null", false, true},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters to keep failure output short, since deep_ok alone is 256 characters
    // long.
    SCOPED_TRACE(c.values.value_or("(none)").substr(0, 40));
    SyncOp op = sync_op_from_entry(entry_with(c.changed, c.values));
    EXPECT_EQ(op.changed_fields.has_value(), c.changed_present);
    EXPECT_EQ(op.field_values.has_value(), c.values_present);
  }
}

TEST(SyncOpFromEntry, NullValuesTravelAsNilAndComeBackAbsent) {
  SyncOp op = sync_op_from_entry(entry_with(std::nullopt, "null"));
  ASSERT_TRUE(op.field_values.has_value());
  auto decoded = decode_batch(encode(SyncBatch{"s", {}, {op}}));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // A JSON null and an unset field are both written as 0xc0, so the receiver cannot tell them
  // apart and reads either as absent. Code on the receiving side cannot rely on the difference.
  EXPECT_FALSE(decoded->operations.at(0).field_values.has_value());
}

}  // namespace
}  // namespace tovrell::sync
