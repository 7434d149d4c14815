// tovrell-relay [--listen ADDR:PORT] [--db PATH]: serves the relay until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "relay/relay_server.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tovrell-relay [--listen ADDR:PORT] [--db PATH]\n");
  return 2;
}

// "127.0.0.1:8765", "[::1]:8765" or "localhost:0".
bool parse_listen(const std::string& text, std::string& host, int& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(digits);
  return !host.empty() && port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  tovrell::relay::RelayOptions options;
  options.log_requests = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--listen" && i + 1 < argc) {
      if (!parse_listen(argv[++i], options.host, options.port)) return usage();
    } else if (arg == "--db" && i + 1 < argc) {
      options.db_path = argv[++i];
    } else {
      return usage();
    }
  }

  // Signals are taken by sigwait below, so every thread started from here on must block them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto server = tovrell::relay::RelayServer::start(options);
  if (!server.ok()) {
    std::fprintf(stderr, "tovrell-relay: %s\n", server.error().c_str());
    return 1;
  }
  const std::string& host = (*server)->host();
  bool ipv6 = host.find(':') != std::string::npos;
  std::cout << "listening on " << (ipv6 ? "[" + host + "]" : host) << ":" << (*server)->port() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  (*server)->stop();
  return 0;
}
