/*
 * Task reads run one prepared statement on the connection that with_db supplies and turn its rows
 * into model::Task. The four writes put their steps into a RecordWrite as callbacks and hand it to
 * run_record_command; create, update and complete also pass a final fetch, so the caller gets the
 * row as stored. The callbacks capture the function's locals by reference: what prepare fills in
 * (stamp, title, updated_at) is read by the later steps. So prepare has to run first, and the
 * locals must live until run_record_command returns.
 */
#include "commands/tasks.h"

#include <string_view>
#include <utility>
#include <variant>

#include "commands/list_rows.h"
#include "commands/record_columns.h"
#include "commands/record_frame.h"
#include "storage/activity_writer.h"
#include "storage/causal_stamp.h"
#include "storage/change_tracker.h"
#include "storage/search_entries.h"
#include "util/timestamp.h"
#include "util/uuid.h"

using tovrell::storage::insert_search_entry;
using tovrell::storage::kActionCompleted;
using tovrell::storage::kActionCreated;
using tovrell::storage::kActionDeleted;
using tovrell::storage::kActionUpdated;
using tovrell::storage::kTaskType;
using tovrell::storage::log_activity;
using tovrell::storage::reindex_record;
using tovrell::storage::remove_search_entry;

namespace tovrell::commands {
namespace {

// Shared by complete_task and delete_task, which need the title for the activity log but get only
// an id from their caller.
constexpr const char* kTitleLookup = "SELECT title FROM tasks WHERE id = ?1";

// An id without a task makes query_one fail, and complete_task relies on that error to stop in its
// prepare step.
Result<std::string> look_up_title(db::Connection& conn, const std::string& id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kTitleLookup));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<std::string>(stmt, [](db::Statement& s) { return s.text(0); });
}

// The stamp is bound once as ?1 and feeds both columns, so completed_at and updated_at are equal
// after a completion. An UPDATE that matches no row is not an SQL error; complete_task sets
// require_row for that case.
Status mark_done(db::Connection& conn, const std::string& id, const std::string& stamp) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn, "UPDATE tasks SET status='done', completed_at=?1, updated_at=?1 WHERE id=?2"));
  TOVRELL_TRY(stmt.bind_text(1, stamp));
  TOVRELL_TRY(stmt.bind_text(2, id));
  return stmt.run();
}

// The list statement's parameters, numbered in the order they are added.
using ListParam = std::variant<std::string, std::int64_t>;

}  // namespace

Result<model::Task> task_from_row(const db::Statement& row) { return record_from_row<model::Task>(row); }

// The select list and the row reader are both derived from model::Task, so column positions agree
// without being spelled out here.
Result<model::Task> fetch_task(db::Connection& conn, const std::string& id) {
  std::string sql = select_sql<model::Task>();
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<model::Task>(stmt, [](db::Statement& s) { return task_from_row(s); });
}

Result<std::vector<model::Task>> list_tasks(DbState& state, const std::optional<std::string>& status,
                                          const std::optional<std::string>& entity_type,
                                          const std::optional<std::string>& entity_id,
                                          std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  using List = std::vector<model::Task>;
  // The SQL text is assembled from the filters that are present, and each value is bound by
  // number, not written into the text. With no status, entity type "contact" and entity id "7",
  // the conditions become "entity_type = ?1 AND entity_id = ?2", followed by LIMIT ?3 OFFSET ?4.
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    std::vector<ListParam> params;
    std::string conditions;
    // The column name goes into the SQL as it is, so it must stay a literal from this function.
    // The value is appended to params first, which makes params.size() its 1-based parameter
    // number.
    auto add_filter = [&](const char* column, const std::optional<std::string>& value) {
      // Only an absent value skips the filter; an empty string still filters, for rows whose
      // column is empty text.
      if (!value) return;
      params.emplace_back(*value);
      if (!conditions.empty()) conditions += " AND ";
      conditions += column;
      conditions += " = ?" + std::to_string(params.size());
    };
    add_filter("status", status);
    add_filter("entity_type", entity_type);
    add_filter("entity_id", entity_id);
    // Limit and offset are added after the filters, so their numbers depend on how many filters
    // were given and are remembered for the SQL below. SQLite takes a negative limit as no limit.
    params.emplace_back(limit.value_or(kDefaultListLimit));
    const std::size_t limit_number = params.size();
    params.emplace_back(offset.value_or(0));
    const std::size_t offset_number = params.size();

    std::string sql = select_sql<model::Task>();
    sql += " ";
    if (!conditions.empty()) sql += "WHERE " + conditions;
    // SQLite sorts NULL before other values in ascending order, so the CASE puts tasks without a
    // due date last. The closing rowid settles ties on both dates, without which a task could move
    // between pages of LIMIT and OFFSET.
    sql += " ORDER BY CASE WHEN due_date IS NULL THEN 1 ELSE 0 END, due_date ASC, created_at DESC, rowid ASC LIMIT ?" +
           std::to_string(limit_number) + " OFFSET ?" + std::to_string(offset_number);
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    // Parameters are numbered from 1 while the vector starts at 0. The variant's held type picks
    // the bind call, so limit and offset reach SQLite as integers.
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int number = static_cast<int>(i + 1);
      if (const auto* text = std::get_if<std::string>(&params[i])) {
        TOVRELL_TRY(stmt.bind_text(number, *text));
      } else {
        TOVRELL_TRY(stmt.bind_int64(number, std::get<std::int64_t>(params[i])));
      }
    }
    return read_rows<model::Task>(stmt, [](db::Statement& s) { return task_from_row(s); });
  });
}

