// The relay client against a real relay on loopback (in-process), plus a tiny recording server for
// what the relay itself never does (redirects, odd paths).
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <thread>

#include "support/faulty_relay.h"
#include "sync/relay_client.h"
#include "sync/relay_client_http.h"
#include "wire/json_writer.h"

namespace tovrell::sync {
namespace {

using namespace std::chrono_literals;

// The password of the alice account. Its odd spelling matters to the tests that search error texts
// for it: a hit there means the password leaked into a message, not that a common word happened to
// match.
constexpr const char* kPassword = "pa55-Secret!";

// mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a literal.
// A failure is recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value; the caller then gets an empty path.
std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "relay-client-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

// A relay on a free loopback port with its own database.
class RelayClientTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which base_url() then names, so tests can run side by
  // side. The minimum password cost keeps the many log-ins quick, and recorded requests let tests
  // compare the bodies sent.
  void SetUp() override {
    dir_ = make_temp_dir();
    relay::FaultyRelayOptions options;
    options.db_path = (dir_ / "relay.db").string();
    options.port = 0;
    options.password_cost = relay::PasswordCost::minimum();
    options.record_requests = true;
    options.keep_alive_seconds = 1;
    auto started = relay::FaultyRelay::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    relay_ = std::move(started).value();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when relay_ is still empty. The relay is stopped
    // before the folder with its database is removed.
    if (relay_) relay_->stop();
    std::filesystem::remove_all(dir_);
  }

  // Builds a new client at each call, so neither credentials nor a kept connection pass from one
  // use to the next. Tests that depend on such state hold on to one client.
  RelayClient client(std::optional<RelayCredentials> credentials = std::nullopt, RelayTimeouts timeouts = {}) {
    return RelayClient(std::move(credentials), relay_->base_url(), timeouts);
  }
  RelayClient client_for(const std::string& device_id, const std::string& username = "alice",
                         const std::string& password = kPassword) {
    return client(RelayCredentials{username, password, device_id});
  }
  // Enrols a device and returns the account's user id.
  std::string enrol(const std::string& device_id, const std::string& username = "alice",
                    const std::string& password = kPassword) {
    auto reply = client().register_device(device_id, "Device " + device_id, username, password, "a2V5");
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? reply->user_id : std::string();
  }

  std::filesystem::path dir_;
  std::unique_ptr<relay::FaultyRelay> relay_;
};

// The first registration under a user name creates the account. A second device with the same
// password joins it, gets the same user id and is told that the user is not new.
TEST_F(RelayClientTest, RegisterCreatesTheAccountThenEnrolsFurtherDevices) {
  auto c = client();
  auto first = c.register_device("dev-a", "Laptop", "alice", kPassword, "a2V5");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->device_id, "dev-a");
  EXPECT_FALSE(first->user_id.empty());
  EXPECT_TRUE(first->is_new_user);

  auto second = c.register_device("dev-b", "Desktop", "alice", kPassword, "a2V5");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->user_id, first->user_id);
  EXPECT_FALSE(second->is_new_user);

  // Enrolled already: the relay answers 409, which is success with an empty user id.
  auto again = c.register_device("dev-a", "Laptop", "alice", kPassword, "a2V5");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->device_id, "dev-a");
  EXPECT_EQ(again->user_id, "");
  EXPECT_FALSE(again->is_new_user);
}

// The two refusals have different causes. Alice's account exists, so the wrong password is what
// fails; bob has no account yet, so his attempt fails on a device id that already belongs to
// alice.
TEST_F(RelayClientTest, RegisterFailuresCarryTheRelaysText) {
  enrol("dev-a");
  auto c = client();
  auto wrong_password = c.register_device("dev-b", "Desktop", "alice", "not-it", "a2V5");
  ASSERT_FALSE(wrong_password.ok());
  EXPECT_EQ(wrong_password.error(), "Register error: Invalid username or password");

  auto other_account = c.register_device("dev-a", "Laptop", "bob", "pw", "a2V5");
  ASSERT_FALSE(other_account.ok());
  EXPECT_EQ(other_account.error(), "Register error: Device belongs to another account");
  // The failed registration created no account for bob.
  EXPECT_EQ(client_for("dev-a", "bob", "pw").login().error(), "Invalid credentials");
}

// These four calls need stored credentials and fail inside the client; the request counts of 0
// prove that nothing went out. register_device is left out because it takes user name and password
// as arguments and works without stored ones.
TEST_F(RelayClientTest, WithoutCredentialsNothingIsSent) {
  auto c = client();
  EXPECT_FALSE(c.has_credentials());
  EXPECT_EQ(c.login().error(), "No credentials set");
  EXPECT_EQ(c.push({{"dev-b", "payload"}}).error(), "No credentials set");
  EXPECT_EQ(c.pull().error(), "No credentials set");
  EXPECT_EQ(c.ack({"id"}).error(), "No credentials set");
  for (const char* path : {"/devices/login", "/devices/sync-push", "/devices/sync-pull", "/devices/sync-ack"}) {
    EXPECT_EQ(relay_->request_count(path), 0u) << path;
  }
}

TEST_F(RelayClientTest, LoginListsTheAccountsDevicesInEnrolmentOrder) {
  std::string user_id = enrol("dev-a");
  enrol("dev-b");
  // A device of another account, which must not appear in alice's list of two.
  enrol("dev-other", "bob", "pw");
  auto login = client_for("dev-a").login();
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(login->user_id, user_id);
  EXPECT_FALSE(login->is_new_user);
  ASSERT_EQ(login->devices.size(), 2u);
  EXPECT_EQ(login->devices[0].device_id, "dev-a");
  EXPECT_EQ(login->devices[0].device_name, "Device dev-a");
  EXPECT_EQ(login->devices[1].device_id, "dev-b");
  EXPECT_FALSE(login->devices[1].registered_at.empty());
  EXPECT_FALSE(login->devices[1].last_seen.empty());

  // A wrong password and an unknown user give the same text, so the answer does not reveal whether
  // an account exists.
  EXPECT_EQ(client_for("dev-a", "alice", "wrong").login().error(), "Invalid credentials");
  EXPECT_EQ(client_for("dev-a", "nobody", kPassword).login().error(), "Invalid credentials");
}

