// Accounts and sessions on an in-memory CRM database with an injected clock. Account hashes use cost 4
// here except where the cost itself is under test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/auth.h"
#include "commands/bcrypt.h"
#include "db/connection.h"
#include "db/schema.h"
#include "ipc/dispatcher.h"
#include "ipc/json_input.h"
#include "model/record_json.h"
#include "util/random.h"
#include "util/timestamp.h"

using namespace tovrell;
using namespace tovrell::commands;

namespace {

// Gives each test its own empty in-memory database and a clock that moves only when the test sets
// it. The helpers take the connection lock themselves and release it on return, so commands and
// helpers can alternate freely in a test body.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
    state = std::make_unique<DbState>(std::move(conn).value());
    set_account_hash_cost_for_testing(4);
    set_time("2026-03-04 05:06:07");
    // The lambda reads clock_ at each call, so a later set_time or a direct assignment takes
    // effect at once. It holds a pointer to this fixture, which is why TearDown has to uninstall
    // it.
    set_clock_for_testing([this] { return clock_; });
  }
  // The overrides are set through free functions and would outlast the fixture, so all three are
  // reset here, even the random source that just one test replaces. A cost of 0 brings back the
  // default, which the cost 12 test relies on as well.
  void TearDown() override {
    set_clock_for_testing({});
    set_random_source_for_testing({});
    set_account_hash_cost_for_testing(0);
  }

  // A stamp that does not parse fails the test and leaves clock_ as it was. The assertion returns
  // from this helper only, so the calling test keeps running.
  void set_time(const std::string& stamp) {
    auto parsed = parse_timestamp(stamp);
    ASSERT_TRUE(parsed.has_value()) << stamp;
    clock_ = *parsed;
  }

  void exec(const std::string& sql) {
    auto guard = state->conn.lock();
    ASSERT_TRUE(guard.ok());
    auto done = (**guard).exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }

  // The first column of every row, as text.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto guard = state->conn.lock();
    EXPECT_TRUE(guard.ok());
    auto stmt = db::Statement::prepare(**guard, sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    // The loop stops at the end of the rows or at the first failed step, whichever comes first.
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      // A value that cannot be read as text becomes "?", so it keeps its place and the number of
      // entries still matches the number of rows.
      out.push_back(stmt->text(0).ok() ? stmt->text(0).value() : "?");
    }
    return out;
  }
  // Expects exactly one row. With none it records a failure and returns an empty string; with
  // several it records a failure and returns the first.
  std::string one(const std::string& sql) {
    auto values = column(sql);
    EXPECT_EQ(values.size(), 1u) << sql;
    return values.empty() ? std::string() : values.front();
  }
  std::int64_t count(const std::string& table) {
    auto guard = state->conn.lock();
    auto stmt = db::Statement::prepare(**guard, "SELECT count(*) FROM " + table);
    EXPECT_TRUE(stmt.ok());
    return db::query_one<std::int64_t>(*stmt, [](db::Statement& r) { return r.int64(0); }).value();
  }

  // For tests where signup is just preparation. A failure is recorded but does not stop the test,
  // which goes on with an empty AuthSession.
  AuthSession must_signup(const std::string& name, const std::string& password, const std::string& display = "") {
    auto session = signup(*state, name, password, display);
    EXPECT_TRUE(session.ok()) << name << ": " << (session.ok() ? "" : session.error());
    return session.ok() ? *session : AuthSession{};
  }

  // Null in AuthCommandsTest once its SetUp has moved the database into app_.
  std::unique_ptr<DbState> state;
  std::chrono::system_clock::time_point clock_;
};

TEST_F(AuthTest, CheckHasUserTurnsTrueWithTheFirstAccount) {
  EXPECT_EQ(check_has_user(*state).value(), false);
  must_signup("ann", "pw");
  EXPECT_EQ(check_has_user(*state).value(), true);
}

