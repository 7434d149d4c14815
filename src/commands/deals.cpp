/*
 * Reads and writes deals, whose select joins in the company and contact names, so conditions and
 * sort keys carry the d. prefix. Reads go through with_db and share one row reader. Writes collect
 * their steps in a RecordWrite and pass it to run_record_command; create and update then fetch the
 * deal again inside that command to return it with its joined names. The steps refer to locals by
 * reference, and prepare must come first where a stamp or the old name is needed.
 */
#include "commands/deals.h"

#include <string_view>
#include <utility>

#include "commands/list_rows.h"
#include "commands/record_columns.h"
#include "commands/record_frame.h"
#include "storage/activity_writer.h"
#include "storage/causal_stamp.h"
#include "storage/change_tracker.h"
#include "storage/search_entries.h"
#include "util/timestamp.h"
#include "util/uuid.h"

using tovrell::storage::kActionCreated;
using tovrell::storage::kActionDeleted;
using tovrell::storage::kActionUpdated;
using tovrell::storage::kDealType;
using tovrell::storage::log_activity;
using tovrell::storage::reindex_record;
using tovrell::storage::remove_search_entry;

namespace tovrell::commands {
namespace {

// Whitelist of list sort columns; everything else, case variants included, sorts by name. Rows that
// tie on the key come in the order they always did: in the sort's direction for the stage of a list of
// every stage, in insertion order for the rest.
std::string deal_order(const std::optional<std::string>& sort_by, const std::optional<std::string>& sort_dir,
                       bool one_stage) {
  const std::string dir = sort_direction(sort_dir);
  if (sort_by) {
    // With a stage filter all rows share the same stage, so rowid alone decides the order. "desc"
    // then gives "d.stage DESC, d.rowid ASC" for one stage, but "d.stage DESC, d.rowid DESC" for
    // the whole list.
    if (*sort_by == "stage") return "d.stage " + dir + ", d.rowid " + (one_stage ? "ASC" : dir);
    if (*sort_by == "amount") return "d.amount " + dir + ", d.rowid ASC";
    if (*sort_by == "close_date") return "d.close_date " + dir + ", d.rowid ASC";
    if (*sort_by == "created_at") return "d.created_at " + dir + ", d.rowid ASC";
  }
  // Ties stay in insertion order even when descending, so the descending list is not a plain
  // reversal of the ascending one.
  return "d.name " + dir + ", d.rowid ASC";
}

}  // namespace

Result<model::Deal> deal_from_row(const db::Statement& row) { return record_from_row<model::Deal>(row); }

Result<model::Deal> fetch_deal(db::Connection& conn, const std::string& id) {
  std::string sql = select_sql<model::Deal>();
  // The prefix is needed because the joined tables have an id column too, and a bare id would be
  // ambiguous.
  sql += " WHERE d.id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<model::Deal>(stmt, [](db::Statement& s) { return deal_from_row(s); });
}

Result<std::vector<model::Deal>> list_deals(DbState& state, const std::optional<std::string>& stage,
                                          const std::optional<std::string>& sort_by,
                                          const std::optional<std::string>& sort_dir,
                                          std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  using List = std::vector<model::Deal>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    std::string sql = select_sql<model::Deal>();
    // The stage is compared exactly and bound as a parameter. An empty text that is present still
    // filters; only an absent stage lists all deals.
    if (stage) sql += " WHERE d.stage = ?1";
    sql += " ORDER BY ";
    sql += deal_order(sort_by, sort_dir, stage.has_value());
    sql += stage ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    // The counter keeps the bindings in step with the SQL: with a stage, limit and offset are
    // parameters 2 and 3, otherwise 1 and 2.
    int next = 1;
    if (stage) TOVRELL_TRY(stmt.bind_text(next++, *stage));
    TOVRELL_TRY(stmt.bind_int64(next++, limit.value_or(kDefaultListLimit)));
    TOVRELL_TRY(stmt.bind_int64(next, offset.value_or(0)));
    // A row that cannot be read is dropped after LIMIT has counted it, so a page may hold fewer
    // deals than asked for without being the last.
    return read_rows<model::Deal>(stmt, [](db::Statement& s) { return deal_from_row(s); });
  });
}

Result<model::Deal> get_deal(DbState& state, const std::string& id) {
  return with_db<model::Deal>(state, [&](db::Connection& conn) { return fetch_deal(conn, id); });
}

Result<model::Deal> create_deal(DbState& state, DealInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  const model::Deal deal = stored_record<model::Deal>(data, id, user_id, now);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_record(c, deal); };
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kDealType, kActionCreated, id, data.name, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    // The name serves as the entry's title and the description as its further text; a deal without
    // a description is indexed with an empty one.
    return reindex_record(c, kDealType, id, data.name, data.description.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    return storage::record_change(c, kDealType, id, storage::kOpInsert, std::nullopt, created_field_values(deal));
  };
  // Read back rather than returned from memory, so that the answer includes the joined names.
  return run_record_command<model::Deal>(state, write, [&](db::Connection& c) { return fetch_deal(c, id); });
}

Result<model::Deal> update_deal(DbState& state, const std::string& id, DealInput data, const std::string& user_id) {
  const std::string now = now_timestamp();
  model::Deal stored = stored_record<model::Deal>(data, id, user_id, now);

  RecordWrite write;
  // Strictly after the time it replaces, whatever this device's clock says.
  write.prepare = [&](db::Connection& c) -> Status {
    // The stamp goes into stored, which the row write and the change log both read later, so the
    // two carry the same time.
    TOVRELL_ASSIGN(stored.updated_at, storage::stamp_for_write(c, kDealType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return overwrite_record(c, stored); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kDealType, kActionUpdated, id, data.name, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kDealType, id, data.name, data.description.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    // The changed fields depend on the type, not on which values differ, so an update that alters
    // nothing still logs the same list of fields.
    return storage::record_change(c, kDealType, id, storage::kOpUpdate, update_changed_fields<model::Deal>(),
                               updated_field_values(stored), stored.updated_at);
  };
  return run_record_command<model::Deal>(state, write, [&](db::Connection& c) { return fetch_deal(c, id); });
}

Status delete_deal(DbState& state, const std::string& id, const std::string& user_id) {
  std::string name;
  std::string stamp;
  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    // Read before the delete, since the activity entry names a deal whose row is gone by then.
    // There is no join here, so a bare id is enough.
    name = name_before_delete(c, "SELECT name FROM deals WHERE id = ?1", id);
    // After the last update it removes, so the log reads in causal order.
    TOVRELL_ASSIGN(stamp, storage::stamp_for_write(c, kDealType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_record_row<model::Deal>(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kDealType, id); };
  write.activity = [&](db::Connection& c) { return log_activity(c, kDealType, kActionDeleted, id, name, user_id); };
  // Uses the stamp taken in prepare, because the row it was derived from no longer exists at this
  // point.
  write.change_log = [&](db::Connection& c) { return storage::record_delete(c, kDealType, id, std::nullopt, stamp); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
