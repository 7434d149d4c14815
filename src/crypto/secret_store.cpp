/*
 * Encrypts secrets for storage and opens them again, fetching the master key on first need. Both
 * directions go through ensure_key under the mutex, which asks the subclass for the key until one
 * load succeeds and then keeps it in memory. The text functions wrap the binary ones, adding or
 * removing a prefix and Base64.
 */
#include "crypto/secret_store.h"

#include <sodium.h>

#include <cstring>

#include "crypto/sodium.h"
#include "util/random.h"
#include "util/base64.h"

namespace tovrell::crypto {
namespace {

constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// 4 + 24 = 28 bytes; with the 16-byte tag, an empty secret seals to 44, the smallest sealed size.
constexpr std::size_t kHeaderSize = 4 + kNonceSize;
static_assert(kMasterKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

class FixedKeyStore final : public SecretStore {
 public:
  // Copies 32 bytes without looking at the length, so make_fixed_key_store turns away other sizes
  // first.
  explicit FixedKeyStore(std::string_view key) { std::memcpy(key_.data(), key.data(), kMasterKeySize); }
  std::string describe() const override { return "fixed key"; }

 protected:
  Status load_master_key(MasterKey& out) override {
    std::memcpy(out.data(), key_.data(), kMasterKeySize);
    return {};
  }

 private:
  MasterKey key_;
};

}  // namespace

std::string pre_key_slot(std::uint32_t id) { return "pre_keys." + std::to_string(id) + ".secret"; }

// The length test also keeps the subtraction of the tag size in open from wrapping below zero.
bool is_sealed(std::string_view stored) {
  return stored.size() >= kHeaderSize + kTagSize && stored.substr(0, kSealedMagic.size()) == kSealedMagic;
}

bool is_sealed_text(std::string_view stored) { return stored.starts_with(kSealedTextPrefix); }

// The caller must hold mutex_. key_ is set only after a successful load, so a half-filled key is
// never kept.
Status SecretStore::ensure_key() {
  if (key_) return {};
  TOVRELL_TRY(ensure_sodium());
  auto key = std::make_unique<MasterKey>();
  TOVRELL_TRY(load_master_key(*key));
  key_ = std::move(key);
  return {};
}

Result<std::string> SecretStore::seal(std::string_view slot, std::string_view secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_TRY(ensure_key());
  std::string out(kHeaderSize + secret.size() + kTagSize, '\0');
  std::memcpy(out.data(), kSealedMagic.data(), kSealedMagic.size());
  auto* nonce = reinterpret_cast<std::uint8_t*>(out.data()) + kSealedMagic.size();
  // A fresh nonce for every call: repeating one under the same key would break the encryption's
  // protection.
  TOVRELL_TRY(fill_random(nonce, kNonceSize));
  unsigned long long written = 0;
  // The slot is authenticated but not written to the output, so open has to be given the same slot
  // again.
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data()) + kHeaderSize, &written,
                                             bytes_of(secret), secret.size(), bytes_of(slot), slot.size(), nullptr,
                                             nonce, key_->data());
  out.resize(kHeaderSize + written);
  return out;
}

Result<SecretBytes> SecretStore::open(std::string_view slot, std::string_view stored) {
  // Decided before the key is needed, so plain values open even when no master key can be had.
  if (!is_sealed(stored)) return SecretBytes(stored);  // stored in plain by an earlier installation
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_TRY(ensure_key());
  std::string_view nonce = stored.substr(kSealedMagic.size(), kNonceSize);
  std::string_view sealed = stored.substr(kHeaderSize);
  SecretBytes plain;
  plain.resize(sealed.size() - kTagSize);
  unsigned long long written = 0;
  // Fails if the bytes were altered or the slot or key differs; `plain` is then wiped and not
  // returned.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, bytes_of(sealed), sealed.size(),
                                                 bytes_of(slot), slot.size(), bytes_of(nonce), key_->data()) != 0) {
    return make_error("The stored secret for " + std::string(slot) + " could not be opened");
  }
  return plain;
}

Result<std::string> SecretStore::seal_text(std::string_view slot, std::string_view secret) {
  // No lock is taken here: seal locks mutex_ itself, and a std::mutex must not be locked twice by
  // one thread.
  TOVRELL_ASSIGN(std::string sealed, seal(slot, secret));
  return std::string(kSealedTextPrefix) + base64_encode(sealed);
}

Result<SecretBytes> SecretStore::open_text(std::string_view slot, std::string_view stored) {
  if (!is_sealed_text(stored)) return SecretBytes(stored);  // a plain value of an earlier installation
  // The decoded bytes must pass is_sealed before open sees them, since open would return anything
  // else as a plain value.
  auto sealed = base64_decode_text(stored.substr(kSealedTextPrefix.size()));
  if (!sealed.ok() || !is_sealed(*sealed))
    return make_error("The stored secret for " + std::string(slot) + " could not be opened");
  return open(slot, *sealed);
}

std::shared_ptr<SecretStore> make_fixed_key_store(std::string_view key) {
  if (key.size() != kMasterKeySize) return nullptr;
  return std::make_shared<FixedKeyStore>(key);
}

}  // namespace tovrell::crypto
