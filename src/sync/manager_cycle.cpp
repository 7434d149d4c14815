// One sync cycle: refresh the device list (queuing this device's state for a device seen for the first
// time), push every unsent change to every other device in batches, pull, apply and acknowledge what
// the other devices sent until the relay holds nothing more for this device, and record the outcome.
#include <algorithm>
#include <map>

#include "db/transaction.h"
#include "storage/catch_up_state.h"
#include "sync/conflict_resolver.h"
#include "sync/creation_fields.h"
#include "sync/manager.h"
#include "sync/push_state.h"
#include "util/base64.h"
#include "util/timestamp.h"

using tovrell::storage::ClockEntry;
using tovrell::storage::get_unsynced_after;
using tovrell::storage::load_vector_clock;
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

// The relay's answer when the target's queue is at its quota.
constexpr std::string_view kQueueFullPrefix = "Push error: 507";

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
  std::lock_guard<std::mutex> cycle(cycle_mutex_);
  return run_cycle();
}

std::optional<SyncResult> SyncManager::sync_cycle_unless_running() {
  std::unique_lock<std::mutex> cycle(cycle_mutex_, std::try_to_lock);
  if (!cycle.owns_lock()) return std::nullopt;
  return run_cycle();
}

SyncResult SyncManager::run_cycle() {
  SyncResult result;

  bool list_is_fresh = false;
  if (auto refreshed = refresh_devices(); !refreshed.ok()) {
    result.errors.push_back("Device refresh: " + refreshed.error());
  } else if (auto local_id = local_device_id(); local_id.ok() && !listed_at_relay(*local_id)) {
    // The relay removed this device after a long silence (or never had it): it enrols again, and its
    // peers, which forgot it, send it their whole state as they would to a new device.
    if (auto enrolled = enrol_again(); !enrolled.ok()) {
      result.errors.push_back("Device refresh: this device is not enrolled at the relay, and enrolling it again failed: " +
                              enrolled.error());
    } else if (auto again = refresh_devices(); !again.ok()) {
      result.errors.push_back("Device refresh: " + again.error());
    } else {
      list_is_fresh = listed_at_relay(*local_id);
    }
  } else {
    list_is_fresh = local_id.ok();
  }

  // Pull first: state queued for a new device then already holds the deletes just received, so a
  // record deleted elsewhere before the device joined does not reach it alive from here.
  if (auto pulled = pull_changes(result.pulled, result.errors); !pulled.ok()) {
    result.errors.push_back("Pull: " + pulled.error());
  }
  if (auto queued = queue_state_for_new_devices(list_is_fresh); !queued.ok()) {
    result.errors.push_back("Push: " + queued.error());
  } else if (auto pushed = push_changes(result.pushed, result.errors); !pushed.ok()) {
    result.errors.push_back("Push: " + pushed.error());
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

Status SyncManager::queue_state_for_new_devices(bool list_is_fresh) {
  // Without an id of its own the device cannot push at all; the push step reports that.
  auto local_id = local_device_id();
  if (!local_id.ok()) return {};
  std::vector<storage::PeerListing> others;
  {
    std::lock_guard<std::mutex> lock(devices_mutex_);
    for (const RemoteDevice& device : devices_)
      if (device.device_id != *local_id) others.push_back({device.device_id, device.registered_at});
  }
  std::int64_t queued = 0;
  {
    TOVRELL_ASSIGN(auto crm, crm_db_->lock());
    // Only a list the relay has just answered says who left; a stale one would forget peers wrongly.
    if (list_is_fresh) {
      TOVRELL_ASSIGN(std::int64_t forgotten, storage::forget_departed_peers(*crm, others));
      if (forgotten > 0) log("[sync] " + std::to_string(forgotten) + " devices left the account; forgotten\n");
    }
    if (others.empty()) return {};
    TOVRELL_ASSIGN(queued, storage::queue_state_for_new_devices(*crm, others));
  }
  if (queued > 0) log("[sync] new device in the account: " + std::to_string(queued) + " records queued\n");
  return {};
}

namespace {

std::string waiting_text(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " change waits for it" : " changes wait for it");
}

// What the result says of a device the relay refused: which one, why, and what it has yet to get.
std::string lagging_device_text(const PushTargetState& target, std::int64_t waiting) {
  const std::string name = "Device '" + target.device_name + "': ";
  if (target.refused->starts_with(kQueueFullPrefix)) return name + "queue full on the relay, " + waiting_text(waiting);
  return name + *target.refused + ", " + waiting_text(waiting);
}

}  // namespace

Status SyncManager::push_changes(std::uint32_t& pushed, std::vector<std::string>& errors) {
  std::string local_id;
  {
    TOVRELL_ASSIGN(auto crm, crm_db_->lock());
    TOVRELL_ASSIGN(std::vector<model::OplogEntry> first, get_unsynced_after(*crm, 0, 1));
    TOVRELL_ASSIGN(bool state_owed, storage::any_state_owed(*crm));
    if (first.empty() && !state_owed) return {};
    TOVRELL_ASSIGN(auto crypto, crypto_db_->lock());
    TOVRELL_ASSIGN(local_id, read_device_id(*crypto));
  }
  std::vector<PushTargetState> targets;
  {
    std::lock_guard<std::mutex> lock(devices_mutex_);
    for (const RemoteDevice& device : devices_)
      if (device.device_id != local_id)
        targets.push_back({device.device_id, device.device_name, 0, std::nullopt, false, std::nullopt});
  }
  std::vector<std::string> target_ids;
  for (const PushTargetState& target : targets) target_ids.push_back(target.device_id);

  // Rows no message can carry: never marked sent, and reported unless a later change of the same
  // record has reached every target by the end of the push (it stands for them).
  std::vector<std::int64_t> held_back;
  std::vector<std::string> held_back_texts;
  auto hold_back = [&](const model::OplogEntry& entry, std::size_t op_size) {
    if (std::find(held_back.begin(), held_back.end(), entry.sequence_id) != held_back.end()) return;
    held_back.push_back(entry.sequence_id);
    held_back_texts.push_back(too_large_text(entry.entity_type, entry.entity_id, op_size, max_message_bytes_));
  };
  // An update goes out with the record's creation columns, as a record may be made from it.
  auto operation_of = [&](db::Connection& crm, const model::OplogEntry& entry) -> Result<SyncOp> {
    SyncOp op = sync_op_from_entry(entry);
    TOVRELL_TRY(add_creation_fields(crm, op));
    return op;
  };
  auto encoded_size = payload_size;

  {
    TOVRELL_ASSIGN(auto crm, crm_db_->lock());
    if (targets.empty()) {
      TOVRELL_ASSIGN(std::vector<model::OplogEntry> some, get_unsynced_after(*crm, 0, kPushBatchLimit));
      if (some.empty()) return {};  // only state owed to a device no longer listed
      log("[sync] push: " + count_text(some.size()) + " entries, 0 targets\n");
      log("[sync] push: no other devices \u2014 NOT marking as synced\n");
      return {};
    }
    TOVRELL_ASSIGN(std::vector<std::int64_t> progress, storage::load_peer_progress(*crm, target_ids));
    std::int64_t least = progress.empty() ? 0 : *std::min_element(progress.begin(), progress.end());
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i].sent_through = progress[i];
    TOVRELL_ASSIGN(auto owed, storage::load_catch_up(*crm, target_ids));
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i].owed_state = owed[i];
    // Unsent rows that every target has passed: rows too large for any message (found again, so they
    // are reported every cycle), or rows a device that has since left the account still waited for.
    TOVRELL_ASSIGN(std::vector<model::OplogEntry> passed, storage::get_unsynced_through(*crm, least, -1));
    for (const model::OplogEntry& entry : passed) {
      TOVRELL_ASSIGN(SyncOp op, operation_of(*crm, entry));
      TOVRELL_ASSIGN(std::size_t op_size, encoded_size(SyncBatch{local_id, {}, {op}}));
      if (op_size > max_message_bytes_) hold_back(entry, op_size);
    }
  }

  // A device seen for the first time gets the state it is owed first, alone; one whose state is not
  // through yet gets none of the log in this cycle.
  std::optional<Error> failure;
  if (auto sent = push_owed_state(local_id, targets, pushed, errors); !sent.ok()) failure = sent.take_error();
  for (PushTargetState& target : targets)
    if (target.owed_state || failure) target.done = true;

  // Every target gets the unsent rows after its own progress, in order, a message at a time. Targets
  // at the same point share each message; one the relay refuses drops out and holds back no other.
  for (;;) {
    std::int64_t from = 0;
    bool any = false;
    for (const PushTargetState& target : targets) {
      if (target.done) continue;
      if (!any || target.sent_through < from) from = target.sent_through;
      any = true;
    }
    if (!any) break;
    std::vector<PushTargetState*> group;
    for (PushTargetState& target : targets)
      if (!target.done && target.sent_through == from) group.push_back(&target);

    OutgoingBatch batch;
    batch.device_id = local_id;
    std::int64_t after = from;
    {
      auto built = [&]() -> Status {
        TOVRELL_ASSIGN(auto crm, crm_db_->lock());
        TOVRELL_ASSIGN(std::vector<model::OplogEntry> entries,
                       get_unsynced_after(*crm, from, push_message_size_.changes_per_message()));
        if (entries.empty()) return {};
        SyncBatch outgoing;
        outgoing.sender_device_id = local_id;
        // Only this device's own entry: receivers read nothing else, and entries of other devices (a
        // hostile peer could have left thousands) would only make every message larger.
        TOVRELL_ASSIGN(std::vector<ClockEntry> clock, load_vector_clock(*crm));
        for (ClockEntry& entry : clock)
          if (entry.device_id == local_id) outgoing.vector_clock.push_back(std::move(entry));
        // Rows go in while the message stays under the relay's size limit (each row's size taken as a
        // message of its own). A row too large to travel alone is reported and left unsent; the rows
        // after it still go.
        std::size_t size = 0;
        for (const model::OplogEntry& entry : entries) {
          TOVRELL_ASSIGN(SyncOp op, operation_of(*crm, entry));
          TOVRELL_ASSIGN(std::size_t op_size, encoded_size(SyncBatch{outgoing.sender_device_id, outgoing.vector_clock, {op}}));
          if (op_size > max_message_bytes_) {
            hold_back(entry, op_size);
            after = entry.sequence_id;
            continue;
          }
          if (!outgoing.operations.empty() && size + op_size > max_message_bytes_) break;
          size += op_size;
          outgoing.operations.push_back(std::move(op));
          batch.sequence_ids.push_back(entry.sequence_id);
          after = entry.sequence_id;
        }
        if (outgoing.operations.empty()) return {};
        TOVRELL_ASSIGN(std::vector<std::uint8_t> bytes, encode_batch(outgoing));
        batch.payload = base64_encode(bytes);
        return {};
      }();
      if (!built.ok()) {
        failure = built.take_error();
        break;
      }
    }
    if (after == from) {  // nothing after this point: these targets have everything
      for (PushTargetState* target : group) target->done = true;
      continue;
    }

    std::vector<PushTargetState*> stored_for;
    std::uint32_t stored = 0;
    if (!batch.sequence_ids.empty()) {
      log("[sync] push: " + count_text(batch.sequence_ids.size()) + " entries, " + count_text(group.size()) +
          " targets\n");
      // One request per target, so that a request's size does not grow with the number of devices.
      for (PushTargetState* target : group) {
        bool cut_short = false;
        Result<std::uint32_t> one = [&] {
          std::lock_guard<std::mutex> lock(relay_mutex_);
          auto sent = relay_.push({PushTarget{target->device_id, batch.payload}});
          cut_short = !sent.ok() && relay_.last_exchange_cut_short();
          return sent;
        }();
        if (!one.ok()) {
          // An answer of the relay concerns this target alone; a failure to reach the relay at all
          // ends the push for every target.
          if (!one.error().starts_with(kPushErrorPrefix)) {
            failure = cut_short ? Error{push_message_size_.after_cut_short(batch.payload.size(),
                                                                           batch.sequence_ids.size())}
                                : one.take_error();
            break;
          }
          target->refused = one.error();
          target->done = true;
          continue;
        }
        if (*one == 0) {
          target->done = true;  // stored nothing, and said so without an error: tried again next cycle
          continue;
        }
        pushed += *one;
        stored += *one;
        stored_for.push_back(target);
      }
      log("[sync] push: stored " + std::to_string(stored) + " messages on relay\n");
      if (stored > 0) push_message_size_.after_success();
    } else {
      // Only rows too large to send: every target of the group passes them.
      for (PushTargetState* target : group) stored_for.push_back(target);
    }

    if (!stored_for.empty()) {
      auto moved = [&]() -> Status {
        TOVRELL_ASSIGN(auto crm, crm_db_->lock());
        // The progress and the clock move together, in one commit.
        TOVRELL_ASSIGN(auto tx, db::Transaction::begin(*crm));
        for (PushTargetState* target : stored_for) {
          TOVRELL_ASSIGN(bool advanced, storage::advance_peer_progress(*crm, target->device_id, from, after));
          // Set back meanwhile (a re-queue): the rows go to it again from the start, next cycle.
          if (!advanced) target->done = true;
          else target->sent_through = after;
        }
        if (!batch.sequence_ids.empty()) TOVRELL_TRY(store_clock_entry(*crm, local_id, batch.sequence_ids.back()));
        return tx.commit();
      }();
      if (!moved.ok()) {
        failure = moved.take_error();
        break;
      }
    }
    if (failure) break;
  }

  {
    TOVRELL_ASSIGN(auto crm, crm_db_->lock());
    TOVRELL_TRY(storage::mark_delivered(*crm, target_ids, held_back));
    TOVRELL_ASSIGN(std::vector<std::int64_t> still_held, storage::unsent_among(*crm, held_back));
    for (std::size_t i = 0; i < held_back.size(); ++i)
      if (std::find(still_held.begin(), still_held.end(), held_back[i]) != still_held.end())
        errors.push_back(held_back_texts[i]);
    for (const PushTargetState& target : targets) {
      if (!target.refused) continue;
      TOVRELL_ASSIGN(std::int64_t waiting, storage::count_unsynced_after(*crm, target.sent_through));
      if (target.owed_state) {
        TOVRELL_ASSIGN(std::int64_t state, storage::count_catch_up_after(*crm, *target.owed_state));
        waiting += state;
      }
      errors.push_back("Push: " + lagging_device_text(target, waiting));
    }
  }
  if (failure) return *failure;
  return {};
}

