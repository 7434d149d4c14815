#pragma once
// The automatic sync: one long-lived thread that sleeps for the interval, then runs a sync cycle
// when the mode is "auto" and no other cycle is running (else it skips that turn), and starts its
// next sleep only once that cycle has ended. The app never stops it (the process ends under it); stop() exists for tests
// and for owners that are destroyed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sync/manager.h"

namespace tovrell::sync {

inline constexpr std::chrono::milliseconds kAutoSyncInterval{300'000};

class AutoSync {
 public:
  // Starts the thread; the first cycle can come only after one whole interval.
  explicit AutoSync(std::shared_ptr<SyncManager> manager, std::chrono::milliseconds interval = kAutoSyncInterval);
  ~AutoSync();
  AutoSync(const AutoSync&) = delete;
  AutoSync& operator=(const AutoSync&) = delete;

  // Ends the thread after any cycle in progress. Safe to call twice.
  void stop();

  // How many intervals have ended so far (whether a cycle ran or not), and how many cycles it ran.
  std::uint64_t wakeups() const;
  std::uint64_t cycles() const;

 private:
  void run();

  std::shared_ptr<SyncManager> manager_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t wakeups_ = 0;
  std::uint64_t cycles_ = 0;
  std::thread thread_;
};

}  // namespace tovrell::sync
