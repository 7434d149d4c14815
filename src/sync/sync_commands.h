#pragma once
// The page's commands on the sync manager: the status read (synchronous) and the six task commands
// `sync_now`, `sync_set_mode`, `sync_get_mode`, `sync_set_credentials`, `sync_register_device` and
// `sync_refresh_devices`.
#include <string>

#include "ipc/command_registry.h"
#include "util/result.h"

namespace tovrell::sync {

class SyncManager;

inline constexpr const char* kModeAuto = "auto";
inline constexpr const char* kModeManual = "manual";

// "auto" and "manual", exactly; anything else is "Invalid mode: {}. Use 'manual' or 'auto'".
Status sync_set_mode(SyncManager& manager, const std::string& mode);
std::string sync_get_mode(SyncManager& manager);

void register_sync_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::sync
