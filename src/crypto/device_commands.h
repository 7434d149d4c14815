#pragma once
// The page's device commands: each holds the device database's command lock for its whole body.
#include <optional>
#include <string>

#include "crypto/device.h"
#include "ipc/command_registry.h"
#include "model/state.h"

namespace tovrell::crypto {

inline constexpr const char* kNoSecretStore = "No store for secrets at rest is set up";

Result<DeviceInfo> initialize_device(CryptoDbState& state, SecretStore* secrets, const std::string& device_name,
                                     const std::optional<std::string>& user_id);
// Null (nothing) before the device is initialised.
Result<std::optional<DeviceInfo>> get_device_info(CryptoDbState& state);
Result<PreKeyBundle> get_pre_key_bundle(CryptoDbState& state);

// Binds initialize_device, get_device_info and get_pre_key_bundle.
void register_device_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::crypto
