#pragma once
// The relay's lines on stderr. Peers choose paths and methods; control characters never reach the
// log raw, and nothing from a request body is ever written.
#include <string>
#include <string_view>

namespace tovrell::relay {

std::string escape_for_log(std::string_view text);
void log_failure(const std::string& what, const std::string& error);

}  // namespace tovrell::relay