Status SyncManager::pull_changes(std::uint32_t& pulled, std::vector<std::string>& errors) {
  pull_waits_.start(now(), std::chrono::steady_clock::now());
  bool complete = false;
  Status status = pull_rounds(pulled, complete);
  pull_waits_.finish(status.ok() && complete);
  std::map<std::string, std::string> names;
  {
    std::lock_guard<std::mutex> lock(devices_mutex_);
    for (const RemoteDevice& device : devices_) names.emplace(device.device_id, device.device_name);
  }
  for (const std::string& wait : pull_waits_.reports([&](const std::string& id) {
         auto it = names.find(id);
         return it == names.end() ? id : it->second;
       })) {
    errors.push_back("Pull: " + wait);
  }
  return status;
}

Status SyncManager::pull_rounds(std::uint32_t& pulled, bool& complete) {
  // Settles ties of equal update times, and tells this device's own batches apart.
  std::optional<std::string> local_id;
  for (int round = 0; round < kMaxPullRounds; ++round) {
    std::vector<PendingMessage> messages;
    {
      std::lock_guard<std::mutex> lock(relay_mutex_);
      TOVRELL_ASSIGN(messages, relay_.pull(pull_waits_.skipped()));
    }
    log("[sync] pull: " + count_text(messages.size()) + " messages pending\n");
    if (messages.empty()) {
      complete = true;
      return {};
    }
    if (!local_id) {
      TOVRELL_ASSIGN(local_id, local_device_id());
    }

    std::vector<std::string> acknowledged;
    std::uint32_t applied = 0;
    std::size_t next = 0;
    // Set at the first message that could not be applied for a passing reason (or whose group did not
    // commit): nothing after it is applied or acknowledged in this cycle, so that a sender's messages
    // always apply in the order they were sent.
    bool stopped = false;
    while (next < messages.size() && !stopped) {
      // Messages are applied a group at a time, one commit per group; the connection is taken per
      // group, and a write waiting for its turn (a command of the user) ends the group early.
      TOVRELL_ASSIGN(auto crm, crm_db_->lock());
      MessageGroup group(*crm);
      std::vector<std::string> kept;
      std::uint32_t kept_applied = 0;
      for (; next < messages.size(); ++next) {
        const PendingMessage& message = messages[next];
        const MessageFate fate = apply_message(group, message, *local_id, kept_applied);
        if (fate == MessageFate::kKeepForNextPull) {
          stopped = true;
          if (next + 1 < messages.size())
            log("[sync] pull: " + count_text(messages.size() - next - 1) +
                " messages after one kept for the next pull wait too\n");
          break;
        }
        if (fate == MessageFate::kAcknowledge) acknowledged.push_back(message.id);
        else if (fate == MessageFate::kKept) kept.push_back(message.id);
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
        stopped = true;
        break;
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
    // A message kept for later: pulling again now would only bring it (and those after it) again.
    if (stopped) return {};
    // Messages that wait come again on every pull: another round only once the relay let go of some,
    // or is now asked to leave out a sender found waiting.
    if (acknowledged.empty() && !pull_waits_.take_new_waits()) {
      complete = true;
      return {};
    }
  }
  return {};
}

SyncManager::MessageFate SyncManager::apply_message(MessageGroup& group, const PendingMessage& message,
                                                   const std::string& local_id, std::uint32_t& applied) {
  auto acknowledge_if = [](bool kept_aside) {
    return kept_aside ? MessageFate::kAcknowledge : MessageFate::kKeepForNextPull;
  };
  // Behind an earlier message of its sender that waits: the sender's order holds.
  if (pull_waits_.waits(message.sender_device_id)) return MessageFate::kWait;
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
  // ahead: the whole message waits on the relay until this device's clock catches up.
  if (auto ahead = latest_stamp_beyond(batch->operations, pull_waits_.limit())) {
    log("[sync] batch from " + sender + " has an operation stamped " + escape_for_log(*ahead) +
        ", more than a day ahead of this device's clock; it waits on the relay with that device's later ones\n");
    pull_waits_.hold(message.sender_device_id, *ahead);
    return MessageFate::kWait;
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
