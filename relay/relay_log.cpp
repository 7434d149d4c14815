#include "relay/relay_log.h"

#include <cstdio>

namespace tovrell::relay {

std::string escape_for_log(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void log_failure(const std::string& what, const std::string& error) {
  std::fprintf(stderr, "relay: %s: %s\n", what.c_str(), escape_for_log(error).c_str());
}

}  // namespace tovrell::relay
