#include "relay/password_check.h"

#include <sodium.h>

#include <cstdint>

#include "util/random.h"

namespace tovrell::relay {
namespace {
constexpr std::size_t kMaxRemembered = 10000;
}

PasswordCost PasswordCost::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimum() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

PasswordCheck::PasswordCheck(PasswordCost cost) : cost_(cost) {
  if (sodium_init() < 0) std::abort();
  // Without randomness the cache would be predictable; a fresh libsodium key is the fallback.
  if (!fill_random(cache_secret_.data(), cache_secret_.size()).ok()) {
    randombytes_buf(cache_secret_.data(), cache_secret_.size());
  }
}

Result<std::string> PasswordCheck::hash(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  hashing_slots_.acquire();
  int rc = crypto_pwhash_str(out, password.data(), password.size(), cost_.opslimit, cost_.memlimit);
  hashing_slots_.release();
  if (rc != 0) return make_error("password hashing failed (out of memory)");
  return std::string(out);
}

std::string PasswordCheck::cache_key(const std::string& username, const std::string& password,
                                     const std::string& stored_hash) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, cache_secret_.data(), cache_secret_.size(), crypto_generichash_BYTES);
  // Length prefixes keep ("ab","c") and ("a","bc") apart.
  for (const std::string* part : {&username, &password, &stored_hash}) {
    std::uint64_t len = part->size();
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&len), sizeof len);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part->data()), part->size());
  }
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash_final(&state, digest, sizeof digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool PasswordCheck::verify(const std::string& username, const std::string& password, const std::string& stored_hash) {
  const std::string key = cache_key(username, password, stored_hash);
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (passed_.count(key)) return true;
  }
  hashing_slots_.acquire();
  int rc = crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size());
  hashing_slots_.release();
  if (rc != 0) return false;
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (passed_.size() >= kMaxRemembered) passed_.clear();
  passed_.insert(key);
  return true;
}

}  // namespace tovrell::relay