TEST_F(AuthTest, SignupStoresTheUserAndOpensA30DaySession) {
  auto session = must_signup("ann", "s3cret", "Ann Smith");
  EXPECT_EQ(session.id.size(), 36u);
  EXPECT_EQ(session.user_id, session.user.id);
  EXPECT_EQ(session.user.username, "ann");
  EXPECT_EQ(session.user.display_name, "Ann Smith");
  EXPECT_EQ(session.user.created_at, "2026-03-04 05:06:07");
  EXPECT_EQ(session.user.updated_at, "2026-03-04 05:06:07");
  // Thirty days on from March 4: 27 days reach March 31 and three more reach April 3, at the same
  // time of day.
  EXPECT_EQ(session.expires_at, "2026-04-03 05:06:07");

  EXPECT_EQ(one("SELECT id FROM users"), session.user.id);
  EXPECT_EQ(one("SELECT created_at || '|' || updated_at FROM users"), "2026-03-04 05:06:07|2026-03-04 05:06:07");
  // The returned session must match the stored row field by field, so the caller never holds an
  // expiry that differs from the one in the database.
  EXPECT_EQ(one("SELECT id || '|' || user_id || '|' || created_at || '|' || expires_at FROM sessions"),
            session.id + "|" + session.user.id + "|2026-03-04 05:06:07|2026-04-03 05:06:07");
  auto hash = one("SELECT password_hash FROM users");
  // The prefix holds the bcrypt version and the two-digit cost, here the 4 chosen in SetUp.
  EXPECT_EQ(hash.substr(0, 7), "$2b$04$");
  EXPECT_TRUE(bcrypt_verify("s3cret", hash).value());
}

// Both accounts share one password, so their hashes can differ only through the salt. A bcrypt
// string has 60 characters: the 7 of the prefix, 22 of salt and 31 of hash.
TEST_F(AuthTest, AccountHashesUseCost12AndAFreshSaltEachTime) {
  set_account_hash_cost_for_testing(0);
  must_signup("ann", "same password");
  must_signup("bob", "same password");
  auto hashes = column("SELECT password_hash FROM users ORDER BY username");
  ASSERT_EQ(hashes.size(), 2u);
  for (const auto& h : hashes) {
    EXPECT_EQ(h.size(), 60u);
    EXPECT_EQ(h.substr(0, 7), "$2b$12$");
  }
  EXPECT_NE(hashes[0], hashes[1]);
}

TEST_F(AuthTest, SecondSignupWithTheSameNameWritesNothing) {
  must_signup("ann", "pw", "Ann");
  auto again = signup(*state, "ann", "other", "Someone");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Username already taken");
  // The one user and the one session both come from the first signup; the refused one adds
  // neither.
  EXPECT_EQ(count("users"), 1);
  EXPECT_EQ(count("sessions"), 1);
}

// Case and trailing spaces count, so the three names are three accounts, each with its own
// password. The near misses further down fail on the name, while "ann" with the password of "Ann"
// gets as far as the password check.
TEST_F(AuthTest, NamesAreMatchedByteForByte) {
  for (const char* name : {"Ann", "ann", "Ann "}) must_signup(name, std::string("pw-") + name);
  EXPECT_EQ(count("users"), 3);
  for (const char* name : {"Ann", "ann", "Ann "}) {
    auto session = login(*state, name, std::string("pw-") + name);
    ASSERT_TRUE(session.ok()) << name << ": " << session.error();
    EXPECT_EQ(session->user.username, name);
  }
  for (const char* name : {"ANN", " Ann", "Ann  "}) EXPECT_EQ(login(*state, name, "pw-Ann").error(), "Invalid username");
  EXPECT_EQ(login(*state, "ann", "pw-Ann").error(), "Invalid password");
}

// An empty string is an ordinary value for name and password, not a missing one. The password is
// not trimmed either: a single space does not match the empty password.
TEST_F(AuthTest, EmptyNamePasswordAndDisplayNameAreAccepted) {
  auto session = must_signup("", "", "");
  EXPECT_EQ(session.user.username, "");
  auto again = login(*state, "", "");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->user_id, session.user_id);
  EXPECT_EQ(login(*state, "", " ").error(), "Invalid password");
}

