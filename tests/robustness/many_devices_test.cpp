// Devices of one account make random creates, updates (the same record on two devices in the same
// second among them) and deletes, and sync in random order; once everything is sent and fetched, the
// six record tables are identical on every device.
#include <gtest/gtest.h>

#include "robustness/devices.h"

namespace tovrell::robustness {
namespace {

TEST(ManyDevices, RandomChangesAndSyncsConverge) {
  const std::uint64_t seed = seed_for("many devices");
  const bool soak = soak_mode();
  const int device_count = soak ? 5 : 3;
  const int changes = soak ? 4000 : 300;

  TestClock clock;
  TestRelay relay;
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < device_count; ++i)
    devices.push_back(std::make_unique<Device>("device-" + std::to_string(i), relay.url(), sync::RelayTimeouts{}));
  for (auto& d : devices) d->enrol();

  Workload work(seed);
  auto pick = [&] { return work.rng()() % devices.size(); };
  int concurrent = 0;
  for (int i = 0; i < changes; ++i) {
    clock.advance();
    if (work.rng()() % 10 == 0) {
      std::size_t a = pick(), b = pick();
      if (a != b && work.concurrent_update(*devices[a], *devices[b], clock)) ++concurrent;
    } else {
      work.random_change(*devices[pick()]);
    }
    // A sync now and then, on a device picked at random.
    if (work.rng()() % 7 == 0) {
      auto result = devices[pick()]->sm->sync_cycle();
      for (const auto& error : result.errors) ADD_FAILURE() << error;
    }
    if (::testing::Test::HasFailure()) break;
  }
  ASSERT_TRUE(sync_until_quiet(devices, relay, soak ? 80 : 20)) << "seed " << seed;
  expect_converged(devices);
  for (auto& d : devices) d->expect_sound();
  std::cout << "many devices: " << device_count << " devices, " << changes << " changes (" << concurrent
            << " same-second updates on two devices) converged, seed " << seed << std::endl;
  if (::testing::Test::HasFailure()) std::cout << "replay with ROBUST_SEED=" << seed << std::endl;
}

}  // namespace
}  // namespace tovrell::robustness
