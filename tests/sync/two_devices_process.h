#pragma once
// Child processes for the two-device test: the relay program and driver programs, each talking over
// pipes (JSON lines in, JSON lines out) with its standard error kept in a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrell::sync::testing {

class ChildProcess {
 public:
  // Starts `argv` with `env` added to this process's environment (an empty value removes the variable);
// stderr goes to `stderr_file`.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& stderr_file)
      : stderr_file_(stderr_file) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
      for (const auto& [key, value] : env) {
        if (value.empty()) ::unsetenv(key.c_str());
        else ::setenv(key.c_str(), value.c_str(), 1);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  ~ChildProcess() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    if (out_) std::fclose(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 && in_ && out_; }

  void write_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), in_);
    std::fflush(in_);
  }
  // One line without its line feed; empty at end of output.
  std::string read_line() {
    std::string line;
    int c;
    while ((c = std::fgetc(out_)) != EOF && c != '\n') line += static_cast<char>(c);
    return line;
  }
  void close_input() {
    if (in_) std::fclose(in_);
    in_ = nullptr;
  }
  // Exit status, once the child has ended.
  int wait() {
    if (pid_ <= 0) return exit_status_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }
  std::vector<std::string> stderr_lines() const {
    std::ifstream in(stderr_file_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::filesystem::path stderr_file_;
  int exit_status_ = -1;
};

// One device: a driver with its own data and config folders.
class DriverDevice {
 public:
  DriverDevice(const std::filesystem::path& root, const std::string& relay_url)
      : root_(root), relay_url_(relay_url) {
    std::filesystem::create_directories(root_);
    start();
  }

  void start() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(TOVRELL_BINARY_DIR) + "/tovrell-driver", "--relay", relay_url_},
        std::map<std::string, std::string>{{"XDG_DATA_HOME", (root_ / "data").string()},
                                           {"XDG_CONFIG_HOME", (root_ / "config").string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", ""}},
        root_ / ("stderr-" + std::to_string(++starts_) + ".txt"));
  }
  // Ends input and waits for the driver to exit; returns its status.
  int stop() {
    process_->close_input();
    const int status = process_->wait();
    for (std::string& line : process_->stderr_lines()) stderr_.push_back(std::move(line));
    return status;
  }

  // Sends one command without waiting for its answer; the request's id.
  int send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const int id = ++next_id_;
    process_->write_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
  }
  // Waits for the answer to request `id`: {"ok":...,"value"|"error":...}. Answers to other requests
  // that come first (task commands answer out of order) are kept for their own wait.
  nlohmann::json wait(int id) {
    if (auto kept = answers_.find(id); kept != answers_.end()) {
      nlohmann::json answer = std::move(kept->second);
      answers_.erase(kept);
      return answer;
    }
    for (;;) {
      const std::string line = process_->read_line();
      if (line.empty()) return nlohmann::json{{"ok", false}, {"error", "driver ended"}};
      auto answer = nlohmann::json::parse(line, nullptr, false);
      if (!answer.is_object()) continue;
      const int answered = answer.value("id", -1);
      if (answered == id) return answer;
      answers_[answered] = std::move(answer);
    }
  }
  // Sends one command and waits for its answer.
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    return wait(send(cmd, args));
  }
  // The value of a call that must succeed; the error text otherwise, as a string value.
  nlohmann::json value(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    nlohmann::json answer = call(cmd, args);
    EXPECT_TRUE(answer.value("ok", false)) << cmd << " " << args.dump() << ": " << answer.dump();
    return answer.value("ok", false) ? answer["value"] : answer["error"];
  }

  std::filesystem::path crm_file() const { return root_ / "data" / "com.tovrell.app" / "tovrell.db"; }
  const std::vector<std::string>& stderr_lines() const { return stderr_; }
  // What the running driver has written to stderr so far.
  std::vector<std::string> current_stderr_lines() const { return process_->stderr_lines(); }

 private:
  std::filesystem::path root_;
  std::string relay_url_;
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> stderr_;
  std::map<int, nlohmann::json> answers_;
  int next_id_ = 0;
  int starts_ = 0;
};

}  // namespace tovrell::sync::testing