// One client is used before and after the change, so a refused log-in must leave nothing behind
// that spoils the next one.
TEST_F(RelayClientTest, SetCredentialsReplacesTheStoredOnes) {
  enrol("dev-a");
  auto c = client_for("dev-a", "alice", "wrong");
  EXPECT_EQ(c.login().error(), "Invalid credentials");
  c.set_credentials({"alice", kPassword, "dev-a"});
  EXPECT_TRUE(c.login().ok());
  ASSERT_TRUE(c.credentials().has_value());
  EXPECT_EQ(c.credentials()->device_id, "dev-a");
}

TEST_F(RelayClientTest, PushPullAckRoundTrip) {
  enrol("dev-a");
  enrol("dev-b");
  enrol("dev-c");
  auto sender = client_for("dev-a");
  auto stored = sender.push({{"dev-b", "first"}, {"dev-c", "first"}, {"dev-b", "second"}});
  ASSERT_TRUE(stored.ok()) << stored.error();
  // The count is of messages, not of devices: two for dev-b and one for dev-c make 3.
  EXPECT_EQ(*stored, 3u);

  auto receiver = client_for("dev-b");
  auto pulled = receiver.pull();
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  ASSERT_EQ(pulled->size(), 2u);
  EXPECT_EQ((*pulled)[0].encrypted_payload, "first");
  EXPECT_EQ((*pulled)[1].encrypted_payload, "second");
  EXPECT_EQ((*pulled)[0].sender_device_id, "dev-a");
  EXPECT_NE((*pulled)[0].id, (*pulled)[1].id);
  EXPECT_FALSE((*pulled)[0].created_at.empty());

  // Pulling removes nothing; acknowledging does.
  auto again = receiver.pull();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *pulled);
  // An unknown id does not fail the call and does not keep the known one from being removed: of
  // the two messages exactly the second is left.
  ASSERT_TRUE(receiver.ack({(*pulled)[0].id, "no-such-id"}).ok());
  auto rest = receiver.pull();
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ((*rest)[0].id, (*pulled)[1].id);

  // The third device's queue is its own.
  auto other = client_for("dev-c").pull();
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ((*other)[0].encrypted_payload, "first");

  // A push without targets is accepted and stores 0.
  EXPECT_EQ(*sender.push({}), 0u);
}

TEST_F(RelayClientTest, PushToAnUnknownDeviceStoresNothing) {
  enrol("dev-a");
  enrol("dev-b");
  enrol("dev-bob", "bob", "pw");
  auto sender = client_for("dev-a");
  for (const char* target : {"no-such-device", "dev-bob"}) {
    // The good target stands first on purpose. If the relay stored messages one by one, dev-b
    // would have received its copy before the second target was refused; the empty pull below
    // shows that a push is stored whole or not at all.
    auto stored = sender.push({{"dev-b", "p"}, {target, "p"}});
    ASSERT_FALSE(stored.ok()) << target;
    // A device of another account is answered like one that does not exist.
    EXPECT_EQ(stored.error(), "Push error: 404 Not Found");
  }
  EXPECT_TRUE(client_for("dev-b").pull()->empty());
  // A device of another account cannot send with this account's password, nor pull.
  EXPECT_EQ(client_for("dev-bob").push({{"dev-b", "p"}}).error(), "Push error: 403 Forbidden");
  EXPECT_EQ(client_for("dev-bob").pull().error(), "Pull error: 403 Forbidden");
}

TEST_F(RelayClientTest, ClosedPortIsANetworkError) {
  // The address is taken while the relay still runs; after stop() it names a port that nobody
  // listens on.
  std::string base = relay_->base_url();
  relay_->stop();
  RelayClient c(RelayCredentials{"alice", kPassword, "dev-a"}, base);
  auto login = c.login();
  ASSERT_FALSE(login.ok());
  const std::string prefix = "Network error: error sending request for url (" + base + "/devices/login): ";
  // rfind with position 0 looks for the prefix at the very start of the text and nowhere else.
  // What follows it is the reason for the failed connection, whose wording is left open here.
  EXPECT_EQ(login.error().rfind(prefix, 0), 0u) << login.error();
  EXPECT_EQ(login.error().find(kPassword), std::string::npos);
  auto reg = c.register_device("dev-a", "Laptop", "alice", kPassword, "a2V5");
  ASSERT_FALSE(reg.ok());
  EXPECT_EQ(reg.error().rfind("Network error: error sending request for url (", 0), 0u) << reg.error();
}

struct StatusCase {
  const char* path;
  int status;
  const char* body;
  const char* expected;  // empty: success
};

