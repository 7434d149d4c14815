/*
 * Runs posted tasks on a fixed set of threads that share one map, ordered by due time, under one
 * mutex. post() adds a task and wakes a thread, and run() takes the earliest one once it is due.
 * finish() refuses new tasks and lets the threads empty the map before joining them.
 */
#include "relay/work_queue.h"

namespace tovrell::relay {

WorkQueue::WorkQueue(unsigned threads) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkQueue::~WorkQueue() { finish(); }

bool WorkQueue::post(std::function<void()> task, TimePoint not_before) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) return false;
    tasks_.emplace(std::make_pair(not_before, next_seq_++), std::move(task));
  }
  changed_.notify_one();
  return true;
}

void WorkQueue::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (tasks_.empty()) {
      if (finishing_) return;
      changed_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    // A copy: another thread may take the task, and free its key, while this one waits.
    const TimePoint due = first->first.first;
    if (!finishing_ && due > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, due);
      continue;
    }
    auto task = std::move(first->second);
    tasks_.erase(first);
    // Unlocked while the task runs, so other threads carry on and the task itself may call post().
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tovrell::relay
