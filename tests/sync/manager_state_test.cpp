// The manager's start, status, credentials, registration and device list.
#include <gtest/gtest.h>

#include <future>

#include "manager_fixture.h"

namespace tovrell::sync::testing {
namespace {

// Selects the two stored credential rows. An empty result shows that a refused set_credentials or
// register_device left neither row behind. The registered flag in the status cannot show that,
// because it speaks for the running manager: it stays true even when the crypto database cannot be
// read.
constexpr const char* kRelayRows = "SELECT key FROM relay_config WHERE key IN ('username', 'password')";

// Compares the status as text, so a test checks key order and nulls together with the values.
std::string status_json(TestDevice& d) { return to_json(d.sm->get_sync_manager_status()); }

// Without an initialised device the status still answers: missing values are written as null, and
// the new contact already counts as one pending change although nothing can be sent yet.
// local_device_id, by contrast, hands on the failed query as an error.
TEST_F(ManagerTest, FreshInstallationShowsEmptyStatus) {
  TestDevice& d = device(TestDevice::Options{.name = "fresh", .initialise = false});
  d.add_contact("Ann");
  EXPECT_EQ(status_json(d),
            R"({"mode":"manual","registered":false,"device_id":null,"relay_user_id":null,"other_devices":[],)"
            R"("pending_outbound":1,"last_sync":null,"last_sync_result":null})");
  auto id = d.sm->local_device_id();
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "Device not initialized: Query returned no rows");
}

// Whole strings are compared, so a renamed, moved or missing key fails the test. The quotes around
// y in the first error must come out escaped.
TEST_F(ManagerTest, ResultAndStatusJsonKeepTheirKeyOrder) {
  SyncResult result{2, 7, {"Push: x \"y\"", "Pull: z"}, "2026-01-02 03:04:05"};
  EXPECT_EQ(to_json(result),
            R"({"pushed":2,"pulled":7,"errors":["Push: x \"y\"","Pull: z"],"timestamp":"2026-01-02 03:04:05"})");
  SyncManagerStatus status;
  status.mode = "auto";
  status.registered = true;
  status.device_id = "d1";
  status.relay_user_id = "u1";
  status.other_devices = {RemoteDevice{"d1", "Laptop", "r", "l"}};
  status.pending_outbound = 4;
  status.last_sync = "2026-01-02 03:04:05";
  status.last_sync_result = SyncResult{0, 0, {}, "2026-01-02 03:04:05"};
  EXPECT_EQ(to_json(status),
            R"({"mode":"auto","registered":true,"device_id":"d1","relay_user_id":"u1","other_devices":)"
            R"([{"device_id":"d1","device_name":"Laptop","registered_at":"r","last_seen":"l"}],"pending_outbound":4,)"
            R"("last_sync":"2026-01-02 03:04:05","last_sync_result":{"pushed":0,"pulled":0,"errors":[],)"
            R"("timestamp":"2026-01-02 03:04:05"}})");
  // An empty list is written as [], not null.
  EXPECT_EQ(to_json(std::vector<RemoteDevice>{}), "[]");
}

TEST_F(ManagerTest, ModeStartsManualAndIsNotKeptOverARestart) {
  TestDevice& d = device("a");
  EXPECT_FALSE(d.sm->is_auto());
  d.sm->set_auto(true);
  EXPECT_TRUE(d.sm->is_auto());
  EXPECT_EQ(d.sm->get_sync_manager_status().mode, "auto");
  // start() stands for a restart of the application. The mode set above is gone afterwards, while
  // stored rows such as the credentials in the next test are still there.
  d.start();
  EXPECT_FALSE(d.sm->is_auto());
  EXPECT_EQ(d.sm->get_sync_manager_status().mode, "manual");
}