// The endpoints differ in what they accept. A pull takes 203 as success, an acknowledgement
// succeeds with a body that is not JSON or with none, and a registration takes 409 as success. A
// log-in has its own text for 401, even when the body would be a valid reply. Registration errors
// show the body instead of the status, so an empty body leaves just the prefix.
TEST_F(RelayClientTest, StatusTestsOfEveryEndpoint) {
  enrol("dev-a");
  const StatusCase cases[] = {
      {"/devices/sync-push", 500, "", "Push error: 500 Internal Server Error"},
      {"/devices/sync-push", 401, "", "Push error: 401 Unauthorized"},
      {"/devices/sync-push", 599, "", "Push error: 599 <unknown status code>"},
      {"/devices/sync-pull", 503, "", "Pull error: 503 Service Unavailable"},
      {"/devices/sync-pull", 203, "{\"messages\":[]}", ""},
      {"/devices/sync-ack", 404, "", "Ack error: 404 Not Found"},
      {"/devices/sync-ack", 200, "this is not JSON", ""},
      {"/devices/sync-ack", 204, "", ""},
      {"/devices/login", 401, "{\"user_id\":\"u\",\"is_new_user\":false,\"devices\":[]}", "Invalid credentials"},
      {"/devices/login", 403, "", "Relay error: 403 Forbidden"},
      {"/devices/login", 302, "", "Relay error: 302 Found"},
      {"/devices/register", 500, "oops", "Register error: oops"},
      {"/devices/register", 409, "not json at all", ""},
      {"/devices/register", 400, "", "Register error: "},
  };
  auto c = client_for("dev-a");
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.path) + " " + std::to_string(tc.status));
    // Drops the answer forced for the previous case before setting the next, so one case cannot
    // affect another.
    relay_->clear_hooks();
    relay_->force_reply(tc.path, relay::ForcedReply{tc.status, tc.body, "text/plain", {}});
    std::string error;
    if (std::string(tc.path) == "/devices/sync-push") {
      // An empty target list is enough, because the forced reply takes the place of the relay's
      // own work.
      auto r = c.push({});
      if (!r.ok()) error = r.error();
    } else if (std::string(tc.path) == "/devices/sync-pull") {
      auto r = c.pull();
      if (!r.ok()) error = r.error();
    } else if (std::string(tc.path) == "/devices/sync-ack") {
      auto r = c.ack({"x"});
      if (!r.ok()) error = r.error();
    } else if (std::string(tc.path) == "/devices/login") {
      auto r = c.login();
      if (!r.ok()) error = r.error();
    } else {
      auto r = c.register_device("dev-z", "Z", "alice", kPassword, "a2V5");
      if (!r.ok()) error = r.error();
      // The 409 body in the table is not JSON, so this also shows that the client fills in the
      // empty user id without reading it.
      if (r.ok() && tc.status == 409) {
        EXPECT_EQ(r->user_id, "");
      }
    }
    // error stays empty when the call succeeded, so one comparison covers both outcomes.
    EXPECT_EQ(error, tc.expected);
    EXPECT_EQ(error.find(kPassword), std::string::npos);
  }
}

struct ReplyCase {
  const char* body;
  const char* expected;  // error text, or empty for success
};

// Unknown keys are skipped, and an array with the values in field order is taken in place of an
// object. A key given twice, a missing or null field, 0 instead of false, text after the value or
// an empty body fails the whole reply. One bad device entry is enough to lose the list.
TEST_F(RelayClientTest, LoginAndRegisterRepliesAreReadStrictly) {
  enrol("dev-a");
  const std::string device = R"({"device_id":"d","device_name":"n","registered_at":"r","last_seen":"l"})";
  const ReplyCase login_cases[] = {
      {R"({"user_id":"u","is_new_user":false,"devices":[]})", ""},
      {R"({"user_id":"u","is_new_user":false,"devices":[],"extra":{"a":[1,2]}})", ""},
      {R"( ["u", true, [["d","n","r","l"]]] )", ""},
      {R"({"user_id":"u","is_new_user":false,"devices":[{"device_id":"d","device_name":"n","registered_at":"r","last_seen":null}]})",
       "Parse error: error decoding response body"},
      {R"({"user_id":"u","user_id":"v","is_new_user":false,"devices":[]})", "Parse error: error decoding response body"},
      {R"({"user_id":"u","is_new_user":false,"devices":[{"device_id":"d","device_id":"e","device_name":"n","registered_at":"r","last_seen":"l"}]})",
       "Parse error: error decoding response body"},
      {R"({"user_id":"u","is_new_user":0,"devices":[]})", "Parse error: error decoding response body"},
      {R"({"user_id":"u","is_new_user":false})", "Parse error: error decoding response body"},
      {R"(["u", false])", "Parse error: error decoding response body"},
      {R"({"user_id":"u","is_new_user":false,"devices":[]} {})", "Parse error: error decoding response body"},
      {"", "Parse error: error decoding response body"},
  };
  auto c = client_for("dev-a");
  for (const auto& tc : login_cases) {
    SCOPED_TRACE(tc.body);
    relay_->force_reply("/devices/login", relay::ForcedReply{200, tc.body, "application/json", {}});
    auto r = c.login();
    EXPECT_EQ(r.ok() ? std::string() : r.error(), tc.expected);
  }
  // The table above checks only whether a reply is accepted. This one checks that the four values
  // of a device end up in the right members.
  relay_->force_reply("/devices/login", relay::ForcedReply{200, R"({"user_id":"u","is_new_user":true,"devices":[)" +
                                                                    device + "]}",
                                                           "application/json", {}});
  auto listed = c.login();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->devices, (std::vector<RemoteDevice>{{"d", "n", "r", "l"}}));

  const ReplyCase register_cases[] = {
      {R"({"device_id":"d","user_id":"u","is_new_user":true})", ""},
      {R"({"device_id":"d","user_id":"u"})", "Parse error: error decoding response body"},
      {R"({"device_id":"d","user_id":"u","is_new_user":true,"is_new_user":false})",
       "Parse error: error decoding response body"},
      {R"({"device_id":"d","user_id":null,"is_new_user":true})", "Parse error: error decoding response body"},
  };
  for (const auto& tc : register_cases) {
    SCOPED_TRACE(tc.body);
    relay_->force_reply("/devices/register", relay::ForcedReply{200, tc.body, "application/json", {}});
    auto r = c.register_device("dev-z", "Z", "alice", kPassword, "a2V5");
    EXPECT_EQ(r.ok() ? std::string() : r.error(), tc.expected);
  }
}

