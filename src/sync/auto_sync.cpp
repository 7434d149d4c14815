#include "sync/auto_sync.h"

#include <cstdio>
#include <exception>

namespace tovrell::sync {

AutoSync::AutoSync(std::shared_ptr<SyncManager> manager, std::chrono::milliseconds interval)
    : manager_(std::move(manager)), interval_(interval), thread_([this] { run(); }) {}

AutoSync::~AutoSync() { stop(); }

void AutoSync::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::uint64_t AutoSync::wakeups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakeups_;
}

std::uint64_t AutoSync::cycles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cycles_;
}

void AutoSync::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto deadline = std::chrono::steady_clock::now() + interval_;
      if (wake_.wait_until(lock, deadline, [&] { return stopping_; })) return;
      ++wakeups_;
    }
    if (!manager_->is_auto()) continue;
    try {
      // A cycle that sync_now started is still running: this turn is skipped, not queued behind it.
      if (!manager_->sync_cycle_unless_running()) continue;
    } catch (const std::exception& e) {
      // A cycle reports its failures in its result; only a fault inside it lands here.
      std::fprintf(stderr, "Auto-sync error: %s\n", escape_for_log(e.what()).c_str());
      std::fflush(stderr);
    } catch (...) {
      std::fprintf(stderr, "Auto-sync error: unknown failure\n");
      std::fflush(stderr);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++cycles_;
  }
}

}  // namespace tovrell::sync