TEST_F(AuthTest, FailedLoginsOpenNoSession) {
  must_signup("ann", "pw");
  const std::int64_t before = count("sessions");
  EXPECT_EQ(login(*state, "nobody", "pw").error(), "Invalid username");
  EXPECT_EQ(login(*state, "ann", "PW").error(), "Invalid password");
  // The explicit length keeps the NUL in the string. Cut off at the NUL it would equal the correct
  // password "pw", so it has to be refused with its own error before any comparison.
  EXPECT_EQ(login(*state, "ann", std::string("pw\0", 3)).error(), kPasswordNulError);
  EXPECT_EQ(count("sessions"), before);
}

TEST_F(AuthTest, EveryLoginOpensItsOwnSessionAndLeavesTheUserRowAlone) {
  auto created = must_signup("ann", "pw", "Ann");
  const std::string row_before = one("SELECT password_hash || updated_at FROM users");
  // A day later than the signup, so the session expiry below, April 4, has to come from the login
  // time, while the user's created_at must still show March 4.
  set_time("2026-03-05 00:00:00");
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto session = login(*state, "ann", "pw");
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_EQ(session->user_id, created.user_id);
    EXPECT_EQ(session->user.display_name, "Ann");
    EXPECT_EQ(session->user.created_at, "2026-03-04 05:06:07");
    EXPECT_EQ(session->expires_at, "2026-04-04 00:00:00");
    ids.insert(session->id);
  }
  EXPECT_EQ(ids.size(), 3u);
  for (const auto& id : ids) EXPECT_TRUE(validate_session(*state, id).ok());
  // Three logins plus the session that signup opened.
  EXPECT_EQ(count("sessions"), 4);
  EXPECT_EQ(one("SELECT password_hash || updated_at FROM users"), row_before);
}

// The rows are inserted directly because signup would never store such hashes. Login passes on the
// bcrypt error text instead of answering "Invalid password", so a damaged account can be told from
// a mistyped password.
TEST_F(AuthTest, MalformedStoredHashEndsLoginWithItsMessage) {
  exec("INSERT INTO users (id, username, password_hash, display_name, created_at, updated_at) VALUES "
       "('u1', 'old', '$2c$04$UjnYUjnYUjnYUjnYUjnYUeRQife7KjgN1OmEapKIlFS821FQw6ZJO', 'Old', 'a', 'a'),"
       "('u2', 'odd', 'not a hash', 'Odd', 'a', 'a')");
  EXPECT_EQ(login(*state, "old", "pw").error(), "Invalid Prefix: 2c");
  EXPECT_EQ(login(*state, "odd", "pw").error(), "Invalid hash: not a hash");
  EXPECT_EQ(count("sessions"), 0);
}

TEST_F(AuthTest, HashFromAnotherImplementationLogsIn) {
  // htpasswd -bnBC 10: a "2y" hash at cost 10 written by apr-util.
  exec("INSERT INTO users (id, username, password_hash, display_name, created_at, updated_at) VALUES "
       "('u1', 'ann', '$2y$10$uFLTcSeUtnq.NRe0Cg3FOeZz9IVr3hyP.B.3j4why4SWI4O.NkXtu', 'Ann', 'a', 'a')");
  // The row's timestamps are just 'a', so this also shows that login does not need them to be
  // dates.
  auto session = login(*state, "ann", "correct horse");
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session->user_id, "u1");
}

// The thirty days run across February, which has 28 days in 2026: from January 31, 28 days reach
// February 28 and two more reach March 2. A session is valid while the clock is before expires_at
// and invalid as soon as the two are equal.
TEST_F(AuthTest, SessionsExpireOnTheirExactSecond) {
  struct Case {
    const char* opened;
    const char* expires;
  };
  // Plain seconds, not calendar months.
  for (const Case& c : {Case{"2026-01-31 23:59:59", "2026-03-02 23:59:59"},
                        Case{"2026-02-27 10:00:00", "2026-03-29 10:00:00"}}) {
    set_time(c.opened);
    // Both cases share one database, so the opening time is put into the name to keep the names
    // distinct.
    auto session = must_signup(std::string("user ") + c.opened, "pw");
    EXPECT_EQ(session.expires_at, c.expires);
    EXPECT_EQ(one("SELECT expires_at FROM sessions WHERE id = '" + session.id + "'"), c.expires);

    auto last_valid = *parse_timestamp(c.expires) - std::chrono::seconds(1);
    clock_ = last_valid;
    auto user = validate_session(*state, session.id);
    ASSERT_TRUE(user.ok()) << user.error();
    EXPECT_EQ(user->id, session.user_id);

    set_time(c.expires);
    EXPECT_EQ(validate_session(*state, session.id).error(), "Invalid or expired session");
    // Refusing an expired session neither deletes its row nor changes its expiry.
    EXPECT_EQ(one("SELECT expires_at FROM sessions WHERE id = '" + session.id + "'"), c.expires);
  }
}

