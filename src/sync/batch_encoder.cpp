// Writing a batch: records as arrays of their fields, every item in its shortest form, text always in
// a str form, JSON floating-point numbers always as float 64 and object keys in ascending byte order.
#include <bit>
#include <limits>
#include <new>

#include <msgpack.hpp>

#include "sync/batch.h"

namespace tovrell::sync {
namespace {

using nlohmann::json;
using Packer = msgpack::packer<msgpack::sbuffer>;

// The longest length a MessagePack 32-bit header can state, checked before each size is narrowed.
constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

// Use one Encoder per batch: batch() appends to the buffer and bytes() copies it out. After an
// error the buffer may end partway through a record, so its bytes are of no use.
class Encoder {
 public:
  Encoder() : packer_(buffer_) {}

  Status batch(const SyncBatch& b) {
    // Array headers state a count and nothing marks the end, so this 3 must equal the number of
    // items written below. Their order is that of kBatchFields in the decoder.
    packer_.pack_array(3);
    TOVRELL_TRY(text(b.sender_device_id));
    TOVRELL_TRY(array_header(b.vector_clock.size()));
    for (const auto& entry : b.vector_clock) {
      packer_.pack_array(2);
      TOVRELL_TRY(text(entry.device_id));
      packer_.pack_int64(entry.sequence_number);
    }
    TOVRELL_TRY(array_header(b.operations.size()));
    for (const auto& op : b.operations) TOVRELL_TRY(operation(op));
    return {};
  }

  std::vector<std::uint8_t> bytes() const {
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer_.data());
    return std::vector<std::uint8_t>(data, data + buffer_.size());
  }

 private:
  Status operation(const SyncOp& op) {
    // Eight items must follow in the order of kOpFields. An absent optional field is therefore
    // written as nil, since leaving it out would shift the fields after it.
    packer_.pack_array(8);
    TOVRELL_TRY(text(op.entity_type));
    TOVRELL_TRY(text(op.entity_id));
    TOVRELL_TRY(text(op.op_type));
    if (op.changed_fields) {
      TOVRELL_TRY(array_header(op.changed_fields->size()));
      for (const auto& name : *op.changed_fields) TOVRELL_TRY(text(name));
    } else {
      packer_.pack_nil();
    }
    // A stored JSON null is also written as nil, so the reader cannot tell it from absent values.
    if (op.field_values) TOVRELL_TRY(value(*op.field_values));
    else packer_.pack_nil();
    TOVRELL_TRY(text(op.timestamp));
    if (op.origin_device_id) TOVRELL_TRY(text(*op.origin_device_id));
    else packer_.pack_nil();
    packer_.pack_int64(op.sequence_id);
    return {};
  }

  // Calls itself for elements and members, so the depth of the recursion is that of the JSON
  // value.
  Status value(const json& v) {
    switch (v.type()) {
      case json::value_t::null:
      case json::value_t::discarded: packer_.pack_nil(); return {};
      case json::value_t::boolean:
        if (v.get<bool>()) packer_.pack_true();
        else packer_.pack_false();
        return {};
      case json::value_t::number_unsigned: packer_.pack_uint64(v.get<std::uint64_t>()); return {};
      case json::value_t::number_integer: packer_.pack_int64(v.get<std::int64_t>()); return {};
      case json::value_t::number_float: float64(v.get<double>()); return {};
      case json::value_t::string: return text(v.get_ref<const std::string&>());
      case json::value_t::array:
        TOVRELL_TRY(array_header(v.size()));
        for (const auto& element : v) TOVRELL_TRY(value(element));
        return {};
      case json::value_t::object: {
        const auto& members = v.get_ref<const json::object_t&>();  // a std::map: keys in byte order
        if (members.size() > kMaxLength) return too_long(members.size());
        packer_.pack_map(static_cast<std::uint32_t>(members.size()));
        for (const auto& [key, member] : members) {
          TOVRELL_TRY(text(key));
          TOVRELL_TRY(value(member));
        }
        return {};
      }
      case json::value_t::binary: return make_error("binary values have no JSON form");
    }
    return make_error("unknown JSON value");
  }

  // The packer writes integral doubles as integers; a JSON real must stay a real on the wire.
  void float64(double d) {
    // The bits go out highest byte first: 1.0 is 0x3ff0000000000000, so the marker is followed by
    // 3f, f0 and six zero bytes.
    const auto bits = std::bit_cast<std::uint64_t>(d);
    char out[9];
    out[0] = static_cast<char>(0xcb);
    for (int k = 0; k < 8; ++k) out[1 + k] = static_cast<char>(bits >> (56 - 8 * k));
    // This writes to the buffer the packer also writes to, so the number lands in its proper place
    // between packed items.
    buffer_.write(out, sizeof out);
  }

  Status text(const std::string& s) {
    // Without this check a string of 4294967296 bytes would be cast to length 0, and the header
    // would no longer match the body.
    if (s.size() > kMaxLength) return too_long(s.size());
    packer_.pack_str(static_cast<std::uint32_t>(s.size()));
    packer_.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
    return {};
  }

  Status array_header(std::size_t count) {
    if (count > kMaxLength) return too_long(count);
    packer_.pack_array(static_cast<std::uint32_t>(count));
    return {};
  }

  static Error too_long(std::size_t length) {
    return make_error("length " + std::to_string(length) + " does not fit a MessagePack length");
  }

  // Must stay declared before packer_, which is constructed with a reference to it.
  msgpack::sbuffer buffer_;
  Packer packer_;
};

}  // namespace

// Returns the complete bytes or an error, and lets no standard exception out.
Result<std::vector<std::uint8_t>> encode_batch(const SyncBatch& batch) {
  try {
    Encoder encoder;
    auto status = encoder.batch(batch);
    if (!status) return make_error("MessagePack encode error: " + status.error());
    return encoder.bytes();
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, to give a fixed message.
    return make_error("MessagePack encode error: out of memory");
  } catch (const std::exception& e) {
    return make_error(std::string("MessagePack encode error: ") + e.what());
  }
}

}  // namespace tovrell::sync
