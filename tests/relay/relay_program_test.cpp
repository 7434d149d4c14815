// The tovrell-relay program as other suites start it: the "listening on" line, its default database
// in the working folder, a clean stop on SIGTERM, and queued messages still there after a restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the relay
// inherits the test's environment.
extern char** environ;

namespace {

// Owns one child process and the read end of its standard output. A positive pid_ means there is a
// child still to be waited for; both terminate and the destructor rely on that.
class RelayProcess {
 public:
  RelayProcess(const std::filesystem::path& cwd, std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they were added, so the folder change applies to
    // the relay alone and the test's own working folder stays as it was.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = std::string(TOVRELL_BINARY_DIR) + "/tovrell-relay";
    std::vector<char*> argv{program.data()};
    // The pointers lead into program and into args, which was taken by value. Both must outlive
    // the posix_spawn call, and the list must end in a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn reports failure through its return value and may leave the pid unspecified, so
    // it is set back to the "no child" value here.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. Otherwise a relay that exits without
    // printing would never bring end of file, and first_line would wait forever.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~RelayProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  // Blocks until the relay prints a line or closes its output. The line keeps its newline; no
  // stream or no output gives an empty string.
  std::string first_line() {
    char buf[256] = {0};
    if (!out_ || !fgets(buf, sizeof buf, out_)) return {};
    return buf;
  }
  // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
  int terminate() {
    // Without a child, kill(-1) would signal every process this user may signal.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once waited for, the pid may be given to another process, so it is forgotten before the
    // destructor could send it SIGKILL.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

int port_of(const std::string& line) { return std::stoi(line.substr(line.rfind(':') + 1)); }

httplib::Result post(int port, const std::string& path, const std::string& body) {
  httplib::Client http("127.0.0.1", port);
  http.set_keep_alive(false);
  return http.Post(path, body, "application/json");
}

TEST(RelayProgram, ServesFromItsWorkingFolderAndKeepsMessagesAcrossRestarts) {
  std::string pattern = (std::filesystem::temp_directory_path() / "relay-program-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  // A piece of a JSON object without its braces, spliced into each request body below.
  const std::string auth = R"("username":"alice","password":"pw")";

  {
    // Port 0 lets the system pick a free one. Reading the first line tells the port and also waits
    // until the relay is listening.
    RelayProcess relay(dir, {"--listen", "127.0.0.1:0"});
    std::string line = relay.first_line();
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    ASSERT_EQ(line.back(), '\n');
    int port = port_of(line);
    ASSERT_GT(port, 0);
    for (const char* device : {"dev-a", "dev-b"}) {
      auto reg = post(port, "/devices/register",
                      std::string(R"({"device_id":")") + device + R"(","device_name":"N",)" + auth +
                          R"(,"identity_key":"a2V5"})");
      ASSERT_TRUE(reg);
      ASSERT_EQ(reg->status, 200) << reg->body;
    }
    auto pushed = post(port, "/devices/sync-push",
                       "{" + auth + R"(,"device_id":"dev-a","targets":[{"target_device_id":"dev-b","encrypted_payload":"kept"}]})");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->body, R"({"stored":1})");
    EXPECT_EQ(relay.terminate(), 0);
  }
  // No --db was given, so the file being here shows that the default name is resolved against the
  // relay's working folder.
  ASSERT_TRUE(std::filesystem::exists(dir / "relay.db"));

  {
    // The second relay runs in another folder and is pointed at the first one's file, so the
    // message it returns can only have come from that file.
    RelayProcess relay(std::filesystem::temp_directory_path(),
                       {"--listen", "127.0.0.1:0", "--db", (dir / "relay.db").string()});
    std::string line = relay.first_line();
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    auto pulled = post(port_of(line), "/devices/sync-pull", "{" + auth + R"(,"device_id":"dev-b"})");
    ASSERT_TRUE(pulled);
    ASSERT_EQ(pulled->status, 200);
    auto messages = nlohmann::json::parse(pulled->body).at("messages");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("encrypted_payload"), "kept");
    EXPECT_EQ(relay.terminate(), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(RelayProgram, RefusesBadArguments) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--listen", "nonsense"},
                                        std::vector<std::string>{"--listen", "127.0.0.1:99999"},
                                        std::vector<std::string>{"--unknown"}}) {
    RelayProcess relay(std::filesystem::temp_directory_path(), args);
    EXPECT_EQ(relay.first_line(), "");
    // A child that has already exited stays a zombie until it is waited for, so signalling it is
    // harmless and waitpid still returns its own exit status, 2.
    EXPECT_EQ(relay.terminate(), 2);
  }
}

}  // namespace
