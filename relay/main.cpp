// tovrell-relay [--listen ADDR:PORT] [--db PATH] [limits...]: serves the relay until SIGINT or SIGTERM.
// Every limit has a default meant for the open internet; `--help` lists them.
#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "relay/option_checks.h"
#include "relay/relay_server.h"

namespace {

// Printed to stdout for --help and to stderr after a mistake on the command line. The defaults in
// parentheses are plain text, not read from RelayOptions, and the accepted ranges stand only in
// main's table, so a new flag or a changed default has to be written here by hand as well.
constexpr const char* kUsage =
    "usage: tovrell-relay [--listen ADDR:PORT] [--db PATH] [options]\n"
    "  --max-body-bytes N            largest request body, after any transfer decoding (33554432)\n"
    "  --max-header-bytes N          request line and headers together (16384)\n"
    "  --max-buffered-bytes N        request bodies held at once, all clients together (268435456)\n"
    "  --max-buffered-bytes-per-address N  request bodies one client address may hold at once;\n"
    "                                0: an eighth of --max-buffered-bytes, at least --max-body-bytes (0)\n"
    "  --max-connections N           open connections in all; past it the one with the least progress\n"
    "                                is closed to admit a new one; lowered to fit the open-file limit (8192)\n"
    "  --max-connections-per-address N  open connections from one client address (32)\n"
    "  --keep-alive SECONDS          idle time before a connection is closed (5)\n"
    "  --header-timeout SECONDS      time for a request's headers after the previous answer (10)\n"
    "  --min-body-rate BYTES         least body bytes per second over every pace window (500)\n"
    "  --pace-window SECONDS         the window over which a body must keep that pace (20)\n"
    "  --pressed-body-rate BYTES     when room is needed, bodies slower than this over the last second\n"
    "                                are closed first (16384)\n"
    "  --max-answer-bytes N          pull answers held while clients read them, in all (67108864)\n"
    "  --max-answer-bytes-per-address N  the same for one client address; 0: a quarter of\n"
    "                                --max-answer-bytes, at least one full pull (16 MiB) (0)\n"
    "  --max-targets N               targets in one push (64)\n"
    "  --max-ack-ids N               message ids in one acknowledgement (1000)\n"
    "  --max-devices N               devices per account (64)\n"
    "  --queue-max-messages N        messages waiting for one device (10000)\n"
    "  --queue-max-bytes N           payload bytes waiting for one device (268435456)\n"
    "  --expiry-days N               days a message waits before it is dropped, and a device that\n"
    "                                makes no request is removed with its queue; 0 keeps both (90)\n"
    "  --device-expiry-seconds N     for tests only: remove a device silent N seconds (0: off)\n"
    "  --password-checks N           password checks at once (half the machine's cores, 1 to 8)\n"
    "  --password-queue N            checks that may wait for one at once; beyond that 429 (16)\n"
    "  --password-wait SECONDS       how long a check waits for one; then 429 (5)\n"
    "  --account-failures N          failed log-ins an account name may take at once (10)\n"
    "  --account-refill SECONDS      one more failed log-in per this many seconds (30)\n"
    "  --address-failures N          failed log-ins a client address may make at once (30)\n"
    "  --address-refill SECONDS      one more per this many seconds (10)\n"
    "  --new-accounts N              accounts one client address may create at once (10)\n"
    "  --new-account-refill SECONDS  one more per this many seconds (360: ten an hour)\n"
    "  --allow-origin ORIGIN         a web origin that may call /devices/login; repeatable;\n"
    "                                the origins given replace the default\n"
    "                                (default tovrell://localhost, the app's own page)\n"
    "  --workers N                   threads answering requests (32)\n";

// Names what is wrong with the command line, then shows the usage.
int usage(const std::string& problem) {
  std::fprintf(stderr, "tovrell-relay: %s\n%s", problem.c_str(), kUsage);
  // Status 2 means the command line was refused; main returns it for unworkable limits too, and 1
  // when the server does not start.
  return 2;
}

// "127.0.0.1:8765", "[::1]:8765" or "localhost:0".
bool parse_listen(const std::string& text, std::string& host, int& port) {
  // The last colon separates the port, so the colons inside "[::1]:8765" stay with the host.
  auto colon = text.rfind(':');
  // An empty port must be refused here: the digit test below finds nothing wrong with an empty
  // string, and std::stoi would throw on it.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  // The brackets only shield the colons, so the host is kept as "::1". "[]" becomes an empty host,
  // which the last line refuses.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string digits = text.substr(colon + 1);
  // Five digits at most keep std::stoi within an int: "99999" still converts and is then refused
  // by the range test, while a longer number never gets that far.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(digits);
  // Port 0 passes. By now host and port have been overwritten even if the answer is false, so a
  // caller must not go on with them after a refusal.
  return !host.empty() && port <= 65535;
}

// A whole number from `min` to `max`, digits only.
bool parse_count(const std::string& text, unsigned long long min, unsigned long long max, unsigned long long& out) {
  // Nineteen digits reach at most 9999999999999999999, below the 18446744073709551615 an unsigned
  // 64-bit number holds, so std::stoull cannot overflow. Signs and spaces fail the digit test;
  // leading zeros are fine, so "007" reads as 7.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoull(text);
  // Both ends of the range are allowed. A number outside it has still been stored in `out`, which
  // counts only when the answer is true.
  return out >= min && out <= max;
}

}  // namespace

