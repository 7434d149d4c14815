// Devices of one account make random creates, updates (the same record on two devices in the same
// second among them) and deletes, and sync in random order; once everything is sent and fetched, the
// six record tables are identical on every device.
#include <gtest/gtest.h>

#include <algorithm>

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
  if (::testing::Test::HasFailure()) return;
  std::cout << "many devices: " << device_count << " devices, " << changes << " changes (" << concurrent
            << " same-second updates on two devices) converged, seed " << seed << std::endl;
}

// Two devices change one record in the same second and a third device hears of both: it must keep the
// value of the greater writer, as the two writers do, also when the lesser one's change arrives first
// and the third device's own id is the greatest of all.
TEST(ManyDevices, SameSecondUpdatesSettleAlikeOnAThirdDevice) {
  TestClock clock;
  TestRelay relay;
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < 3; ++i)
    devices.push_back(std::make_unique<Device>("device-" + std::to_string(i), relay.url(), sync::RelayTimeouts{}));
  for (auto& d : devices) d->enrol();
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a->device_id < b->device_id; });
  Device& lesser = *devices[0];
  Device& greater = *devices[1];
  Device& third = *devices[2];

  auto made = third.value("create_contact", {{"data", {{"first_name", "Ann"}, {"last_name", "Lee"}}}, {"userId", kUserId}});
  const std::string id = made["id"];
  ASSERT_TRUE(sync_until_quiet(devices, relay));

  clock.advance();
  for (Device* writer : {&lesser, &greater})
    writer->value("update_contact", {{"id", id}, {"data", {{"first_name", "Ann"}, {"last_name", writer->name}}},
                                     {"userId", kUserId}});
  // The lesser writer's change reaches the relay first, so the third device applies it first.
  for (Device* d : {&lesser, &greater, &third}) EXPECT_TRUE(d->sm->sync_cycle().errors.empty());
  ASSERT_TRUE(sync_until_quiet(devices, relay));
  for (auto& d : devices)
    EXPECT_EQ(d->column("SELECT last_name FROM contacts WHERE id = '" + id + "'"), std::vector<std::string>{greater.name})
        << d->name;
}

// One device changes a record twice within one second: every other device ends with the second value,
// whatever their ids, as the writer itself does.
TEST(ManyDevices, TwoChangesOfOneDeviceInOneSecondArriveInOrder) {
  TestClock clock;
  TestRelay relay;
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < 3; ++i)
    devices.push_back(std::make_unique<Device>("device-" + std::to_string(i), relay.url(), sync::RelayTimeouts{}));
  for (auto& d : devices) d->enrol();
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a->device_id < b->device_id; });
  Device& writer = *devices[0];  // the least id: a tie with any receiver's own id goes against it

  auto made = writer.value("create_contact", {{"data", {{"first_name", "Ann"}, {"last_name", "Lee"}}}, {"userId", kUserId}});
  const std::string id = made["id"];
  ASSERT_TRUE(sync_until_quiet(devices, relay));
  clock.advance();
  for (const char* last_name : {"first", "second"})
    writer.value("update_contact", {{"id", id}, {"data", {{"first_name", "Ann"}, {"last_name", last_name}}},
                                    {"userId", kUserId}});
  ASSERT_TRUE(sync_until_quiet(devices, relay));
  for (auto& d : devices)
    EXPECT_EQ(d->column("SELECT last_name FROM contacts WHERE id = '" + id + "'"), std::vector<std::string>{"second"})
        << d->name;
}

}  // namespace
}  // namespace tovrell::robustness
