#pragma once
// Budgets of failed password checks, one per account name and one per client address. Each budget
// is a bucket that a failure empties by one and time refills; an empty bucket means the caller is
// turned away (429) without a password check until one unit is back. An address that has given an
// account's right password lately is not held back by that account's budget, so guesses from
// elsewhere cannot lock the owner's own devices out. Keys are kept as keyed digests, never raw.
//
// A request that names a device registered to the account is judged by that device's own budget
// instead (a known device is to the relay what a device cookie is to a web log-in): others' failures,
// at the device's address or for its account, never refuse it, and its own failures refuse only it.
// It still takes a unit from the address's and the account's budgets while they have one, so that
// guesses made in a known device's name count there as well.
//
// A unit is taken before a password is checked and given back when it was right, all under one lock,
// so guesses checked side by side never outrun the budget. New accounts have a budget of their own
// per client address.
#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tovrell::relay {

struct LoginLimits {
  double account_failures = 10;        // failed checks an account name may take at once
  double account_refill_seconds = 30;  // one more failed check per this many seconds
  double address_failures = 30;        // the same for a client address
  double address_refill_seconds = 10;
  double device_failures = 10;         // the same for a device registered to the account
  double device_refill_seconds = 30;
  double new_accounts = 10;                   // accounts one client address may create at once
  double new_account_refill_seconds = 360;    // one more per this many seconds (ten an hour)
  std::chrono::hours trust_period{24 * 30};  // how long a right password from an address counts
  std::size_t max_tracked = 100000;          // entries per table before the oldest are dropped
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LoginThrottle(LoginLimits limits);

  // Seconds to wait before checking a password of this account from this address; 0 means go ahead.
  // `device`, when not empty, is a device registered to the account that the request names.
  int retry_after(const std::string& username, const std::string& address, const std::string& device = {},
                  Clock::time_point now = Clock::now());
  void record_failure(const std::string& username, const std::string& address, Clock::time_point now = Clock::now());
  void record_success(const std::string& username, const std::string& address, Clock::time_point now = Clock::now());

  // A unit taken from the budgets before a password check.
  struct Admission {
    int retry_after = 0;        // 0: admitted; otherwise nothing was taken
    bool took_account = false;  // the account's budget gave a unit too
    bool took_address = true;   // the address's budget gave a unit
    std::string device;         // the known device whose budget gave a unit, if any
  };
  // Takes a unit from the address's budget and the account's (an address trusted for the account
  // is never refused by the account's budget, but a unit is still taken while there is one). For a
  // known `device`, from that device's budget alone, and from the others while they have one.
  Admission admit(const std::string& username, const std::string& address, const std::string& device = {},
                  Clock::time_point now = Clock::now());
  // The password was right: the units come back and the address is trusted for the account.
  void give_back(const std::string& username, const std::string& address, const Admission& admission,
                 Clock::time_point now = Clock::now());
  // Nothing was checked after all (the checker was busy): the units come back.
  void cancel(const std::string& username, const std::string& address, const Admission& admission,
              Clock::time_point now = Clock::now());

  // Takes one new account from the address's budget: 0, or seconds until one is back.
  int take_new_account(const std::string& address, Clock::time_point now = Clock::now());
  // The account was not created after all.
  void give_back_new_account(const std::string& address, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double level;
    Clock::time_point updated;
  };
  using Table = std::unordered_map<std::string, Bucket>;

  std::string digest(const std::string& kind, const std::string& a, const std::string& b = {}) const;
  double level(Table& table, const std::string& key, double capacity, double refill, Clock::time_point now);
  void take(Table& table, const std::string& key, double capacity, double refill, Clock::time_point now);
  static int wait_seconds(double level, double refill);
  void prune(Table& table, double capacity, double refill, Clock::time_point now);
  void refund(Table& table, const std::string& key, double capacity, double refill, Clock::time_point now);
  bool trusted(const std::string& username, const std::string& address, Clock::time_point now);
  void refund_units(const std::string& username, const std::string& address, const Admission& admission,
                    Clock::time_point now);

  LoginLimits limits_;
  std::array<unsigned char, 32> secret_{};
  std::mutex mutex_;
  Table accounts_;
  Table addresses_;
  Table devices_;
  Table creations_;
  std::unordered_map<std::string, Clock::time_point> trusted_;
};

}  // namespace tovrell::relay
