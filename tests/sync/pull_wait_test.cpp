// Which pulled messages wait for this device's clock, and what the cycle says of them.
#include <gtest/gtest.h>

#include "sync/pull_wait.h"
#include "util/timestamp.h"

namespace tovrell::sync {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

const auto kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + hours(12);
const auto kSteady = std::chrono::steady_clock::time_point{} + hours(1000);

SyncOp op(const std::string& op_type, const std::string& stamp, bool with_record = true) {
  SyncOp out;
  out.entity_type = "contact";
  out.entity_id = "c-1";
  out.op_type = op_type;
  if (with_record) out.field_values = nlohmann::json{{"id", "c-1"}, {"updated_at", stamp}};
  out.timestamp = with_record ? "2000-01-01 00:00:00" : stamp;
  return out;
}

std::string stamp_at(seconds from_now) { return format_timestamp(kNow + from_now); }

std::string name_of(const std::string& id) { return "name of " + id; }

TEST(PullWaitTest, AMessageIsJudgedByItsLatestStamp) {
  const std::string limit = stamp_at(hours(24));
  struct Case {
    const char* what;
    std::vector<SyncOp> ops;
    std::optional<std::string> beyond;
  };
  const Case cases[] = {
      {"all within the limit", {op("INSERT", stamp_at(hours(1))), op("UPDATE", limit)}, std::nullopt},
      // One far-ahead operation holds the whole message, whatever else it carries.
      {"one of three beyond",
       {op("INSERT", stamp_at(hours(1))), op("UPDATE", stamp_at(hours(30))), op("UPDATE", stamp_at(hours(25)))},
       stamp_at(hours(30))},
      {"a second past the limit", {op("UPDATE", stamp_at(hours(24) + seconds(1)))}, stamp_at(hours(24) + seconds(1))},
      // A delete carries no record: its logged time is what it claims.
      {"a delete's logged time", {op("DELETE", stamp_at(hours(48)), false)}, stamp_at(hours(48))},
      {"a stamp that is not a time", {op("UPDATE", "soon"), op("DELETE", "9999-99-99 99:99:99", false)}, std::nullopt},
      {"year 9999", {op("UPDATE", "9999-12-31 23:59:59")}, std::string("9999-12-31 23:59:59")},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(latest_stamp_beyond(tc.ops, limit), tc.beyond) << tc.what;
  }
}

TEST(PullWaitTest, AWaitingSenderIsReportedAndHeldBackInTheNextCycleOnlyWhileItsStampIsAhead) {
  PullWaits waits(hours(24));
  waits.start(kNow, kSteady);
  EXPECT_EQ(waits.limit(), stamp_at(hours(24)));
  EXPECT_TRUE(waits.skipped().empty());
  EXPECT_FALSE(waits.take_new_waits());

  // To the nearest hour: 47 h 40 min ahead reads as 48 hours, 24 h and a second as 24.
  waits.hold("dev-a", stamp_at(hours(47) + std::chrono::minutes(40)));
  waits.hold("dev-b", stamp_at(hours(24) + seconds(1)));
  EXPECT_TRUE(waits.take_new_waits());
  EXPECT_FALSE(waits.take_new_waits());
  // A later message of a sender already waiting changes nothing.
  waits.hold("dev-a", stamp_at(hours(90)));
  EXPECT_FALSE(waits.take_new_waits());
  EXPECT_TRUE(waits.waits("dev-a"));
  EXPECT_FALSE(waits.waits("dev-c"));
  EXPECT_EQ(waits.skipped(), (Lines{"dev-a", "dev-b"}));
  EXPECT_EQ(waits.reports(name_of),
            (Lines{"Device 'name of dev-a' sends changes stamped 48 hours ahead of this device's clock; they wait "
                   "until the clocks agree",
                   "Device 'name of dev-b' sends changes stamped 24 hours ahead of this device's clock; they wait "
                   "until the clocks agree"}));
  waits.finish(true);

  // An hour later (by a wall clock put forward, a minute by the monotonic one) dev-b's stamp is within
  // the tolerance: it is pulled again; dev-a still waits, and is reported without its messages being
  // fetched.
  waits.start(kNow + hours(1), kSteady + std::chrono::minutes(1));
  EXPECT_EQ(waits.skipped(), Lines{"dev-a"});
  EXPECT_FALSE(waits.waits("dev-b"));
  EXPECT_EQ(waits.reports(name_of),
            Lines{"Device 'name of dev-a' sends changes stamped 47 hours ahead of this device's clock; they wait "
                  "until the clocks agree"});
  waits.finish(true);

  // Once the clock is right, nothing is skipped or reported.
  waits.start(kNow + hours(48), kSteady + std::chrono::minutes(10));
  EXPECT_TRUE(waits.skipped().empty());
  EXPECT_TRUE(waits.reports(name_of).empty());
}

TEST(PullWaitTest, AWaitingSenderIsLookedAtAgainWithinAnHour) {
  // The relay may have let go of the waiting message (it expires old ones): the sender's messages are
  // fetched again at the latest an hour after its message was last seen, whatever the wall clock says.
  PullWaits waits(hours(24));
  waits.start(kNow, kSteady);
  waits.hold("dev-a", stamp_at(hours(48)));
  waits.finish(true);
  waits.start(kNow, kSteady + std::chrono::minutes(59));
  EXPECT_EQ(waits.skipped(), Lines{"dev-a"});
  waits.finish(true);
  // Carried over unseen, it keeps the time it was seen: the next check is due all the same.
  waits.start(kNow, kSteady + hours(1));
  EXPECT_TRUE(waits.skipped().empty());
  // Seen again, it waits from then on.
  waits.hold("dev-a", stamp_at(hours(48)));
  waits.finish(true);
  waits.start(kNow, kSteady + hours(1) + std::chrono::minutes(30));
  EXPECT_EQ(waits.skipped(), Lines{"dev-a"});
}

TEST(PullWaitTest, APullThatStoppedEarlyForgetsTheWaitingSenders) {
  // A pull that stopped (a failed commit, the relay gone) may have left earlier messages of a waiting
  // sender on the relay that could apply: the next cycle looks at everything again.
  PullWaits waits(hours(24));
  waits.start(kNow, kSteady);
  waits.hold("dev-a", stamp_at(hours(48)));
  waits.finish(false);
  waits.start(kNow, kSteady);
  EXPECT_TRUE(waits.skipped().empty());
  EXPECT_FALSE(waits.waits("dev-a"));
}

TEST(PullWaitTest, TheSkipListIsBounded) {
  PullWaits waits(hours(24));
  waits.start(kNow, kSteady);
  for (std::size_t i = 0; i < kMaxSkippedSenders + 5; ++i) waits.hold("dev-" + std::to_string(1000 + i), stamp_at(hours(48)));
  EXPECT_EQ(waits.skipped().size(), kMaxSkippedSenders);
  EXPECT_EQ(waits.reports(name_of).size(), kMaxSkippedSenders + 5) << "every waiting sender is still reported";
}

}  // namespace
}  // namespace tovrell::sync
