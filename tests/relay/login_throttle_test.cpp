// Budgets of failed log-ins: per account name and per client address, refilled with time, and an
// address that has given the right password is not locked out by guesses from elsewhere.
#include "relay/login_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tovrell::relay {
namespace {

using namespace std::chrono_literals;

LoginLimits small_limits() {
  LoginLimits limits;
  limits.account_failures = 3;
  limits.account_refill_seconds = 10;
  limits.address_failures = 5;
  limits.address_refill_seconds = 4;
  return limits;
}

TEST(LoginThrottle, BudgetsEmptyAndRefill) {
  struct Case {
    const char* what;
    int failures_from_distinct_addresses;  // against "alice"
    int failures_from_one_address;         // from "10.0.0.9", each against a different name
    std::chrono::seconds later;
    const char* user;
    const char* address;
    int expected_wait;
  };
  const Case cases[] = {
      {"within the account's budget", 2, 0, 0s, "alice", "10.0.0.1", 0},
      {"account budget spent", 3, 0, 0s, "alice", "10.0.0.1", 10},
      {"another account is untouched", 3, 0, 0s, "bob", "10.0.0.1", 0},
      {"one unit back after the refill time", 3, 0, 10s, "alice", "10.0.0.1", 0},
      {"part of the refill time", 3, 0, 6s, "alice", "10.0.0.1", 4},
      {"address budget spent", 0, 5, 0s, "carol", "10.0.0.9", 4},
      {"other addresses are untouched", 0, 5, 0s, "carol", "10.0.0.8", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    LoginThrottle throttle(small_limits());
    const auto t0 = LoginThrottle::Clock::now();
    for (int i = 0; i < tc.failures_from_distinct_addresses; ++i) {
      throttle.record_failure("alice", "10.0.1." + std::to_string(i), t0);
    }
    for (int i = 0; i < tc.failures_from_one_address; ++i) {
      throttle.record_failure("user-" + std::to_string(i), "10.0.0.9", t0);
    }
    EXPECT_EQ(throttle.retry_after(tc.user, tc.address, {}, t0 + tc.later), tc.expected_wait);
  }
}

TEST(LoginThrottle, AnAddressThatKnewThePasswordIsNotLockedOutByOthers) {
  LoginThrottle throttle(small_limits());
  const auto t0 = LoginThrottle::Clock::now();
  throttle.record_success("alice", "10.0.0.1", t0);
  for (int i = 0; i < 10; ++i) throttle.record_failure("alice", "10.0.2." + std::to_string(i), t0);
  EXPECT_EQ(throttle.retry_after("alice", "10.0.0.1", {}, t0), 0);
  EXPECT_GT(throttle.retry_after("alice", "10.0.0.2", {}, t0), 0);
  // Its own failures still count against its address.
  for (int i = 0; i < 5; ++i) throttle.record_failure("alice", "10.0.0.1", t0);
  EXPECT_GT(throttle.retry_after("alice", "10.0.0.1", {}, t0), 0);
}

TEST(LoginThrottle, TablesStayBoundedAndKeepSpentBudgets) {
  LoginLimits limits = small_limits();
  limits.max_tracked = 50;
  LoginThrottle throttle(limits);
  const auto t0 = LoginThrottle::Clock::now();
  for (int i = 0; i < 3; ++i) throttle.record_failure("alice", "10.0.3." + std::to_string(i), t0);
  // A flood of single failures under other names, from many addresses.
  for (int i = 0; i < 500; ++i) throttle.record_failure("name-" + std::to_string(i), "10.1." + std::to_string(i), t0);
  EXPECT_GT(throttle.retry_after("alice", "10.0.0.1", {}, t0), 0);
}

TEST(LoginThrottle, GuessesSideBySideNeverOutrunTheBudget) {
  // One failure left in the account's budget, then eight checks at once from eight addresses.
  LoginThrottle throttle(small_limits());
  const auto t0 = LoginThrottle::Clock::now();
  for (int i = 0; i < 2; ++i) throttle.record_failure("alice", "10.0.4." + std::to_string(i), t0);
  std::atomic<int> admitted{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 8; ++i) {
    guessers.emplace_back([&, i] {
      if (throttle.admit("alice", "10.0.5." + std::to_string(i), {}, t0).retry_after == 0) ++admitted;
    });
  }
  for (auto& t : guessers) t.join();
  EXPECT_EQ(admitted.load(), 1);
}

TEST(LoginThrottle, ARightPasswordOrAnUncheckedOneGivesItsUnitBack) {
  struct Case {
    const char* what;
    void (*settle)(LoginThrottle&, const LoginThrottle::Admission&, LoginThrottle::Clock::time_point);
    int wait_after_three;  // for a fourth admission of alice from another address
  };
  const Case cases[] = {
      {"wrong passwords keep their units", [](LoginThrottle&, const LoginThrottle::Admission&,
                                              LoginThrottle::Clock::time_point) {}, 10},
      {"right passwords give them back",
       [](LoginThrottle& t, const LoginThrottle::Admission& a, LoginThrottle::Clock::time_point now) {
         t.give_back("alice", "10.0.6.1", a, now);
       },
       0},
      {"checks that never ran give them back",
       [](LoginThrottle& t, const LoginThrottle::Admission& a, LoginThrottle::Clock::time_point now) {
         t.cancel("alice", "10.0.6.1", a, now);
       },
       0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    LoginThrottle throttle(small_limits());
    const auto t0 = LoginThrottle::Clock::now();
    for (int i = 0; i < 3; ++i) {
      auto admission = throttle.admit("alice", "10.0.6.1", {}, t0);
      ASSERT_EQ(admission.retry_after, 0);
      tc.settle(throttle, admission, t0);
    }
    EXPECT_EQ(throttle.admit("alice", "10.0.6.2", {}, t0).retry_after, tc.wait_after_three);
  }
}

// A request in the name of a device registered to the account is judged by that device's budget:
// strangers spending the account's and the address's budgets never refuse it, its own failures
// refuse it alone, and its guesses still count against the shared budgets while they have units.
TEST(LoginThrottle, AKnownDeviceHasABudgetOfItsOwn) {
  LoginLimits limits = small_limits();
  limits.device_failures = 2;
  limits.device_refill_seconds = 20;
  LoginThrottle throttle(limits);
  const auto t0 = LoginThrottle::Clock::now();
  // Strangers empty the account's budget from many addresses and the office address's budget.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(throttle.admit("alice", "10.0.8." + std::to_string(i), {}, t0).retry_after, 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(throttle.admit("typo-" + std::to_string(i), "10.0.9.1", {}, t0).retry_after, 0);
  EXPECT_GT(throttle.retry_after("alice", "10.0.9.1", {}, t0), 0);
  EXPECT_GT(throttle.admit("alice", "10.0.9.7", {}, t0).retry_after, 0);

  // The owner's device, from the office address and from a new one, is still checked.
  for (const char* address : {"10.0.9.1", "10.0.10.1"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(throttle.retry_after("alice", address, "phone", t0), 0);
    auto admission = throttle.admit("alice", address, "phone", t0);
    ASSERT_EQ(admission.retry_after, 0);
    EXPECT_FALSE(admission.took_account);  // nothing left there to take
    throttle.give_back("alice", address, admission, t0);
  }

  // Guesses in the device's name spend its budget and refuse it, and no other device of the account.
  LoginThrottle fresh(limits);
  auto first = fresh.admit("alice", "10.0.11.1", "phone", t0);
  EXPECT_TRUE(first.took_account);
  EXPECT_TRUE(first.took_address);
  ASSERT_EQ(fresh.admit("alice", "10.0.11.2", "phone", t0).retry_after, 0);
  EXPECT_EQ(fresh.admit("alice", "10.0.11.3", "phone", t0).retry_after, 20);
  EXPECT_EQ(fresh.retry_after("alice", "10.0.11.3", "phone", t0 + 20s), 0);
  EXPECT_EQ(fresh.admit("alice", "10.0.11.3", "laptop", t0).retry_after, 0);
  EXPECT_EQ(fresh.admit("bob", "10.0.11.3", "phone", t0).retry_after, 0);  // the same id in another account
  // They were also taken from the account's budget, so guesses through known devices stay bounded.
  EXPECT_GT(fresh.retry_after("alice", "10.0.11.9", {}, t0), 0);
}

TEST(LoginThrottle, NewAccountsPerAddressAreBudgeted) {
  LoginLimits limits = small_limits();
  limits.new_accounts = 2;
  limits.new_account_refill_seconds = 600;
  LoginThrottle throttle(limits);
  const auto t0 = LoginThrottle::Clock::now();
  EXPECT_EQ(throttle.take_new_account("10.0.7.1", t0), 0);
  EXPECT_EQ(throttle.take_new_account("10.0.7.1", t0), 0);
  EXPECT_EQ(throttle.take_new_account("10.0.7.1", t0), 600);
  EXPECT_EQ(throttle.take_new_account("10.0.7.2", t0), 0);  // another address is not held back
  EXPECT_EQ(throttle.take_new_account("10.0.7.1", t0 + std::chrono::seconds(450)), 150);
  // One that was not made after all comes back.
  throttle.give_back_new_account("10.0.7.1", t0 + std::chrono::seconds(450));
  EXPECT_EQ(throttle.take_new_account("10.0.7.1", t0 + std::chrono::seconds(450)), 0);
}

}  // namespace
}  // namespace tovrell::relay
