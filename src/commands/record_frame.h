#pragma once
// The one frame every mutating record command runs in (contacts, companies, links, deals, tasks,
// notes, calendar events). It fixes the order of the writes and what each failure does, so a command
// only says which statements it runs:
//
//   lock DbState                       poisoned lock -> "poisoned lock: another task failed inside"
//   BEGIN IMMEDIATE                    a lost race waits out the busy timeout, then "database is locked"
//   prepare          (optional)        reads before the change (a delete's name); failure fails all
//   statement        (required)        the record's own statement; failure rolls back and fails
//   require_row                        no row changed -> "Query returned no rows" (not found), nothing written
//   remove_search    (optional)        a delete's entry removal; failure rolls the whole delete back
//   activity         (optional)        best effort, in a savepoint; failure undone alone and ignored
//   search_entry     (optional)        best effort, in a savepoint; failure undone alone and ignored
//   change_log       (optional)        the change-log row (and tombstone); failure rolls back and fails
//   COMMIT                             failure, or SQLite having rolled back by itself, fails the command
//   result                             built or read back under the same lock, after the commit
//
// Usage (an update; a create builds its result from the input instead of reading back):
//
//   RecordWrite write;
//   write.statement = [&](db::Connection& c) { return run_my_update(c, id, input, now); };
//   write.require_row = true;
//   write.activity = [&](db::Connection& c) { return log_activity(c, "deal", "updated", id, name, user); };
//   write.search_entry = [&](db::Connection& c) { return reindex_record(c, "deal", id, title, body); };
//   write.change_log = [&](db::Connection& c) { return storage::record_change(c, ...); };
//   return run_record_command<Deal>(state, write, [&](db::Connection& c) { return fetch_deal(c, id); });
//
// A delete sets `prepare` (name_before_delete, whose failure gives the empty text, not an error),
// `statement`, `remove_search` (not for calendar events), `activity` and `change_log` (record_delete).
// A narrow update (stage move, completion) sets `prepare` to its lookup whose failure ends the
// command, `statement`, `require_row`, `activity` and `change_log`, and no search entry.
// Callables run on the command connection inside the transaction; they capture what they need by
// reference and may hand values to later steps (prepare -> activity) through captured variables.
// `require_row` reads the connection's count of changed rows, so the record's statement must be the
// last writing statement of `statement`.
//
// Companions: activity_writer.h (the five feed writers, stage-change details), search_entries.h
// (entry removal, insert, reindex), list_rows.h (sort direction, lenient row reading) and
// command_answer.h (a body's result as the bound command's answer).
#include <functional>
#include <string>

#include "db/connection.h"
#include "model/state.h"
#include "util/guarded.h"
#include "util/result.h"

namespace tovrell::commands {

using WriteStep = std::function<Status(db::Connection&)>;

struct RecordWrite {
  WriteStep prepare;
  WriteStep statement;
  bool require_row = false;
  WriteStep remove_search;
  WriteStep activity;
  WriteStep search_entry;
  WriteStep change_log;
};

// Runs the steps of `write` in one BEGIN IMMEDIATE transaction on a connection the caller holds.
Status run_record_write(db::Connection& conn, const RecordWrite& write);

// The display name of a record about to be deleted: the first column of the first row of `sql`
// (one parameter, ?1 = id). Any failure, no row or a non-text value included, gives the empty text.
std::string name_before_delete(db::Connection& conn, const char* sql, const std::string& id);

// Takes the DbState lock for a whole command body (reads included) and hands it the connection.
template <typename T, typename Body>
Result<T> with_db(DbState& state, Body&& body) {
  auto guard = state.conn.lock();
  if (!guard.ok()) return guard.take_error();
  return body(**guard);
}

// The full frame: lock, the transaction of `write`, then `result` under the same lock.
template <typename T, typename ResultFn>
Result<T> run_record_command(DbState& state, const RecordWrite& write, ResultFn&& result) {
  return with_db<T>(state, [&](db::Connection& conn) -> Result<T> {
    auto written = run_record_write(conn, write);
    if (!written.ok()) return written.take_error();
    return result(conn);
  });
}

// For commands whose answer is null.
inline Status run_record_command(DbState& state, const RecordWrite& write) {
  return with_db<void>(state, [&](db::Connection& conn) { return run_record_write(conn, write); });
}

}  // namespace tovrell::commands
