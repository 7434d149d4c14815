#pragma once
// Devices of one account for the fault and load tests, in one process: each has both database files
// in a folder of its own, the real command registry behind a dispatcher, and a sync manager with short
// relay time-outs. All of them talk to one relay on loopback that a test can break and restart.
// Runs are driven by a seed (ROBUST_SEED, else a fresh one) that the test prints, so a failure can be
// replayed; ROBUST_SOAK=1 selects the long forms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/temp_dir.h"
#include "ipc/command_registry.h"
#include "ipc/dispatcher.h"
#include "model/state.h"
#include "support/faulty_relay.h"
#include "sync/manager.h"

namespace tovrell::robustness {

inline constexpr const char* kAccount = "ann";
inline constexpr const char* kPassword = "robust horse battery";
// Every device has the same local user id, so that whole rows compare equal across devices.
inline constexpr const char* kUserId = "00000000-0000-4000-8000-000000000001";

std::uint64_t seed_for(const char* test_name);
bool soak_mode();

// The six replicated tables, each as sorted rows of all columns, for comparing devices.
using TableDump = std::vector<std::vector<std::string>>;

class Device {
 public:
  Device(const std::string& name, const std::string& relay_url, sync::RelayTimeouts timeouts);
  ~Device();

  // The command's answer; sync commands of the table are not used here.
  ipc::Reply call(std::string_view command, const nlohmann::json& args);
  nlohmann::json value(std::string_view command, const nlohmann::json& args);

  // Enrols the device at the relay with the account's credentials.
  void enrol();

  std::vector<std::string> column(const std::string& sql);
  std::int64_t count(const std::string& sql);
  std::vector<TableDump> dump();
  std::int64_t unsent() { return count("SELECT COUNT(*) FROM sync_oplog WHERE synced = 0"); }
  std::int64_t sent() { return count("SELECT COUNT(*) FROM sync_oplog WHERE synced = 1"); }
  // Sound database: integrity check passes, no transaction left open on the command connection.
  void expect_sound();

  std::string name;
  std::string device_id;
  tovrell::testing::TempDir dir;
  AppState app;
  std::shared_ptr<Guarded<db::Connection>> crm_db;
  std::shared_ptr<Guarded<db::Connection>> crypto_db;
  std::shared_ptr<sync::SyncManager> sm;

 private:
  ipc::CommandRegistry registry_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
};

// A relay that can be stopped and started again on the same port and file.
class TestRelay {
 public:
  TestRelay();
  ~TestRelay() { stop(); }
  void start();
  void stop();
  relay::FaultyRelay& server() { return *server_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t pending(const std::string& device_id);

 private:
  tovrell::testing::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<relay::FaultyRelay> server_;
};

// A clock that the test moves: record times come from it, so "the same second on two devices" is exact.
class TestClock {
 public:
  TestClock();
  ~TestClock();
  void advance(std::chrono::seconds by = std::chrono::seconds(1)) { seconds_ += by.count(); }

 private:
  // Read by the relay's threads too.
  std::atomic<std::int64_t> seconds_;
};

// Random changes to the six record kinds on one device.
class Workload {
 public:
  explicit Workload(std::uint64_t seed) : rng_(seed) {}
  // One create, update or delete on `device`; returns a short description for failure messages.
  std::string random_change(Device& device);
  // The same record updated on two devices in the same second (both have it); false if none fits.
  bool concurrent_update(Device& a, Device& b, TestClock& clock);
  std::mt19937_64& rng() { return rng_; }

 private:
  std::string update(Device& device, const std::string& kind, const std::string& id);
  std::mt19937_64 rng_;
  std::uint64_t counter_ = 0;
};

// Syncs every device in turn until nothing is unsent and nothing waits at the relay, at most `rounds`
// rounds; true when quiet.
bool sync_until_quiet(std::vector<std::unique_ptr<Device>>& devices, TestRelay& relay, int rounds = 12);

// Expects the six tables equal on every device.
void expect_converged(std::vector<std::unique_ptr<Device>>& devices);

}  // namespace tovrell::robustness
