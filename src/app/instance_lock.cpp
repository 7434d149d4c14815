/*
 * Keeps one process per data folder through a non-blocking flock, and carries a one-line request
 * over a Unix socket from a later start to the lock holder. The holder locks first and only then
 * replaces the socket file, so the file it unlinks cannot belong to a live holder. The later start
 * connects, sends its line and waits for a fixed answer. The holder's side reads that line and
 * sends the answer in two separate calls, so its caller can act in between.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tovrell {
namespace {

constexpr std::string_view kRequestVerb = "activate";
constexpr std::string_view kAnswer = "ok\n";
constexpr std::size_t kMaxRequest = 512;
constexpr std::size_t kMaxStartupId = 256;

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The socket's address. A folder too deep for sun_path is reached through a descriptor of the folder
// (/proc/self/fd/N/instance.sock), which `dir_fd` then holds until the caller closes it.
struct SocketAddress {
  sockaddr_un addr{};
  int dir_fd = -1;
  ~SocketAddress() { close_fd(dir_fd); }
};

// The length test counts the closing NUL: with the 108-byte sun_path of Linux, a path of 107
// characters is used directly and one of 108 goes through the descriptor. That form resolves only
// while dir_fd is open, so `out` must outlive the bind or connect.
Status socket_address(const std::filesystem::path& data_dir, SocketAddress& out) {
  std::string path = (data_dir / kInstanceSocketFile).string();
  out.addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof out.addr.sun_path) {
    out.dir_fd = ::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dir_fd < 0) return make_error(os_error_text(errno), ErrorKind::kIo);
    path = "/proc/self/fd/" + std::to_string(out.dir_fd) + "/" + kInstanceSocketFile;
  }
  std::memcpy(out.addr.sun_path, path.c_str(), path.size() + 1);
  return {};
}

// Must be called with the lock held, because it unlinks whatever socket file is there. Every
// failure gives -1 instead of an error, which lets acquire keep the lock without a listener.
int listen_on(const std::filesystem::path& data_dir) {
  SocketAddress address;
  if (!socket_address(data_dir, address).ok()) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Only the lock holder gets here, so a socket file left by an earlier process is stale.
  ::unlink(address.addr.sun_path);
  // bind creates the socket file under the process-wide umask, so the mask is narrowed to the
  // owner just for this call and then put back.
  mode_t old_mask = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address.addr), sizeof address.addr);
  ::umask(old_mask);
  // close_fd also sets fd to -1, so the return below reports the failure.
  if (bound != 0 || ::listen(fd, 8) != 0) close_fd(fd);
  return fd;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The time left is worked out afresh in each round, so a poll interrupted by a signal cannot
    // stretch the deadline. Less than a millisecond left truncates to 0 and counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Accepts printable ASCII without spaces, up to 256 bytes. The empty text passes too, so the
// sender tests for it separately.
bool is_plain_token(std::string_view s) {
  if (s.size() > kMaxStartupId) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

}  // namespace

Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& data_dir) {
  const std::filesystem::path lock_path = data_dir / kInstanceLockFile;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return make_error(os_error_text(errno), ErrorKind::kIo);
  int rc;
  do rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int code = errno;
    ::close(lock_fd);
    // An empty optional is the normal sign of a second start, kept apart from real errors.
    if (code == EWOULDBLOCK) return std::optional<InstanceLock>();
    return make_error(os_error_text(code), ErrorKind::kIo);
  }
  return std::optional<InstanceLock>(InstanceLock(lock_fd, listen_on(data_dir)));
}

// The source is left with -1 in both fields, so its destructor closes nothing and each descriptor
// has one owner.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)), listen_fd_(std::exchange(other.listen_fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The listener is closed before the lock is released, so this object no longer listens once
    // another process can take the lock.
    close_fd(listen_fd_);
    close_fd(lock_fd_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  close_fd(listen_fd_);
  close_fd(lock_fd_);
}

Status hand_over_to_running_instance(const std::filesystem::path& data_dir, std::string_view startup_id,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  SocketAddress address;
  TOVRELL_TRY(socket_address(data_dir, address));
  // The running app takes the lock a moment before it listens: a refused connection is tried again
  // for a short while.
  const auto retry_until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(os_error_text(errno), ErrorKind::kIo);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), sizeof address.addr) == 0) break;
    int code = errno;
    ::close(fd);
    // ENOENT means the socket file is not there yet, ECONNREFUSED that nobody listens on it. Other
    // errors would not pass by waiting and are reported at once.
    bool not_yet = code == ENOENT || code == ECONNREFUSED;
    if (!not_yet || std::chrono::steady_clock::now() >= retry_until)
      return make_error(os_error_text(code), ErrorKind::kIo);
    ::usleep(50'000);
  }
  std::string request(kRequestVerb);
  // A space or newline inside the id would break the one-line format, so an unsuitable id is left
  // out and the window is still requested. The id "abc" gives "activate abc\n", an empty one
  // "activate\n".
  if (is_plain_token(startup_id) && !startup_id.empty()) request += " " + std::string(startup_id);
  request += "\n";
  // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
  // process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    int code = errno;
    ::close(fd);
    return make_error(os_error_text(code), ErrorKind::kIo);
  }
  std::string answer;
  char buffer[16];
  // A stream may deliver the three bytes in pieces, so reading goes on until enough have come, the
  // peer closes or the deadline passes.
  while (answer.size() < kAnswer.size() && wait_for(fd, POLLIN, deadline)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer != kAnswer) return make_error("no answer from the running app");
  return {};
}

Result<std::string> read_hand_over_request(int connection_fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string request;
  char buffer[128];
  while (request.find('\n') == std::string::npos) {
    // The size is tested before each read of at most 128 bytes, so the buffer never grows beyond
    // 640 bytes.
    if (request.size() > kMaxRequest) return make_error("request too long");
    if (!wait_for(connection_fd, POLLIN, deadline)) return make_error("no request");
    ssize_t n = ::recv(connection_fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return make_error("no request");
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::string_view line(request.data(), request.find('\n'));
  // "activate" gives an empty id and "activate abc" gives "abc", while "activated" is refused
  // because the verb must be followed by a space or the end of the line.
  if (line.substr(0, kRequestVerb.size()) != kRequestVerb) return make_error("unknown request");
  std::string_view rest = line.substr(kRequestVerb.size());
  if (rest.empty()) return std::string();
  if (rest.front() != ' ') return make_error("unknown request");
  rest.remove_prefix(1);
  return is_plain_token(rest) ? std::string(rest) : std::string();
}

void answer_hand_over(int connection_fd) {
  (void)::send(connection_fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
  ::close(connection_fd);
}

}  // namespace tovrell
