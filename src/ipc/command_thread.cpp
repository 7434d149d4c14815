#include "ipc/command_thread.h"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace tovrell::ipc {

CommandThread::CommandThread() : thread_([this] { run(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_one();
  thread_.join();
}

void CommandThread::post(std::function<void()> call, AtClose at_close) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ && at_close == AtClose::kDrop) return;
    queue_.push_back(Queued{std::move(call), at_close});
  }
  posted_.notify_one();
}

bool CommandThread::finish(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<Queued> dropped;  // destroyed outside the lock: they hold their callers' reply handles
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  std::deque<Queued> kept;
  for (Queued& queued : queue_) {
    if (queued.at_close == AtClose::kDrop) dropped.push_back(std::move(queued));
    else kept.push_back(std::move(queued));
  }
  queue_ = std::move(kept);
  lock.unlock();
  dropped.clear();
  lock.lock();
  if (idle_.wait_until(lock, deadline, [&] { return queue_.empty() && !running_; })) return true;
  const double seconds = std::chrono::duration<double>(bound).count();
  std::fprintf(stderr,
               "Closing: %zu command calls had not finished after %g s; the changes among them may not have "
               "been saved.\n",
               queue_.size() + (running_ ? 1 : 0), seconds);
  std::fflush(stderr);
  return false;
}

void CommandThread::run() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      posted_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      call = std::move(queue_.front().call);
      queue_.pop_front();
      running_ = true;
    }
    try {
      call();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "A command call ended without its answer: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "A command call ended without its answer\n");
    }
    call = nullptr;
    // A list of hundreds of rows leaves its answer's buffers free in this thread's allocator arena,
    // which keeps them from the system; once nothing waits, they go back (about 2 MiB of the window's
    // process after its screens at 100k records, for 0.3 ms typical and 2 ms at most after an answer).
    // Not on the way out: the process is about to leave.
    bool idle;
    bool closing;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      idle = queue_.empty();
      closing = closing_;
    }
    if (idle) idle_.notify_all();
    if (idle && !closing) malloc_trim(0);
  }
}

}  // namespace tovrell::ipc
