#pragma once
// Where the sync engine's diagnostic lines go. Every line starts with "[sync] " and ends in one line
// feed. Text that came from a peer or the relay is passed through escape_for_log first, so a crafted
// id or error text cannot forge lines or drive the terminal.
#include <functional>
#include <string>
#include <string_view>

#include "util/log_escape.h"

namespace tovrell::sync {

// Receives one whole line, its line feed included.
using SyncLog = std::function<void(std::string_view line)>;

// Writes each line to stderr in one call and flushes it.
SyncLog stderr_sync_log();

// The first 8 bytes of an entity id for the diagnostic lines, cut back to a whole UTF-8 character.
std::string short_entity_id(std::string_view id);

}  // namespace tovrell::sync
