/*
 * Limits login attempts and account creation with buckets that lose one unit per attempt and
 * refill with time. admit checks the buckets and takes the units before the outcome is known;
 * give_back or cancel returns them afterwards, and an attempt that gets neither stays charged. An
 * attempt with a device is held back by that device's bucket alone, one without by the address
 * and, unless the username and address are a trusted pair, by the account. The public calls take
 * the one mutex, while the helpers that touch the tables expect it to be held already.
 */
#include "relay/login_throttle.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tovrell::relay {

// libsodium must be initialised before its other calls. The key is random for each object, so
// digests made by one throttle match nothing in another.
LoginThrottle::LoginThrottle(LoginLimits limits) : limits_(limits) {
  if (sodium_init() < 0) std::abort();
  randombytes_buf(secret_.data(), secret_.size());
}

// Hashing each part's length before its bytes keeps "ab" + "c" apart from "a" + "bc", and the kind
// keeps equal names used for different purposes apart. Table keys are 16 bytes however long the
// input is.
std::string LoginThrottle::digest(const std::string& kind, const std::string& a, const std::string& b) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, secret_.data(), secret_.size(), 16);
  for (const std::string* part : {&kind, &a, &b}) {
    std::uint64_t len = part->size();
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&len), sizeof len);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part->data()), part->size());
  }
  unsigned char out[16];
  crypto_generichash_final(&state, out, sizeof out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

double LoginThrottle::level(Table& table, const std::string& key, double capacity, double refill,
                            Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) return capacity;
  double elapsed = std::chrono::duration<double>(now - it->second.updated).count();
  it->second.level = std::min(capacity, it->second.level + std::max(0.0, elapsed) / refill);
  it->second.updated = now;
  return it->second.level;
}

// Does not check that a unit is there: a level under 1 simply drops to 0, so callers that must
// refuse look at the level first. Pruning is needed only when a new key would be added to a full
// table.
void LoginThrottle::take(Table& table, const std::string& key, double capacity, double refill, Clock::time_point now) {
  double current = level(table, key, capacity, refill, now);
  if (table.size() >= limits_.max_tracked && !table.count(key)) prune(table, capacity, refill, now);
  table[key] = Bucket{std::max(0.0, current - 1), now};
}

// Buckets that have refilled carry no information; when that is not enough, the fullest go first.
void LoginThrottle::prune(Table& table, double capacity, double refill, Clock::time_point now) {
  // A bucket that would be full by now reads the same as a missing one, so erasing it changes no
  // answer.
  for (auto it = table.begin(); it != table.end();) {
    double elapsed = std::chrono::duration<double>(now - it->second.updated).count();
    if (it->second.level + elapsed / refill >= capacity) {
      it = table.erase(it);
    } else {
      ++it;
    }
  }
  // Stops one below the limit, which leaves a place for the bucket that take is about to insert.
  while (table.size() >= limits_.max_tracked) {
    auto fullest = std::max_element(table.begin(), table.end(),
                                    [](const auto& a, const auto& b) { return a.second.level < b.second.level; });
    table.erase(fullest);
  }
}

// Zero means a whole unit is there, and callers treat anything above zero as a refusal. Rounding
// up avoids sending the client back too early: level 0.5 with a refill of 60 waits 30 seconds,
// level 0.99 waits 1.
int LoginThrottle::wait_seconds(double level, double refill) {
  if (level >= 1) return 0;
  return std::max(1, static_cast<int>(std::ceil((1 - level) * refill)));
}

// Answers without taking a unit, so the result can be out of date by the time of a later admit.
int LoginThrottle::retry_after(const std::string& username, const std::string& address, const std::string& device,
                               Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device.empty()) {
    return wait_seconds(level(devices_, digest("device", username, device), limits_.device_failures,
                              limits_.device_refill_seconds, now),
                        limits_.device_refill_seconds);
  }
  int wait = wait_seconds(
      level(addresses_, digest("address", address), limits_.address_failures, limits_.address_refill_seconds, now),
      limits_.address_refill_seconds);
  // Expired pairs stay in the map until a cleanup, so finding one is not enough; its expiry must
  // still lie ahead.
  auto trusted = trusted_.find(digest("trusted", username, address));
  bool is_trusted = trusted != trusted_.end() && trusted->second > now;
  if (!is_trusted) {
    wait = std::max(wait, wait_seconds(level(accounts_, digest("account", username), limits_.account_failures,
                                             limits_.account_refill_seconds, now),
                                       limits_.account_refill_seconds));
  }
  return wait;
}

// Charges address and account without asking whether they have units left. admit already takes
// these units itself, so using both for one attempt would charge it twice.
void LoginThrottle::record_failure(const std::string& username, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  take(addresses_, digest("address", address), limits_.address_failures, limits_.address_refill_seconds, now);
  take(accounts_, digest("account", username), limits_.account_failures, limits_.account_refill_seconds, now);
}

void LoginThrottle::record_success(const std::string& username, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired pairs go first; if the map is still full, all are dropped. Losing a pair only means
  // the account bucket counts again until the next success.
  if (trusted_.size() >= limits_.max_tracked) {
    std::erase_if(trusted_, [now](const auto& entry) { return entry.second <= now; });
    if (trusted_.size() >= limits_.max_tracked) trusted_.clear();
  }
  trusted_[digest("trusted", username, address)] = now + limits_.trust_period;
}

