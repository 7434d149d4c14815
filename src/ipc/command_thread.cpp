#include "ipc/command_thread.h"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <utility>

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

void CommandThread::post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(call));
  }
  posted_.notify_one();
}

void CommandThread::run() {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      posted_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      call();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "A command call ended without its answer: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "A command call ended without its answer\n");
    }
    // A list of hundreds of rows leaves its answer's buffers free in this thread's allocator arena,
    // which keeps them from the system; once nothing waits, they go back (about 2 MiB of the window's
    // process after its screens at 100k records, for 0.3 ms typical and 2 ms at most after an answer).
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      idle = queue_.empty();
    }
    if (idle) malloc_trim(0);
  }
}

}  // namespace tovrell::ipc