// Valid JSON without a usable count is read as 0: a string, a negative number, 2.5 and even 3.0.
// Integers beyond 32 bits keep their low 32 bits, so 4294967297, which is 2^32 + 1, gives 1, and
// 2^64 - 1 gives 4294967295. A body that is not plain JSON, or that names stored twice, fails the
// push.
TEST_F(RelayClientTest, StoredCountOfAPushReply) {
  enrol("dev-a");
  struct Case {
    const char* body;
    std::optional<std::uint32_t> stored;  // empty: the push fails with the decoding text
  };
  const Case cases[] = {
      {R"({"stored":3})", 3},
      {R"({"stored":"3"})", 0},
      {R"({"stored":-1})", 0},
      {R"({"stored":2.5})", 0},
      {R"({"stored":3.0})", 0},
      {R"({"stored":null})", 0},
      {R"({})", 0},
      {R"([])", 0},
      {R"(7)", 0},
      {R"({"stored":4294967297})", 1},
      {R"({"stored":18446744073709551615})", 4294967295u},
      {R"({"stored":1,"other":[1,{"a":1}]})", 1},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"stored=3", std::nullopt},
      {"\xEF\xBB\xBF{\"stored\":3}", std::nullopt},
      {"{\"stored\":3} // note", std::nullopt},
      {R"({"stored":1,"stored":2})", std::nullopt},
  };
  auto c = client_for("dev-a");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    relay_->force_reply("/devices/sync-push", relay::ForcedReply{200, tc.body, "application/json", {}});
    auto r = c.push({});
    if (tc.stored) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *tc.stored);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "error decoding response body");
    }
  }
}

// Decoding failures of a pull come without the "Pull error: " that a bad status gets. In the last
// case the outer array is the reply and the inner one its empty message list.
TEST_F(RelayClientTest, PullReplyFailuresHaveNoPrefix) {
  enrol("dev-a");
  auto c = client_for("dev-a");
  const ReplyCase cases[] = {
      {R"({"messages":[["1","s","p","c"],{"id":"2","sender_device_id":"s","encrypted_payload":"p","created_at":"c"}]})",
       ""},
      {R"({"messages":[{"id":"1","sender_device_id":"s","encrypted_payload":"p"}]})", "error decoding response body"},
      {R"({"messages":{}})", "error decoding response body"},
      {R"({"messages":[],"messages":[]})", "error decoding response body"},
      {"[[]]", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    relay_->force_reply("/devices/sync-pull", relay::ForcedReply{200, tc.body, "application/json", {}});
    auto r = c.pull();
    EXPECT_EQ(r.ok() ? std::string() : r.error(), tc.expected);
  }
  // The first message of this body is written as an array and the second as an object; both must
  // give the same fields.
  relay_->force_reply("/devices/sync-pull", relay::ForcedReply{200, cases[0].body, "application/json", {}});
  auto pulled = c.pull();
  ASSERT_TRUE(pulled.ok());
  EXPECT_EQ(*pulled, (std::vector<PendingMessage>{{"1", "s", "p", "c"}, {"2", "s", "p", "c"}}));
}

// Bodies are compared byte for byte: no spaces between tokens, a fixed key order, and the quote
// inside the payload escaped. The calls go to the real relay without forced replies, so it accepts
// this form as well.
TEST_F(RelayClientTest, RequestBodiesAreCompactJsonInTheirKeyOrder) {
  enrol("dev-a");
  enrol("dev-b");
  auto c = client_for("dev-a");
  ASSERT_TRUE(c.login().ok());
  ASSERT_TRUE(c.push({{"dev-b", "PAY\"LOAD"}}).ok());
  ASSERT_TRUE(c.pull().ok());
  ASSERT_TRUE(c.ack({"m1", "m2"}).ok());
  // dev-a is enrolled already, so the relay answers 409, which counts as success here. The body
  // was sent and recorded all the same.
  ASSERT_TRUE(c.register_device("dev-a", "Lap top", "alice", kPassword, "a2V5").ok());
  const std::string pw = kPassword;
  const std::pair<const char*, std::string> expected[] = {
      {"/devices/login", R"({"username":"alice","password":")" + pw + R"(","device_id":"dev-a"})"},
      {"/devices/sync-push", R"({"username":"alice","password":")" + pw +
                                 R"(","device_id":"dev-a","targets":[{"target_device_id":"dev-b","encrypted_payload":"PAY\"LOAD"}]})"},
      {"/devices/sync-pull", R"({"username":"alice","password":")" + pw + R"(","device_id":"dev-a"})"},
      {"/devices/sync-ack",
       R"({"username":"alice","password":")" + pw + R"(","device_id":"dev-a","message_ids":["m1","m2"]})"},
      {"/devices/register", R"({"device_id":"dev-a","device_name":"Lap top","username":"alice","password":")" + pw +
                                R"(","identity_key":"a2V5"})"},
  };
  for (const auto& [path, body] : expected) {
    auto recorded = relay_->last_request(path);
    ASSERT_TRUE(recorded.has_value()) << path;
    EXPECT_EQ(recorded->body, body) << path;
    EXPECT_EQ(recorded->content_type, "application/json") << path;
  }
}