// Validation does not extend a session: after three calls on March 20 the expiry is still 30 days
// from signup. Comparing the whole JSON text also proves that the password hash is not among the
// user's fields.
TEST_F(AuthTest, ValidateSessionAnswersTheStoredUserAndChangesNothing) {
  auto session = must_signup("ann", "pw", "Ann");
  set_time("2026-03-20 00:00:00");
  for (int i = 0; i < 3; ++i) {
    auto user = validate_session(*state, session.id);
    ASSERT_TRUE(user.ok()) << user.error();
    EXPECT_EQ(model::to_json(*user),
              "{\"id\":\"" + session.user_id +
                  "\",\"username\":\"ann\",\"display_name\":\"Ann\",\"created_at\":\"2026-03-04 05:06:07\","
                  "\"updated_at\":\"2026-03-04 05:06:07\"}");
  }
  EXPECT_EQ(one("SELECT expires_at FROM sessions"), "2026-04-03 05:06:07");
  EXPECT_EQ(count("sessions"), 1);
}

TEST_F(AuthTest, UnknownEmptyAndEndedSessionsAreInvalid) {
  auto session = must_signup("ann", "pw");
  ASSERT_TRUE(logout(*state, session.id).ok());
  // An unknown, an empty and a logged-out id all get the same message, so a caller cannot tell
  // these cases apart.
  for (const std::string& id : {std::string("no-such-session"), std::string(), session.id})
    EXPECT_EQ(validate_session(*state, id).error(), "Invalid or expired session") << id;
}

TEST_F(AuthTest, LogoutEndsOneSessionAndAnswersNullForAnyId) {
  must_signup("ann", "pw");
  auto first = login(*state, "ann", "pw").value();
  auto second = login(*state, "ann", "pw").value();
  EXPECT_TRUE(logout(*state, first.id).ok());
  EXPECT_TRUE(logout(*state, first.id).ok());
  EXPECT_TRUE(logout(*state, "never-issued").ok());
  EXPECT_FALSE(validate_session(*state, first.id).ok());
  EXPECT_TRUE(validate_session(*state, second.id).ok());
  // Signup and two logins made three sessions; logout deleted the row of the first login, and the
  // repeated and unknown ids removed nothing more.
  EXPECT_EQ(count("sessions"), 2);
}

TEST_F(AuthTest, ExistingAccountFromTheRelayOnANewName) {
  auto session = create_local_user_from_existing(*state, "ann", "pw", "Ann From Relay");
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session->user.display_name, "Ann From Relay");
  EXPECT_EQ(count("users"), 1);
  EXPECT_EQ(count("sessions"), 1);
  // The password given with the relay account was hashed and stored locally, so a plain login
  // works from now on.
  EXPECT_TRUE(login(*state, "ann", "pw").ok());
}

TEST_F(AuthTest, ExistingAccountFromTheRelayOnAKnownName) {
  auto created = must_signup("ann", "local pw", "Ann Here");
  const std::string hash = one("SELECT password_hash FROM users");

  // For a name that already exists the call acts like a login: it checks the local password, opens
  // another session and ignores the display name passed in.
  auto same = create_local_user_from_existing(*state, "ann", "local pw", "Other Name");
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same->user_id, created.user_id);
  EXPECT_EQ(same->user.display_name, "Ann Here");
  EXPECT_NE(same->id, created.id);
  EXPECT_EQ(count("sessions"), 2);

  // The relay's password differs from the local one: refused, and the stored hash stays.
  auto other = create_local_user_from_existing(*state, "ann", "relay pw", "Ann Here");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "Invalid password");
  EXPECT_EQ(count("sessions"), 2);
  EXPECT_EQ(count("users"), 1);
  EXPECT_EQ(one("SELECT password_hash FROM users"), hash);
}

