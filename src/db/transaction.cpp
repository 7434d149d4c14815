#include "db/transaction.h"

#include <utility>

namespace tovrell::db {

Result<Transaction> Transaction::begin(Connection& conn) {
  auto started = conn.exec("BEGIN IMMEDIATE");
  if (!started.ok()) return started.take_error();
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (!conn) return make_error("transaction already finished");
  if (!conn->in_transaction()) return make_error("transaction was rolled back: " + conn->last_error());
  auto done = conn->exec("COMMIT");
  if (!done.ok()) {
    if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
    return done;
  }
  return {};
}

}  // namespace tovrell::db