TEST_F(RelayClientTest, TimeOutAndCutRepliesFail) {
  enrol("dev-a");
  // Both limits, 1000 ms and 300 ms, are far below the 30 s for which the relay holds back its
  // answer, so the pull has to end by running out of time.
  RelayClient quick(RelayCredentials{"alice", kPassword, "dev-a"}, relay_->base_url(), RelayTimeouts{1000ms, 300ms});
  relay_->delay_replies("/devices/sync-pull", 30s);
  auto pulled = quick.pull();
  ASSERT_FALSE(pulled.ok());
  EXPECT_EQ(pulled.error().rfind("Network error: error sending request for url (" + relay_->base_url() +
                                     "/devices/sync-pull): ",
                                 0),
            0u)
      << pulled.error();
  EXPECT_NE(pulled.error().find("timed out"), std::string::npos) << pulled.error();
  relay_->clear_hooks();

  // Status and headers arrive, the body never does.
  for (const char* path : {"/devices/sync-push", "/devices/sync-ack", "/devices/login"}) {
    relay_->cut_replies(path);
  }
  // What a missing body means depends on the call. A push needs it for the count and fails with
  // the bare read error, a log-in puts "Parse error: " in front, and an acknowledgement succeeds
  // on its status alone.
  auto c = client_for("dev-a");
  auto pushed = c.push({});
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().rfind("error reading response body", 0), 0u) << pushed.error();
  EXPECT_TRUE(c.ack({"x"}).ok());  // the acknowledgement's body is never read
  auto login = c.login();
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().rfind("Parse error: error reading response body", 0), 0u) << login.error();
}

// Each cut reply closes its connection (here one kept from an earlier answer) while another device's
// connection sits idle; the relay must let it go rather than count it against the address's limit.
TEST_F(RelayClientTest, CutRepliesLeaveRoomForLaterConnections) {
  enrol("dev-a");
  enrol("dev-b");
  auto c = client_for("dev-a");
  auto other = client_for("dev-b");
  // This pull leaves the second device with an open, idle connection that takes up a place of its
  // own under the limit per address.
  ASSERT_TRUE(other.pull().ok());
  relay_->cut_replies("/devices/sync-ack");
  // Runs eight rounds more than the relay's default number of connections per address. If closed
  // connections still counted, a pull would be refused before the loop ends. The pull also gives
  // the cut acknowledgement a kept connection to close.
  for (unsigned i = 0; i < relay::RelayOptions{}.max_connections_per_address + 8; ++i) {
    auto pulled = c.pull();
    ASSERT_TRUE(pulled.ok()) << "after " << i << " cut replies: " << pulled.error();
    ASSERT_TRUE(c.ack({"x"}).ok());
  }
}

// A relay busy for a moment (here: the account's log-in budget spent) says when to come back; the
// client waits that long and tries once more, but does not wait out a long refusal.
TEST(RelayClientBusyRelay, WaitsOutAShortRetryAfterOnceAndNoLonger) {
  struct Case {
    const char* what;
    double refill_seconds;
    const char* error;  // empty: the log-in succeeds
    std::size_t logins;
  };
  // logins counts the requests that reached the relay. The wrong password is the first and the
  // refused log-in the second; the repeat after a short wait makes 3, while 2 means that the
  // client gave up.
  const Case cases[] = {
      {"a second's wait is waited out", 1, "", 3},
      {"a minute's wait is not", 60, "Relay error: 429 Too Many Requests", 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Each case gets its own relay and folder, so the budget spent in one does not carry over to
    // the next.
    const auto dir = make_temp_dir();
    relay::FaultyRelayOptions options;
    options.db_path = (dir / "relay.db").string();
    options.port = 0;
    options.password_cost = relay::PasswordCost::minimum();
    // A single failure spends the budget, and account_refill_seconds decides how long the relay
    // then asks the client to wait: 1 s is waited out, 60 s is not.
    options.login.account_failures = 1;
    options.login.account_refill_seconds = tc.refill_seconds;
    auto relay = relay::FaultyRelay::start(options);
    ASSERT_TRUE(relay.ok()) << relay.error();
    const std::string url = (*relay)->base_url();
    ASSERT_TRUE(RelayClient(std::nullopt, url).register_device("dev-a", "A", "alice", kPassword, "a2V5").ok());
    // Log-ins naming no device of the account share the account's budget.
    EXPECT_EQ(RelayClient(RelayCredentials{"alice", "wrong", "dev-z"}, url).login().error(), "Invalid credentials");
    auto login = RelayClient(RelayCredentials{"alice", kPassword, "dev-z"}, url).login();
    if (*tc.error) {
      ASSERT_FALSE(login.ok());
      EXPECT_EQ(login.error(), tc.error);
    } else {
      EXPECT_TRUE(login.ok()) << login.error();
    }
    EXPECT_EQ((*relay)->request_count("/devices/login"), tc.logins);
    (*relay)->stop();
    std::filesystem::remove_all(dir);
  }
}

// The error text is handed on as UTF-8. The byte E9 is an e with acute accent in ISO-8859-1 and
// becomes the two bytes C3 A9.
TEST_F(RelayClientTest, RegisterErrorBodyIsDecodedByItsCharset) {
  relay_->force_reply("/devices/register",
                      relay::ForcedReply{500, "caf\xE9", "text/plain; charset=ISO-8859-1", {}});
  auto r = client().register_device("dev-a", "Laptop", "alice", kPassword, "a2V5");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Register error: caf\xC3\xA9");
}

// A byte order mark wins over the label and is removed from the text: the bytes FE FF are followed
// even where the header says utf-8. Without a mark the label decides, and a missing or unknown
// label means UTF-8, in which a lone E9 becomes the replacement character EF BF BD.
TEST(DecodeBodyText, CharsetLabelsAndByteOrderMarks) {
  struct Case {
    std::string body;
    const char* content_type;
    std::string expected;
  };
  // Texts with zero bytes are built with an explicit length, since a plain literal would end at
  // the first zero. In UTF-16 two paired units give one character, while a unit without its
  // partner or an odd last byte gives one replacement. In UTF-8 a sequence cut off at the end
  // gives one replacement, but the bytes C0 AF give two and ED A0 80 three.
  const Case cases[] = {
      {"plain", "", "plain"},
      {"caf\xC3\xA9", "text/plain", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; charset=latin1", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain;charset=\"ISO-8859-1\"", "caf\xC3\xA9"},
      {"\x80", "text/plain; charset=us-ascii", "\xE2\x82\xAC"},  // web "ascii" is windows-1252
      {"caf\xE9", "text/plain; charset=utf-8", "caf\xEF\xBF\xBD"},
      {"caf\xE9", "text/plain; charset=no-such-charset", "caf\xEF\xBF\xBD"},
      {"caf\xE9", "text/plain; charset=utf-8//IGNORE", "caf\xEF\xBF\xBD"},
      {"\xEF\xBB\xBFok", "text/plain; charset=latin1", "ok"},
      {std::string("\xFF\xFEo\0k\0", 6), "text/plain", "ok"},
      {std::string("\xFE\xFF\0o\0k", 6), "text/plain; charset=utf-8", "ok"},
      {std::string("o\0k\0", 4), "text/plain; charset=utf-16", "ok"},
      {std::string("\x3D\xD8\x00\xDE", 4), "text/plain; charset=utf-16le", "\xF0\x9F\x98\x80"},
      {std::string("\x3D\xD8o\0", 4), "text/plain; charset=utf-16le", "\xEF\xBF\xBDo"},
      {std::string("o\0k", 3), "text/plain; charset=utf-16le", "o\xEF\xBF\xBD"},
      {"\xE2\x82", "", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80\xC0\xAFx", "", "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.content_type);
    EXPECT_EQ(decode_body_text(tc.body, tc.content_type), tc.expected);
  }
}

// Plain http is accepted for loopback alone, and the whole host has to match. Any IPv4 address
// starting with 127 counts while 128 does not, localhost is compared without regard to case, and
// IPv6 has just the one address. A longer name that merely begins with a loopback address or with
// localhost is an ordinary host and is refused.
TEST(RelayUrlPolicy, HttpsAnywhereHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://relay.example.com/devices/login", true},
      {"https://10.1.2.3:8443/devices/login", true},
      {"http://127.0.0.1:8765/devices/login", true},
      {"http://127.200.3.4/devices/login", true},
      {"http://localhost:8765/devices/login", true},
      {"http://LocalHost/devices/login", true},
      {"http://[::1]:8765/devices/login", true},
      {"http://relay.example.com/devices/login", false},
      {"http://10.0.0.1/devices/login", false},
      {"http://128.0.0.1/devices/login", false},
      {"http://127.0.0.1.example.com/devices/login", false},
      {"http://localhost.example.com/devices/login", false},
      {"http://[::2]/devices/login", false},
      {"ftp://127.0.0.1/devices/login", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(check_relay_url(tc.url).ok(), tc.allowed) << tc.url;
  }
}

// The refusal comes while the request is being built, so the test needs no server. It is reported
// as a network error with the full URL, like a failed connection.
TEST(RelayUrlPolicy, RefusedUrlIsANetworkErrorWithoutARequest) {
  RelayClient c(RelayCredentials{"alice", kPassword, "dev-a"}, "http://relay.example.com");
  auto login = c.login();
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error(),
            "Network error: builder error for url (http://relay.example.com/devices/login): URL scheme is not allowed");
}