TEST_F(ManagerTest, CredentialsAreStoredSealedAndReadBackAfterARestart) {
  TestDevice& d = device("a");
  ASSERT_TRUE(d.sm->set_credentials("ann", kPassword).ok());
  EXPECT_TRUE(d.sm->get_sync_manager_status().registered);
  EXPECT_EQ(d.crypto("SELECT value FROM relay_config WHERE key = 'username'"), std::vector<std::string>{"ann"});
  // at(0) throws when the row is missing, so the test fails here instead of going on with no value
  // to check.
  const std::string stored = d.crypto("SELECT value FROM relay_config WHERE key = 'password'").at(0);
  EXPECT_TRUE(stored.starts_with(crypto::kSealedTextPrefix)) << "the password is not kept in plain";
  // The prefix alone would also be present if it were merely put in front of the plain text, so
  // the password itself must not occur anywhere in the row.
  EXPECT_EQ(stored.find(kPassword), std::string::npos);

  d.start();
  EXPECT_TRUE(d.sm->get_sync_manager_status().registered);
  // The restarted manager logs in with what it read back.
  auto devices = d.sm->refresh_devices();
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error(), "Invalid credentials");  // no account yet: the relay refuses, but a request went
  auto sent = relay_->last_request("/devices/login");
  ASSERT_TRUE(sent);
  const std::string device_id = d.crypto("SELECT device_id FROM device_info").at(0);
  // This body ties three things together: the stored user name, the password opened again to its
  // original text, and the device id from device_info.
  EXPECT_EQ(sent->body, std::string(R"({"username":"ann","password":")") + kPassword + R"(","device_id":")" +
                            device_id + "\"}");
}

