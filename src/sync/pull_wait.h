#pragma once
// Messages that cannot apply yet. A peer whose clock runs far ahead of this device's stamps its
// changes beyond what this device may accept: applied now, they would win every later conflict for as
// long as they stay ahead. Such a message is neither applied nor acknowledged; it waits on the relay,
// with every later message of the same sender behind it (a sender's changes apply in the order it sent
// them), until this device's clock comes within the tolerance of the stamps. Other senders' messages
// go on as usual.
//
// The senders found waiting are remembered from one cycle to the next: while the first waiting
// message of a sender is still too far ahead, the pull asks the relay to leave that sender's messages
// out, so that a long queue of them is neither fetched again every cycle nor able to fill the relay's
// answers ahead of the other senders. A sender is looked at again at the latest an hour (of the
// monotonic clock: the wall clock is what may be wrong) after its message was last seen, in case the
// relay let go of that message meanwhile.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync/batch.h"

namespace tovrell::sync {

// The time an operation claims: its record's update time when it carries one, else the time it was
// logged. A stamp that is not a time compares as the empty text (never ahead); applying reports it.
std::string operation_stamp(const SyncOp& op);

// The latest stamp among the operations that is later than `limit`, if any.
std::optional<std::string> latest_stamp_beyond(const std::vector<SyncOp>& operations, const std::string& limit);

// At most this many senders are named in one pull request (the relay bounds the list as it bounds a
// push's targets); a waiting sender past them is fetched and set aside again, which costs only time.
inline constexpr std::size_t kMaxSkippedSenders = 64;

class PullWaits {
 public:
  explicit PullWaits(std::chrono::seconds tolerance, std::chrono::seconds recheck_after = std::chrono::hours(1))
      : tolerance_(tolerance), recheck_after_(recheck_after) {}

  // Starts a cycle's pull at `now` (`steady_now` on the monotonic clock): senders remembered from the
  // last cycle whose waiting stamp is still beyond the tolerance, and whose message was seen within
  // the re-check period, wait from the start; the others are pulled and looked at again.
  void start(std::chrono::system_clock::time_point now, std::chrono::steady_clock::time_point steady_now);
  // The latest stamp this cycle accepts.
  const std::string& limit() const { return limit_; }
  // Whether this sender's messages wait in this cycle.
  bool waits(const std::string& sender) const { return waiting_.count(sender) != 0; }
  // A message of `sender` stamped `stamp`, beyond the limit: it and the sender's later messages wait.
  void hold(const std::string& sender, const std::string& stamp);
  // The senders the relay is asked to leave out of its answers.
  std::vector<std::string> skipped() const;
  // Whether a sender started waiting since the last call (the next pull then leaves it out).
  bool take_new_waits();
  // Ends the cycle's pull. A pull that went through remembers its waiting senders for the next cycle;
  // one that stopped early forgets them, so that the next cycle looks at every message again.
  void finish(bool complete);

  // One line per waiting sender, in the order of their ids, naming the device by `name_of` and how far
  // its stamp runs ahead of `now`, to the nearest hour (a stamp a second past two days reads 48).
  std::vector<std::string> reports(const std::function<std::string(const std::string&)>& name_of) const;

 private:
  struct Waiting {
    std::string stamp;  // the latest stamp of the sender's first waiting message
    std::chrono::steady_clock::time_point seen;
  };
  std::chrono::seconds tolerance_;
  std::chrono::seconds recheck_after_;
  std::chrono::system_clock::time_point now_;
  std::chrono::steady_clock::time_point steady_now_;
  std::string limit_;
  std::map<std::string, Waiting> waiting_;     // by sender
  std::map<std::string, Waiting> remembered_;  // the same, from the last complete pull
  bool new_waits_ = false;
};

}  // namespace tovrell::sync