// The phrases are a fixed part of the error texts, so their exact spelling matters, such as 203
// without a hyphen. A code without a phrase here keeps its number and gets a placeholder.
TEST(StatusText, CanonicalPhrases) {
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(203), "203 Non Authoritative Information");
  EXPECT_EQ(status_text(413), "413 Payload Too Large");
  EXPECT_EQ(status_text(425), "425 <unknown status code>");
  EXPECT_EQ(status_text(799), "799 <unknown status code>");
}

// A plain server that records the paths it sees and answers /devices/login with a redirect.
class RecordingServer {
 public:
  // The port is bound before the thread starts, so base_url() is right at once. The constructor
  // returns only when the server is running, so neither a request nor stop() can come too early.
  RecordingServer() {
    // The pattern matches any path, so an unexpected one is recorded for the test to see instead
    // of being answered with 404.
    server_.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's threads while the test reads the list on its own, so both
        // sides take the lock. The braces release it before the answer is prepared.
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(req.path);
      }
      if (req.path == "/devices/login" || req.path == "/devices/register") {
        res.status = 302;
        res.set_header("Location", "/elsewhere");
        res.set_content("moved", "text/plain");
        return;
      }
      res.set_content(R"({"messages":[]})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~RecordingServer() {
    // stop() makes listen_after_bind() return, which lets the join finish. The thread must be
    // joined before the members it uses are destroyed.
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Both errors come from the redirect answer itself: its status 302 for the log-in and its body for
// the registration. The recorded paths show one request for each call.
TEST(RelayClientTransport, RedirectsAreNotFollowed) {
  RecordingServer server;
  RelayClient c(RelayCredentials{"alice", kPassword, "dev-a"}, server.base_url());
  EXPECT_EQ(c.login().error(), "Relay error: 302 Found");
  EXPECT_EQ(c.register_device("dev-a", "L", "alice", kPassword, "a2V5").error(), "Register error: moved");
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/devices/login", "/devices/register"}));
}

// Base URL and path are joined as plain text. A base that ends in a slash therefore gives a path
// with two slashes, which the client sends as it is.
TEST(RelayClientTransport, BaseUrlIsUsedExactlyAsConfigured) {
  RecordingServer server;
  RelayClient c(RelayCredentials{"alice", kPassword, "dev-a"}, server.base_url() + "/");
  EXPECT_TRUE(c.pull().ok());
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"//devices/sync-pull"}));
}

