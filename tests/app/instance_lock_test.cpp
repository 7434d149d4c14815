/*
 * Checks that one process at a time holds a data folder and that a later start can hand over to
 * the holder. Acquiring gives three outcomes: an error, an empty optional when another holder
 * exists, or a lock with a listening socket. The hand-over tests need both ends at once, so a
 * thread plays the running app through serve_one while the test thread connects as the later
 * start. The thread is joined before its result is read.
 */
#include "app/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/temp_dir.h"

using namespace std::chrono_literals;
using tovrell::InstanceLock;
using tovrell::testing::TempDir;

namespace {

// The running app's side: accepts one request on the lock's socket and answers it.
std::string serve_one(int listen_fd) {
  int connection = -1;
  // A failed accept is retried up to 200 times with 10 ms between tries, about two seconds, so the
  // client may connect later than this thread starts.
  for (int i = 0; i < 200 && connection < 0; ++i) {
    connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) std::this_thread::sleep_for(10ms);
  }
  if (connection < 0) return "<no connection>";
  auto request = tovrell::read_hand_over_request(connection, 2s);
  if (!request.ok()) {
    ::close(connection);
    // Angle brackets set a failure apart from a received id, which may itself be empty.
    return "<" + request.error() + ">";
  }
  tovrell::answer_hand_over(connection);
  return *request;
}

}  // namespace

TEST(InstanceLock, OneHolderPerFolderUntilReleased) {
  TempDir a, b;
  auto first = InstanceLock::acquire(a.path());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_GE((*first)->listen_fd(), 0);
  EXPECT_TRUE(std::filesystem::exists(a.path() / tovrell::kInstanceSocketFile));

  auto second = InstanceLock::acquire(a.path());
  // Being second is not an error: the result is ok and holds no lock.
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->has_value()) << "a second holder of the same folder";

  // Another data folder is another instance.
  auto other = InstanceLock::acquire(b.path());
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->has_value());

  // Destroys the lock held in the optional, which is what releases the folder.
  first->reset();
  auto again = InstanceLock::acquire(a.path());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->has_value()) << "the lock is free once its holder is gone";
}

TEST(InstanceLock, LockOfAKilledProcessDoesNotBlockTheNextStart) {
  TempDir dir;
  // The child reports through this pipe once it has tried to lock, so the parent does not test the
  // folder too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = InstanceLock::acquire(dir.path());
    char c = lock.ok() && lock->has_value() ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    // The child must not return into the test runner. It sleeps until killed, so its lock's
    // destructor never runs.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  // Blocks until the child reports. With the parent's write end closed, a child that died early
  // gives end of file and a failed check instead of a hang.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');

  auto while_alive = InstanceLock::acquire(dir.path());
  ASSERT_TRUE(while_alive.ok());
  EXPECT_FALSE(while_alive->has_value());

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The killed holder left its socket file behind; the next holder replaces it and is reachable.
  auto next = InstanceLock::acquire(dir.path());
  // The child has been waited for, so the kernel has already closed its descriptors.
  ASSERT_TRUE(next.ok()) << next.error();
  ASSERT_TRUE(next->has_value());
  std::string seen;
  std::thread server([&] { seen = serve_one((*next)->listen_fd()); });
  auto handed = tovrell::hand_over_to_running_instance(dir.path(), "", 5s);
  server.join();
  EXPECT_TRUE(handed.ok()) << handed.error();
}

TEST(InstanceLock, HandOverCarriesThePlainStartupIdOnly) {
  struct Case {
    const char* sent;
    const char* received;
  };
  // Text with a space, a newline or a non-ASCII byte arrives as an empty id, yet the hand-over
  // itself still succeeds.
  const Case cases[] = {
      {"", ""},
      {"launcher-42-host-tovrell-0_TIME1234", "launcher-42-host-tovrell-0_TIME1234"},
      {"two words", ""},
      {"line\nbreak", ""},
      {"caf\xc3\xa9", ""},
  };
  TempDir dir;
  auto lock = InstanceLock::acquire(dir.path());
  ASSERT_TRUE(lock.ok() && lock->has_value());
  for (const auto& c : cases) {
    std::string seen;
    // serve_one takes a single connection, so each case gets its own thread.
    std::thread server([&] { seen = serve_one((*lock)->listen_fd()); });
    auto handed = tovrell::hand_over_to_running_instance(dir.path(), c.sent, 5s);
    // Joining first makes it valid to read `seen`, which the thread writes.
    server.join();
    EXPECT_TRUE(handed.ok()) << handed.error();
    EXPECT_EQ(seen, c.received) << c.sent;
  }
}

TEST(InstanceLock, HandOverFailsWhenTheHolderDoesNotAnswer) {
  TempDir dir;
  auto lock = InstanceLock::acquire(dir.path());
  ASSERT_TRUE(lock.ok() && lock->has_value());
  // Connected but never answered: the later start gives up at its deadline.
  auto start = std::chrono::steady_clock::now();
  // The kernel completes the connection from the listen queue although nobody accepts it, so only
  // the 300 ms deadline ends the wait.
  auto silent = tovrell::hand_over_to_running_instance(dir.path(), "", 300ms);
  EXPECT_FALSE(silent.ok());
  // Far above the deadline on purpose, so a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // No listener at all (the socket file is gone): refused, with the system's reason.
  std::filesystem::remove(dir.path() / tovrell::kInstanceSocketFile);
  auto absent = tovrell::hand_over_to_running_instance(dir.path(), "", 300ms);
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error().find("os error"), std::string::npos) << absent.error();
}

TEST(InstanceLock, ReachesAFolderDeeperThanASocketPath) {
  TempDir root;
  // A Unix socket address on Linux holds 108 bytes of path, so a folder of 200 or more characters
  // cannot be named in it directly.
  std::filesystem::path deep = root.path();
  while (deep.string().size() < 200) deep /= "a-rather-long-folder-name";
  std::filesystem::create_directories(deep);
  auto lock = InstanceLock::acquire(deep);
  ASSERT_TRUE(lock.ok() && lock->has_value());
  ASSERT_GE((*lock)->listen_fd(), 0);
  std::string seen;
  std::thread server([&] { seen = serve_one((*lock)->listen_fd()); });
  auto handed = tovrell::hand_over_to_running_instance(deep, "id-1", 5s);
  server.join();
  EXPECT_TRUE(handed.ok()) << handed.error();
  EXPECT_EQ(seen, "id-1");
}

TEST(InstanceLock, RequestsThatAreNotHandOversAreRefused) {
  // In turn: nothing at all, another word, the right word with a letter too many, the right word
  // without its newline, and a long run without any newline.
  const std::string requests[] = {"", "hello\n", "activatex\n", "activate", std::string(600, 'a')};
  for (const std::string& text : requests) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::string body(text);
    (void)::send(pair[0], body.data(), body.size(), MSG_NOSIGNAL);
    ::shutdown(pair[0], SHUT_WR);
    // The sending side is already shut down, so end of input follows the text and the reader has
    // nothing more to wait for.
    auto request = tovrell::read_hand_over_request(pair[1], 200ms);
    EXPECT_FALSE(request.ok()) << body.substr(0, 20);
    ::close(pair[0]);
    ::close(pair[1]);
  }
}
