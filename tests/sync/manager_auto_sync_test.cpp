// The automatic sync thread, with a short interval.
#include <gtest/gtest.h>

#include "manager_fixture.h"
#include "sync/auto_sync.h"

namespace tovrell::sync::testing {
namespace {

using namespace std::chrono_literals;

// Drives AutoSync, a background loop that wakes at each interval and runs a sync cycle if the
// manager is in auto mode. Wake-ups and cycles are counted apart, so a test can tell an idle
// wake-up from a real cycle.
TEST_F(ManagerTest, AutomaticSyncRunsCyclesOnlyInAutoMode) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  a.add_contact("Ann");
  AutoSync loop(a.sm, 5ms);

  // Manual mode: the thread wakes but runs no cycle.
  ASSERT_TRUE(eventually([&] { return loop.wakeups() >= 3; }));
  EXPECT_EQ(loop.cycles(), 0u);
  EXPECT_EQ(a.sm->get_sync_manager_status().last_sync, std::nullopt);
  EXPECT_EQ(relay_->request_count("/devices/login"), 0u);

  a.sm->set_auto(true);
  ASSERT_TRUE(eventually([&] { return loop.cycles() >= 1; }));
  a.sm->set_auto(false);
  EXPECT_TRUE(eventually([&] { return a.pending() == "0"; }));
  EXPECT_NE(a.sm->get_sync_manager_status().last_sync, std::nullopt);

  loop.stop();
  const auto ran = loop.cycles();
  // The one change b pulls shows that the automatic cycle really reached the relay.
  EXPECT_EQ(b.sm->sync_cycle().pulled, 1u);
  EXPECT_EQ(loop.cycles(), ran) << "stopped for good";
  loop.stop();
}

TEST_F(ManagerTest, TheFirstWakeUpComesAfterOneWholeInterval) {
  TestDevice& a = device("a");
  a.sm->set_auto(true);
  {
    // With an hour as the interval, a wake-up counted here could only have come at the start.
    AutoSync loop(a.sm, std::chrono::hours(1));
    EXPECT_EQ(loop.wakeups(), 0u);
  }  // stopping does not wait for the interval to pass
  EXPECT_EQ(a.sm->get_sync_manager_status().last_sync, std::nullopt);
}

TEST_F(ManagerTest, AFaultInsideAnAutomaticCycleDoesNotEndTheThread) {
  TestDevice& a = registered("a");
  a.throw_on_line("[sync] refreshed devices");
  a.sm->set_auto(true);
  AutoSync loop(a.sm, 5ms);
  // The first cycle throws from its log line, so a count of two needs a thread that outlived it.
  ASSERT_TRUE(eventually([&] { return loop.cycles() >= 2; }));
}

}  // namespace
}  // namespace tovrell::sync::testing
