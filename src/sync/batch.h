#pragma once
// The sync payload: one device's operations and vector clock, encoded as MessagePack with records as
// arrays. The byte layout is what sibling devices read, so it is fixed here rather than left to a
// library's defaults.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/records.h"
#include "storage/change_tracker.h"
#include "util/result.h"

namespace tovrell::sync {

// One replicated create, update or delete of one record. Field order is the wire order.
struct SyncOp {
  std::string entity_type;
  std::string entity_id;
  std::string op_type;
  std::optional<std::vector<std::string>> changed_fields;
  // A JSON object of column name to value; objects keep their keys in ascending byte order.
  std::optional<nlohmann::json> field_values;
  std::string timestamp;
  std::optional<std::string> origin_device_id;
  std::int64_t sequence_id = 0;

  bool operator==(const SyncOp&) const = default;
};

struct SyncBatch {
  std::string sender_device_id;
  std::vector<storage::ClockEntry> vector_clock;  // (device id, sequence number), in the order the sender read them
  std::vector<SyncOp> operations;        // oldest first

  bool operator==(const SyncBatch&) const = default;
};

// Turns an unsent change-log row into an operation. Never fails: a JSON text that does not read
// becomes an absent field.
SyncOp sync_op_from_entry(const model::OplogEntry& entry);

// Encoded bytes, or "MessagePack encode error: {}".
Result<std::vector<std::uint8_t>> encode_batch(const SyncBatch& batch);

// Reads one batch from the front of `bytes` (bytes after it are ignored), or
// "MessagePack decode error: {}". Never throws; allocation is bounded by the input's size.
Result<SyncBatch> decode_batch(std::span<const std::uint8_t> bytes);

}  // namespace tovrell::sync
