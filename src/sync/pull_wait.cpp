/*
 * Decides, sender by sender, whose messages wait during a pull. start() fixes the clock readings
 * and the limit for the cycle and carries senders over, hold() adds more as the pull meets them,
 * and finish() settles what the next start() can carry over.
 */
#include "sync/pull_wait.h"

#include "util/timestamp.h"

namespace tovrell::sync {

std::string operation_stamp(const SyncOp& op) {
  if (op.field_values && op.field_values->is_object()) {
    auto it = op.field_values->find("updated_at");
    if (it != op.field_values->end() && it->is_string() && is_timestamp(it->get_ref<const std::string&>()))
      return it->get<std::string>();
  }
  return is_timestamp(op.timestamp) ? op.timestamp : std::string();
}

std::optional<std::string> latest_stamp_beyond(const std::vector<SyncOp>& operations, const std::string& limit) {
  std::optional<std::string> latest;
  for (const SyncOp& op : operations) {
    std::string stamp = operation_stamp(op);
    // Stamps compare as text. The empty stamp is never greater than the limit, so such operations
    // drop out here.
    if (stamp > limit && (!latest || stamp > *latest)) latest = std::move(stamp);
  }
  return latest;
}

void PullWaits::start(std::chrono::system_clock::time_point now, std::chrono::steady_clock::time_point steady_now) {
  now_ = now;
  steady_now_ = steady_now;
  limit_ = format_timestamp(now + tolerance_);
  waiting_.clear();
  // The entry is copied with its old seen time, so being carried over does not extend the re-check
  // period.
  for (const auto& [sender, waiting] : remembered_)
    if (waiting.stamp > limit_ && steady_now - waiting.seen < recheck_after_) waiting_.emplace(sender, waiting);
  new_waits_ = false;
}

void PullWaits::hold(const std::string& sender, const std::string& stamp) {
  // emplace keeps an existing entry: later messages of a waiting sender change neither its stamp
  // nor the flag.
  if (waiting_.emplace(sender, Waiting{stamp, steady_now_}).second) new_waits_ = true;
}

std::vector<std::string> PullWaits::skipped() const {
  std::vector<std::string> senders;
  for (const auto& entry : waiting_) {
    if (senders.size() == kMaxSkippedSenders) break;
    senders.push_back(entry.first);
  }
  return senders;
}

bool PullWaits::take_new_waits() {
  const bool grew = new_waits_;
  new_waits_ = false;
  return grew;
}

void PullWaits::finish(bool complete) {
  if (complete) remembered_ = waiting_;
  else remembered_.clear();
}

std::vector<std::string> PullWaits::reports(const std::function<std::string(const std::string&)>& name_of) const {
  std::vector<std::string> lines;
  const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now_);
  for (const auto& [sender, waiting] : waiting_) {
    std::int64_t hours = 0;
    if (auto at = parse_timestamp(waiting.stamp)) {
      const std::int64_t ahead = (*at - now_seconds).count();
      // Adding half an hour before dividing rounds to the nearest hour: 5400 seconds ahead gives
      // 7200 / 3600 = 2. A stamp that does not parse reports 0.
      hours = ahead <= 0 ? 0 : (ahead + 1800) / 3600;
    }
    lines.push_back("Device '" + name_of(sender) + "' sends changes stamped " + std::to_string(hours) +
                    " hours ahead of this device's clock; they wait until the clocks agree");
  }
  return lines;
}

}  // namespace tovrell::sync
