#include "commands/record_frame.h"

#include <utility>

#include "db/transaction.h"

namespace tovrell::commands {
namespace {

// A step that must hold: its failure ends the command and the transaction rolls back on return.
Status required(db::Connection& conn, const WriteStep& step) {
  if (!step) return {};
  return step(conn);
}

// A best-effort step: undone alone when it fails. Should SQLite have rolled the whole transaction back
// by itself (a full disk, an I/O error), later statements would commit one by one, so that ends the
// command with the step's text.
Status best_effort(db::Connection& conn, const WriteStep& step) {
  if (!step) return {};
  auto done = db::with_savepoint(conn, [&] { return step(conn); });
  if (!done.ok() && !conn.in_transaction()) return done;
  return {};
}

}  // namespace

std::string name_before_delete(db::Connection& conn, const char* sql, const std::string& id) {
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt.ok() || !stmt->bind_text(1, id).ok()) return {};
  auto name = db::query_one<std::string>(*stmt, [](db::Statement& s) { return s.text(0); });
  return name.ok() ? std::move(name).value() : std::string();
}

Status run_record_write(db::Connection& conn, const RecordWrite& write) {
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
  TOVRELL_TRY(required(conn, write.prepare));
  TOVRELL_TRY(required(conn, write.statement));
  if (write.require_row && conn.changes() == 0) return make_error(db::kNoRowsError, ErrorKind::kNotFound);
  TOVRELL_TRY(required(conn, write.remove_search));
  TOVRELL_TRY(best_effort(conn, write.activity));
  TOVRELL_TRY(best_effort(conn, write.search_entry));
  TOVRELL_TRY(required(conn, write.change_log));
  return tx.commit();
}

}  // namespace tovrell::commands