// Which stored rows give credentials at start.
TEST_F(ManagerTest, StartNeedsUserNamePasswordAndDeviceId) {
  struct Case {
    const char* what;
    bool initialise;
    std::vector<std::string> rows;  // SQL run on the crypto file before the start
    bool registered;
  };
  // The SQL is joined as plain text, so neither key nor value may hold a single quote. REPLACE
  // lets the statement work whether or not the key already has a row.
  const auto plain = [](const char* key, const char* value) {
    return std::string("INSERT OR REPLACE INTO relay_config (key, value) VALUES ('") + key + "', '" + value + "')";
  };
  // The first case has everything; each later one takes away or spoils a single part. A sealed
  // password that cannot be opened counts like a missing one: the manager still starts and
  // answers, just without credentials.
  const Case cases[] = {
      {"all three, the password in plain from an earlier installation", true,
       {plain("username", "ann"), plain("password", kPassword)}, true},
      {"no device", false, {plain("username", "ann"), plain("password", kPassword)}, false},
      {"no password row", true, {plain("username", "ann")}, false},
      {"no user name row", true, {plain("password", kPassword)}, false},
      {"a password sealed under another key", true,
       {plain("username", "ann"), plain("password", "tovrell-sealed-v1:VFZTAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDevice& d = device(TestDevice::Options{.name = "d", .initialise = c.initialise});
    {
      // The inner block gives the connection back before d.start() reads the rows written here.
      auto conn = d.crypto_db->lock();
      ASSERT_TRUE(conn.ok());
      for (const std::string& sql : c.rows) ASSERT_TRUE((**conn).exec(sql.c_str()).ok()) << sql;
    }
    d.start();
    EXPECT_EQ(d.sm->get_sync_manager_status().registered, c.registered);
    if (c.registered) {
      ASSERT_TRUE(d.sm->register_device("ann", kPassword, "d").ok());  // creates the account
      d.start();
      EXPECT_TRUE(d.sm->refresh_devices().ok()) << "the plain password is used unchanged";
    }
  }
}

// Uses three devices: one not initialised, one complete and one without a secret store. The first
// and the last are refused and must leave no credential row behind.
TEST_F(ManagerTest, SetCredentialsNeedsAnInitialisedDeviceAndChecksNothingElse) {
  TestDevice& bare = device(TestDevice::Options{.name = "bare", .initialise = false});
  Status refused = bare.sm->set_credentials("ann", kPassword);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Device not initialized: Query returned no rows");
  EXPECT_TRUE(bare.crypto(kRelayRows).empty());
  EXPECT_FALSE(bare.sm->get_sync_manager_status().registered);

  TestDevice& d = device("a");
  // Empty strings count as credentials: registered turns true and an empty user name is stored.
  ASSERT_TRUE(d.sm->set_credentials("", "").ok());
  EXPECT_TRUE(d.sm->get_sync_manager_status().registered);
  EXPECT_EQ(d.crypto("SELECT value FROM relay_config WHERE key = 'username'"), std::vector<std::string>{""});
  // Setting credentials sends nothing to the relay, so a wrong password first shows at a later
  // log-in.
  EXPECT_EQ(relay_->request_count("/devices/login") + relay_->request_count("/devices/register"), 0u);

  // Without a secret store the password cannot be sealed. The user name row must be missing as
  // well, so no half of a pair is left for the next start.
  TestDevice& no_store = device(TestDevice::Options{.name = "n", .initialise = true, .secrets = nullptr});
  Status unsealed = no_store.sm->set_credentials("ann", kPassword);
  ASSERT_FALSE(unsealed.ok());
  EXPECT_TRUE(no_store.crypto(kRelayRows).empty()) << "a password is never stored in plain";
}

TEST_F(ManagerTest, RegisterEnrolsTheDeviceWithItsIdentityKey) {
  TestDevice& d = device("a");
  auto user = d.sm->register_device("ann", kPassword, "Laptop");
  ASSERT_TRUE(user.ok()) << user.error();
  EXPECT_FALSE(user->empty());
  auto sent = relay_->last_request("/devices/register");
  ASSERT_TRUE(sent);
  std::string key;
  {
    // Reads the stored key in its own block, so the connection is given back before the status is
    // asked for below.
    auto conn = d.crypto_db->lock();
    auto info = crypto::load_device_info(**conn);
    ASSERT_TRUE(info.ok() && info->has_value());
    key = (*info)->identity_public_key;
  }
  // The key sent must be the stored identity key, and the device name is the one passed to the
  // call.
  EXPECT_EQ(sent->body, R"({"device_id":")" + d.device_id + R"(","device_name":"Laptop","username":"ann","password":")" +
                            kPassword + R"(","identity_key":")" + key + "\"}");
  EXPECT_EQ(key.size(), 44u);

  auto status = d.sm->get_sync_manager_status();
  EXPECT_TRUE(status.registered);
  EXPECT_EQ(status.relay_user_id, *user);
  EXPECT_EQ(d.crypto("SELECT value FROM relay_config WHERE key = 'username'"), std::vector<std::string>{"ann"});

  // The relay user id lives in memory only.
  d.start();
  EXPECT_EQ(d.sm->get_sync_manager_status().relay_user_id, std::nullopt);
  EXPECT_TRUE(d.sm->get_sync_manager_status().registered);
}

// A 409 counts as success but brings no user id. The empty id must not replace the one held from
// the first registration, while the new user name is stored all the same.
TEST_F(ManagerTest, RegisterAnsweredWithConflictKeepsTheUserIdAndStoresCredentials) {
  TestDevice& d = device("a");
  auto first = d.sm->register_device("ann", kPassword, "Laptop");
  ASSERT_TRUE(first.ok());
  // The forced reply stands in for the relay's own answer, so it does not matter that bob has no
  // account there.
  relay_->force_reply("/devices/register", relay::ForcedReply{409, "already", "text/plain", {}});
  auto again = d.sm->register_device("bob", "other", "Laptop");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, "");
  EXPECT_EQ(d.sm->get_sync_manager_status().relay_user_id, *first);
  EXPECT_EQ(d.crypto("SELECT value FROM relay_config WHERE key = 'username'"), std::vector<std::string>{"bob"});
}

TEST_F(ManagerTest, RegisterFailuresChangeNothing) {
  TestDevice& bare = device(TestDevice::Options{.name = "bare", .initialise = false});
  auto uninitialised = bare.sm->register_device("ann", kPassword, "x");
  ASSERT_FALSE(uninitialised.ok());
  EXPECT_EQ(uninitialised.error(), "Device not initialized: Query returned no rows");
  EXPECT_EQ(relay_->request_count("/devices/register"), 0u);

  TestDevice& keyless = device("keyless");
  keyless.exec_crm("SELECT 1");  // the CRM file is untouched by this case
  {
    auto conn = keyless.crypto_db->lock();
    // Removes the identity key but leaves the device row. The check for the device id therefore
    // passes, and the error comes from the step after it, which loads the key.
    ASSERT_TRUE((**conn).exec("DELETE FROM identity_keys").ok());
  }
  auto no_key = keyless.sm->register_device("ann", kPassword, "x");
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error(), "No identity key: Query returned no rows");

  TestDevice& d = device("a");
  // The relay's body becomes the error text. After such a refusal neither the memory of the
  // manager nor the crypto file may look registered.
  relay_->force_reply("/devices/register", relay::ForcedReply{500, "oops", "text/plain", {}});
  auto failed = d.sm->register_device("ann", kPassword, "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Register error: oops");
  auto status = d.sm->get_sync_manager_status();
  EXPECT_FALSE(status.registered);
  EXPECT_EQ(status.relay_user_id, std::nullopt);
  EXPECT_TRUE(d.crypto(kRelayRows).empty());
}