// The level is brought up to now before the unit is added, and the capacity still holds: 4.5 of 5
// becomes 5, not 5.5.
void LoginThrottle::refund(Table& table, const std::string& key, double capacity, double refill,
                           Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) return;  // refilled and pruned meanwhile: nothing to give back to
  double current = level(table, key, capacity, refill, now);
  it->second.level = std::min(capacity, current + 1);
}

// Takes no lock, because admit calls it with the mutex held and a std::mutex must not be locked
// twice by one thread.
bool LoginThrottle::trusted(const std::string& username, const std::string& address, Clock::time_point now) {
  auto found = trusted_.find(digest("trusted", username, address));
  return found != trusted_.end() && found->second > now;
}

// Checking and taking happen under one lock, so two simultaneous attempts cannot both pass on the
// last unit. The result records which buckets were charged, and the caller must hand it back
// unchanged for a refund.
LoginThrottle::Admission LoginThrottle::admit(const std::string& username, const std::string& address,
                                              const std::string& device, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string address_key = digest("address", address);
  const std::string account_key = digest("account", username);
  double address_level =
      level(addresses_, address_key, limits_.address_failures, limits_.address_refill_seconds, now);
  double account_level =
      level(accounts_, account_key, limits_.account_failures, limits_.account_refill_seconds, now);
  if (!device.empty()) {
    const std::string device_key = digest("device", username, device);
    const double device_level =
        level(devices_, device_key, limits_.device_failures, limits_.device_refill_seconds, now);
    if (int wait = wait_seconds(device_level, limits_.device_refill_seconds); wait > 0) return {wait, false, false, {}};
    take(devices_, device_key, limits_.device_failures, limits_.device_refill_seconds, now);
    // An empty account or address bucket does not stop a device attempt; it is just not charged.
    // The flags matter for the refund: an account at 0.4 would otherwise rise to 1.4 through a
    // unit it never gave.
    Admission admission{0, account_level >= 1, address_level >= 1, device};
    if (admission.took_account) take(accounts_, account_key, limits_.account_failures, limits_.account_refill_seconds, now);
    if (admission.took_address) take(addresses_, address_key, limits_.address_failures, limits_.address_refill_seconds, now);
    return admission;
  }
  const bool is_trusted = trusted(username, address, now);
  int wait = wait_seconds(address_level, limits_.address_refill_seconds);
  if (!is_trusted) wait = std::max(wait, wait_seconds(account_level, limits_.account_refill_seconds));
  if (wait > 0) return {wait, false, false, {}};
  take(addresses_, address_key, limits_.address_failures, limits_.address_refill_seconds, now);
  // No wait means the address had a whole unit, so that flag is always true here. A trusted pair
  // can get this far with the account below 1, which is then left uncharged.
  Admission admission{0, account_level >= 1, true, {}};
  if (admission.took_account) {
    take(accounts_, account_key, limits_.account_failures, limits_.account_refill_seconds, now);
  }
  return admission;
}

void LoginThrottle::refund_units(const std::string& username, const std::string& address,
                                 const Admission& admission, Clock::time_point now) {
  // A refused attempt took nothing, so there is nothing to return.
  if (admission.retry_after > 0) return;
  if (admission.took_address) {
    refund(addresses_, digest("address", address), limits_.address_failures, limits_.address_refill_seconds, now);
  }
  if (!admission.device.empty()) {
    refund(devices_, digest("device", username, admission.device), limits_.device_failures,
           limits_.device_refill_seconds, now);
  }
  if (admission.took_account) {
    refund(accounts_, digest("account", username), limits_.account_failures, limits_.account_refill_seconds, now);
  }
}

void LoginThrottle::give_back(const std::string& username, const std::string& address, const Admission& admission,
                              Clock::time_point now) {
  {
    // The inner block releases the mutex before record_success, which locks it again; holding it
    // across that call would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    refund_units(username, address, admission, now);
  }
  record_success(username, address, now);
}

// Returns the units as give_back does, but does not make the pair trusted.
void LoginThrottle::cancel(const std::string& username, const std::string& address, const Admission& admission,
                           Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  refund_units(username, address, admission, now);
}

// Returns 0 once a unit is taken, otherwise the wait with nothing taken. With a capacity of 3 and
// a refill of 600, three calls at one instant return 0 and the fourth 600.
int LoginThrottle::take_new_account(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = digest("creation", address);
  double current = level(creations_, key, limits_.new_accounts, limits_.new_account_refill_seconds, now);
  if (int wait = wait_seconds(current, limits_.new_account_refill_seconds); wait > 0) return wait;
  take(creations_, key, limits_.new_accounts, limits_.new_account_refill_seconds, now);
  return 0;
}

// Meant for a unit that take_new_account granted with 0; after a refusal it would add one that was
// never taken.
void LoginThrottle::give_back_new_account(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  refund(creations_, digest("creation", address), limits_.new_accounts, limits_.new_account_refill_seconds, now);
}

}  // namespace tovrell::relay
