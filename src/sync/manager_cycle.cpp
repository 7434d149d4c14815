// One sync cycle: refresh the device list (queuing this device's state for a device seen for the first
// time), push every unsent change to every other device in batches, pull, apply and acknowledge what
// the other devices sent until the relay holds nothing more for this device, and record the outcome.
#include <algorithm>

#include "db/transaction.h"
#include "sync/conflict_resolver.h"
#include "sync/manager.h"
#include "util/base64.h"
#include "util/timestamp.h"

using tovrell::storage::ClockEntry;
using tovrell::storage::get_unsynced_after;
using tovrell::storage::load_vector_clock;
using tovrell::storage::mark_synced;
using tovrell::storage::store_clock_entry;

namespace tovrell::sync {
namespace {

struct OutgoingBatch {
  std::vector<std::int64_t> sequence_ids;  // the rows the payload carries, oldest first
  std::string device_id;
  std::string payload;  // Base64 of the encoded batch
};

Result<std::string> read_device_id(const db::Connection& conn) {
  TOVRELL_ASSIGN(db::Statement stmt, db::Statement::prepare(conn, "SELECT device_id FROM device_info LIMIT 1"));
  return db::query_one<std::string>(stmt, [](const db::Statement& row) { return row.text(0); });
}

std::string count_text(std::size_t n) { return std::to_string(n); }

// The time an operation claims: its record's update time when it carries one, else the time it was
// logged. A stamp that is not a time compares as the empty text (never ahead); applying reports it.
std::string operation_stamp(const SyncOp& op) {
  if (op.field_values && op.field_values->is_object()) {
    auto it = op.field_values->find("updated_at");
    if (it != op.field_values->end() && it->is_string() && is_timestamp(it->get_ref<const std::string&>()))
      return it->get<std::string>();
  }
  return is_timestamp(op.timestamp) ? op.timestamp : std::string();
}

}  // namespace

std::vector<PushTarget> push_targets(const std::vector<RemoteDevice>& devices, const std::string& local_device_id,
                                     const std::string& payload) {
  std::vector<PushTarget> targets;
  for (const RemoteDevice& device : devices) {
    if (device.device_id == local_device_id) continue;
    targets.push_back(PushTarget{device.device_id, payload});
  }
  return targets;
}

std::vector<SyncOp> to_sync_ops(const std::vector<model::OplogEntry>& entries) {
  std::vector<SyncOp> ops;
  ops.reserve(entries.size());
  for (const model::OplogEntry& entry : entries) ops.push_back(sync_op_from_entry(entry));
  return ops;
}

SyncResult SyncManager::sync_cycle() {
  SyncResult result;

  if (auto refreshed = refresh_devices(); !refreshed.ok()) {
    result.errors.push_back("Device refresh: " + refreshed.error());
  }

  if (auto pushed = push_changes(result.pushed, result.errors); !pushed.ok()) {
    result.errors.push_back("Push: " + pushed.error());
  }
  if (auto pulled = pull_changes(result.pulled, result.errors); !pulled.ok()) {
    result.errors.push_back("Pull: " + pulled.error());
  }

  result.timestamp = now_timestamp();
  {
    std::lock_guard<std::mutex> lock(last_sync_mutex_);
    last_sync_ = result.timestamp;
  }
  {
    std::lock_guard<std::mutex> lock(last_sync_result_mutex_);
    last_sync_result_ = result;
  }
  return result;
}

Status SyncManager::queue_state_for_new_devices() {
  // Without an id of its own the device cannot push at all; the push step reports that.
  auto local_id = local_device_id();
  if (!local_id.ok()) return {};
  std::vector<std::string> others;
  {
    std::lock_guard<std::mutex> lock(devices_mutex_);
    for (const RemoteDevice& device : devices_)
      if (device.device_id != *local_id) others.push_back(device.device_id);
  }
  if (others.empty()) return {};
  std::int64_t queued = 0;
  {
    TOVRELL_ASSIGN(auto crm, crm_db_->lock());
    TOVRELL_ASSIGN(queued, storage::queue_state_for_new_devices(*crm, others));
  }
  if (queued > 0) log("[sync] new device in the account: " + std::to_string(queued) + " records queued\n");
  return {};
}

Status SyncManager::push_changes(std::uint32_t& pushed, std::vector<std::string>& errors) {
  TOVRELL_TRY(queue_state_for_new_devices());
  // Rows up to this id were read by an earlier batch of this cycle; rows marked meanwhile or left
  // unsent by a partial push are not read twice, so the loop always ends.
  std::int64_t after = 0;
  for (;;) {
    OutgoingBatch batch;
    {
      TOVRELL_ASSIGN(auto crm, crm_db_->lock());
      TOVRELL_ASSIGN(std::vector<model::OplogEntry> entries, get_unsynced_after(*crm, after, kPushBatchLimit));
      if (entries.empty()) return {};
      {
        TOVRELL_ASSIGN(auto crypto, crypto_db_->lock());
        TOVRELL_ASSIGN(batch.device_id, read_device_id(*crypto));
      }
      SyncBatch outgoing;
      outgoing.sender_device_id = batch.device_id;
      // Only this device's own entry: receivers read nothing else, and entries of other devices (a
      // hostile peer could have left thousands) would only make every message larger.
      TOVRELL_ASSIGN(std::vector<ClockEntry> clock, load_vector_clock(*crm));
      for (ClockEntry& entry : clock)
        if (entry.device_id == batch.device_id) outgoing.vector_clock.push_back(std::move(entry));
      // Rows go in while the message stays under the relay's size limit (each row's size taken as a
      // message of its own). A row too large to travel alone is reported and left unsent; the rows
      // after it still go.
      std::size_t size = 0;
      for (const model::OplogEntry& entry : entries) {
        SyncOp op = sync_op_from_entry(entry);
        SyncBatch alone{outgoing.sender_device_id, outgoing.vector_clock, {op}};
        TOVRELL_ASSIGN(std::vector<std::uint8_t> alone_bytes, encode_batch(alone));
        const std::size_t op_size = (alone_bytes.size() + 2) / 3 * 4;
        if (op_size > max_message_bytes_) {
          errors.push_back("Push: " + entry.entity_type + "/" + short_entity_id(entry.entity_id) + " is " +
                           std::to_string(op_size) + " bytes encoded, more than the " +
                           std::to_string(max_message_bytes_) + " a message can carry; it stays unsent");
          after = entry.sequence_id;
          continue;
        }
        if (!outgoing.operations.empty() && size + op_size > max_message_bytes_) break;
        size += op_size;
        outgoing.operations.push_back(std::move(op));
        batch.sequence_ids.push_back(entry.sequence_id);
        after = entry.sequence_id;
      }
      if (outgoing.operations.empty()) continue;
      TOVRELL_ASSIGN(std::vector<std::uint8_t> bytes, encode_batch(outgoing));
      batch.payload = base64_encode(bytes);
    }

    std::vector<PushTarget> targets;
    {
      std::lock_guard<std::mutex> lock(devices_mutex_);
      targets = push_targets(devices_, batch.device_id, batch.payload);
    }
    log("[sync] push: " + count_text(batch.sequence_ids.size()) + " entries, " + count_text(targets.size()) +
        " targets\n");
    if (targets.empty()) {
      log("[sync] push: no other devices \u2014 NOT marking as synced\n");
      return {};
    }

    // One request per target, so that a request's size does not grow with the number of devices.
    std::uint32_t stored = 0;
    for (const PushTarget& target : targets) {
      std::lock_guard<std::mutex> lock(relay_mutex_);
      TOVRELL_ASSIGN(std::uint32_t one, relay_.push({target}));
      stored += one;
    }
    log("[sync] push: stored " + std::to_string(stored) + " messages on relay\n");
    pushed += stored;
    if (stored == 0) return {};
    // A device the relay stored nothing for would never see these rows again: keep them unsent, so the
    // next cycle sends them to every device once more (receivers apply repeats harmlessly). Later
    // batches wait too, so that no device receives them before these.
    if (stored < targets.size()) {
      log("[sync] push: " + std::to_string(stored) + " of " + count_text(targets.size()) +
          " targets stored \u2014 NOT marking as synced\n");
      return {};
    }

    TOVRELL_ASSIGN(auto crm, crm_db_->lock());
    // Only the rows this payload carried: rows re-queued meanwhile keep waiting. The rows and the
    // clock move together, in one commit.
    TOVRELL_ASSIGN(auto tx, db::Transaction::begin(*crm));
    TOVRELL_TRY(mark_synced(*crm, batch.sequence_ids));
    const std::int64_t last = *std::max_element(batch.sequence_ids.begin(), batch.sequence_ids.end());
    TOVRELL_TRY(store_clock_entry(*crm, batch.device_id, last));
    TOVRELL_TRY(tx.commit());
  }
}

Status SyncManager::pull_changes(std::uint32_t& pulled, std::vector<std::string>& errors) {
  // Settles ties of equal update times, and tells this device's own batches apart.
  std::optional<std::string> local_id;
  for (int round = 0; round < kMaxPullRounds; ++round) {
    std::vector<PendingMessage> messages;
    {
      std::lock_guard<std::mutex> lock(relay_mutex_);
      TOVRELL_ASSIGN(messages, relay_.pull());
    }
    log("[sync] pull: " + count_text(messages.size()) + " messages pending\n");
    if (messages.empty()) return {};
    if (!local_id) {
      TOVRELL_ASSIGN(local_id, local_device_id());
    }

    std::vector<std::string> acknowledged;
    std::uint32_t applied = 0;
    std::size_t next = 0;
    while (next < messages.size()) {
      // Messages are applied a group at a time, one commit per group; the connection is taken per
      // group, and a write waiting for its turn (a command of the user) ends the group early.
      TOVRELL_ASSIGN(auto crm, crm_db_->lock());
      MessageGroup group(*crm);
      std::vector<std::string> kept;
      std::uint32_t kept_applied = 0;
      for (; next < messages.size(); ++next) {
        const PendingMessage& message = messages[next];
        switch (apply_message(group, message, *local_id, kept_applied, errors)) {
          case MessageFate::kAcknowledge: acknowledged.push_back(message.id); break;
          case MessageFate::kKept: kept.push_back(message.id); break;
          case MessageFate::kKeepForNextPull: break;
        }
        if (kept.size() >= kMessagesPerCommit || group.kept_operations() >= kOperationsPerCommit ||
            group.others_waiting() || group.lost()) {
          ++next;
          break;
        }
      }
      if (kept.empty()) continue;
      if (auto committed = group.commit(); !committed) {
        // None of the group stays applied; it all comes again on the next pull, clocks included.
        log("[sync] commit failed: " + escape_for_log(committed.error()) + "; " + count_text(kept.size()) +
            " batches kept for the next pull\n");
        continue;
      }
      acknowledged.insert(acknowledged.end(), kept.begin(), kept.end());
      applied += kept_applied;
    }
    for (std::size_t first = 0; first < acknowledged.size(); first += kAckBatchLimit) {
      const std::size_t last = std::min(acknowledged.size(), first + kAckBatchLimit);
      std::vector<std::string> part(acknowledged.begin() + static_cast<std::ptrdiff_t>(first),
                                    acknowledged.begin() + static_cast<std::ptrdiff_t>(last));
      std::lock_guard<std::mutex> lock(relay_mutex_);
      TOVRELL_TRY(relay_.ack(part));
    }
    // Counted once the relay has let go of the messages.
    pulled += applied;
    // Every message kept for later: pulling again now would only bring the same ones.
    if (acknowledged.empty()) return {};
  }
  return {};
}

SyncManager::MessageFate SyncManager::apply_message(MessageGroup& group, const PendingMessage& message,
                                                   const std::string& local_id, std::uint32_t& applied,
                                                   std::vector<std::string>& errors) {
  auto acknowledge_if = [](bool kept_aside) {
    return kept_aside ? MessageFate::kAcknowledge : MessageFate::kKeepForNextPull;
  };
  auto bytes = base64_decode(message.encrypted_payload);
  if (!bytes.ok()) {
    log("[sync] base64 error: " + escape_for_log(bytes.error()) + "\n");
    return acknowledge_if(quarantine(message, "base64 error: " + bytes.error()));
  }
  auto batch = decode_batch(*bytes);
  if (!batch.ok()) {
    log("[sync] decode error: " + escape_for_log(batch.error()) + "\n");
    return acknowledge_if(quarantine(message, "decode error: " + batch.error()));
  }

  const std::string sender = escape_for_log(batch->sender_device_id);
  if (batch->sender_device_id == local_id) {
    log("[sync] skipped batch from " + sender + ": it names this device as its sender\n");
    return MessageFate::kAcknowledge;
  }
  if (batch->sender_device_id != message.sender_device_id) {
    log("[sync] skipped batch from " + sender + ": the relay delivered it from " +
        escape_for_log(message.sender_device_id) + "\n");
    return MessageFate::kAcknowledge;
  }

  // A stamp far ahead of this device's clock would win every later conflict for as long as it is
  // ahead; such a message is kept aside, not applied.
  const std::string limit = format_timestamp(now() + kClockTolerance);
  for (const SyncOp& op : batch->operations) {
    const std::string stamp = operation_stamp(op);
    if (stamp <= limit) continue;
    const std::string what = "batch from " + batch->sender_device_id + " has an operation stamped " + stamp +
                             ", more than a day ahead of this device's clock";
    log("[sync] " + escape_for_log(what) + "\n");
    if (!quarantine(message, what)) return MessageFate::kKeepForNextPull;
    errors.push_back("Pull: " + what + "; kept in quarantine");
    return MessageFate::kAcknowledge;
  }

  log("[sync] applying batch with " + count_text(batch->operations.size()) + " ops from " + sender + "\n");
  // Only the sender's own entry says anything the sender knows for certain; this device's entry is
  // its own to move. It is stored with the operations, in their transaction.
  const ClockEntry* sender_clock = nullptr;
  for (const ClockEntry& entry : batch->vector_clock) {
    if (entry.device_id != batch->sender_device_id) continue;
    sender_clock = &entry;
    break;
  }
  BatchApplyOutcome outcome = group.apply(batch->operations, local_id, batch->sender_device_id, sender_clock);
  std::uint32_t applied_here = 0;
  for (std::size_t i = 0; i < outcome.outcomes.size(); ++i) {
    const ApplyOutcome& op_outcome = outcome.outcomes[i];
    // A failed commit is reported on the last operation of the message.
    const SyncOp& op = batch->operations[std::min(i, batch->operations.size() - 1)];
    const std::string entity = escape_for_log(op.entity_type) + "/" + escape_for_log(short_entity_id(op.entity_id));
    if (op_outcome.is_error()) {
      log("[sync] apply error " + entity + ": " + escape_for_log(op_outcome.error) + "\n");
    } else {
      log("[sync] applied " + escape_for_log(op.op_type) + " " + entity + "\n");
      ++applied_here;
    }
  }
  if (!outcome.committed) {
    // None of the message stays applied; it comes again on the next pull, clock included.
    log("[sync] batch from " + sender + " kept for the next pull\n");
    return MessageFate::kKeepForNextPull;
  }
  applied += applied_here;
  return MessageFate::kKept;
}

}  // namespace tovrell::sync
