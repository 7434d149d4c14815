/*
 * Runs the search rebuild once per database file, using a row in `setup_steps` as the lasting
 * mark. The mark is looked up twice: first without a transaction, so that an ordinary start stops
 * there, then again inside one before rebuilding.
 */
#include "app/search_backfill.h"

#include "db/transaction.h"
#include "storage/search_entries.h"

namespace tovrell {
namespace {

constexpr const char* kStepsTable =
    "CREATE TABLE IF NOT EXISTS setup_steps (step TEXT PRIMARY KEY, done_at TEXT NOT NULL DEFAULT (datetime('now')))";
constexpr const char* kBackfillStep = "search_entries";

Result<bool> step_done(db::Connection& conn) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT 1 FROM setup_steps WHERE step = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, kBackfillStep));
  return stmt.step();
}

}  // namespace

Result<bool> backfill_search_entries_once(db::Connection& conn) {
  TOVRELL_TRY(conn.exec(kStepsTable));
  TOVRELL_ASSIGN(bool done, step_done(conn));
  if (done) return false;
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
  // Another process may have finished the step while this one waited for the write lock.
  TOVRELL_ASSIGN(done, step_done(conn));
  if (done) return false;
  TOVRELL_TRY(storage::rebuild_search_entries(conn));
  // The mark is written only after the rebuild and shares its transaction, so a failure in between
  // leaves no mark and the next start tries again.
  TOVRELL_ASSIGN(auto mark, db::Statement::prepare(conn, "INSERT INTO setup_steps (step) VALUES (?1)"));
  TOVRELL_TRY(mark.bind_text(1, kBackfillStep));
  TOVRELL_TRY(mark.run());
  TOVRELL_TRY(tx.commit());
  return true;
}

}  // namespace tovrell
