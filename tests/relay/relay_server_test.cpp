// The relay's HTTP face, spoken to with a plain HTTP client: input checks, the page's cross-origin
// log-in check, per-reply bounds, a restart over the same file and parallel senders.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "relay/relay_server.h"

namespace tovrell::relay {
namespace {

// Runs a real relay inside the test process, on a free port and over a database in a fresh folder.
// Each test begins with alice owning dev-a and dev-b and bob owning dev-x. A test that needs other
// limits calls start again; the accounts stay, because the file does.
class RelayServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "relay-server-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    start();
    ASSERT_EQ(post("/devices/register", register_body("dev-a", "alice", "pw")).status, 200);
    ASSERT_EQ(post("/devices/register", register_body("dev-b", "alice", "pw")).status, 200);
    ASSERT_EQ(post("/devices/register", register_body("dev-x", "bob", "pw2")).status, 200);
  }
  void TearDown() override {
    // The server goes first, so that it no longer has the database open when the folder is
    // deleted.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  void start(std::size_t pull_max_messages = 200, const std::function<void(RelayOptions&)>& adjust = {}) {
    // The old server is destroyed before the new one opens the same file, so two servers never
    // share it. This also makes a second call to start a true restart.
    server_.reset();
    RelayOptions options;
    options.db_path = (dir_ / "relay.db").string();
    options.port = 0;
    // Every request here checks a password, so the cheapest hashing cost keeps the suite quick.
    options.password_cost = PasswordCost::minimum();
    // The 413 cases below lean on this bound: they send 70 KiB against 64 KiB.
    options.max_body_bytes = 64 * 1024;
    options.pull_max_messages = pull_max_messages;
    options.keep_alive_seconds = 1;
    // Runs last, so a test can override any value set above. An empty function counts as false and
    // is skipped.
    if (adjust) adjust(options);
    auto started = RelayServer::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }

  struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
  };
  // Builds a client for each call and shares none, which lets several threads post at once. No
  // answer at all comes back as status 0, which no expected status matches.
  Reply post(const std::string& path, const std::string& body) {
    httplib::Client http("127.0.0.1", server_->port());
    auto res = http.Post(path, body, "application/json");
    if (!res) return {};
    return {res->status, res->body, res->headers};
  }
  // The values go into the JSON as they are, without escaping, so callers must pass text free of
  // quotes and backslashes.
  static std::string register_body(const std::string& device, const std::string& user, const std::string& password) {
    return R"({"device_id":")" + device + R"(","device_name":"N","username":")" + user + R"(","password":")" +
           password + R"(","identity_key":"a2V5"})";
  }
  // Gives the log-in fields and the device id without the surrounding braces, so that a test can
  // add its own fields before closing the object.
  static std::string auth(const std::string& device, const std::string& user = "alice", const std::string& pw = "pw") {
    return R"("username":")" + user + R"(","password":")" + pw + R"(","device_id":")" + device + "\"";
  }
  // Pulling does not remove anything; only an acknowledgement does. Tests can therefore call this
  // repeatedly to look at a queue without changing it.
  std::vector<std::string> pull_ids(const std::string& device) {
    auto reply = post("/devices/sync-pull", "{" + auth(device) + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> ids;
    const auto parsed = nlohmann::json::parse(reply.body);
    for (const auto& m : parsed.at("messages")) ids.push_back(m.at("id").get<std::string>());
    return ids;
  }

  std::filesystem::path dir_;
  std::unique_ptr<RelayServer> server_;
};

