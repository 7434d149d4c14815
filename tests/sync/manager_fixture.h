#pragma once
// Devices for the sync manager tests: each has its own folder with both database files, a device
// identity, a local user and a sync manager whose "[sync] " lines are collected; all of them talk to
// one relay on a free loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/temp_dir.h"
#include "commands/contacts.h"
#include "crypto/device.h"
#include "crypto/schema.h"
#include "crypto/secret_store.h"
#include "db/schema.h"
#include "model/state.h"
#include "support/faulty_relay.h"
#include "sync/manager.h"

namespace tovrell::sync::testing {

inline constexpr const char* kPassword = "correct horse battery";
inline const std::string kMasterKey(32, 'k');

// Waits until `done` holds, for at most 20 s; the tests never rely on timing, only on the order of
// events, and this bounds how long a broken one hangs.
inline bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline SharedConnection open_shared(const std::filesystem::path& file) {
  auto conn = db::Connection::open(file.string());
  EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.error());
  return std::make_shared<Guarded<db::Connection>>(std::move(conn).value());
}

// First column of every row as text, "NULL" for null.
inline std::vector<std::string> column(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db::Statement::prepare(conn, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt.ok()) return out;
  while (true) {
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0));
    out.emplace_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt->raw(), 0)))
                          : std::string("NULL"));
  }
  return out;
}

class TestDevice {
 public:
  struct Options {
    std::string name = "device";
    bool initialise = true;
    std::shared_ptr<crypto::SecretStore> secrets = crypto::make_fixed_key_store(kMasterKey);
    std::uintmax_t quarantine_max_bytes = 64u << 20;
    std::size_t max_message_bytes = 24u << 20;
    RelayTimeouts timeouts{};
  };

  TestDevice(const std::string& relay_url, Options options) : relay_url_(relay_url), options_(std::move(options)) {
    auto crm = db::Connection::open(crm_path().string());
    EXPECT_TRUE(crm.ok());
    EXPECT_TRUE(crm->exec("PRAGMA journal_mode=WAL;").ok());
    EXPECT_TRUE(crm->exec(db::kCrmSchema).ok());
    db = std::make_unique<DbState>(std::move(crm).value());
    user_id = "user-" + options_.name;
    exec_crm("INSERT INTO users (id, username, password_hash, display_name) VALUES ('" + user_id + "', '" +
             options_.name + "', 'x', 'User')");

    auto crypto = db::Connection::open(crypto_path().string());
    EXPECT_TRUE(crypto.ok());
    EXPECT_TRUE(crypto::init_crypto_schema(*crypto).ok());
    if (options_.initialise) {
      // A manager without a secret store still needs an identity made by one.
      auto identity_store = options_.secrets ? options_.secrets : crypto::make_fixed_key_store(kMasterKey);
      auto info = crypto::create_device_identity(*crypto, *identity_store, options_.name, std::nullopt);
      EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error());
      if (info.ok()) device_id = info->device_id;
    }
    start();
  }

  // A new manager on new connections, as after a restart of the program.
  void start() {
    crm_db = open_shared(crm_path());
    crypto_db = open_shared(crypto_path());
    SyncManagerOptions options;
    options.relay_url = relay_url_;
    options.secrets = options_.secrets;
    options.data_dir = dir.path();
    options.quarantine_max_bytes = options_.quarantine_max_bytes;
    options.max_message_bytes = options_.max_message_bytes;
    options.timeouts = options_.timeouts;
    options.log = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(lines_mutex_);
      lines_.emplace_back(line);
      if (throw_on_ && std::string_view(line).starts_with(*throw_on_)) throw std::runtime_error("log sink failed");
    };
    sm = std::make_shared<SyncManager>(crm_db, crypto_db, std::move(options));
  }

  std::filesystem::path crm_path() const { return dir.path() / "tovrell.db"; }
  std::filesystem::path crypto_path() const { return dir.path() / "tovrell_crypto.db"; }

  void exec_crm(const std::string& sql) {
    auto conn = db->conn.lock();
    ASSERT_TRUE(conn.ok());
    auto done = (**conn).exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }
  std::vector<std::string> crm(const std::string& sql) {
    auto conn = db->conn.lock();
    EXPECT_TRUE(conn.ok());
    return column(**conn, sql);
  }
  std::vector<std::string> crypto(const std::string& sql) {
    auto conn = crypto_db->lock();
    EXPECT_TRUE(conn.ok());
    return column(**conn, sql);
  }
  std::string pending() { return crm("SELECT COUNT(*) FROM sync_oplog WHERE synced = 0").at(0); }

  std::string add_contact(const std::string& first, const std::string& last = "Person") {
    ContactInput input;
    input.first_name = first;
    input.last_name = last;
    auto made = commands::create_contact(*db, input, user_id);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.ok() ? made->id : std::string();
  }

  // The collected lines, and forgetting them.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(lines_mutex_);
    return lines_;
  }
  std::vector<std::string> take_lines() {
    std::lock_guard<std::mutex> lock(lines_mutex_);
    return std::exchange(lines_, {});
  }
  // Makes the log sink throw on the first line that starts with `prefix` (a fault inside a cycle).
  void throw_on_line(std::string prefix) {
    std::lock_guard<std::mutex> lock(lines_mutex_);
    throw_on_ = std::move(prefix);
  }

  tovrell::testing::TempDir dir;
  std::unique_ptr<DbState> db;
  SharedConnection crm_db;
  SharedConnection crypto_db;
  std::shared_ptr<SyncManager> sm;
  std::string device_id;
  std::string user_id;

 private:
  std::string relay_url_;
  Options options_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  std::optional<std::string> throw_on_;
};

// A relay of its own for each test.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay::FaultyRelayOptions options;
    options.db_path = (relay_dir_.path() / "relay.db").string();
    options.port = 0;
    options.password_cost = relay::PasswordCost::minimum();
    options.record_requests = true;
    options.keep_alive_seconds = 1;
    auto started = relay::FaultyRelay::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    relay_ = std::move(started).value();
  }
  void TearDown() override {
    devices_.clear();
    if (relay_) relay_->stop();
  }

  TestDevice& device(TestDevice::Options options) {
    devices_.push_back(std::make_unique<TestDevice>(relay_->base_url(), std::move(options)));
    return *devices_.back();
  }
  TestDevice& device(const std::string& name) { return device(TestDevice::Options{.name = name}); }

  // A device that has stored the account's credentials and is enrolled at the relay.
  TestDevice& registered(const std::string& name, const std::string& username = "ann") {
    TestDevice& d = device(name);
    auto user = d.sm->register_device(username, kPassword, name);
    EXPECT_TRUE(user.ok()) << (user.ok() ? "" : user.error());
    return d;
  }

  tovrell::testing::TempDir relay_dir_;
  std::unique_ptr<relay::FaultyRelay> relay_;
  std::vector<std::unique_ptr<TestDevice>> devices_;
};

}  // namespace tovrell::sync::testing
