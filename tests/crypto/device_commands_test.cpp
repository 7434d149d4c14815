// The device commands through the dispatcher: argument reading, the lock, and the JSON answers.
#include "crypto/device_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <stdexcept>

#include "ipc/dispatcher.h"
#include "ipc/json_input.h"
#include "support.h"

namespace tovrell::crypto {
namespace {
using testing::query_text;
using testing::TempDir;

class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.crypto_db = std::make_unique<CryptoDbState>(testing::open_crypto_db(dir_.path() / "tovrell_crypto.db"));
    app_.secrets = make_fixed_key_store(std::string(32, 'k'));
    register_device_commands(registry_);
    ASSERT_TRUE(registry_.faults().empty());
  }

  // Turns the answer given to a callback into a plain return value. Waiting in get keeps the
  // locals captured by reference alive until the reply arrives, whichever thread brings it. A
  // promise takes one value, so a command must answer once.
  ipc::Reply call(std::string_view name, const std::string& args) {
    auto parsed = ipc::parse_json(args);
    EXPECT_TRUE(parsed.ok()) << args;
    std::promise<ipc::Reply> answered;
    auto future = answered.get_future();
    EXPECT_TRUE(dispatcher_.dispatch(name, *parsed, [&](ipc::Reply r) { answered.set_value(std::move(r)); }));
    return future.get();
  }

  // Reads the column directly, since the reply to initialize_device does not carry the user id.
  // ifnull makes a stored NULL visible as text.
  std::string stored_user_id() {
    auto guard = app_.crypto_db->conn.lock();
    return query_text(**guard, "SELECT ifnull(user_id, '<null>') FROM device_info");
  }

  // The order matters: the dispatcher is built from the registry and app_, so it comes after them,
  // and the directory is destroyed last, after the state that holds the database inside it.
  TempDir dir_;
  AppState app_;
  ipc::CommandRegistry registry_;
  ipc::Dispatcher dispatcher_{registry_, app_};
};

TEST_F(DeviceCommandsTest, InitialiseThenReadBack) {
  // Before a device exists, reading the info succeeds with null, while asking for the bundle
  // fails.
  auto before = call("get_device_info", "{}");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value, "null");
  auto no_bundle = call("get_pre_key_bundle", "{}");
  ASSERT_FALSE(no_bundle.ok);
  EXPECT_EQ(no_bundle.error, "Query returned no rows");

  auto created = call("initialize_device", R"({"deviceName":"Laptop \"A\"","userId":null})");
  ASSERT_TRUE(created.ok) << created.error;
  auto info = nlohmann::json::parse(created.value);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  // nlohmann sorts keys; the order is checked on the text itself.
  EXPECT_TRUE(created.value.starts_with("{\"device_id\":\"")) << created.value;
  // The text spans the end of one field and the start of the next, so it checks the key order and
  // the escaped quotes in the name together.
  EXPECT_NE(created.value.find("\",\"device_name\":\"Laptop \\\"A\\\"\",\"identity_public_key\":\""),
            std::string::npos);
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(stored_user_id(), "<null>");

  auto read = call("get_device_info", "{}");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value, created.value);

  auto again = call("initialize_device", R"({"deviceName":"Other","userId":"u-1"})");
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.error, "Device already initialized");

  auto bundle = call("get_pre_key_bundle", "{}");
  ASSERT_TRUE(bundle.ok) << bundle.error;
  auto parsed = nlohmann::json::parse(bundle.value);
  EXPECT_EQ(parsed["device_id"], info["device_id"]);
  EXPECT_EQ(parsed["one_time_pre_keys"].size(), 100u);
}

TEST_F(DeviceCommandsTest, UserIdTextIsStored) {
  auto created = call("initialize_device", R"({"deviceName":"Desk","userId":"user-7"})");
  ASSERT_TRUE(created.ok) << created.error;
  EXPECT_EQ(stored_user_id(), "user-7");
  EXPECT_EQ(created.value.find("user-7"), std::string::npos);
}

TEST_F(DeviceCommandsTest, FailuresComeAsTexts) {
  auto missing = call("initialize_device", "{}");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "invalid args `deviceName` for command `initialize_device`: command initialize_device missing required "
            "key deviceName");

  app_.secrets.reset();
  // userId is left out, yet the call gets past argument reading to the missing store, so that key
  // is optional, unlike deviceName.
  auto no_store = call("initialize_device", R"({"deviceName":"Desk"})");
  ASSERT_FALSE(no_store.ok);
  EXPECT_EQ(no_store.error, kNoSecretStore);

  // A body that failed while holding the lock leaves it poisoned: every command then says so.
  try {
    // The guard is destroyed while the exception unwinds, which poisons the lock; catching the
    // exception outside does not undo that.
    auto guard = app_.crypto_db->conn.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // The secret store is still missing, yet initialize_device reports the lock, so that failure
  // comes first. The other two commands ignore the extra deviceName.
  for (const char* name : {"initialize_device", "get_device_info", "get_pre_key_bundle"}) {
    auto reply = call(name, R"({"deviceName":"Desk"})");
    ASSERT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.error, "poisoned lock: another task failed inside") << name;
  }
}

}  // namespace
}  // namespace tovrell::crypto