TEST_F(RelayServerTest, BadRequestsAreRefusedAndChangeNothing) {
  struct Case {
    const char* path;
    std::string body;
    int status;
  };
  // The bodies fail at different depths: not JSON, text after the object, a wrong top-level type,
  // a wrong field type, a repeated key, an empty or missing field, and a bad element inside a
  // list. The last one is 70 KiB of blanks, which is no JSON either, yet gets 413 because its size
  // is judged first.
  const Case cases[] = {
      {"/devices/login", "not json", 400},
      {"/devices/login", R"({"username":"alice","password":"pw"} trailing)", 400},
      {"/devices/login", R"(["alice","pw"])", 400},
      {"/devices/login", R"({"username":"alice","password":1})", 400},
      {"/devices/login", R"({"username":"alice","username":"bob","password":"pw"})", 400},
      {"/devices/register", R"({"device_id":"","device_name":"N","username":"carol","password":"p","identity_key":""})",
       400},
      {"/devices/register", R"({"device_id":"d","device_name":"N","username":"","password":"p","identity_key":""})", 400},
      {"/devices/register", R"({"device_id":"d","username":"carol","password":"p","identity_key":""})", 400},
      {"/devices/sync-push", "{" + auth("dev-a") + R"(,"targets":{}})", 400},
      {"/devices/sync-push", "{" + auth("dev-a") + R"(,"targets":[{"target_device_id":"dev-b"}]})", 400},
      {"/devices/sync-push", "{" + auth("dev-a") + R"(,"targets":["dev-b"]})", 400},
      {"/devices/sync-ack", "{" + auth("dev-b") + R"(,"message_ids":[1]})", 400},
      {"/devices/sync-pull", R"({"username":"alice","password":"pw"})", 400},
      {"/devices/sync-pull", "{" + auth("dev-b") + R"(,"skip_senders":"dev-a"})", 400},
      {"/devices/sync-pull", "{" + auth("dev-b") + R"(,"skip_senders":["dev-a",7]})", 400},
      {"/devices/sync-pull", "{" + auth("dev-b") + R"(,"skip_senders":[")" + std::string(300, 'x') + "\"]}", 400},
      {"/devices/sync-pull", std::string(70 * 1024, ' '), 413},
  };
  for (const auto& tc : cases) {
    // Cut to 80 characters, since the oversized body would otherwise fill the failure message.
    SCOPED_TRACE(std::string(tc.path) + " " + tc.body.substr(0, 80));
    auto reply = post(tc.path, tc.body);
    EXPECT_EQ(reply.status, tc.status) << reply.body;
  }
  // Three of the refused registrations named carol or an empty user. That carol cannot log in
  // shows that no account was made on the way to the refusal, and dev-b's empty queue shows the
  // same for the pushes.
  EXPECT_EQ(post("/devices/login", R"({"username":"carol","password":"p"})").status, 401);
  EXPECT_TRUE(pull_ids("dev-b").empty());
}

TEST_F(RelayServerTest, WrongUserAndWrongPasswordLookTheSame) {
  auto wrong_password = post("/devices/login", R"({"username":"alice","password":"nope"})");
  auto wrong_user = post("/devices/login", R"({"username":"nobody","password":"pw"})");
  EXPECT_EQ(wrong_password.status, 401);
  EXPECT_EQ(wrong_user.status, 401);
  // Status and text must both match, or the answer would tell a caller which user names exist.
  EXPECT_EQ(wrong_password.body, wrong_user.body);
  // Device exchanges check the password too, before anything else.
  EXPECT_EQ(post("/devices/sync-pull", "{" + auth("dev-a", "alice", "nope") + "}").status, 401);
  // Registering under a name that exists adds a device to that account, so it needs the account's
  // password and does not fall back to creating a new one.
  EXPECT_EQ(post("/devices/register", register_body("dev-new", "alice", "nope")).status, 401);
}

TEST_F(RelayServerTest, RegisterConflictsAndForeignDevices) {
  // The two refusals differ: 409 when the device is already in this very account, 403 when it
  // belongs to another.
  EXPECT_EQ(post("/devices/register", register_body("dev-a", "alice", "pw")).status, 409);
  EXPECT_EQ(post("/devices/register", register_body("dev-x", "alice", "pw")).status, 403);
  // A new user name whose device is already someone else's creates no account.
  EXPECT_EQ(post("/devices/register", register_body("dev-a", "carol", "pw")).status, 403);
  EXPECT_EQ(post("/devices/login", R"({"username":"carol","password":"pw"})").status, 401);
  // Bob's device cannot act with Alice's account, nor be a target of hers.
  EXPECT_EQ(post("/devices/sync-pull", "{" + auth("dev-x") + "}").status, 403);
  EXPECT_EQ(post("/devices/sync-push", "{" + auth("dev-a") + R"(,"targets":[{"target_device_id":"dev-x","encrypted_payload":"p"}]})")
                .status,
            404);
}

