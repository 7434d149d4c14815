#pragma once
// The threads that answer requests once the event loop has read them. A task may be held back until
// a given moment (the test hooks' delayed replies) without occupying a thread while it waits.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tovrell::relay {

class WorkQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit WorkQueue(unsigned threads);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // False once finish() has begun: the caller answers by itself.
  bool post(std::function<void()> task, TimePoint not_before = {});
  // Runs every task still held (held ones at once) and joins the threads. Safe to call twice.
  void finish();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  // Ordered by due time, then by arrival.
  std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> tasks_;
  std::uint64_t next_seq_ = 0;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tovrell::relay
