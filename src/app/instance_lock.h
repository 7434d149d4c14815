#pragma once
// One running app per data folder. The first start holds an advisory lock on "instance.lock" in the
// folder for the life of its process (the kernel drops it when the process ends, by a crash too) and
// listens on the socket "instance.sock" beside it. A later start finds the lock taken and, instead of
// opening the databases a second time, asks the running app through the socket to bring its window
// to the front.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovrell {

inline constexpr const char* kInstanceLockFile = "instance.lock";
inline constexpr const char* kInstanceSocketFile = "instance.sock";

class InstanceLock {
 public:
  // Takes the folder's lock and starts listening. Nothing when another process holds the lock; an
  // error when the lock file cannot be opened or locked. A socket that cannot be set up leaves the
  // lock held without a listener (listen_fd() is -1): later starts then report instead of handing over.
  static Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Listening socket for hand-over requests (non-blocking, close-on-exec), or -1.
  int listen_fd() const { return listen_fd_; }

 private:
  InstanceLock(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

// A later start: asks the app that holds the folder's lock to bring its window to the front, passing
// the desktop's start-up id (may be empty), and waits for its answer.
Status hand_over_to_running_instance(const std::filesystem::path& data_dir, std::string_view startup_id,
                                     std::chrono::milliseconds timeout);

// The running app's side, for one connection accepted on listen_fd(): reads the request within
// `timeout` and gives its start-up id ("" when none or when it is not a plain token).
Result<std::string> read_hand_over_request(int connection_fd, std::chrono::milliseconds timeout);
// Tells the later start that the window has been brought to the front, and closes the connection.
void answer_hand_over(int connection_fd);

}  // namespace tovrell
