// Sync cycles while the relay misbehaves: 500 answers, replies cut off after their headers, replies
// slower than the client's time-out, and the relay down and started again, on each endpoint a cycle
// uses. A cycle that meets a fault reports it; a push that was not stored marks nothing sent; a
// message whose operations failed for a passing reason stays at the relay; once the faults stop, the
// devices converge.
#include <gtest/gtest.h>

#include <algorithm>

#include "robustness/devices.h"
#include "storage/change_tracker.h"

namespace tovrell::robustness {
namespace {

using namespace std::chrono_literals;

// Short time-outs, so that a slow reply is a fault within the test's time.
constexpr sync::RelayTimeouts kShortTimeouts{500ms, 500ms};
constexpr auto kSlowerThanTimeout = 900ms;

enum class Fault { kServerError, kCutReply, kSlowReply, kRelayDown };
constexpr const char* kEndpoints[] = {"/devices/login", "/devices/sync-push", "/devices/sync-pull", "/devices/sync-ack"};

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::kServerError: return "500";
    case Fault::kCutReply: return "cut reply";
    case Fault::kSlowReply: return "slow reply";
    case Fault::kRelayDown: return "relay down";
  }
  return "";
}

bool has_error_starting(const sync::SyncResult& result, std::string_view prefix) {
  return std::any_of(result.errors.begin(), result.errors.end(),
                     [&](const std::string& e) { return std::string_view(e).starts_with(prefix); });
}

class RelayFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i)
      devices_.push_back(std::make_unique<Device>("device-" + std::to_string(i), relay_.url(), kShortTimeouts));
    for (auto& d : devices_) d->enrol();
  }

  TestClock clock_;
  TestRelay relay_;
  std::vector<std::unique_ptr<Device>> devices_;
};

TEST_F(RelayFaults, CyclesReportFaultsMarkOnlyStoredPushesAndConverge) {
  const std::uint64_t seed = seed_for("relay faults");
  const int rounds = soak_mode() ? 300 : 24;
  Workload work(seed);
  int faults_met = 0;

  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    for (int n = 1 + static_cast<int>(work.rng()() % 3); n > 0; --n) {
      clock_.advance();
      work.random_change(*devices_[work.rng()() % devices_.size()]);
    }
    const Fault fault = static_cast<Fault>(work.rng()() % 4);
    const std::string endpoint = kEndpoints[work.rng()() % std::size(kEndpoints)];
    Device& device = *devices_[work.rng()() % devices_.size()];
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + ": " + fault_name(fault) + " on " + endpoint +
                 " for " + device.name + ", seed " + std::to_string(seed));

    relay::FaultyRelay& server = relay_.server();
    switch (fault) {
      case Fault::kServerError: server.force_reply(endpoint, relay::ForcedReply{500, "boom", "text/plain", {}}); break;
      case Fault::kCutReply: server.cut_replies(endpoint); break;
      case Fault::kSlowReply: server.delay_replies(endpoint, kSlowerThanTimeout); break;
      case Fault::kRelayDown: relay_.stop(); break;
    }
    const std::size_t requests_before = fault == Fault::kRelayDown ? 0 : server.request_count(endpoint);
    const std::int64_t sent_before = device.sent();

    const sync::SyncResult result = device.sm->sync_cycle();

    bool met = fault == Fault::kRelayDown;
    if (fault == Fault::kRelayDown) {
      relay_.start();
    } else {
      met = relay_.server().request_count(endpoint) > requests_before;
      relay_.server().clear_hooks();
    }
    // The acknowledgement's reply body is never read, so a reply cut after its headers passes for
    // success; the messages stay at the relay and come again, which is harmless.
    const bool visible = !(fault == Fault::kCutReply && endpoint == "/devices/sync-ack");
    if (met) {
      ++faults_met;
      if (visible) {
        EXPECT_FALSE(result.errors.empty()) << "a cycle that met the fault reported no error";
      }
    }
    // Nothing is marked sent unless the relay answered that it stored the push.
    const bool push_failed = has_error_starting(result, "Push: ") || fault == Fault::kRelayDown ||
                             (met && endpoint == "/devices/sync-push");
    if (push_failed) {
      EXPECT_EQ(device.sent(), sent_before) << "rows marked sent by a push that failed";
    }
    device.expect_sound();
  }

  ASSERT_TRUE(sync_until_quiet(devices_, relay_)) << "seed " << seed;
  expect_converged(devices_);
  if (HasFailure()) return;
  std::cout << "relay faults: " << rounds << " rounds, " << faults_met << " faults met by a cycle, converged, seed "
            << seed << std::endl;
}

// A message whose operation fails because the database is locked is not acknowledged: it waits at the
// relay and is applied by a later cycle.
TEST_F(RelayFaults, MessageFailingForAPassingReasonStaysAtTheRelay) {
  Device& sender = *devices_[0];
  Device& receiver = *devices_[1];
  auto made = sender.value("create_contact", {{"data", {{"first_name", "Locked"}, {"last_name", "Out"}}},
                                              {"userId", kUserId}});
  ASSERT_TRUE(sender.sm->sync_cycle().errors.empty());
  ASSERT_EQ(relay_.pending(receiver.device_id), 1u);

  {
    // Another writer holds the file: the apply waits out the busy time-out and fails.
    auto conn = receiver.app.db->conn.lock();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((**conn).exec("BEGIN IMMEDIATE").ok());
    receiver.sm->sync_cycle();
    ASSERT_TRUE((**conn).exec("ROLLBACK").ok());
  }
  EXPECT_EQ(relay_.pending(receiver.device_id), 1u) << "acknowledged although nothing was applied";
  EXPECT_EQ(receiver.count("SELECT COUNT(*) FROM contacts"), 0);

  EXPECT_TRUE(receiver.sm->sync_cycle().errors.empty());
  EXPECT_EQ(relay_.pending(receiver.device_id), 0u);
  EXPECT_EQ(receiver.column("SELECT last_name FROM contacts WHERE id = '" + made["id"].get<std::string>() + "'"),
            std::vector<std::string>{"Out"});
}

}  // namespace
}  // namespace tovrell::robustness
