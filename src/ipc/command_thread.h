#pragma once
// The thread the window's synchronous commands run on, so that no database work (nor the password
// hash) holds up the event loop: calls run one at a time, in the order they were posted. A call
// superseded before it runs (another key in the same search box) still runs in its turn; its answer
// goes back like every other, and the page keeps the newest.
//
// When the window closes, the changes the page already asked for are written before the process
// leaves: finish() drops the calls whose answer only the closed page wanted (reads) and runs the
// rest to the end, in order.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tovrell::ipc {

// What becomes of a call still queued when the window closes.
enum class AtClose { kRun, kDrop };

class CommandThread {
 public:
  // Starts the thread; throws std::system_error when no thread can be started.
  CommandThread();
  // Runs every call still queued, then ends the thread.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues `call` behind those posted before it. A call must answer its caller itself; one that
  // throws is reported on stderr and the thread goes on with the next. Unless told otherwise a call
  // counts as a change that must not be lost.
  void post(std::function<void()> call, AtClose at_close = AtClose::kRun);

  // For the close of the window: drops the queued calls marked kDrop, then waits until the call
  // running now and every other queued call have run, in order, for at most `bound`. Returns false,
  // with a line on stderr saying what was left, when the bound is reached first. Calls posted later
  // are treated the same way. The thread stays, and may still be running a call on a false return.
  bool finish(std::chrono::milliseconds bound);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable idle_;  // the queue is empty and no call runs
  struct Queued {
    std::function<void()> call;
    AtClose at_close;
  };
  std::deque<Queued> queue_;
  bool running_ = false;
  bool closing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the members it reads exist
};

}  // namespace tovrell::ipc