TEST_F(RelayServerTest, AckOfAnotherDevicesMessageDoesNothing) {
  auto pushed = post("/devices/sync-push", "{" + auth("dev-a") +
                                               R"(,"targets":[{"target_device_id":"dev-b","encrypted_payload":"p"}]})");
  ASSERT_EQ(pushed.status, 200);
  EXPECT_EQ(pushed.body, R"({"stored":1})");
  auto ids = pull_ids("dev-b");
  ASSERT_EQ(ids.size(), 1u);
  // One body serves three devices: a sibling in the same account, a device of another account and
  // the true receiver. Only the caller changes between the requests.
  const std::string ack_body = R"(,"message_ids":[")" + ids[0] + "\"]}";
  // An acknowledgement that removes nothing is still answered with 200, so the status proves
  // nothing here. The pull after both attempts is the real check.
  EXPECT_EQ(post("/devices/sync-ack", "{" + auth("dev-a") + ack_body).status, 200);
  EXPECT_EQ(post("/devices/sync-ack", "{" + auth("dev-x", "bob", "pw2") + ack_body).status, 200);
  EXPECT_EQ(pull_ids("dev-b"), ids);
  EXPECT_EQ(post("/devices/sync-ack", "{" + auth("dev-b") + ack_body).status, 200);
  EXPECT_TRUE(pull_ids("dev-b").empty());
}

TEST_F(RelayServerTest, PullIsBoundedPerReplyAndMessagesSurviveARestart) {
  // Two messages per answer, with three queued below, makes the third one wait for a later pull.
  start(2);
  std::string targets;
  for (int i = 0; i < 3; ++i) {
    // Builds the payloads p0, p1 and p2 in one push, with a comma before each element except the
    // first.
    targets += std::string(i ? "," : "") + R"({"target_device_id":"dev-b","encrypted_payload":"p)" +
               std::to_string(i) + "\"}";
  }
  ASSERT_EQ(post("/devices/sync-push", "{" + auth("dev-a") + R"(,"targets":[)" + targets + "]}").status, 200);
  auto first = pull_ids("dev-b");
  ASSERT_EQ(first.size(), 2u);

  start(2);  // a new server over the same file
  // Compares ids, not just payloads: a device may acknowledge after a restart what it pulled
  // before, so ids and order have to stay the same.
  EXPECT_EQ(pull_ids("dev-b"), first);
  ASSERT_EQ(post("/devices/sync-ack", "{" + auth("dev-b") + R"(,"message_ids":[")" + first[0] + R"(",")" + first[1] +
                                          "\"]}")
                .status,
            200);
  auto rest = post("/devices/sync-pull", "{" + auth("dev-b") + "}");
  auto messages = nlohmann::json::parse(rest.body)["messages"];
  ASSERT_EQ(messages.size(), 1u);
  // With p0 and p1 acknowledged, the message the bound held back comes next and still carries its
  // sender.
  EXPECT_EQ(messages[0]["encrypted_payload"], "p2");
  EXPECT_EQ(messages[0]["sender_device_id"], "dev-a");
}

