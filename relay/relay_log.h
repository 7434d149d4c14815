#pragma once
// The relay's lines on stderr. Peers choose paths and methods, so they pass through escape_for_log and
// control characters never reach the log raw; nothing from a request body is ever written.
#include <string>
#include <string_view>

#include "util/log_escape.h"

namespace tovrell::relay {

void log_failure(const std::string& what, const std::string& error);

}  // namespace tovrell::relay
