// The state owed to a device seen for the first time, pushed to it alone ahead of the change log.
#include <set>
#include <utility>

#include "storage/catch_up_state.h"
#include "sync/manager.h"
#include "sync/push_state.h"
#include "util/base64.h"

namespace tovrell::sync {

Status SyncManager::push_owed_state(const std::string& local_id, std::vector<PushTargetState>& targets,
                                    std::uint32_t& pushed, std::vector<std::string>& errors) {
  std::set<std::pair<std::string, std::string>> reported;  // records too large, named once per cycle
  for (PushTargetState& target : targets) {
    while (!target.done && target.owed_state) {
      const storage::CatchUpCursor from = *target.owed_state;
      SyncBatch outgoing;
      outgoing.sender_device_id = local_id;
      storage::CatchUpCursor to = from;
      bool finished = false;
      std::string payload;
      {
        TOVRELL_ASSIGN(auto crm, crm_db_->lock());
        TOVRELL_ASSIGN(std::vector<storage::ClockEntry> clock, storage::load_vector_clock(*crm));
        for (storage::ClockEntry& entry : clock)
          if (entry.device_id == local_id) outgoing.vector_clock.push_back(std::move(entry));
        const std::int64_t limit = push_message_size_.changes_per_message();
        TOVRELL_ASSIGN(std::vector<storage::CatchUpItem> items, storage::read_catch_up(*crm, from, limit));
        finished = static_cast<std::int64_t>(items.size()) < limit;
        std::size_t size = 0;
        for (storage::CatchUpItem& item : items) {
          const storage::CatchUpCursor next = item.next;
          // Values the target wrote itself: it holds them, or what replaced them.
          if (item.writer == target.device_id) {
            to = next;
            continue;
          }
          SyncOp op = sync_op_from_state_item(std::move(item));
          TOVRELL_ASSIGN(std::size_t op_size, payload_size(SyncBatch{local_id, outgoing.vector_clock, {op}}));
          if (op_size > max_message_bytes_) {
            if (reported.emplace(op.entity_type, op.entity_id).second)
              errors.push_back(too_large_text(op.entity_type, op.entity_id, op_size, max_message_bytes_));
            to = next;
            continue;
          }
          if (!outgoing.operations.empty() && size + op_size > max_message_bytes_) {
            finished = false;
            break;
          }
          size += op_size;
          outgoing.operations.push_back(std::move(op));
          to = next;
        }
        if (!outgoing.operations.empty()) {
          TOVRELL_ASSIGN(std::vector<std::uint8_t> bytes, encode_batch(outgoing));
          payload = base64_encode(bytes);
        }
      }

      if (!outgoing.operations.empty()) {
        log("[sync] push: " + std::to_string(outgoing.operations.size()) + " entries, 1 targets\n");
        bool cut_short = false;
        Result<std::uint32_t> one = [&] {
          std::lock_guard<std::mutex> lock(relay_mutex_);
          auto sent = relay_.push({PushTarget{target.device_id, payload}});
          cut_short = !sent.ok() && relay_.last_exchange_cut_short();
          return sent;
        }();
        if (!one.ok()) {
          // Not reaching the relay at all ends the push for every target; a link too slow for the
          // message makes the next one smaller.
          if (!one.error().starts_with(kPushErrorPrefix)) {
            if (cut_short) return Error{push_message_size_.after_cut_short(payload.size(), outgoing.operations.size())};
            return one.take_error();
          }
          target.refused = one.error();
          target.done = true;
          break;
        }
        log("[sync] push: stored " + std::to_string(*one) + " messages on relay\n");
        if (*one == 0) {
          target.done = true;  // stored nothing, and said so without an error: tried again next cycle
          break;
        }
        pushed += *one;
        push_message_size_.after_success();
      }

      TOVRELL_ASSIGN(auto crm, crm_db_->lock());
      TOVRELL_ASSIGN(bool moved, storage::advance_catch_up(*crm, target.device_id, from, to, finished));
      if (!moved) target.done = true;  // forgotten meanwhile
      else if (finished) target.owed_state.reset();
      else target.owed_state = to;
    }
  }
  return {};
}

}  // namespace tovrell::sync