// RAISE(ABORT) undoes just the failing statement, so a user row written earlier in the same
// transaction disappears only if the command rolls the transaction back. The user and its first
// session must be stored together or not at all.
TEST_F(AuthTest, FailedSessionInsertLeavesNoUserBehind) {
  exec("CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'sessions refused'); END");
  // The unary plus turns each captureless lambda into a plain function pointer; without it the two
  // would have different types and could not share one list.
  for (auto* attempt : {+[](DbState& s) { return signup(s, "ann", "pw", "Ann"); },
                        +[](DbState& s) { return create_local_user_from_existing(s, "ann", "pw", "Ann"); }}) {
    auto result = attempt(*state);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "sessions refused");
    EXPECT_EQ(count("users"), 0);
    EXPECT_EQ(check_has_user(*state).value(), false);
  }
  exec("DROP TRIGGER refuse_sessions");
  // Signing up under the same name works once the trigger is gone, so the failed attempts left
  // behind neither a taken name nor an open transaction.
  auto retried = signup(*state, "ann", "pw", "Ann");
  ASSERT_TRUE(retried.ok()) << retried.error();

  exec("CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'sessions refused'); END");
  EXPECT_EQ(login(*state, "ann", "pw").error(), "sessions refused");
  // The only session is the one from the retried signup; the refused login added none.
  EXPECT_EQ(count("sessions"), 1);
}

TEST_F(AuthTest, FailingRandomSourceWritesNothing) {
  // Signup needs random bytes, so a failing source must end it before anything is stored, with the
  // source's message behind the "Rand error: " prefix.
  set_random_source_for_testing([](std::uint8_t*, std::size_t) { return Status(make_error("no entropy")); });
  for (auto* attempt : {+[](DbState& s) { return signup(s, "ann", "pw", "Ann"); },
                        +[](DbState& s) { return create_local_user_from_existing(s, "ann", "pw", "Ann"); }}) {
    auto result = attempt(*state);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Rand error: no entropy");
  }
  EXPECT_EQ(count("users"), 0);
  EXPECT_EQ(count("sessions"), 0);
}

TEST_F(AuthTest, PasswordWithANulCharacterIsRefused) {
  // Seven characters: two before the NUL, the NUL itself and four after it. Without the length the
  // string would end at "pw" and be accepted.
  auto result = signup(*state, "ann", std::string("pw\0more", 7), "Ann");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kPasswordNulError);
  EXPECT_EQ(count("users"), 0);
}

TEST_F(AuthTest, PoisonedLockIsReportedByEveryCommand) {
  auto session = must_signup("ann", "pw");
  // The session has to be opened before this point, since signup needs the lock too. The calls
  // below use a free name, the right password and a live session id, so the lock is the only
  // reason for them to fail.
  state->conn.poison();
  const std::string poisoned = kPoisonedLockError;
  EXPECT_EQ(check_has_user(*state).error(), poisoned);
  EXPECT_EQ(signup(*state, "bob", "pw", "").error(), poisoned);
  EXPECT_EQ(login(*state, "ann", "pw").error(), poisoned);
  EXPECT_EQ(create_local_user_from_existing(*state, "ann", "pw", "").error(), poisoned);
  EXPECT_EQ(validate_session(*state, session.id).error(), poisoned);
  EXPECT_EQ(logout(*state, session.id).error(), poisoned);
}

TEST_F(AuthTest, AuthSessionJsonHasItsFourKeysInOrder) {
  // The quotes in the username check that escaping also works in the nested user object.
  AuthSession s{"s-1", "u-1", model::User{"u-1", "ann \"a\"", "Ann", "2026-01-01 00:00:00", "2026-01-01 00:00:00"},
                "2026-01-31 00:00:00"};
  EXPECT_EQ(model::to_json(s),
            "{\"id\":\"s-1\",\"user_id\":\"u-1\",\"user\":{\"id\":\"u-1\",\"username\":\"ann \\\"a\\\"\","
            "\"display_name\":\"Ann\",\"created_at\":\"2026-01-01 00:00:00\",\"updated_at\":\"2026-01-01 00:00:00\"},"
            "\"expires_at\":\"2026-01-31 00:00:00\"}");
}

