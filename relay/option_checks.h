#pragma once
// Limits that cannot work together (a body budget smaller than one largest body, a share of a budget
// larger than the whole, ...) are refused before the relay starts, rather than answering every
// request 503 once it runs.
#include <optional>
#include <string>

#include "relay/relay_server.h"

namespace tovrell::relay {

// The first such limit: its flag, its value and why it cannot work; nothing when all can.
std::optional<std::string> unworkable_option(const RelayOptions& options);

}  // namespace tovrell::relay