Result<model::Task> get_task(DbState& state, const std::string& id) {
  return with_db<model::Task>(state, [&](db::Connection& conn) { return fetch_task(conn, id); });
}

// The record is built once, before any database work, and both the insert and the change log use
// it, so the logged field values are those handed to the insert. The returned task is read back by
// id.
Result<model::Task> create_task(DbState& state, TaskInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  const model::Task task = stored_record<model::Task>(data, id, user_id, now);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_record(c, task); };
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kTaskType, kActionCreated, id, data.title, user_id);
  };
  // A task without a description is indexed with empty text in its place.
  write.search_entry = [&](db::Connection& c) {
    return insert_search_entry(c, kTaskType, id, data.title, data.description.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    return storage::record_change(c, kTaskType, id, storage::kOpInsert, std::nullopt, created_field_values(task));
  };
  return run_record_command<model::Task>(state, write, [&](db::Connection& c) { return fetch_task(c, id); });
}

// The input replaces the stored record as a whole, apart from the columns it does not carry,
// rather than being merged field by field.
Result<model::Task> update_task(DbState& state, const std::string& id, TaskInput data, const std::string& user_id) {
  const std::string now = now_timestamp();
  // Not const, because prepare replaces updated_at. The statement callback sees the new value
  // since it holds a reference to this object; capturing a copy would write the clock's time
  // instead.
  model::Task stored = stored_record<model::Task>(data, id, user_id, now);

  RecordWrite write;
  // Strictly after the time it replaces, whatever this device's clock says.
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(stored.updated_at, storage::stamp_for_write(c, kTaskType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return overwrite_record(c, stored); };
  // Overwriting an id that has no task would otherwise change nothing without an SQL error.
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kTaskType, kActionUpdated, id, data.title, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kTaskType, id, data.title, data.description.value_or(""));
  };
  // The stored task, completion time and assignee included, which the input does not carry.
  write.change_log = [&](db::Connection& c) { return storage::record_stored_update(c, kTaskType, id); };
  return run_record_command<model::Task>(state, write, [&](db::Connection& c) { return fetch_task(c, id); });
}

// Only the id is known here, so prepare looks up the title before it takes a stamp, and an unknown
// id fails at that first lookup. A task that is already done goes through the same steps and gets
// a new stamp.
Result<model::Task> complete_task(DbState& state, const std::string& id, const std::string& user_id) {
  std::string stamp;
  std::string title;

  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(title, look_up_title(c, id));
    TOVRELL_ASSIGN(stamp, storage::stamp_for_write(c, kTaskType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return mark_done(c, id, stamp); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) { return log_activity(c, kTaskType, kActionCompleted, id, title, user_id); };
  // The whole task, so that last-writer-wins over whole records leaves every device alike.
  write.change_log = [&](db::Connection& c) { return storage::record_stored_update(c, kTaskType, id); };
  return run_record_command<model::Task>(state, write, [&](db::Connection& c) { return fetch_task(c, id); });
}

Status delete_task(DbState& state, const std::string& id, const std::string& user_id) {
  std::string title;
  std::string stamp;
  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    // The title has to be read while the row still exists, since the activity entry is about a
    // deleted task. The result is assigned directly, without the error check that complete_task
    // makes on its lookup.
    title = name_before_delete(c, kTitleLookup, id);
    // After the last update it removes, so the log reads in causal order.
    TOVRELL_ASSIGN(stamp, storage::stamp_for_write(c, kTaskType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_record_row<model::Task>(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kTaskType, id); };
  write.activity = [&](db::Connection& c) { return log_activity(c, kTaskType, kActionDeleted, id, title, user_id); };
  // The row is gone by the time the deletion is logged, so the stamp taken in prepare is passed in
  // explicitly.
  write.change_log = [&](db::Connection& c) { return storage::record_delete(c, kTaskType, id, std::nullopt, stamp); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
