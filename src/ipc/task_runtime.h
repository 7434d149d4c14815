#pragma once
// Threads for work that must not hold up the caller. Tasks are numbered; a task that ends by an
// exception is reported as "task {id} panicked with message \"...\"" (or "task {id} panicked" when
// the exception carries no text), so the caller always gets an answer.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "util/result.h"

namespace tovrell::ipc {

std::uint64_t next_task_id();

// The failure text of task `id` that ended by `failure`.
std::string task_failure_text(std::uint64_t id, std::exception_ptr failure);

// Runs `work` on a thread of its own and waits for it; an exception inside becomes the task failure
// text. A thread that cannot be started gives the system's error text.
template <typename T>
Result<T> run_separate_task(std::function<Result<T>()> work) {
  const std::uint64_t id = next_task_id();
  std::optional<Result<T>> outcome;
  std::exception_ptr failure;
  try {
    std::thread worker([&] {
      try {
        outcome.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  if (failure) return make_error(task_failure_text(id, failure));
  return std::move(*outcome);
}

// Starts detached tasks and lets an owner wait until all of them have finished.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { wait_idle(); }

  // Runs `work` on a new thread. When no thread can be started, returns the system's error text and
  // `work` is not run.
  Status spawn(std::function<void()> work);
  void wait_idle();
  std::size_t running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace tovrell::ipc
