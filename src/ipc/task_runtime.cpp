/*
 * Numbers tasks, words their failures and runs work on detached threads, with a count under the
 * mutex telling wait_idle() when the last one has ended.
 */
#include "ipc/task_runtime.h"

#include <atomic>
#include <system_error>

#include "ipc/json_input.h"

namespace tovrell::ipc {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> counter{0};
  // Pre-increment, so the first task is number 1.
  return ++counter;
}

std::string task_failure_text(std::uint64_t id, std::exception_ptr failure) {
  std::string prefix = "task " + std::to_string(id) + " panicked";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return prefix + " with message " + debug_quote(e.what());
  } catch (...) {
    return prefix;
  }
}

Status TaskGroup::spawn(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the thread exists; otherwise wait_idle() could see zero while a task is just
    // starting.
    ++running_;
  }
  try {
    std::thread([this, work = std::move(work)] {
      // `work` must catch its own exceptions: one that escapes a thread ends the process.
      work();
      std::unique_lock<std::mutex> lock(mutex_);
      --running_;
      // Wakes waiters only once this thread has let go of everything, so the group may be destroyed.
      std::notify_all_at_thread_exit(idle_, std::move(lock));
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    return make_error(e.what());
  }
  return {};
}

void TaskGroup::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

std::size_t TaskGroup::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace tovrell::ipc
