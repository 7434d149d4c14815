#pragma once
// Password hashes for relay accounts (Argon2id through libsodium) and a memory of checks that
// passed, so that a device syncing every few minutes does not pay for a full hash each time. The
// memory is keyed by user name, password and the stored hash together, so a changed password or hash
// never matches an old entry; it holds keyed digests only, never a password.
#include <array>
#include <cstddef>
#include <mutex>
#include <semaphore>
#include <string>
#include <unordered_set>

#include "util/result.h"

namespace tovrell::relay {

struct PasswordCost {
  unsigned long long opslimit;
  std::size_t memlimit;
  static PasswordCost interactive();
  static PasswordCost minimum();  // for tests only: fast, and far too weak for real accounts
};

class PasswordCheck {
 public:
  explicit PasswordCheck(PasswordCost cost);

  Result<std::string> hash(const std::string& password);
  bool verify(const std::string& username, const std::string& password, const std::string& stored_hash);

 private:
  std::string cache_key(const std::string& username, const std::string& password, const std::string& stored_hash) const;

  PasswordCost cost_;
  std::array<unsigned char, 32> cache_secret_{};
  // Each hash takes tens of megabytes; a few at a time keep a burst of log-ins from exhausting memory.
  std::counting_semaphore<4> hashing_slots_{2};
  std::mutex cache_mutex_;
  std::unordered_set<std::string> passed_;
};

}  // namespace tovrell::relay
