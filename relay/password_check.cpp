/*
 * Hashes and checks passwords with libsodium while bounding how many such computations run at
 * once. Each one holds a Slot, which takes a place through enter() and returns it when destroyed;
 * hash and verify wait as long as it takes, while the try_ forms give up when the queue is full or
 * the wait runs out. A match is remembered under a keyed digest, so repeating it needs neither a
 * place nor a hash. Places and remembered matches have separate mutexes, and neither is held
 * during hashing.
 */
#include "relay/password_check.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "util/random.h"

namespace tovrell::relay {
namespace {
constexpr std::size_t kMaxRemembered = 10000;
}

PasswordCost PasswordCost::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

std::size_t HashingPool::default_running() {
  // Half the cores: a hash keeps a core and much memory bandwidth busy, and the rest must go on
  // answering everyone else.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 8);
}

PasswordCost PasswordCost::minimum() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

PasswordCheck::PasswordCheck(PasswordCost cost, HashingPool pool) : cost_(cost), pool_(pool) {
  if (sodium_init() < 0) std::abort();
  // With no places at all, a caller that waits without a limit would never return.
  if (pool_.running == 0) pool_.running = 1;
  // Without randomness the cache would be predictable; a fresh libsodium key is the fallback.
  if (!fill_random(cache_secret_.data(), cache_secret_.size()).ok()) {
    randombytes_buf(cache_secret_.data(), cache_secret_.size());
  }
  // The dummy's password is random and thrown away: nothing can match it.
  unsigned char secret[32];
  randombytes_buf(secret, sizeof secret);
  char out[crypto_pwhash_STRBYTES];
  // Made at the same cost as new hashes, so checking against it takes about as long as checking a
  // real one.
  if (crypto_pwhash_str(out, reinterpret_cast<const char*>(secret), sizeof secret, cost_.opslimit, cost_.memlimit) ==
      0) {
    dummy_hash_ = out;
  }
}

// True means a place was taken and must be matched by exactly one leave().
bool PasswordCheck::enter(bool wait_always) {
  std::unique_lock<std::mutex> lock(pool_mutex_);
  if (running_ >= pool_.running) {
    // Callers that wait without a limit are never refused, but they count in waiting_ and so use
    // up queue room for the others.
    if (!wait_always && waiting_ >= pool_.waiting) return false;
    ++waiting_;
    // Tested again under the mutex after every wake-up, so a spurious one cannot push running_
    // past the limit.
    auto free = [this] { return running_ < pool_.running; };
    bool got = true;
    if (wait_always) {
      pool_freed_.wait(lock, free);
    } else {
      got = pool_freed_.wait_for(lock, pool_.max_wait, free);
    }
    --waiting_;
    if (!got) return false;
  }
  ++running_;
  return true;
}

void PasswordCheck::leave() {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    --running_;
  }
  pool_freed_.notify_one();
}

class PasswordCheck::Slot {
 public:
  // With wait_always set, enter() cannot return false, which is why hash and verify do not ask
  // held().
  Slot(PasswordCheck& owner, bool wait_always) : owner_(owner), held_(owner.enter(wait_always)) {}
  ~Slot() {
    if (held_) owner_.leave();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool held() const { return held_; }

 private:
  PasswordCheck& owner_;
  bool held_;
};

Result<std::string> PasswordCheck::hash(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  int rc;
  {
    Slot slot(*this, true);
    rc = crypto_pwhash_str(out, password.data(), password.size(), cost_.opslimit, cost_.memlimit);
  }
  if (rc != 0) return make_error("password hashing failed (out of memory)");
  return std::string(out);
}

// An empty optional means no place was free in time; an error inside it means the hashing itself
// failed.
std::optional<Result<std::string>> PasswordCheck::try_hash(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  int rc;
  {
    Slot slot(*this, false);
    if (!slot.held()) return std::nullopt;
    rc = crypto_pwhash_str(out, password.data(), password.size(), cost_.opslimit, cost_.memlimit);
  }
  if (rc != 0) return Result<std::string>(make_error("password hashing failed (out of memory)"));
  return Result<std::string>(std::string(out));
}

// The stored hash is part of the key, so once an account's hash changes, its old entries no longer
// match and need no removal.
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

bool PasswordCheck::remembered(const std::string& key) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return passed_.count(key) != 0;
}

void PasswordCheck::remember(const std::string& key) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  // Emptying the whole set keeps it within its bound without tracking age; the price is one full
  // hash for each login repeated afterwards.
  if (passed_.size() >= kMaxRemembered) passed_.clear();
  passed_.insert(key);
}

bool PasswordCheck::verify(const std::string& username, const std::string& password, const std::string& stored_hash) {
  const std::string key = cache_key(username, password, stored_hash);
  if (remembered(key)) return true;
  int rc;
  {
    Slot slot(*this, true);
    rc = crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size());
  }
  if (rc != 0) return false;
  remember(key);
  return true;
}

Verdict PasswordCheck::try_verify(const std::string& username, const std::string& password,
                                  const std::string* stored_hash) {
  // An unknown account is checked against the dummy, so the time taken does not reveal that it is
  // missing.
  const std::string& against = stored_hash ? *stored_hash : dummy_hash_;
  const std::string key = cache_key(username, password, against);
  if (stored_hash && remembered(key)) return Verdict::kMatch;
  int rc;
  {
    Slot slot(*this, false);
    if (!slot.held()) return Verdict::kBusy;
    rc = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size());
  }
  // Without a stored hash the answer is a mismatch whatever the comparison said, and nothing is
  // remembered.
  if (rc != 0 || !stored_hash) return Verdict::kMismatch;
  remember(key);
  return Verdict::kMatch;
}

}  // namespace tovrell::relay
