#pragma once
// The thread the window's synchronous commands run on, so that no database work (nor the password
// hash) holds up the event loop: calls run one at a time, in the order they were posted. A call
// superseded before it runs (another key in the same search box) still runs in its turn; its answer
// goes back like every other, and the page keeps the newest.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tovrell::ipc {

class CommandThread {
 public:
  // Starts the thread; throws std::system_error when no thread can be started.
  CommandThread();
  // Runs every call posted so far, then ends the thread.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues `call` behind those posted before it. A call must answer its caller itself; one that
  // throws is reported on stderr and the thread goes on with the next.
  void post(std::function<void()> call);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the members it reads exist
};

}  // namespace tovrell::ipc
