#pragma once
// Password hashes for relay accounts (Argon2id through libsodium) and a memory of checks that
// passed, so that a device syncing every few minutes does not pay for a full hash each time. The
// memory is keyed by user name, password and the stored hash together, so a changed password or hash
// never matches an old entry; it holds keyed digests only, never a password.
//
// Full checks run as many at a time as half the machine's cores (at most eight: each takes 64 MiB);
// a caller waits for a slot for a bounded time, then is told the checker is busy. A check for an account that does not exist runs
// against a dummy hash of the same cost, so it takes as long as a wrong password.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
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

struct HashingPool {
  std::size_t running = default_running();
  // Callers that may wait for a slot at once (each holds a worker thread); beyond them, busy at once.
  std::size_t waiting = 16;
  std::chrono::milliseconds max_wait{5000};
  static std::size_t default_running();
};

enum class Verdict { kMatch, kMismatch, kBusy };

class PasswordCheck {
 public:
  explicit PasswordCheck(PasswordCost cost, HashingPool pool = {});

  // Waits for a hashing slot however long it takes.
  Result<std::string> hash(const std::string& password);
  bool verify(const std::string& username, const std::string& password, const std::string& stored_hash);

  // Empty when every slot and waiting place is taken.
  std::optional<Result<std::string>> try_hash(const std::string& password);
  // `stored_hash` null: the account does not exist; the answer is a mismatch after a full check.
  Verdict try_verify(const std::string& username, const std::string& password, const std::string* stored_hash);

 private:
  class Slot;
  std::string cache_key(const std::string& username, const std::string& password, const std::string& stored_hash) const;
  bool remembered(const std::string& key);
  void remember(const std::string& key);
  bool enter(bool wait_always);
  void leave();

  PasswordCost cost_;
  HashingPool pool_;
  std::array<unsigned char, 32> cache_secret_{};
  std::string dummy_hash_;
  std::mutex pool_mutex_;
  std::condition_variable pool_freed_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  std::mutex cache_mutex_;
  std::unordered_set<std::string> passed_;
};

}  // namespace tovrell::relay
