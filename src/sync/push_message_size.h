#pragma once
// How many changes the next pushed message carries. A push whose connection ran out of time or was
// closed before the answer (a link too slow for the message: the relay closes bodies that fall too
// far behind when it needs the room) makes the next message carry half as many, down to one; each
// push that gets through lets the next carry twice as many again, up to the usual batch.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tovrell::sync {

class PushMessageSize {
 public:
  explicit PushMessageSize(std::int64_t most) : most_(most), now_(most) {}

  std::int64_t changes_per_message() const { return now_; }
  // A message of `bytes` carrying `changes` was cut short: the next carries fewer. Returns what the
  // cycle reports.
  std::string after_cut_short(std::size_t bytes, std::size_t changes);
  void after_success();

 private:
  std::int64_t most_;
  std::int64_t now_;
};

}  // namespace tovrell::sync
