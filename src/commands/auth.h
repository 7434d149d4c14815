#pragma once
// Local accounts and their log-in sessions: sign-up, log-in, taking over an account the relay already
// knows, session validation and log-out. Passwords are kept only as bcrypt hashes and never leave
// these functions; session ids and passwords are never written to standard error.
#include <string>

#include "db/connection.h"
#include "ipc/command_registry.h"
#include "model/records.h"
#include "model/state.h"
#include "util/result.h"
#include "wire/json_writer.h"

namespace tovrell::commands {

inline constexpr const char* kUsernameTakenError = "Username already taken";
inline constexpr const char* kInvalidUsernameError = "Invalid username";
inline constexpr const char* kInvalidPasswordError = "Invalid password";
inline constexpr const char* kInvalidSessionError = "Invalid or expired session";
inline constexpr long long kSessionSeconds = 2'592'000;  // 30 days of 86,400 seconds

// What the three account commands answer: the new session and its user.
struct AuthSession {
  std::string id;
  std::string user_id;
  model::User user;
  std::string expires_at;
};

void write_json(wire::Writer& w, const AuthSession& s);

// Accounts (auth_accounts.cpp). Each successful call opens one new session.
Result<AuthSession> signup(DbState& state, const std::string& username, const std::string& password,
                           const std::string& display_name);
Result<AuthSession> login(DbState& state, const std::string& username, const std::string& password);
// Logs in when the name exists here (the local password must match; the stored hash is never
// replaced), otherwise creates the account as signup does.
Result<AuthSession> create_local_user_from_existing(DbState& state, const std::string& username,
                                                    const std::string& password, const std::string& display_name);

// Sessions (auth_sessions.cpp).
Result<bool> check_has_user(DbState& state);
Result<model::User> validate_session(DbState& state, const std::string& session_id);
// Ends one session; an unknown id is no error.
Status logout(DbState& state, const std::string& session_id);

// Opens a session for `user` on a connection the caller holds, inside the caller's transaction:
// a new id, `expires_at` from a fresh clock reading plus 30 days, and the `sessions` row.
Result<AuthSession> open_session(db::Connection& conn, const model::User& user, const std::string& created_at);

// The bcrypt cost of new account hashes (12). Tests lower it to keep sign-ups quick; 0 restores it.
unsigned account_hash_cost();
void set_account_hash_cost_for_testing(unsigned cost);

// Binds the six account and session commands.
void register_auth_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::commands
