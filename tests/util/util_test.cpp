/*
 * Checks record ids, timestamps and the lock-guarded value. Random bytes and the clock come from
 * process-wide sources that tests replace through scoped overrides, so results can be compared
 * with fixed texts. An override must end before the next begins, because ending one restores the
 * default and not the previous source. The lock tests cover how an exception poisons a value and
 * when it does not.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "util/guarded.h"
#include "util/random.h"
#include "util/timestamp.h"
#include "util/uuid.h"

using namespace tovrell;
using namespace std::chrono;

namespace {

// Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
struct RandomOverride {
  explicit RandomOverride(RandomSource source) { set_random_source_for_testing(std::move(source)); }
  ~RandomOverride() { set_random_source_for_testing(nullptr); }
};

// Freezes the clock at one instant, so repeated reads give the same time until the object goes out
// of scope.
struct ClockOverride {
  explicit ClockOverride(system_clock::time_point t) { set_clock_for_testing([t] { return t; }); }
  ~ClockOverride() { set_clock_for_testing(nullptr); }
};

}  // namespace

TEST(RecordId, IsALowerCaseVersionFourUuid) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_record_id();
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RecordId, SetsVersionAndVariantBitsOverAnyRandomBytes) {
  struct Case {
    unsigned char fill;
    const char* id;
  };
  // Only two bytes are altered. With 0x5a, the seventh byte becomes 0x4a (version 4, low half
  // kept) and the ninth keeps its low six bits under the variant bits 10: 0x1a | 0x80 = 0x9a.
  for (const Case& c : {Case{0x00, "00000000-0000-4000-8000-000000000000"},
                        Case{0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
                        Case{0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"}}) {
    RandomOverride fixed([&](std::uint8_t* out, std::size_t len) -> Status {
      std::memset(out, c.fill, len);
      return {};
    });
    auto id = new_record_id();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, c.id);
  }
  // A failing random source must surface as its own error and not yield an id built from unfilled
  // bytes.
  RandomOverride broken([](std::uint8_t*, std::size_t) -> Status { return make_error("no entropy"); });
  EXPECT_EQ(new_record_id().error(), "no entropy");
}

TEST(Timestamps, FormatDropsTheFractionAndUsesUtc) {
  struct Case {
    system_clock::time_point t;
    const char* text;
  };
  const auto date = [](int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / std::chrono::day{d}}; };
  // The fraction is cut off and not rounded: 23:59:59.999 on 31 December would otherwise move into
  // the next year.
  for (const Case& c : {
           Case{date(2026, 12, 17) + hours{5} + minutes{4} + seconds{3}, "2026-12-17 05:04:03"},
           Case{date(2026, 12, 31) + hours{23} + minutes{59} + seconds{59} + milliseconds{999}, "2026-12-31 23:59:59"},
           Case{date(1970, 1, 1), "1970-01-01 00:00:00"},
           Case{date(2024, 2, 29) + hours{12}, "2024-02-29 12:00:00"},
       }) {
    EXPECT_EQ(format_timestamp(c.t), c.text);
    ClockOverride clock(c.t);
    EXPECT_EQ(now_timestamp(), c.text);
  }
  ClockOverride clock(sys_days{year{2026} / 1 / 1} + seconds{1});
  EXPECT_EQ(now_unix_seconds(), 1767225601);
  // Whole-second stamps reach every four-digit year.
  EXPECT_EQ(format_timestamp(sys_seconds{sys_days{year{999} / 3 / 4}}), "0999-03-04 00:00:00");
  // 86399 seconds after midnight is 23:59:59. Whole seconds are used because a 64-bit clock
  // counting nanoseconds ends in the year 2262.
  EXPECT_EQ(format_timestamp(sys_seconds{sys_days{year{9999} / 12 / 31}} + seconds{86399}), "9999-12-31 23:59:59");
}

TEST(Timestamps, ParseAcceptsExactlyTheStampForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The invalid texts cover two kinds of fault: fields out of range, such as 29 February in 2023
  // but not 2024, and a shape that differs by a single character, such as a 'T' separator or a
  // one-digit hour.
  for (const Case& c : {
           Case{"2026-12-17 05:04:03", true}, Case{"2024-02-29 00:00:00", true}, Case{"0001-01-01 00:00:00", true},
           Case{"9999-12-31 23:59:59", true}, Case{"1600-06-30 12:00:00", true},
           Case{"2023-02-29 00:00:00", false}, Case{"2026-13-01 00:00:00", false}, Case{"2026-00-10 00:00:00", false},
           Case{"2026-04-31 00:00:00", false}, Case{"2026-12-17 24:00:00", false}, Case{"2026-12-17 23:60:00", false},
           Case{"2026-12-17 23:59:60", false}, Case{"2026-12-17T05:04:03", false}, Case{"2026-12-17 05:04:03Z", false},
           Case{"2026-12-17 5:04:03", false}, Case{"2026/12/17 05:04:03", false}, Case{"", false},
           Case{"2026-12-17", false}, Case{"+026-12-17 05:04:03", false},
       }) {
    auto parsed = parse_timestamp(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    EXPECT_EQ(is_timestamp(c.text), c.valid) << c.text;
    if (parsed) {
      // Formatting the parsed value must give back the same text, so no field is shifted or
      // normalised.
      EXPECT_EQ(format_timestamp(*parsed), c.text);
    }
  }
}

TEST(GuardedValue, AGuardDestroyedWhileUnwindingPoisonsTheLock) {
  Guarded<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.ok());
    **guard = 2;
  }
  EXPECT_FALSE(value.poisoned());

  // An error that is caught inside the holder's scope does not poison.
  {
    // The exception is caught while the guard is still alive, so the guard is later destroyed in
    // normal flow and not during unwinding.
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(value.poisoned());

  // Here the guard lives inside the try block, so its destructor runs while the exception is
  // passing through.
  try {
    auto guard = value.lock();
    **guard = 3;
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  EXPECT_EQ(value.lock().error(), kPoisonedLockError);
  EXPECT_EQ(std::string(kPoisonedLockError), "poisoned lock: another task failed inside");
  // try_lock answers in two layers: an empty optional means the lock is busy, a filled one holds
  // either a guard or an error. Poisoned is therefore not the same as busy.
  auto tried = value.try_lock();
  ASSERT_TRUE(tried.has_value());
  EXPECT_EQ(tried->error(), kPoisonedLockError);
}

TEST(GuardedValue, TryLockReportsABusyLockAndAReleasedGuardPoisonsNothing) {
  Guarded<int> value(0);
  auto held = value.lock();
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(value.try_lock().has_value());
  try {
    // release() gives the lock up early, which is why the try_lock below succeeds although `held`
    // is still in scope.
    held->release();
    throw std::runtime_error("after release");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  auto again = value.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->ok());
}