TEST_F(ManagerTest, RefreshReplacesTheDeviceListOnlyOnSuccess) {
  TestDevice& d = device("a");
  auto none = d.sm->refresh_devices();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No credentials set");
  EXPECT_EQ(relay_->request_count("/devices/login"), 0u);

  ASSERT_TRUE(d.sm->register_device("ann", kPassword, "Laptop").ok());
  registered("b");
  auto listed = d.sm->refresh_devices();
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(d.sm->get_sync_manager_status().other_devices, *listed) << "this device is listed too, unfiltered";
  // take_lines also empties the list: the check after the refused log-in below expects no lines,
  // although this one was logged before.
  EXPECT_EQ(d.take_lines(), std::vector<std::string>{"[sync] refreshed devices: 2 found\n"});

  // A refused log-in keeps the last known list of two devices and logs nothing.
  ASSERT_TRUE(d.sm->set_credentials("ann", "wrong").ok());
  auto refused = d.sm->refresh_devices();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid credentials");
  EXPECT_EQ(d.sm->get_sync_manager_status().other_devices, *listed);
  EXPECT_TRUE(d.take_lines().empty());

  // An empty list from a successful log-in is a real answer, so it does replace the two devices.
  relay_->force_reply("/devices/login",
                      relay::ForcedReply{200, R"({"user_id":"u","is_new_user":false,"devices":[]})", "application/json", {}});
  auto empty = d.sm->refresh_devices();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(d.sm->get_sync_manager_status().other_devices.empty());
  EXPECT_EQ(d.take_lines(), std::vector<std::string>{"[sync] refreshed devices: 0 found\n"});
}

// The status must answer during an exchange instead of waiting for it. The price is that
// registered reads false for that time although credentials are set; it reads true again once the
// exchange has ended.
TEST_F(ManagerTest, StatusReadsRegisteredFalseWhileAnExchangeIsInFlight) {
  TestDevice& d = registered("a");
  relay_->delay_replies("/devices/login", std::chrono::seconds(60));
  auto refresh = std::async(std::launch::async, [&] { return d.sm->refresh_devices(); });
  // Waits until the relay has counted the request. Without this the status could be read before
  // the other thread has begun its exchange, and would show true.
  ASSERT_TRUE(eventually([&] { return relay_->request_count("/devices/login") == 1; }));
  EXPECT_FALSE(d.sm->get_sync_manager_status().registered);
  relay_->stop();  // wakes the delayed reply
  (void)refresh.get();
  EXPECT_TRUE(d.sm->get_sync_manager_status().registered);
}

// The pending count needs the CRM database and the device id needs the crypto database. With both
// unusable the status falls back to 0 and null, and the contact added first makes that 0 differ
// from the true count. local_device_id reports the lock error instead of hiding it.
TEST_F(ManagerTest, StatusWithPoisonedLocksStillAnswers) {
  TestDevice& d = registered("a");
  d.add_contact("Ann");
  d.crm_db->poison();
  d.crypto_db->poison();
  auto status = d.sm->get_sync_manager_status();
  EXPECT_EQ(status.pending_outbound, 0);
  EXPECT_EQ(status.device_id, std::nullopt);
  EXPECT_TRUE(status.registered);
  auto id = d.sm->local_device_id();
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), kPoisonedLockError);
}

}  // namespace
}  // namespace tovrell::sync::testing
