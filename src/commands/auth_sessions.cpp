// Session rows: opening one for the account commands, and the three session commands.
#include <chrono>

#include "commands/auth.h"
#include "db/transaction.h"
#include "model/record_json.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::commands {
namespace {

// The four placeholders are bound in this order by open_session.
constexpr const char* kSessionInsert =
    "INSERT INTO sessions (id, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kUserCount = "SELECT COUNT(*) FROM users";
// The inner join means a session whose user row is gone finds nothing. find_session_user reads
// these columns by position, so a change to the list must be made there too.
constexpr const char* kSessionUser =
    "SELECT u.id, u.username, u.display_name, u.created_at, u.updated_at\n"
    "         FROM sessions s JOIN users u ON s.user_id = u.id\n"
    "         WHERE s.id = ?1 AND s.expires_at > ?2";
constexpr const char* kSessionDelete = "DELETE FROM sessions WHERE id = ?1";

// Works on a connection the caller has already locked; the time to compare with comes in as text,
// in the format the stored expiry uses.
Result<model::User> find_session_user(db::Connection& conn, const std::string& session_id, const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kSessionUser));
  TOVRELL_TRY(stmt.bind_text(1, session_id));
  TOVRELL_TRY(stmt.bind_text(2, now));
  return db::query_one<model::User>(stmt, [](db::Statement& row) -> Result<model::User> {
    model::User user;
    TOVRELL_ASSIGN(user.id, row.text(0));
    TOVRELL_ASSIGN(user.username, row.text(1));
    TOVRELL_ASSIGN(user.display_name, row.text(2));
    TOVRELL_ASSIGN(user.created_at, row.text(3));
    TOVRELL_ASSIGN(user.updated_at, row.text(4));
    return user;
  });
}

}  // namespace

void write_json(wire::Writer& w, const AuthSession& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("user_id", s.user_id);
  w.key("user");
  model::write_json(w, s.user);
  w.field("expires_at", s.expires_at);
  w.end_object();
}

// Takes a bare connection and neither locks nor begins a transaction, so the caller decides what
// else is written together with the session row.
Result<AuthSession> open_session(db::Connection& conn, const model::User& user, const std::string& created_at) {
  auto id = new_record_id();
  if (!id.ok()) return make_error("Rand error: " + id.error());
  // The lifetime counts from the clock at this moment, not from created_at, which the caller
  // supplies.
  std::string expires_at = format_timestamp(now() + std::chrono::seconds(kSessionSeconds));
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kSessionInsert));
  TOVRELL_TRY(stmt.bind_text(1, *id));
  TOVRELL_TRY(stmt.bind_text(2, user.id));
  TOVRELL_TRY(stmt.bind_text(3, created_at));
  TOVRELL_TRY(stmt.bind_text(4, expires_at));
  TOVRELL_TRY(stmt.run());
  return AuthSession{*id, user.id, user, std::move(expires_at)};
}

// COUNT(*) yields one row even for an empty table, so "no users" arrives as 0 and gives false, not
// a missing-row error.
Result<bool> check_has_user(DbState& state) {
  TOVRELL_ASSIGN(auto guard, state.conn.lock());
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(*guard, kUserCount));
  TOVRELL_ASSIGN(std::int64_t count,
                 db::query_one<std::int64_t>(stmt, [](db::Statement& row) { return row.int64(0); }));
  return count > 0;
}

// An unknown id, an expired session, a missing user and a failed query all give the same
// invalid-session error; the cause is dropped.
Result<model::User> validate_session(DbState& state, const std::string& session_id) {
  TOVRELL_ASSIGN(auto guard, state.conn.lock());
  // Both stamps have one fixed width and field order, so text order is time order; a session whose
  // expiry equals this second has expired.
  auto user = find_session_user(*guard, session_id, now_timestamp());
  if (!user.ok()) return make_error(kInvalidSessionError);
  return user;
}

// The guard is declared before the transaction, so it is destroyed after it and the lock outlasts
// the transaction. Deleting an id that has no row is no error in SQL, and the row count is not
// examined.
Status logout(DbState& state, const std::string& session_id) {
  TOVRELL_ASSIGN(auto guard, state.conn.lock());
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(*guard));
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(*guard, kSessionDelete));
  TOVRELL_TRY(stmt.bind_text(1, session_id));
  TOVRELL_TRY(stmt.run());
  return tx.commit();
}

}  // namespace tovrell::commands
