/*
 * Helpers for a push: turning stored state into operations, measuring a batch, and wording the
 * report on an oversized record.
 */
#include "sync/push_state.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "sync/sync_log.h"

namespace tovrell::sync {

SyncOp sync_op_from_state_item(storage::CatchUpItem&& item) {
  SyncOp op;
  op.entity_type = std::move(item.entity_type);
  op.entity_id = std::move(item.entity_id);
  op.op_type = std::move(item.op_type);
  if (item.field_values) {
    nlohmann::json values = nlohmann::json::parse(*item.field_values, nullptr, /*allow_exceptions=*/false);
    // Text that does not parse as JSON leaves field_values unset instead of throwing.
    if (!values.is_discarded()) op.field_values = std::move(values);
  }
  op.timestamp = std::move(item.timestamp);
  op.origin_device_id = std::move(item.writer);
  return op;
}

Result<std::size_t> payload_size(const SyncBatch& batch) {
  TOVRELL_ASSIGN(std::vector<std::uint8_t> bytes, encode_batch(batch));
  // Padded Base64 writes 4 characters for every 3 bytes begun: 10 bytes give 12 / 3 * 4 = 16. The
  // whole batch is encoded just to measure it.
  return (bytes.size() + 2) / 3 * 4;
}

std::string too_large_text(const std::string& entity_type, const std::string& entity_id, std::size_t size,
                           std::size_t max_message_bytes) {
  return "Push: " + entity_type + "/" + short_entity_id(entity_id) + " is " + std::to_string(size) +
         " bytes encoded, more than the " + std::to_string(max_message_bytes) + " a message can carry; it stays unsent";
}

}  // namespace tovrell::sync
