/*
 * Starts the driver as a child process with its standard input and output on two pipes, then sends
 * the request lines one at a time, reading each answer before the next goes out. The child's peak
 * memory is read from /proc while it still runs. Only then are the pipes closed, which ends the
 * child's input, and the child is waited for.
 */
#include "driver_probe.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tovrell::bench {
namespace {

double high_water_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kB, so 204800 gives 200.0; strtod skips the padding and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

}  // namespace

ProbeResult probe_driver(const std::filesystem::path& driver, const std::filesystem::path& data_home,
                         const std::vector<std::string>& request_lines, const std::string& relay_url) {
  ProbeResult result;
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    result.error = "pipe failed";
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    result.error = "fork failed";
    return result;
  }
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // If the child kept this write end, it would hold its own input open and never see it end.
    close(to_child[1]);
    close(from_child[0]);
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (data_home / "config").c_str(), 1);
    if (relay_url.empty()) execl(driver.c_str(), driver.c_str(), static_cast<char*>(nullptr));
    else execl(driver.c_str(), driver.c_str(), "--relay", relay_url.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; the parent then reads EOF in place of an answer.
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  std::FILE* in = fdopen(to_child[1], "w");
  std::FILE* out = fdopen(from_child[0], "r");
  for (const auto& line : request_lines) {
    std::fputs(line.c_str(), in);
    std::fputc('\n', in);
    // Without the flush the request could stay in the stdio buffer while both processes wait for
    // each other.
    std::fflush(in);
    // One answer line per request, read whole before the next request goes out.
    std::size_t bytes = 0;
    std::string answer;
    int c;
    while ((c = std::fgetc(out)) != EOF && c != '\n') {
      ++bytes;
      // Only the first 4096 bytes are kept as text, while bytes goes on counting the whole line.
      if (answer.size() < 4096) answer.push_back(static_cast<char>(c));
    }
    result.answers.push_back(answer);
    if (c == EOF) {
      result.error = "driver ended before answering";
      break;
    }
    result.answer_bytes += bytes;
  }
  if (result.error.empty()) {
    result.peak_mib = high_water_mib(pid);
    result.ok = result.peak_mib > 0;
    if (!result.ok) result.error = "no VmHWM";
  }
  std::fclose(in);
  std::fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

}  // namespace tovrell::bench