// A pull that names senders to skip gets the other senders' messages, even when the skipped sender has
// more queued than one answer holds; its messages stay, in order, for a pull that does not skip it.
TEST_F(RelayServerTest, APullCanLeaveOutTheMessagesOfNamedSenders) {
  // Pushes are held to one target so that the two-name skip list below shows it is not measured by
  // that bound.
  start(2, [](RelayOptions& options) { options.max_targets_per_push = 1; });
  ASSERT_EQ(post("/devices/register", register_body("dev-c", "alice", "pw")).status, 200);
  auto push = [&](const std::string& from, const std::string& payload) {
    ASSERT_EQ(post("/devices/sync-push", "{" + auth(from) + R"(,"targets":[{"target_device_id":"dev-b","encrypted_payload":")" +
                                             payload + "\"}]}")
                  .status,
              200);
  };
  // Three messages from dev-a stand ahead of dev-c's one while an answer holds two. If the relay
  // took the first two and then left out the skipped sender, the answer would be empty; it has to
  // skip while choosing.
  for (int i = 0; i < 3; ++i) push("dev-a", "from-a-" + std::to_string(i));
  push("dev-c", "from-c");
  auto payloads = [&](const std::string& skip) {
    auto reply = post("/devices/sync-pull", "{" + auth("dev-b") + skip + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const auto parsed = nlohmann::json::parse(reply.body);
    std::vector<std::string> out;
    for (const auto& m : parsed.at("messages")) out.push_back(m.at("encrypted_payload"));
    return out;
  };
  using Payloads = std::vector<std::string>;
  EXPECT_EQ(payloads(""), (Payloads{"from-a-0", "from-a-1"}));
  EXPECT_EQ(payloads(R"(,"skip_senders":[])"), (Payloads{"from-a-0", "from-a-1"}));
  EXPECT_EQ(payloads(R"(,"skip_senders":["dev-a"])"), Payloads{"from-c"});
  EXPECT_EQ(payloads(R"(,"skip_senders":["dev-c","dev-a"])"), Payloads{});
  // Nothing from dev-a was lost by being skipped: its messages come back in their old order, again
  // cut at two.
  EXPECT_EQ(payloads(R"(,"skip_senders":["dev-c"])"), (Payloads{"from-a-0", "from-a-1"}));
  // Past the 64 a device ever names, the list is refused, whatever the bound on a push's targets.
  std::string many = R"(,"skip_senders":[)";
  // Names dev-0 to dev-64, which is 65 entries, one past the bound.
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "\"dev-" + std::to_string(i) + "\"";
  EXPECT_EQ(post("/devices/sync-pull", "{" + auth("dev-b") + many + "]}").status, 400);
}

TEST_F(RelayServerTest, PageCanCheckCredentialsAcrossOrigins) {
  // Only the app's own page may read log-in answers from a browser; other sites get no grant.
  struct Case {
    std::string origin;
    std::string granted;
  };
  // Browsers send the literal origin "null" for pages such as sandboxed frames, so it has to be
  // refused like any foreign site and never echoed back.
  const Case cases[] = {{"tovrell://localhost", "tovrell://localhost"}, {"https://evil.example", ""}, {"null", ""}};
  httplib::Client http("127.0.0.1", server_->port());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.origin);
    // What a browser asks before a cross-origin POST with a JSON content type; it sends the POST
    // only if the answer allows it.
    httplib::Headers preflight = {{"Origin", tc.origin},
                                  {"Access-Control-Request-Method", "POST"},
                                  {"Access-Control-Request-Headers", "content-type"}};
    auto options = http.Options("/devices/login", preflight);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 204);
    // A missing header reads as an empty string, so the empty entries in the table stand for "no
    // grant was sent".
    EXPECT_EQ(options->get_header_value("Access-Control-Allow-Origin"), tc.granted);
    EXPECT_NE(options->get_header_value("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
    EXPECT_NE(options->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    // The grant has to be on the 401 as well as on the 200. Without it the browser would hide the
    // refusal from the page, which could not tell a wrong password from a failed connection.
    for (const char* password : {"pw", "wrong"}) {
      auto reply = http.Post("/devices/login", {{"Origin", tc.origin}},
                             std::string(R"({"username":"alice","password":")") + password + "\"}", "application/json");
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, std::string(password) == "pw" ? 200 : 401);
      EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), tc.granted);
    }
  }
  // A client that sends no Origin, such as a device, gets no cross-origin header.
  EXPECT_FALSE(post("/devices/login", R"({"username":"alice","password":"pw"})").headers.count("Access-Control-Allow-Origin"));
}

