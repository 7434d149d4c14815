#pragma once
// One transaction per mutating command: BEGIN IMMEDIATE, then commit or roll back. A savepoint wraps
// best-effort side writes so that their failure is undone alone.
#include <string>

#include "db/connection.h"

namespace tovrell::db {

class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  ~Transaction();  // rolls back when not committed
  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;

  // Commits; fails with the database's text, also when SQLite already rolled back by itself.
  Status commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// Runs `body` inside a savepoint; a failed body is rolled back to the savepoint and its error returned.
template <typename Body>
Status with_savepoint(Connection& conn, Body&& body) {
  auto opened = conn.exec("SAVEPOINT side_write");
  if (!opened.ok()) return opened;
  Status result = body();
  if (result.ok()) {
    auto released = conn.exec("RELEASE side_write");
    if (released.ok()) return result;
    result = released;
  }
  if (conn.in_transaction()) {
    (void)conn.exec("ROLLBACK TO side_write");
    (void)conn.exec("RELEASE side_write");
  }
  return result;
}

}  // namespace tovrell::db
