// The account commands: a `users` row is written once, with the password's bcrypt hash, and never
// changed; every successful call opens one session.
#include <atomic>

#include "commands/auth.h"
#include "commands/bcrypt.h"
#include "db/transaction.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::commands {
namespace {

constexpr const char* kNameCheck = "SELECT COUNT(*) > 0 FROM users WHERE username = ?1";
constexpr const char* kUserLookup =
    "SELECT id, username, password_hash, display_name, created_at, updated_at FROM users WHERE username = ?1";
constexpr const char* kUserInsert =
    "INSERT INTO users (id, username, password_hash, display_name, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?5)";

std::atomic<unsigned> g_cost_override{0};

struct StoredUser {
  model::User user;
  std::string password_hash;
};

// Names are matched byte for byte: no trimming, no case folding.
Result<bool> username_exists(db::Connection& conn, const std::string& username) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kNameCheck));
  TOVRELL_TRY(stmt.bind_text(1, username));
  return db::query_one<bool>(stmt, [](db::Statement& row) { return row.boolean(0); });
}

Result<StoredUser> find_user(db::Connection& conn, const std::string& username) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kUserLookup));
  TOVRELL_TRY(stmt.bind_text(1, username));
  return db::query_one<StoredUser>(stmt, [](db::Statement& row) -> Result<StoredUser> {
    StoredUser found;
    TOVRELL_ASSIGN(found.user.id, row.text(0));
    TOVRELL_ASSIGN(found.user.username, row.text(1));
    TOVRELL_ASSIGN(found.password_hash, row.text(2));
    TOVRELL_ASSIGN(found.user.display_name, row.text(3));
    TOVRELL_ASSIGN(found.user.created_at, row.text(4));
    TOVRELL_ASSIGN(found.user.updated_at, row.text(5));
    return found;
  });
}

Status insert_user(db::Connection& conn, const model::User& user, const std::string& password_hash) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kUserInsert));
  TOVRELL_TRY(stmt.bind_text(1, user.id));
  TOVRELL_TRY(stmt.bind_text(2, user.username));
  TOVRELL_TRY(stmt.bind_text(3, password_hash));
  TOVRELL_TRY(stmt.bind_text(4, user.display_name));
  TOVRELL_TRY(stmt.bind_text(5, user.created_at));
  return stmt.run();
}

// The new user and its first session commit together: a failed session insert leaves no user that
// nobody could have logged in as. The hash is made before the transaction so that the write lock on
// the file is not held through the bcrypt rounds.
Result<AuthSession> create_account(db::Connection& conn, const std::string& username, const std::string& password,
                                   const std::string& display_name) {
  auto id = new_record_id();
  if (!id.ok()) return make_error("Rand error: " + id.error());
  TOVRELL_ASSIGN(std::string hash, bcrypt_hash(password, account_hash_cost()));
  std::string created = now_timestamp();
  model::User user{*id, username, display_name, created, created};

  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
  TOVRELL_TRY(insert_user(conn, user, hash));
  TOVRELL_ASSIGN(AuthSession session, open_session(conn, user, created));
  TOVRELL_TRY(tx.commit());
  return session;
}

// Checks the password against the row stored now and opens a session; the row itself is never
// touched (no last-login time, no rehash).
Result<AuthSession> log_in(db::Connection& conn, const std::string& username, const std::string& password) {
  auto found = find_user(conn, username);
  if (!found.ok()) return make_error(kInvalidUsernameError);
  TOVRELL_ASSIGN(bool matches, bcrypt_verify(password, found->password_hash));
  if (!matches) return make_error(kInvalidPasswordError);
  std::string created = now_timestamp();

  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
  TOVRELL_ASSIGN(AuthSession session, open_session(conn, found->user, created));
  TOVRELL_TRY(tx.commit());
  return session;
}

}  // namespace

unsigned account_hash_cost() {
  unsigned cost = g_cost_override.load();
  return cost ? cost : kBcryptCost;
}

void set_account_hash_cost_for_testing(unsigned cost) { g_cost_override.store(cost); }

Result<AuthSession> signup(DbState& state, const std::string& username, const std::string& password,
                           const std::string& display_name) {
  TOVRELL_ASSIGN(auto guard, state.conn.lock());
  TOVRELL_ASSIGN(bool taken, username_exists(*guard, username));
  if (taken) return make_error(kUsernameTakenError);
  return create_account(*guard, username, password, display_name);
}

Result<AuthSession> login(DbState& state, const std::string& username, const std::string& password) {
  TOVRELL_ASSIGN(auto guard, state.conn.lock());
  return log_in(*guard, username, password);
}

Result<AuthSession> create_local_user_from_existing(DbState& state, const std::string& username,
                                                    const std::string& password, const std::string& display_name) {
  {
    TOVRELL_ASSIGN(auto guard, state.conn.lock());
    TOVRELL_ASSIGN(bool exists, username_exists(*guard, username));
    if (!exists) return create_account(*guard, username, password, display_name);
  }
  // The relay having accepted the password counts for nothing here: the local hash decides, and the
  // log-in reads the row afresh under a new hold of the lock.
  TOVRELL_ASSIGN(auto guard, state.conn.lock());
  return log_in(*guard, username, password);
}

}  // namespace tovrell::commands