// A listening socket on a free loopback port, for servers that answer (or fail to) by hand.
int listen_on_loopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The braces leave the port at 0, so bind picks a free one; getsockname below reads back which
  // one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // From here on the system queues incoming connections, so a client may connect before the
  // server's thread has called accept. That is why the servers using this socket need no loop that
  // waits for them to run.
  EXPECT_EQ(listen(fd, 8), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A server that keeps its first connection open after answering, then drops it (a reset, no answer)
// when the next request arrives on it, as a relay does that closes an idle connection just as the
// client reuses it. Later connections are answered.
class DroppingServer {
 public:
  // Socket and port are set before the thread starts, because the thread uses the socket at once.
  DroppingServer() {
    listen_fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~DroppingServer() {
    // Wakes the thread if it is waiting in accept, which then fails and ends serve(). Closing the
    // descriptor alone need not wake it, and the join below would hang.
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  int answered() const { return answered_; }

 private:
  // Reads one request (headers and the body its Content-Length names); false when the peer went.
  static bool read_request(int fd) {
    std::string data;
    char buffer[4096];
    // npos stands for headers that are not complete yet. After that, need is the size of the whole
    // request: with the blank line found at byte 100 and a Content-Length of 20 it is 100 + 4 + 20
    // = 124.
    std::size_t need = std::string::npos;
    while (need == std::string::npos || data.size() < need) {
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      // 0 means that the peer closed the connection in order, a negative value that it failed;
      // either way no full request will come.
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = data.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        std::size_t body = 0;
        const std::size_t at = data.find("Content-Length: ");
        // 16 is the length of "Content-Length: " with its space. A match behind the end of the
        // headers belongs to the body and is ignored; without the header the body counts as empty.
        if (at != std::string::npos && at < end) body = std::stoul(data.substr(at + 16));
        need = end + 4 + body;
      }
    }
    return true;
  }
  static void answer(int fd) {
    // The connection stays open after the reply, so the client finds its end by the length alone:
    // {"messages":[]} is exactly 15 bytes. The same reply serves a push, where the missing stored
    // count reads as 0.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"messages\":[]}";
    (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  void serve() {
    // Serves one connection at a time; the next is accepted once the current one is closed. A
    // failing accept is the sign to stop, given by the destructor.
    for (;;) {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      const int connection = ++connections_;
      while (read_request(fd)) {
        // Counted before the reply goes: the client may check the count as soon as it has read it.
        ++answered_;
        answer(fd);
        // Later connections go on reading and answering; what follows applies to the first one
        // only.
        if (connection != 1) continue;
        // The next request on the first connection is dropped with a reset as it arrives.
        char byte;
        // Waits for the first byte of the second request but leaves it unread. If the client
        // closes the connection instead, there is nothing to drop and an ordinary close follows.
        if (recv(fd, &byte, 1, MSG_PEEK) <= 0) break;
        // Lingering switched on with a time of 0 makes close send a reset instead of an orderly
        // end, so the client sees its request fail in the middle.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        break;
      }
      close(fd);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Both counters are changed by the server's thread and read by the test while that thread still
  // runs, hence atomic.
  std::atomic<int> connections_{0};
  std::atomic<int> answered_{0};
};

TEST(RelayClientTransport, ARequestDroppedOnAKeptConnectionGoesAgainOnANewOne) {
  // Declared before the client, so the client is destroyed first and closes its connection.
  // Otherwise the server's thread could still be waiting for data on it, and the join in the
  // destructor would not return.
  DroppingServer server;
  RelayClient c(RelayCredentials{"alice", kPassword, "dev-a"}, server.base_url());
  ASSERT_TRUE(c.pull().ok());
  // A large body: the reset comes while it is still being written.
  auto again = c.push({PushTarget{"dev-b", std::string(8u << 20, 'A')}});
  EXPECT_TRUE(again.ok()) << again.error();
  // The first connection carries the pull and the dropped push, the second the repeated push. The
  // dropped request was never answered, so two answers go with two connections.
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.answered(), 2);
}

// A server that answers every request as a test says, counting them.
class ScriptedServer {
 public:
  using Handler = std::function<void(int call, httplib::Response&)>;
  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    // The handler gets the number of the request, counted from 1, so a script can treat the first
    // one differently from a repeat.
    server_.Post(R"(.*)", [this](const httplib::Request&, httplib::Response& res) { handler_(++calls_, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~ScriptedServer() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int calls() const { return calls_; }

 private:
  Handler handler_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> calls_{0};
};

// A relay short of memory for a moment answers 503 and says when to come back: a short wait is waited
// out once, as for 429; a long one, or none given, fails at once.
TEST(RelayClientBusyRelay, WaitsOutAShort503Once) {
  struct Case {
    const char* what;
    const char* retry_after;  // empty: no header
    const char* error;        // empty: the pull succeeds
    int calls;
  };
  // calls counts the requests that arrived: the refused one and its repeat make 2, while 1 shows
  // that the client did not try again.
  const Case cases[] = {
      {"a second's wait", "1", "", 2},
      {"a minute's wait", "60", "Pull error: 503 Service Unavailable", 1},
      {"no wait given", "", "Pull error: 503 Service Unavailable", 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    ScriptedServer server([&](int call, httplib::Response& res) {
      // Only the first request is refused. A repeat would succeed, so an error at the end proves
      // that there was none.
      if (call == 1) {
        res.status = 503;
        if (*tc.retry_after) res.set_header("Retry-After", tc.retry_after);
        res.set_content("Service Unavailable", "text/plain");
        return;
      }
      res.set_content(R"({"messages":[]})", "application/json");
    });
    auto pulled = RelayClient(RelayCredentials{"alice", kPassword, "dev-a"}, server.base_url()).pull();
    if (*tc.error) {
      ASSERT_FALSE(pulled.ok());
      EXPECT_EQ(pulled.error(), tc.error);
    } else {
      EXPECT_TRUE(pulled.ok()) << pulled.error();
    }
    EXPECT_EQ(server.calls(), tc.calls);
  }
}

// Whatever answers on the relay's address cannot make the client hold an answer of any size: past the
// bound the exchange ends with a read failure, whether the length was announced or not.
TEST(RelayClientTransport, AnswersPastTheBoundAreNotRead) {
  // 1 MiB, which is the 1048576 named in the expected error text.
  constexpr std::size_t kBound = 1u << 20;
  const std::string messages_prefix = R"({"messages":[{"id":"m","sender_device_id":"d","encrypted_payload":")";
  struct Case {
    const char* what;
    std::size_t payload;
    bool announced;
    bool fits;
  };
  // The 4096 bytes held back leave room for the JSON around the payload, so the whole body and not
  // just the payload stays under the bound. The other two bodies are over 64 MiB, once with the
  // length in the headers and once without.
  const Case cases[] = {
      {"under the bound", kBound - 4096, true, true},
      {"past it, length announced", 64u << 20, true, false},
      {"past it, chunked", 64u << 20, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    ScriptedServer server([&](int, httplib::Response& res) {
      std::string body = messages_prefix + std::string(tc.payload, 'A') + R"(","created_at":"t"}]})";
      if (tc.announced) {
        res.set_content(body, "application/json");
        return;
      }
      // The provider is called after this handler has returned, so the body is shared with the
      // lambda to stay alive until the last piece is sent.
      auto shared = std::make_shared<std::string>(std::move(body));
      res.set_chunked_content_provider("application/json", [shared](std::size_t offset, httplib::DataSink& sink) {
        // The provider is called again and again with the offset reached so far. done() ends the
        // chunked answer; without it the client could not tell that the body is complete.
        if (offset >= shared->size()) {
          sink.done();
          return true;
        }
        // Sends pieces of 64 KiB, the last one being whatever is left.
        const std::size_t n = std::min<std::size_t>(64u << 10, shared->size() - offset);
        return sink.write(shared->data() + offset, n);
      });
    });
    RelayTimeouts bounds;
    // The bound on the size of a reply travels in the same structure as the time limits, whose
    // defaults are kept here.
    bounds.max_reply_bytes = kBound;
    auto pulled = RelayClient(RelayCredentials{"alice", kPassword, "dev-a"}, server.base_url(), bounds).pull();
    if (tc.fits) {
      ASSERT_TRUE(pulled.ok()) << pulled.error();
      EXPECT_EQ(pulled->size(), 1u);
      continue;
    }
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), "error reading response body for url (" + server.base_url() +
                                  "/devices/sync-pull): the answer is larger than 1048576 bytes, more than a relay "
                                  "ever sends; none of it was used");
  }
}

// A server that reads the start of a request and then closes the connection without an answer, as
// the relay does with a body too slow for the room it holds.
class ClosingServer {
 public:
  ClosingServer() {
    listen_fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        char buffer[4096];
        (void)recv(fd, buffer, sizeof buffer, 0);
        // As in the server above, a linger time of 0 turns the close into a reset, so the client
        // sees a broken connection and not an empty answer.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
      }
    });
  }
  ~ClosingServer() {
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Only a connection that ran out of time or closed before the answer counts as cut short: that is what
// makes the next message smaller. A relay that answers, or that cannot be reached at all, does not.
TEST_F(RelayClientTest, APushCutShortIsToldApartFromOtherFailures) {
  enrol("dev-a");
  enrol("dev-b");
  {
    ClosingServer server;
    RelayClient c(RelayCredentials{"alice", kPassword, "dev-a"}, server.base_url());
    // At 4 MiB the body is far larger than the 4096 bytes the server reads at most, so the
    // connection breaks while the request is still under way.
    auto pushed = c.push({PushTarget{"dev-b", std::string(4u << 20, 'A')}});
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error().rfind("Network error: ", 0), 0u) << pushed.error();
    EXPECT_TRUE(c.last_exchange_cut_short());
  }
  RelayClient quick(RelayCredentials{"alice", kPassword, "dev-a"}, relay_->base_url(), RelayTimeouts{1000ms, 300ms});
  relay_->delay_replies("/devices/sync-push", 30s);
  ASSERT_FALSE(quick.push({PushTarget{"dev-b", "x"}}).ok());
  // Running out of time counts the same as a closed connection. The flag speaks of the latest
  // exchange, so it is read right after the push it belongs to.
  EXPECT_TRUE(quick.last_exchange_cut_short());
  relay_->clear_hooks();
  // The relay now answers with an error. The push fails, but the connection carried it through, so
  // a smaller message would not help and the flag must be false.
  relay_->force_reply("/devices/sync-push", relay::ForcedReply{500, "oops", "text/plain", {}});
  auto c = client_for("dev-a");
  ASSERT_FALSE(c.push({PushTarget{"dev-b", "x"}}).ok());
  EXPECT_FALSE(c.last_exchange_cut_short());
  relay_->clear_hooks();
  ASSERT_TRUE(c.push({PushTarget{"dev-b", "x"}}).ok());
  EXPECT_FALSE(c.last_exchange_cut_short());
  // Finds a port that nobody listens on: the system picks a free one, its number is read, and the
  // socket is closed without ever listening. A connection to it is refused, which is a failure
  // before any part of the message was sent.
  const std::string closed_url = [] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }();
  RelayClient nowhere(RelayCredentials{"alice", kPassword, "dev-a"}, closed_url);
  ASSERT_FALSE(nowhere.push({PushTarget{"dev-b", "x"}}).ok());
  EXPECT_FALSE(nowhere.last_exchange_cut_short());
}

// The whole text is compared, which fixes the key order and the missing spaces; the quote in the
// device id must come out escaped.
TEST(RemoteDeviceJson, KeysInDeclarationOrder) {
  wire::Writer out;
  wire::write_device_listing(out, RemoteDevice{"d\"1", "Laptop", "2026-01-02 03:04:05", "2026-01-02 03:04:06"});
  EXPECT_EQ(out.str(),
            R"({"device_id":"d\"1","device_name":"Laptop","registered_at":"2026-01-02 03:04:05","last_seen":"2026-01-02 03:04:06"})");
}

}  // namespace
}  // namespace tovrell::sync
