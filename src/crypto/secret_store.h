#pragma once
// Secrets at rest (private keys, the relay password) are sealed with XChaCha20-Poly1305 under a
// per-user master key, with the slot name as associated data, so a sealed value only opens in the slot
// it was written for. Where the master key comes from is up to the implementation: the desktop's
// Secret Service, a key file of the user's own, or a fixed key in tests.
//
// Sealed bytes: "TVS" 0x01, a 24-byte nonce, then the ciphertext with its 16-byte tag.
// Sealed text (for TEXT columns): "tovrell-sealed-v1:" followed by the Base64 of the sealed bytes.
// Anything else is a value an earlier installation stored in plain, and opens as it is.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "crypto/secret_bytes.h"
#include "util/result.h"

namespace tovrell::crypto {

inline constexpr std::size_t kMasterKeySize = 32;
using MasterKey = SecretArray<kMasterKeySize>;

inline constexpr std::string_view kSealedMagic{"TVS\x01", 4};
inline constexpr std::string_view kSealedTextPrefix = "tovrell-sealed-v1:";

// Slot names: table, row and column of the stored secret.
inline constexpr const char* kIdentitySeedSlot = "identity_keys.1.private_key";
inline constexpr const char* kSignedPreKeySlot = "signed_pre_keys.1.key_pair";
inline constexpr const char* kRelayPasswordSlot = "relay_config.password";
std::string pre_key_slot(std::uint32_t id);  // "pre_keys.<id>.secret"

// True when `stored` has the sealed layout (and so must open, never be taken as plain).
bool is_sealed(std::string_view stored);
bool is_sealed_text(std::string_view stored);

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Where the master key lives, for diagnostics (never the key itself).
  virtual std::string describe() const = 0;

  // Binary form, for BLOB columns (and Base64'd inside the pre-key JSON).
  Result<std::string> seal(std::string_view slot, std::string_view secret);
  Result<SecretBytes> open(std::string_view slot, std::string_view stored);

  // Text form, for TEXT columns such as the relay password.
  Result<std::string> seal_text(std::string_view slot, std::string_view secret);
  Result<SecretBytes> open_text(std::string_view slot, std::string_view stored);

 protected:
  // Fetches (or creates) the master key. Called under the store's lock until it first succeeds; a
  // failure is returned to the caller and tried again on the next use.
  virtual Status load_master_key(MasterKey& out) = 0;

 private:
  Status ensure_key();

  std::mutex mutex_;
  std::unique_ptr<MasterKey> key_;
};

// A store with a key given by the caller (tests, tools); null unless `key` is 32 bytes.
std::shared_ptr<SecretStore> make_fixed_key_store(std::string_view key);

}  // namespace tovrell::crypto
