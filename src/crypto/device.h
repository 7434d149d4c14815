#pragma once
// The device's identity: an Ed25519 identity key with a registration id, one signed X25519 pre-key and
// one hundred one-time X25519 pre-keys, kept in the device database. Private keys are stored sealed
// (see secret_store.h) and never read back here; the views below hold public material only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret_store.h"
#include "db/connection.h"
#include "util/result.h"

namespace tovrell::crypto {

inline constexpr const char* kDeviceAlreadyInitialized = "Device already initialized";
inline constexpr std::uint32_t kRegistrationIdCount = 16379;  // ids run from 1 to this
inline constexpr std::uint32_t kOneTimePreKeyCount = 100;

// The device's own card.
struct DeviceInfo {
  std::string device_id;
  std::string device_name;
  std::string identity_public_key;  // Base64
  std::uint32_t registration_id = 0;
  std::string created_at;
};

struct OneTimePreKey {
  std::uint32_t id = 0;
  std::string public_key;  // Base64, as stored
};

// The public material another device would need to reach this one.
struct PreKeyBundle {
  std::string device_id;
  std::uint32_t registration_id = 0;
  std::string identity_key;  // Base64
  std::uint32_t signed_pre_key_id = 0;
  std::string signed_pre_key_public;     // Base64, as stored
  std::string signed_pre_key_signature;  // Base64
  std::vector<OneTimePreKey> one_time_pre_keys;
};

// A source of uniformly random 32-bit words.
using WordSource = std::function<Result<std::uint32_t>()>;

// A registration id uniform over 1..16379: multiply a word by 16379 and keep the high half, redrawing
// while the low half exceeds 0xFFEBFFFF (the accepted low halves then cover every id equally often).
Result<std::uint32_t> draw_registration_id(const WordSource& next_word);
// The same over the secure random source.
Result<std::uint32_t> random_registration_id();

// Creates the identity once, in one transaction; the device_info row goes in last and marks a complete
// identity. "Device already initialized" when that row exists.
Result<DeviceInfo> create_device_identity(db::Connection& conn, SecretStore& secrets, std::string_view device_name,
                                          const std::optional<std::string>& user_id);

// Nothing when the device has no identity yet.
Result<std::optional<DeviceInfo>> load_device_info(const db::Connection& conn);

// "Query returned no rows" when the identity, the signed pre-key or its public key is missing.
Result<PreKeyBundle> load_pre_key_bundle(const db::Connection& conn);

}  // namespace tovrell::crypto
