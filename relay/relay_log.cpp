/*
 * Prints one stderr line per failure, escaping `error` but not `what`, which callers pass as a
 * literal.
 */
#include "relay/relay_log.h"

#include <cstdio>

namespace tovrell::relay {

void log_failure(const std::string& what, const std::string& error) {
  std::fprintf(stderr, "relay: %s: %s\n", what.c_str(), escape_for_log(error).c_str());
}

}  // namespace tovrell::relay