// Reads the options, checks them against each other, prepares signals and process limits, and only
// then starts the server, since the threads it starts inherit the signal mask and its connections
// need the raised file limit. Afterwards this thread just waits for a signal and stops the server.
int main(int argc, char** argv) {
  tovrell::relay::RelayOptions options;
  options.log_requests = true;
  bool origins_given = false;

  using Setter = std::function<void(unsigned long long)>;
  // One numeric flag: its inclusive range and where the value goes. The setter runs only after
  // parse_count has accepted the value, which is what keeps the narrowing casts below lossless; a
  // wider `max` must still fit the field's type.
  struct Numeric {
    unsigned long long min;
    unsigned long long max;
    Setter set;
  };
  // 1099511627776, a common ceiling for byte sizes, rates and message counts that have no tighter
  // bound of their own.
  constexpr unsigned long long kHuge = 1ull << 40;
  // Adding a flag here is enough for the loop below to accept it. A minimum of 0 is given where
  // zero has a meaning of its own, such as a derived share or a switched-off expiry. The setters
  // hold `options` by reference and write straight into it. Only single values are judged here;
  // conflicts between two flags are left to unworkable_option.
  const std::map<std::string, Numeric> numeric = {
      {"--max-body-bytes", {1, 1ull << 32, [&](auto v) { options.max_body_bytes = v; }}},
      {"--max-header-bytes", {1024, 1u << 20, [&](auto v) { options.max_header_bytes = v; }}},
      {"--max-buffered-bytes", {1, kHuge, [&](auto v) { options.max_buffered_bytes = v; }}},
      {"--max-connections", {1, 1u << 20, [&](auto v) { options.max_connections = static_cast<unsigned>(v); }}},
      {"--max-connections-per-address",
       {1, 1u << 20, [&](auto v) { options.max_connections_per_address = static_cast<unsigned>(v); }}},
      {"--keep-alive", {1, 3600, [&](auto v) { options.keep_alive_seconds = static_cast<int>(v); }}},
      {"--header-timeout", {1, 3600, [&](auto v) { options.header_timeout_seconds = static_cast<int>(v); }}},
      {"--min-body-rate", {1, kHuge, [&](auto v) { options.min_body_bytes_per_second = v; }}},
      {"--pace-window", {1, 3600, [&](auto v) { options.pace_window_seconds = static_cast<int>(v); }}},
      {"--pressed-body-rate", {1, kHuge, [&](auto v) { options.pressed_body_bytes_per_second = v; }}},
      {"--max-buffered-bytes-per-address", {0, kHuge, [&](auto v) { options.max_buffered_bytes_per_address = v; }}},
      {"--max-answer-bytes", {1, kHuge, [&](auto v) { options.max_answer_bytes = v; }}},
      {"--max-answer-bytes-per-address", {0, kHuge, [&](auto v) { options.max_answer_bytes_per_address = v; }}},
      {"--max-targets", {1, 1u << 20, [&](auto v) { options.max_targets_per_push = v; }}},
      {"--max-ack-ids", {1, 1u << 24, [&](auto v) { options.max_ids_per_ack = v; }}},
      {"--max-devices", {1, 1u << 20, [&](auto v) { options.max_devices_per_account = v; }}},
      {"--queue-max-messages", {1, kHuge, [&](auto v) { options.queue_max_messages = v; }}},
      {"--queue-max-bytes", {1, kHuge, [&](auto v) { options.queue_max_bytes = v; }}},
      {"--expiry-days", {0, 36500, [&](auto v) { options.message_expiry_days = static_cast<int>(v); }}},
      {"--device-expiry-seconds", {0, 1u << 30, [&](auto v) { options.device_expiry_seconds = static_cast<int>(v); }}},
      {"--password-checks", {1, 256, [&](auto v) { options.hashing.running = v; }}},
      {"--password-queue", {0, 4096, [&](auto v) { options.hashing.waiting = v; }}},
      {"--password-wait",
       {1, 600, [&](auto v) { options.hashing.max_wait = std::chrono::seconds(static_cast<long>(v)); }}},
      {"--new-accounts", {1, 1u << 20, [&](auto v) { options.login.new_accounts = static_cast<double>(v); }}},
      {"--new-account-refill",
       {1, 86400, [&](auto v) { options.login.new_account_refill_seconds = static_cast<double>(v); }}},
      {"--account-failures", {1, 1u << 20, [&](auto v) { options.login.account_failures = static_cast<double>(v); }}},
      {"--account-refill",
       {1, 86400, [&](auto v) { options.login.account_refill_seconds = static_cast<double>(v); }}},
      {"--address-failures", {1, 1u << 20, [&](auto v) { options.login.address_failures = static_cast<double>(v); }}},
      {"--address-refill",
       {1, 86400, [&](auto v) { options.login.address_refill_seconds = static_cast<double>(v); }}},
      {"--workers", {1, 1024, [&](auto v) { options.worker_threads = static_cast<unsigned>(v); }}},
  };

  // Arguments are taken in order as a flag followed by its value. A flag given twice keeps the
  // later value, except --allow-origin, which collects them.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes effect when the loop reaches it, so a mistake further left is reported instead of the
    // help.
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An unknown flag is turned away before its value is looked for, so a misspelt last argument
    // is called unknown rather than short of a value.
    const bool known = arg == "--listen" || arg == "--db" || arg == "--allow-origin" || numeric.count(arg);
    if (!known) return usage("unknown option " + arg);
    if (i + 1 >= argc) return usage(arg + " needs a value");
    // The next argument is the value whatever it looks like: "--db --help" sets the path to
    // "--help". The increment keeps the loop from reading it again as a flag.
    std::string value = argv[++i];
    if (arg == "--listen") {
      if (!parse_listen(value, options.host, options.port)) {
        return usage("--listen " + value + ": expected ADDRESS:PORT with a port from 0 to 65535");
      }
    } else if (arg == "--db") {
      options.db_path = value;
    } else if (arg == "--allow-origin") {
      // Only the first --allow-origin clears the defaults; clearing each time would leave just the
      // last origin. Given A and then B, the list ends as A, B.
      if (!origins_given) options.allowed_origins.clear();
      origins_given = true;
      options.allowed_origins.push_back(value);
    } else if (auto it = numeric.find(arg); it != numeric.end()) {
      unsigned long long number = 0;
      if (!parse_count(value, it->second.min, it->second.max, number)) {
        return usage(arg + " " + value + ": expected a whole number from " + std::to_string(it->second.min) + " to " +
                     std::to_string(it->second.max));
      }
      it->second.set(number);
    }
  }
  // This has to wait until the whole command line is read: --max-body-bytes may come before the
  // --max-buffered-bytes that makes room for it, and a check inside the loop would refuse that
  // pair.
  if (auto unworkable = tovrell::relay::unworkable_option(options)) {
    std::fprintf(stderr, "tovrell-relay: %s\n", unworkable->c_str());
    return 2;
  }

  // Signals are taken by sigwait below, so every thread started from here on must block them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A new thread inherits the mask of the one that starts it. A thread with SIGTERM unblocked
  // could take the signal with its default action and end the process without stop(). A signal
  // that arrives before sigwait stays pending and is not lost.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // whole process.
  std::signal(SIGPIPE, SIG_IGN);
  // Bodies and answers of megabytes go straight to and from the system: otherwise malloc raises its
  // threshold after the first large free and keeps such blocks in each thread's heap afterwards.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  // Every connection is a descriptor: the soft limit (often 1024) would refuse them long before the cap.
  rlimit files{};
  // A process may raise its soft limit up to the hard one without privileges. If either call
  // fails, the relay carries on with the limit it has.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  auto server = tovrell::relay::RelayServer::start(options);
  if (!server.ok()) {
    std::fprintf(stderr, "tovrell-relay: %s\n", server.error().c_str());
    return 1;
  }
  // An empty reason means the cap was not lowered. The notice goes to stderr, so stdout carries
  // only the listening line.
  if (const auto& cap = (*server)->connection_cap(); !cap.lowered_because.empty()) {
    std::fprintf(stderr, "tovrell-relay: connection cap %u, not the %u of --max-connections: %s\n", cap.connections,
                 options.max_connections, cap.lowered_because.c_str());
  }
  // Host and port are asked of the running server, not taken from `options`, because with port 0
  // the system picks the real one.
  const std::string& host = (*server)->host();
  // A colon in the host marks an IPv6 address, which gets back the brackets parse_listen removed:
  // "::1" and 8765 print as "[::1]:8765".
  bool ipv6 = host.find(':') != std::string::npos;
  // std::endl flushes, so a program reading this through a pipe sees the address at once.
  std::cout << "listening on " << (ipv6 ? "[" + host + "]" : host) << ":" << (*server)->port() << std::endl;

  int received = 0;
  // Sleeps until SIGINT or SIGTERM is pending. Both stay blocked afterwards, so a second one does
  // not cut stop() short.
  sigwait(&signals, &received);
  (*server)->stop();
  return 0;
}
