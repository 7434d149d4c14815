// Set-up builds the sync manager from the two sync connections and starts the automatic sync.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/setup.h"
#include "app/temp_dir.h"
#include "crypto/device_commands.h"
#include "sync/auto_sync.h"
#include "sync/manager.h"

namespace tovrell {
namespace {

class ManagerSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No Secret Service in tests: the master key goes to a key file under this folder.
    ::setenv("XDG_DATA_HOME", (root_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  testing::TempDir root_;
};

TEST_F(ManagerSetupTest, CredentialsSurviveARestartAndTheModeDoesNot) {
  {
    auto state = setup_app({.relay_url = "http://127.0.0.1:1"});
    ASSERT_TRUE(state.ok()) << state.error();
    ASSERT_TRUE(state->sm);
    ASSERT_TRUE(state->auto_sync);
    EXPECT_EQ(sync::to_json(state->sm->get_sync_manager_status()),
              R"({"mode":"manual","registered":false,"device_id":null,"relay_user_id":null,"other_devices":[],)"
              R"("pending_outbound":0,"last_sync":null,"last_sync_result":null})");
    auto device = crypto::initialize_device(*state->crypto_db, state->secrets.get(), "Laptop", std::nullopt);
    ASSERT_TRUE(device.ok()) << device.error();
    ASSERT_TRUE(state->sm->set_credentials("ann", "s3cret").ok());
    state->sm->set_auto(true);
    EXPECT_EQ(state->sm->get_sync_manager_status().device_id, device->device_id);
  }
  auto again = setup_app({.relay_url = "http://127.0.0.1:1"});
  ASSERT_TRUE(again.ok()) << again.error();
  auto status = again->sm->get_sync_manager_status();
  EXPECT_TRUE(status.registered);
  EXPECT_EQ(status.mode, "manual");
  // The relay is unreachable, but the request shows the credentials were read back: it is the
  // network that fails, not "No credentials set".
  auto refreshed = again->sm->refresh_devices();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_TRUE(refreshed.error().starts_with("Network error: ")) << refreshed.error();
}

}  // namespace
}  // namespace tovrell