TEST_F(RelayServerTest, ParallelSendersAllGetStored) {
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::vector<std::thread> senders;
  std::atomic<int> stored{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread's number is captured by value, since the loop variable goes on changing while the
    // threads run.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto reply = post("/devices/sync-push", "{" + auth("dev-a") +
                                                    R"(,"targets":[{"target_device_id":"dev-b","encrypted_payload":")" +
                                                    std::to_string(t * 100 + i) + "\"}]}");
        // Threads only count successes; the comparison waits until all of them are joined.
        if (reply.status == 200) ++stored;
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(stored.load(), kThreads * kEach);
  // Thirty messages are fewer than the 200 one answer may hold, so a single pull shows the whole
  // queue. A push that was answered with 200 but lost would be missing here.
  EXPECT_EQ(pull_ids("dev-b").size(), static_cast<std::size_t>(kThreads * kEach));
}

// Raw bytes to the relay and the status line's code back (0 when the connection closed first).
int raw_status(int port, const std::string& request) {
  // A bare socket lets the test send what a client library would correct or refuse, such as a
  // declared length with no body behind it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  std::size_t sent = 0;
  while (sent < request.size()) {
    // The relay may refuse and close while the request is still being sent. Without MSG_NOSIGNAL
    // that would raise SIGPIPE and end the whole test program.
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send ends only the sending; the refusal may already have arrived and is still read
    // below.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buf[64] = {0};
  ssize_t got = recv(fd, buf, sizeof buf - 1, 0);
  close(fd);
  // "HTTP/1.1 413" is 12 characters, the shortest text that holds a full code. The code starts at
  // offset 9, and atoi stops at the space after it.
  if (got < 12) return 0;
  return std::atoi(buf + 9);
}

TEST_F(RelayServerTest, EveryPathIsBounded) {
  // Small bounds keep the requests short, and the cases below come in pairs, one exactly at a
  // bound and one just past it.
  start(200, [](RelayOptions& o) {
    o.max_targets_per_push = 2;
    o.max_ids_per_ack = 3;
    o.max_header_bytes = 2048;
    o.max_devices_per_account = 3;
  });
  const std::string target = R"({"target_device_id":"dev-b","encrypted_payload":"p"})";
  // Sends blanks in chunks of at most 16 KiB, each led by its size in hexadecimal. For 70 KiB that
  // is four chunks of 4000 and one of 1800: the first four come to exactly 64 KiB, and the fifth
  // crosses the bound. No length is declared, so the relay has to count as it reads.
  auto chunked = [](const std::string& path, std::size_t bytes) {
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: r\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t left = bytes; left > 0;) {
      std::size_t n = std::min<std::size_t>(left, 16 * 1024);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      request += size + std::string(n, ' ') + "\r\n";
      left -= n;
    }
    // A chunk of size zero followed by an empty line ends the body.
    return request + "0\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // Extra headers are put in as given, so each must bring its own line ending.
  auto post_raw = [](const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: r\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The 1000 blanks get 400, not 413: the size passed and only the parsing failed. The declared
  // length of 99999999 comes with no body at all, so the relay has to refuse on the header alone
  // instead of waiting for bytes.
  const Case cases[] = {
      {"targets at the bound", post_raw("/devices/sync-push", "{" + auth("dev-a") + R"(,"targets":[)" + target + "," +
                                                                  target + "]}"),
       200},
      {"targets past the bound", post_raw("/devices/sync-push", "{" + auth("dev-a") + R"(,"targets":[)" + target +
                                                                    "," + target + "," + target + "]}"),
       400},
      {"ids at the bound", post_raw("/devices/sync-ack", "{" + auth("dev-b") + R"(,"message_ids":["1","2","3"]})"), 200},
      {"ids past the bound",
       post_raw("/devices/sync-ack", "{" + auth("dev-b") + R"(,"message_ids":["1","2","3","4"]})"), 400},
      {"headers past the bound", post_raw("/devices/sync-pull", "{" + auth("dev-b") + "}",
                                          "X-Filler: " + std::string(3000, 'x') + "\r\n"),
       431},
      {"headers far past the bound", post_raw("/devices/sync-pull", "{}", "X-Filler: " + std::string(200000, 'x') + "\r\n"),
       431},
      {"chunked body within the bound", chunked("/devices/sync-pull", 1000), 400},
      {"chunked body past the bound", chunked("/devices/sync-pull", 70 * 1024), 413},
      {"declared length past the bound", "POST /devices/sync-pull HTTP/1.1\r\nHost: r\r\nContent-Length: 99999999\r\n\r\n",
       413},
      {"a path that is not an endpoint", post_raw("/devices/other", "{}"), 404},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(raw_status(server_->port(), tc.request), tc.status);
  }
  // With dev-a and dev-b from the set-up, dev-c takes the third and last place.
  EXPECT_EQ(post("/devices/register", register_body("dev-c", "alice", "pw")).status, 200);
  auto refused = post("/devices/register", register_body("dev-d", "alice", "pw"));
  EXPECT_EQ(refused.status, 403);
  // A device of another account is refused with 403 too, so the text is what tells the two apart.
  EXPECT_EQ(refused.body, "Account has reached its device limit");
}

TEST_F(RelayServerTest, GuessesBeyondTheBudgetAreTurnedAwayUntilItRecovers) {
  start(200, [](RelayOptions& o) {
    // Three failures use up an account's budget and one second gives an attempt back. The address
    // allowance is set far higher, so that the refusals below come from the account's budget
    // alone.
    o.login.account_failures = 3;
    o.login.account_refill_seconds = 1;
    o.login.address_failures = 100;
  });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(post("/devices/login", R"({"username":"bob","password":"guess"})").status, 401);
  }
  // The right password is turned away along with the guess. If it were let through, the refusal
  // itself would tell a guesser when the password was found.
  for (const std::string password : {"guess", "pw2"}) {
    auto refused = post("/devices/login", R"({"username":"bob","password":")" + password + "\"}");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.headers.find("Retry-After")->second, "1");
  }
  // A request naming no device of the account shares the account's budget; a device registered to
  // it has a budget of its own (and its right password then trusts this address, as a log-in does).
  EXPECT_EQ(post("/devices/sync-pull", "{" + auth("dev-nobody", "bob", "pw2") + "}").status, 429);
  // Naming an unknown device in a log-in does not open a fresh budget, or a guesser could invent a
  // new name for each attempt.
  EXPECT_EQ(post("/devices/login", R"({"username":"bob","password":"pw2","device_id":"dev-nobody"})").status, 429);
  EXPECT_EQ(post("/devices/sync-pull", "{" + auth("dev-x", "bob", "pw2") + "}").status, 200);
  EXPECT_EQ(post("/devices/login", R"({"username":"bob","password":"pw2","device_id":"dev-x"})").status, 200);
  // Alice's account is not Bob's.
  EXPECT_EQ(post("/devices/login", R"({"username":"alice","password":"pw"})").status, 200);
  // Slightly longer than the one-second refill, so at least one attempt is available again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(post("/devices/login", R"({"username":"bob","password":"pw2"})").status, 200);
}

TEST_F(RelayServerTest, QueueQuotaRefusesPushesAndLosesNothing) {
  start(200, [](RelayOptions& o) { o.queue_max_messages = 2; });
  auto push = [&](const std::string& payload) {
    return post("/devices/sync-push", "{" + auth("dev-a") + R"(,"targets":[{"target_device_id":"dev-b","encrypted_payload":")" +
                                          payload + "\"}]}");
  };
  EXPECT_EQ(push("one").status, 200);
  EXPECT_EQ(push("two").status, 200);
  // The queue holds two, so the third push is refused with 507 and no older message is dropped to
  // make room.
  EXPECT_EQ(push("three").status, 507);
  auto ids = pull_ids("dev-b");
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(post("/devices/sync-ack", "{" + auth("dev-b") + R"(,"message_ids":[")" + ids[0] + "\"]}").status, 200);
  // One acknowledgement frees one place, and the push that was refused now goes through unchanged.
  EXPECT_EQ(push("three").status, 200);
  EXPECT_EQ(pull_ids("dev-b").size(), 2u);
}

}  // namespace
}  // namespace tovrell::relay