TEST_F(AuthTest, NothingReachesStandardError) {
  ::testing::internal::CaptureStderr();
  // Covers a failed login as well as the successful calls, because an error path that logged its
  // input could print the password.
  auto session = must_signup("ann", "hunter2");
  (void)login(*state, "ann", "hunter2");
  (void)login(*state, "ann", "wrong");
  (void)validate_session(*state, session.id);
  (void)logout(*state, session.id);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The bound commands, as the page reaches them.
class AuthCommandsTest : public AuthTest {
 protected:
  // Empty faults mean that the commands were registered without complaint. Moving state into app_
  // leaves the inherited pointer null, so exec, column, one, count and must_signup cannot be used
  // in these tests; everything goes through call().
  void SetUp() override {
    AuthTest::SetUp();
    register_auth_commands(registry_);
    ASSERT_TRUE(registry_.faults().empty());
    app_.db = std::move(state);
  }
  // Sends one command and waits for its reply. The future makes this work whether the dispatcher
  // answers during dispatch or later from another thread, and it keeps the locals captured by
  // reference alive until the reply has arrived.
  ipc::Reply call(std::string_view name, const std::string& args) {
    auto parsed = ipc::parse_json(args);
    EXPECT_TRUE(parsed.ok()) << args;
    std::promise<ipc::Reply> answered;
    auto future = answered.get_future();
    dispatcher_.dispatch(name, *parsed, [&](ipc::Reply r) { answered.set_value(std::move(r)); });
    return future.get();
  }

  AppState app_;
  ipc::CommandRegistry registry_;
  // Declared last because it refers to registry_ and app_: it is built after them and destroyed
  // before them.
  ipc::Dispatcher dispatcher_{registry_, app_};
};

TEST_F(AuthCommandsTest, SignUpLogInValidateAndLogOut) {
  EXPECT_EQ(call("check_has_user", "{}").value, "false");
  auto signed_up = call("signup", R"({"username":"ann","password":"pw","displayName":"Ann"})");
  ASSERT_TRUE(signed_up.ok) << signed_up.error;
  // rfind with position 0 can match only at the start, so this checks that the id comes first; the
  // closing brace in the next check shows that expires_at comes last.
  EXPECT_EQ(signed_up.value.rfind("{\"id\":\"", 0), 0u);
  EXPECT_NE(signed_up.value.find(",\"expires_at\":\"2026-04-03 05:06:07\"}"), std::string::npos);
  EXPECT_EQ(signed_up.value.find("password"), std::string::npos);
  EXPECT_EQ(call("check_has_user", "{}").value, "true");

  auto logged_in = call("login", R"({"username":"ann","password":"pw"})");
  ASSERT_TRUE(logged_in.ok) << logged_in.error;
  // Skips the 7 characters of {"id":" and takes the 36 characters of the session id.
  const std::string session_id = logged_in.value.substr(7, 36);
  auto user = call("validate_session", "{\"sessionId\":\"" + session_id + "\"}");
  ASSERT_TRUE(user.ok) << user.error;
  EXPECT_EQ(user.value.find("password"), std::string::npos);
  EXPECT_NE(user.value.find("\"display_name\":\"Ann\""), std::string::npos);

  auto out = call("logout", "{\"sessionId\":\"" + session_id + "\"}");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, "null");
  EXPECT_EQ(call("validate_session", "{\"sessionId\":\"" + session_id + "\"}").error, "Invalid or expired session");
  EXPECT_EQ(call("logout", R"({"sessionId":"unknown"})").value, "null");

  // The name exists and "x" is not its password, so the refusal reaches the page as the error of
  // the reply.
  auto existing = call("create_local_user_from_existing", R"({"username":"ann","password":"x","displayName":"A"})");
  EXPECT_EQ(existing.error, "Invalid password");
  // A missing argument is reported with both the key and the command name, and not treated as an
  // empty password.
  EXPECT_EQ(call("login", R"({"username":"ann"})").error,
            "invalid args `password` for command `login`: command login missing required key password");
}

}  // namespace
