// Reading a batch back. Records come in array form (the fields in order) or in map form (keys naming
// fields by name or by position); what the reader accepts is fixed by what sibling devices may send.
#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "sync/batch.h"
#include "sync/msgpack_reader.h"


using tovrell::storage::ClockEntry;
namespace tovrell::sync {
namespace {

using msgpack::Item;
using msgpack::Kind;
using msgpack::Reader;
using nlohmann::json;

struct FieldSpec {
  const char* name;
  bool required;
};

// A field's place in this table is at once its position in the array form, its number as a map key
// and the case read_batch switches on, so table and switch must change together.
constexpr std::array<FieldSpec, 3> kBatchFields{{
    {"sender_device_id", true},
    {"vector_clock", true},
    {"operations", true},
}};

// The same rule ties this order to the cases of read_op. `required` counts only in map form: an
// array must hold all eight elements, with nil standing for an optional field that has no value.
constexpr std::array<FieldSpec, 8> kOpFields{{
    {"entity_type", true},
    {"entity_id", true},
    {"op_type", true},
    {"changed_fields", false},
    {"field_values", false},
    {"timestamp", true},
    {"origin_device_id", false},
    {"sequence_id", true},
}};

// A list never reserves more slots than the remaining input could fill, given the fewest bytes one
// element takes: an announced count of four billion costs nothing until its elements are really there.
// Only the batch's own lists reserve; they nest at most three deep.
std::size_t bounded_reserve(const Reader& reader, std::uint32_t count, std::size_t min_element_bytes) {
  constexpr std::size_t kMaxReserved = 1024;  // past this, the list grows as its elements arrive
  // With 90 bytes left and 9 per operation, a count of four billion reserves min(4000000000, 10,
  // 1024) = 10 slots.
  return std::min({static_cast<std::size_t>(count), reader.remaining() / min_element_bytes, kMaxReserved});
}
// Fewest bytes of one operation (an array header and eight one-byte fields) and of one clock pair.
constexpr std::size_t kMinOpBytes = 9;
// One byte each for the pair's array header, an empty device id and a small integer.
constexpr std::size_t kMinClockEntryBytes = 3;

// The caller has read the item's header; the body is consumed here. Binary passes as text as long
// as it is valid UTF-8, and `out` changes only on success.
Status text_from(Reader& reader, const Item& item, std::string& out) {
  if (item.kind != Kind::Str && item.kind != Kind::Bin) return msgpack::invalid_type(item, "a string");
  auto body = reader.read_body(item.length);
  if (!body) return body.take_error();
  if (!msgpack::is_valid_utf8(*body))
    return make_error("invalid value: byte array, expected a string", ErrorKind::kBadInput);
  out.assign(body->data(), body->size());
  return {};
}

Status read_text(Reader& reader, std::string& out) {
  auto item = reader.read_item();
  if (!item) return item.take_error();
  return text_from(reader, *item, out);
}

Status read_optional_text(Reader& reader, std::optional<std::string>& out) {
  auto item = reader.read_item();
  if (!item) return item.take_error();
  if (item->kind == Kind::Nil) {
    out.reset();
    return {};
  }
  // The text is read into a local first, so a failed read leaves `out` as it was.
  std::string text;
  TOVRELL_TRY(text_from(reader, *item, text));
  out = std::move(text);
  return {};
}

Status read_i64(Reader& reader, std::int64_t& out) {
  auto item = reader.read_item();
  if (!item) return item.take_error();
  if (item->kind == Kind::Int) {
    out = item->int_value;
    return {};
  }
  if (item->kind == Kind::Uint) {
    // The cast below would turn 9223372036854775808, one past the largest i64, into a negative
    // number, so such values are refused first.
    if (item->uint_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return make_error("invalid value: " + msgpack::describe(*item) + ", expected i64", ErrorKind::kBadInput);
    out = static_cast<std::int64_t>(item->uint_value);
    return {};
  }
  return msgpack::invalid_type(*item, "i64");
}

// Reads an array's elements with `read_element(index)`; the array header is read here.
template <typename ReadElement>
Status read_list(Reader& reader, const Item& item, ReadElement&& read_element) {
  if (item.kind != Kind::Array) return msgpack::invalid_type(item, "a sequence");
  // An error in an element returns past leave(), which leaves the reader's nesting unbalanced.
  // That does no harm because every error travels up to decode_batch, which gives up the reader
  // with the batch.
  TOVRELL_TRY(reader.enter());
  for (std::uint32_t k = 0; k < item.length; ++k) TOVRELL_TRY(read_element(k));
  reader.leave();
  return {};
}

// Builds the value for an item whose header is already read, calling itself for each array element
// and map value. Each nested array or map passes through reader.enter(), whose failure ends the
// recursion.
Status json_from(Reader& reader, const Item& item, json& out) {
  switch (item.kind) {
    case Kind::Nil: out = nullptr; return {};
    case Kind::Bool: out = item.boolean; return {};
    case Kind::Uint: out = item.uint_value; return {};
    case Kind::Int:
      // A non-negative number is stored as unsigned whichever integer kind it arrived as, so 5
      // read as Int and 5 read as Uint give the same JSON type.
      if (item.int_value >= 0) out = static_cast<std::uint64_t>(item.int_value);
      else out = item.int_value;
      return {};
    case Kind::Float32:
    case Kind::Float64:
      // JSON has no counterpart of NaN or the infinities; they read as null, as the JSON writer writes them.
      if (std::isfinite(item.real)) out = item.real;
      else out = nullptr;
      return {};
    case Kind::Str: {
      std::string text;
      TOVRELL_TRY(text_from(reader, item, text));
      out = std::move(text);
      return {};
    }
    case Kind::Array: {
      // No reserve here: up to a thousand nested arrays may be open at once, and each reserving
      // against the same remaining input would multiply the memory the input can claim.
      out = json::array();
      auto& elements = out.get_ref<json::array_t&>();
      return read_list(reader, item, [&](std::uint32_t) -> Status {
        auto inner = reader.read_item();
        if (!inner) return inner.take_error();
        // The element is added as null and then filled in place. The reference to it stays valid
        // because the nested call grows only its own containers, not this array.
        elements.emplace_back();
        return json_from(reader, *inner, elements.back());
      });
    }
    case Kind::Map: {
      out = json::object();
      auto& members = out.get_ref<json::object_t&>();
      TOVRELL_TRY(reader.enter());
      for (std::uint32_t k = 0; k < item.length; ++k) {
        auto key_item = reader.read_item();
        if (!key_item) return key_item.take_error();
        // text_from would also take a binary key, so this check is what limits object keys to
        // strings.
        if (key_item->kind != Kind::Str) return msgpack::invalid_type(*key_item, "a string");
        std::string key;
        TOVRELL_TRY(text_from(reader, *key_item, key));
        auto value_item = reader.read_item();
        if (!value_item) return value_item.take_error();
        json value;
        TOVRELL_TRY(json_from(reader, *value_item, value));
        members[std::move(key)] = std::move(value);  // a key given twice keeps its last value
      }
      reader.leave();
      return {};
    }
    // Binary is taken as text in the record's own text fields, but not inside a JSON value.
    case Kind::Bin:
    case Kind::Ext: return msgpack::invalid_type(item, "any valid JSON value");
  }
  return msgpack::invalid_type(item, "any valid JSON value");
}

// Which field a map key names: its index, or fields.size() for a key to skip with its value.
template <std::size_t N>
Result<std::size_t> field_index(Reader& reader, const Item& key, const std::array<FieldSpec, N>& fields) {
  // The name's body is consumed whether or not it matches, so the reader then stands at the key's
  // value.
  if (key.kind == Kind::Str || key.kind == Kind::Bin) {
    auto name = reader.read_body(key.length);
    if (!name) return name.take_error();
    for (std::size_t i = 0; i < N; ++i)
      if (*name == fields[i].name) return i;
    return N;
  }
  // For an operation, key 2 names op_type, while key 8 or above gives N and is skipped like an
  // unknown name.
  if (key.kind == Kind::Uint) return key.uint_value < N ? static_cast<std::size_t>(key.uint_value) : N;
  return msgpack::invalid_type(key, "field identifier");
}

// Reads one record in array or map form; `read_field(i)` reads field i's value in place.
template <std::size_t N, typename ReadField>
Status read_record(Reader& reader, std::string_view struct_name, const std::array<FieldSpec, N>& fields,
                   ReadField&& read_field) {
  auto item = reader.read_item();
  if (!item) return item.take_error();
  if (item->kind == Kind::Array) {
    TOVRELL_TRY(reader.enter());
    for (std::size_t i = 0; i < N; ++i) {
      // The length is checked before each read, so a short record never takes the item after it
      // for a field. An operation of five elements has fields 0 to 4 read and then fails at i = 5,
      // before timestamp.
      if (i == item->length)
        return msgpack::invalid_length(item->length,
                                       std::string(struct_name) + " with " + std::to_string(N) + " elements");
      TOVRELL_TRY(read_field(i));
    }
    // Extra elements are an error in array form, whereas map form skips keys it does not know.
    if (item->length > N) return msgpack::invalid_length(item->length, "fewer elements in array");
    reader.leave();
    return {};
  }
  if (item->kind == Kind::Map) {
    TOVRELL_TRY(reader.enter());
    // Marks fields by index rather than by key, so the name `op_type` and the number 2 in one map
    // count as a duplicate.
    std::array<bool, N> given{};
    for (std::uint32_t k = 0; k < item->length; ++k) {
      auto key = reader.read_item();
      if (!key) return key.take_error();
      auto index = field_index(reader, *key, fields);
      if (!index) return index.take_error();
      if (*index == N) {
        // The value has to be read past, nested content included, or the next turn of the loop
        // would take it for a key.
        auto value = reader.read_item();
        if (!value) return value.take_error();
        TOVRELL_TRY(reader.skip_rest(*value));
        continue;
      }
      if (given[*index])
        return make_error("duplicate field `" + std::string(fields[*index].name) + "`", ErrorKind::kBadInput);
      given[*index] = true;
      TOVRELL_TRY(read_field(*index));
    }
    // Only required fields are looked for; an optional one left out keeps what the record held
    // before the read. With several missing, the error names the first in table order.
    for (std::size_t i = 0; i < N; ++i)
      if (fields[i].required && !given[i])
        return make_error("missing field `" + std::string(fields[i].name) + "`", ErrorKind::kBadInput);
    reader.leave();
    return {};
  }
  return msgpack::invalid_type(*item, struct_name);
}

// Each case reads exactly one value, as read_record expects, and the case numbers are positions in
// kOpFields.
Status read_op(Reader& reader, SyncOp& op) {
  return read_record(reader, "struct SyncOp", kOpFields, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return read_text(reader, op.entity_type);
      case 1: return read_text(reader, op.entity_id);
      case 2: return read_text(reader, op.op_type);
      case 3: {
        auto item = reader.read_item();
        if (!item) return item.take_error();
        if (item->kind == Kind::Nil) {
          op.changed_fields.reset();
          return {};
        }
        // The names gather in a local list, so changed_fields is set only once the whole list has
        // been read.
        std::vector<std::string> names;
        // Only an array's length counts elements, so nothing is reserved for another kind;
        // read_list then refuses it. One byte is the least a name can take.
        if (item->kind == Kind::Array) names.reserve(bounded_reserve(reader, item->length, 1));
        TOVRELL_TRY(read_list(reader, *item, [&](std::uint32_t) -> Status {
          names.emplace_back();
          return read_text(reader, names.back());
        }));
        op.changed_fields = std::move(names);
        return {};
      }
      case 4: {
        auto item = reader.read_item();
        if (!item) return item.take_error();
        // A nil here means no field values at all, so a top-level JSON null and an absent value
        // read alike. Nulls inside an object are kept as JSON nulls.
        if (item->kind == Kind::Nil) {
          op.field_values.reset();
          return {};
        }
        json value;
        TOVRELL_TRY(json_from(reader, *item, value));
        op.field_values = std::move(value);
        return {};
      }
      case 5: return read_text(reader, op.timestamp);
      case 6: return read_optional_text(reader, op.origin_device_id);
      default: return read_i64(reader, op.sequence_id);
    }
  });
}

// A clock pair has no map form, so it is read here and not through read_record. The length checks
// sit between the reads so that a pair cut short is reported before the next item is taken for its
// missing half.
Status read_clock_entry(Reader& reader, ClockEntry& entry) {
  auto item = reader.read_item();
  if (!item) return item.take_error();
  if (item->kind != Kind::Array) return msgpack::invalid_type(*item, "a tuple of size 2");
  TOVRELL_TRY(reader.enter());
  if (item->length == 0) return msgpack::invalid_length(0, "a tuple of size 2");
  TOVRELL_TRY(read_text(reader, entry.device_id));
  if (item->length == 1) return msgpack::invalid_length(1, "a tuple of size 2");
  TOVRELL_TRY(read_i64(reader, entry.sequence_number));
  if (item->length > 2) return msgpack::invalid_length(item->length, "fewer elements in array");
  reader.leave();
  return {};
}

// Both lists go through read_items, which differs per list only in the least element size and the
// function that reads one element.
Status read_batch(Reader& reader, SyncBatch& batch) {
  return read_record(reader, "struct SyncBatch", kBatchFields, [&](std::size_t field) -> Status {
    auto read_items = [&](auto& list, std::size_t min_element_bytes, auto&& read_one) -> Status {
      auto item = reader.read_item();
      if (!item) return item.take_error();
      list.clear();
      if (item->kind == Kind::Array) list.reserve(bounded_reserve(reader, item->length, min_element_bytes));
      return read_list(reader, *item, [&](std::uint32_t) -> Status {
        // The element is added first and filled in place, so a failed read leaves a partly filled
        // one at the end. decode_batch drops the whole batch in that case.
        list.emplace_back();
        return read_one(list.back());
      });
    };
    switch (field) {
      case 0: return read_text(reader, batch.sender_device_id);
      case 1: return read_items(batch.vector_clock, kMinClockEntryBytes, [&](ClockEntry& e) { return read_clock_entry(reader, e); });
      default: return read_items(batch.operations, kMinOpBytes, [&](SyncOp& op) { return read_op(reader, op); });
    }
  });
}

}  // namespace

// Gives either a whole batch or an error, never the part read so far. Exceptions, such as those
// from growing a string or list, are turned into errors here and do not reach the caller.
Result<SyncBatch> decode_batch(std::span<const std::uint8_t> bytes) {
  try {
    Reader reader(bytes);
    SyncBatch batch;
    auto status = read_batch(reader, batch);
    if (!status) return make_error("MessagePack decode error: " + status.error(), ErrorKind::kBadInput);
    return batch;
  } catch (const std::bad_alloc&) {
    // This handler must come before the one for std::exception, its base class. Running out of
    // memory is not marked kBadInput, since it does not show the input to be malformed.
    return make_error("MessagePack decode error: out of memory");
  } catch (const std::exception& e) {
    return make_error(std::string("MessagePack decode error: ") + e.what(), ErrorKind::kBadInput);
  }
}

}  // namespace tovrell::sync
