#pragma once
// What a push knows of each target device while it runs, shared by its two stages: the state owed to
// a device seen for the first time, then the change log.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/catch_up_state.h"
#include "sync/batch.h"
#include "util/result.h"

namespace tovrell::sync {

struct PushTargetState {
  std::string device_id;
  std::string device_name;
  std::int64_t sent_through = 0;                      // the last change-log row the relay stored for it
  std::optional<storage::CatchUpCursor> owed_state;  // where the state it is owed has got to
  bool done = false;                                  // nothing more goes to it in this cycle
  std::optional<std::string> refused;                 // the relay's answer when it stored nothing for it
};

// The relay answered a push with a status of its own (the relay client's text for it): it concerns
// that target alone.
inline constexpr std::string_view kPushErrorPrefix = "Push error: ";

// The operation that carries one item of the state owed to a new device. No change-log row stands
// behind it, so its sequence id is 0.
SyncOp sync_op_from_state_item(storage::CatchUpItem&& item);

// The size of a batch as it travels: Base64 of its encoding.
Result<std::size_t> payload_size(const SyncBatch& batch);

// What the result says of a record no message can carry.
std::string too_large_text(const std::string& entity_type, const std::string& entity_id, std::size_t size,
                           std::size_t max_message_bytes);

}  // namespace tovrell::sync
