#pragma once
// The two synchronous commands on the change log: `get_unsynced_ops` and `sync_force_resync`.
#include "ipc/command_registry.h"

namespace tovrell::sync {

inline constexpr std::int64_t kDefaultUnsyncedLimit = 50;

void register_change_log_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::sync
