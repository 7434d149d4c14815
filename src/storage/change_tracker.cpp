/*
 * Keeps the log of changes that other devices must receive and tracks how far each of them has
 * got. Local writes append rows to `sync_oplog`, and a delete also leaves a tombstone. A push
 * reads the rows with `synced = 0` in sequence order, moves each device's `sent_through` once rows
 * are stored for it, and then marks as synced what every target has passed. A forced resync clears
 * both kinds of progress and, when the log is empty, rebuilds it from the record tables. Most
 * functions open no transaction, so a caller that needs several steps to hold together must supply
 * one.
 */
#include "storage/change_tracker.h"

#include <algorithm>
#include <cmath>

#include "db/transaction.h"
#include "storage/row_writers.h"
#include "wire/json_writer.h"

namespace tovrell::storage {
namespace {

// The sequence number, time and synced flag are not in the column list, so the database fills them
// in.
constexpr std::string_view kAppendSql =
    "INSERT INTO sync_oplog (entity_type, entity_id, op_type, changed_fields, field_values, device_id)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The same row with its time given rather than the clock's.
constexpr std::string_view kStampedAppendSql =
    "INSERT INTO sync_oplog (entity_type, entity_id, op_type, changed_fields, field_values, device_id, timestamp)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// The column order is shared with the other two unsynced queries: oplog_entry_from_row reads by
// position, 0 to 7, so a column moved here has to move in all of them.
constexpr std::string_view kUnsyncedAfterSql =
    "SELECT sequence_id, entity_type, entity_id, op_type, changed_fields, field_values, timestamp, device_id\n"
    "             FROM sync_oplog WHERE synced = 0 AND sequence_id > ?1 ORDER BY sequence_id ASC LIMIT ?2";

constexpr const char* kPeersTable =
    "CREATE TABLE IF NOT EXISTS sync_peers (device_id TEXT PRIMARY KEY, "
    "first_seen TEXT NOT NULL DEFAULT (datetime('now')))";

// Push progress per target device, made where first needed like `sync_peers`: a row of the log is
// sent once every listed device's `sent_through` has passed it.
constexpr const char* kProgressTable =
    "CREATE TABLE IF NOT EXISTS sync_peer_progress (device_id TEXT PRIMARY KEY, "
    "registered_at TEXT NOT NULL DEFAULT '', sent_through INTEGER NOT NULL DEFAULT 0)";

// The bound is inclusive here, while the query above excludes the sequence number it is given.
constexpr std::string_view kUnsyncedThroughSql =
    "SELECT sequence_id, entity_type, entity_id, op_type, changed_fields, field_values, timestamp, device_id\n"
    "             FROM sync_oplog WHERE synced = 0 AND sequence_id <= ?1 ORDER BY sequence_id ASC LIMIT ?2";

constexpr std::string_view kUnsyncedSql =
    "SELECT sequence_id, entity_type, entity_id, op_type, changed_fields, field_values, timestamp, device_id\n"
    "             FROM sync_oplog WHERE synced = 0 ORDER BY sequence_id ASC LIMIT ?1";

// Parameters 1 to 6 mean the same in both append statements, so one binder serves both and the
// stamped form only adds ?7. The statement must be new or reset, because SQLite refuses bindings
// on one that has been stepped and not reset.
Status bind_append(db::Statement& stmt, std::string_view entity_type, std::string_view entity_id,
                   std::string_view op_type, const std::optional<std::string>& changed_fields,
                   const std::optional<std::string>& field_values, const std::optional<std::string>& device_id) {
  TOVRELL_TRY(stmt.bind_text(1, entity_type));
  TOVRELL_TRY(stmt.bind_text(2, entity_id));
  TOVRELL_TRY(stmt.bind_text(3, op_type));
  TOVRELL_TRY(stmt.bind_optional_text(4, changed_fields));
  TOVRELL_TRY(stmt.bind_optional_text(5, field_values));
  TOVRELL_TRY(stmt.bind_optional_text(6, device_id));
  return {};
}

// Every log row is written through this function, except the copies made by requeue_table, which
// reuses one prepared statement. An empty `device_id` is stored as NULL and stands for a change
// made on this device. Without a `stamp` the time is left to the database.
Status append(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
              std::string_view op_type, const std::optional<std::string>& changed_fields,
              const std::optional<std::string>& field_values, const std::optional<std::string>& device_id,
              const std::optional<std::string>& stamp = std::nullopt) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, stamp ? kStampedAppendSql : kAppendSql));
  TOVRELL_TRY(bind_append(stmt, entity_type, entity_id, op_type, changed_fields, field_values, device_id));
  if (stamp) TOVRELL_TRY(stmt.bind_text(7, *stamp));
  return stmt.run();
}

// Counts sent and unsent rows alike, so 0 means the log is really empty and not just fully
// delivered.
Result<std::int64_t> count_log_rows(db::Connection& conn) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT COUNT(*) FROM sync_oplog"));
  return db::query_one<std::int64_t>(stmt, [](const db::Statement& row) { return row.int64(0); });
}

// The table is set up before the lookup is prepared, since SQLite resolves table names while
// preparing and would fail on a missing one.
Result<db::Statement> prepare_writer_lookup(db::Connection& conn) {
  TOVRELL_TRY(conn.exec(kRowWritersTable));
  return db::Statement::prepare(conn, kPeerWriterSql);
}

// Logs one INSERT per record of one table; returns the number of records read. A record whose values
// came from a peer names that peer as the row's device: the copy passes its values on, and a tie of
// equal update times has to go to the device that wrote them, on the receiving device as here.
Result<std::int64_t> requeue_table(db::Connection& conn, const ReplicatedTable& table, db::Statement& append_stmt,
                                   db::Statement& writer_lookup) {
  // A table name cannot be a bound parameter, so it is joined into the text; it comes from the
  // fixed table list, not from a caller. `SELECT *` carries every column along, but `id` has to
  // stay the first one, because field_values_from_row takes the record's id from column 0.
  TOVRELL_ASSIGN(auto select, db::Statement::prepare(conn, std::string("SELECT * FROM ") + table.table));
  std::vector<std::string> names;
  // Stays -1 when the table has no `updated_at`; its records are then logged without a writer.
  int stamp_column = -1;
  for (int i = 0; i < select.column_count(); ++i) {
    const char* name = sqlite3_column_name(select.raw(), i);
    names.emplace_back(name ? name : "?");
    if (names.back() == "updated_at") stamp_column = i;
  }
  struct Record {
    std::string id;
    std::string values;
    std::optional<std::string> writer;
  };
  // All records of the table are gathered before the first one is logged, so a whole table is held
  // in memory here.
  std::vector<Record> records;
  while (true) {
    auto stepped = select.step();
    if (!stepped.ok() || !*stepped) break;  // a failing step ends this table's rows
    auto record = field_values_from_row(select, names);
    if (!record.ok()) continue;
    auto [id, values] = std::move(record).value();
    std::optional<std::string> writer;
    // The writer is looked up by the record's id together with its stored time. A record whose
    // time is not text gets no lookup and is logged with a NULL device, like a local change.
    if (stamp_column >= 0 && select.column_type(stamp_column) == SQLITE_TEXT) {
      TOVRELL_ASSIGN(std::string stamp, select.text(stamp_column));
      TOVRELL_ASSIGN(writer, peer_writer(writer_lookup, table.entity_type, id, stamp));
    }
    records.push_back(Record{std::move(id), std::move(values), std::move(writer)});
  }
  for (const auto& [id, values, writer] : records) {
    // One prepared insert serves every record, and it has to be reset before the next record's
    // values can be bound.
    append_stmt.reset();
    TOVRELL_TRY(bind_append(append_stmt, table.entity_type, id, kOpInsert, std::nullopt, values, writer));
    // A log row that could not be written would leave the record out of the copy while the count
    // claims it, so the whole re-queue fails and rolls back instead.
    TOVRELL_TRY(append_stmt.run());
  }
  return static_cast<std::int64_t>(records.size());
}

// Returns a pointer into the fixed table list, so the caller does not own it; null means the type
// is not replicated.
const ReplicatedTable* replicated_table(std::string_view entity_type) {
  for (const auto& table : kReplicatedTables)
    if (table.entity_type == entity_type) return &table;
  return nullptr;
}

}  // namespace

// Logs an UPDATE by reading the record back instead of taking values from the caller. It must run
// after the record's own write, because whatever is stored at that moment is what peers will be
// sent.
Status record_stored_update(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  const ReplicatedTable* table = replicated_table(entity_type);
  if (table == nullptr) return make_error("Unknown entity type: " + std::string(entity_type));
  TOVRELL_ASSIGN(auto select, db::Statement::prepare(conn, std::string("SELECT * FROM ") + table->table + " WHERE id = ?1"));
  TOVRELL_TRY(select.bind_text(1, entity_id));
  TOVRELL_ASSIGN(bool found, select.step());
  if (!found) return make_error(db::kNoRowsError, ErrorKind::kNotFound);
  FieldValues values;
  std::optional<std::string> stamp;
  wire::Writer changed;
  changed.begin_array();
  for (int i = 0; i < select.column_count(); ++i) {
    const std::string name = select.column_name(i);
    // The creation columns appear neither in the values nor among the changed fields, so an update
    // does not carry them.
    if (name == "created_by" || name == "created_at") continue;
    // `id` and `updated_at` travel with the values but are not named as changed. A row with the
    // columns id, title, created_at and updated_at gives the changed list ["title"] and the values
    // id, title and updated_at. Every other column is named whether or not its value differs from
    // before, since the earlier row is not known here.
    if (name != "id" && name != "updated_at") changed.string(name);
    switch (select.column_type(i)) {
      case SQLITE_INTEGER: values.integer(name, sqlite3_column_int64(select.raw(), i)); break;
      case SQLITE_FLOAT: values.real(name, sqlite3_column_double(select.raw(), i)); break;
      case SQLITE_TEXT: {
        TOVRELL_ASSIGN(std::string text, select.text(i));
        // The log row takes the record's own time. If the record was stamped 10:00:06 while the
        // clock showed 10:00:03, a row timed by the clock would sort before the change it
        // describes.
        if (name == "updated_at") stamp = text;
        values.text(name, text);
        break;
      }
      default: values.null(name);  // NULL and blobs
    }
  }
  changed.end_array();
  return append(conn, entity_type, entity_id, kOpUpdate, changed.str(), values.to_json(), std::nullopt, stamp);
}

// Logs what the caller passes without checking the type or the fields. It names no device, so the
// row counts as this device's own change; record_delete is the one that can name another.
Status record_change(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                     std::string_view op_type, const std::optional<std::string>& changed_fields,
                     const std::optional<std::string>& field_values, const std::optional<std::string>& stamp) {
  return append(conn, entity_type, entity_id, op_type, changed_fields, field_values, std::nullopt, stamp);
}

// Writes a DELETE row to the log and a tombstone, both with the same `stamp` when one is given.
// Without it, each table fills in its own time.
Status record_delete(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                     const std::optional<std::string>& device_id, const std::optional<std::string>& stamp) {
  // Read before the append, because a failed append may itself end the transaction, and only the
  // difference between before and after reveals that.
  const bool in_callers_transaction = conn.in_transaction();
  Status logged = append(conn, entity_type, entity_id, kOpDelete, std::nullopt, std::nullopt, device_id, stamp);
  // When SQLite rolled the caller's transaction back by itself (disk full, I/O error), a tombstone
  // written now would commit on its own, apart from the delete it belongs to.
  if (!logged.ok() && in_callers_transaction && !conn.in_transaction()) return logged;
  // Otherwise the tombstone is written even when the log row failed: it alone keeps peers from
  // bringing the record back.
  Status tombstoned = [&]() -> Status {
    // The lambda confines the early returns of the macros to the tombstone step, so that a failure
    // here still reaches the final choice between the two results. An existing tombstone with the
    // same key is replaced, so a repeated delete renews its time.
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                  conn, stamp ? "INSERT OR REPLACE INTO sync_tombstones (entity_type, entity_id, deleted_at) "
                                                "VALUES (?1, ?2, ?3)"
                                              : "INSERT OR REPLACE INTO sync_tombstones (entity_type, entity_id) VALUES (?1, ?2)"));
    TOVRELL_TRY(stmt.bind_text(1, entity_type));
    TOVRELL_TRY(stmt.bind_text(2, entity_id));
    if (stamp) TOVRELL_TRY(stmt.bind_text(3, *stamp));
    return stmt.run();
  }();
  // The log's error comes first: when both writes fail, the caller sees that one, and a log
  // failure is reported even though the tombstone was stored.
  return logged.ok() ? tombstoned : logged;
}

// A failed prepare, bind or step also answers false, so false means that no tombstone was found,
// not that the lookup succeeded.
bool is_tombstoned(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  auto stmt = db::Statement::prepare(conn, "SELECT 1 FROM sync_tombstones WHERE entity_type = ?1 AND entity_id = ?2");
  if (!stmt.ok()) return false;
  if (!stmt->bind_text(1, entity_type).ok() || !stmt->bind_text(2, entity_id).ok()) return false;
  auto row = stmt->step();
  return row.ok() && *row;
}

// Reads by position, so it fits only queries that select the eight columns in the order used
// above. The changed fields, the values and the device may be NULL: a DELETE row has neither of
// the first two, and a local change has no device.
Result<model::OplogEntry> oplog_entry_from_row(const db::Statement& row) {
  model::OplogEntry e;
  TOVRELL_ASSIGN(e.sequence_id, row.int64(0));
  TOVRELL_ASSIGN(e.entity_type, row.text(1));
  TOVRELL_ASSIGN(e.entity_id, row.text(2));
  TOVRELL_ASSIGN(e.op_type, row.text(3));
  TOVRELL_ASSIGN(e.changed_fields, row.optional_text(4));
  TOVRELL_ASSIGN(e.field_values, row.optional_text(5));
  TOVRELL_ASSIGN(e.timestamp, row.text(6));
  TOVRELL_ASSIGN(e.device_id, row.optional_text(7));
  return e;
}

namespace {

// The rows a change-log query stepped to; a row that cannot be read is passed over.
std::vector<model::OplogEntry> read_entries(db::Statement& stmt) {
  std::vector<model::OplogEntry> entries;
  while (true) {
    auto stepped = stmt.step();
    if (!stepped.ok() || !*stepped) break;
    auto entry = oplog_entry_from_row(stmt);
    if (entry.ok()) entries.push_back(std::move(entry).value());
  }
  return entries;
}

}  // namespace

// Looks only at the `synced` flag and not at any device's progress, so it can return rows that
// some devices have already stored.
Result<std::vector<model::OplogEntry>> get_unsynced(db::Connection& conn, std::int64_t limit) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kUnsyncedSql));
  TOVRELL_TRY(stmt.bind_int64(1, limit));
  return read_entries(stmt);
}

// Given a device's `sent_through`, this yields the rows that device still lacks. With unsent rows
// 40, 41, 43 and 44, asking after 40 with a limit of 2 returns 41 and 43; the gap at 42 does no
// harm, since only the order counts.
Result<std::vector<model::OplogEntry>> get_unsynced_after(db::Connection& conn, std::int64_t after_sequence_id,
                                                        std::int64_t limit) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kUnsyncedAfterSql));
  TOVRELL_TRY(stmt.bind_int64(1, after_sequence_id));
  TOVRELL_TRY(stmt.bind_int64(2, limit));
  return read_entries(stmt);
}


// Both statements do nothing when their table exists, so this can run before every use.
Status ensure_peer_tables(db::Connection& conn) {
  TOVRELL_TRY(conn.exec(kPeersTable));
  return conn.exec(kProgressTable);
}

// The result matches `device_ids` by position. A device without a progress row gets one at 0, the
// start of the log, while an existing row keeps its value. This makes the call a write, even
// though it reads like a lookup.
Result<std::vector<std::int64_t>> load_peer_progress(db::Connection& conn, const std::vector<std::string>& device_ids) {
  TOVRELL_TRY(ensure_peer_tables(conn));
  TOVRELL_ASSIGN(auto add, db::Statement::prepare(conn, "INSERT OR IGNORE INTO sync_peer_progress (device_id) VALUES (?1)"));
  TOVRELL_ASSIGN(auto read, db::Statement::prepare(conn, "SELECT sent_through FROM sync_peer_progress WHERE device_id = ?1"));
  std::vector<std::int64_t> progress;
  for (const std::string& id : device_ids) {
    // Both statements are reused for each device and must be reset before new values are bound.
    // The insert comes first so that the read finds a row for a new device too.
    add.reset();
    TOVRELL_TRY(add.bind_text(1, id));
    TOVRELL_TRY(add.run());
    read.reset();
    TOVRELL_TRY(read.bind_text(1, id));
    TOVRELL_ASSIGN(std::int64_t sent_through,
                   db::query_one<std::int64_t>(read, [](const db::Statement& row) { return row.int64(0); }));
    progress.push_back(sent_through);
  }
  return progress;
}

// Moves the progress only if it still stands where the push found it. Suppose a push starts at 40
// and force_resync sets the progress to 0 before it ends: the step from 40 to 55 then matches no
// row, the answer is false, and the device is sent the log from the start.
Result<bool> advance_peer_progress(db::Connection& conn, std::string_view device_id, std::int64_t from,
                                   std::int64_t to) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn,
                                                   "UPDATE sync_peer_progress SET sent_through = ?3 "
                                                   "WHERE device_id = ?1 AND sent_through = ?2"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_TRY(stmt.bind_int64(2, from));
  TOVRELL_TRY(stmt.bind_int64(3, to));
  TOVRELL_TRY(stmt.run());
  // The count belongs to the latest write on this connection, so nothing may be written between
  // the update and this line.
  return conn.changes() > 0;
}

namespace {

// Packs the ids into a single text parameter that json_each unfolds in SQL, so one statement takes
// a list of any length. An empty list becomes `[]`, which unfolds to no rows.
std::string id_array(const std::vector<std::int64_t>& ids) {
  wire::Writer out;
  out.begin_array();
  for (auto id : ids) out.integer(id);
  out.end_array();
  return out.take();
}

std::string text_array(const std::vector<std::string>& texts) {
  wire::Writer out;
  out.begin_array();
  for (const auto& text : texts) out.string(text);
  out.end_array();
  return out.take();
}

}  // namespace

// Marks rows as synced up to the least progress among the targets. With one device at 50 and
// another at 30, rows up to 30 are marked. If a third target has no progress row, two rows are
// found for three ids, the limit falls to 0 and nothing is marked. The ids are counted as
// distinct, so a device listed twice does not look like a missing one.
Status mark_delivered(db::Connection& conn, const std::vector<std::string>& device_ids,
                      const std::vector<std::int64_t>& held_back) {
  // With no target, nothing has been delivered to anyone, so no row may be marked.
  if (device_ids.empty()) return {};
  // A target without a progress row has stored nothing: the least progress is then 0.
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "WITH reached(through) AS (SELECT CASE WHEN COUNT(*) < (SELECT COUNT(DISTINCT "
                                "value) FROM json_each(?1)) THEN 0 ELSE MIN(sent_through) END FROM "
                                "sync_peer_progress WHERE device_id IN (SELECT value FROM json_each(?1))) "
                                "UPDATE sync_oplog AS o SET synced = 1 WHERE synced = 0 AND sequence_id <= "
                                "(SELECT through FROM reached) AND (sequence_id NOT IN (SELECT value FROM "
                                "json_each(?2)) OR EXISTS (SELECT 1 FROM sync_oplog l WHERE l.entity_type = "
                                "o.entity_type AND l.entity_id = o.entity_id AND l.sequence_id > o.sequence_id "
                                "AND l.sequence_id <= (SELECT through FROM reached) AND l.sequence_id NOT IN "
                                "(SELECT value FROM json_each(?2))))"));
  TOVRELL_TRY(stmt.bind_text(1, text_array(device_ids)));
  // A held-back row stays unsynced unless a later row of the same record went out. If row 12 is
  // held back, row 20 changes the same record and the limit is 30, row 12 is marked too, because
  // row 20 supersedes it. It stays unsynced if row 20 is held back as well or lies beyond the
  // limit.
  TOVRELL_TRY(stmt.bind_text(2, id_array(held_back)));
  return stmt.run();
}

// Filters the ids down to those still unsynced, in ascending order and without duplicates. Given
// 9, 4, 4 and 7, with 7 already synced, it returns 4 and 9. Ids that are not in the log drop out
// as well.
Result<std::vector<std::int64_t>> unsent_among(db::Connection& conn, const std::vector<std::int64_t>& sequence_ids) {
  std::vector<std::int64_t> unsent;
  if (sequence_ids.empty()) return unsent;
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT sequence_id FROM sync_oplog WHERE synced = 0 AND "
                                                         "sequence_id IN (SELECT value FROM json_each(?1)) "
                                                         "ORDER BY sequence_id"));
  TOVRELL_TRY(stmt.bind_text(1, id_array(sequence_ids)));
  while (true) {
    // A failing step is returned as an error here, unlike in read_entries, where it ends the list.
    TOVRELL_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TOVRELL_ASSIGN(std::int64_t id, stmt.int64(0));
    unsent.push_back(id);
  }
  return unsent;
}

// Reads the unsent rows up to and including `last_sequence_id`, oldest first, so a limit cuts off
// the newest of them.
Result<std::vector<model::OplogEntry>> get_unsynced_through(db::Connection& conn, std::int64_t last_sequence_id,
                                                          std::int64_t limit) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kUnsyncedThroughSql));
  TOVRELL_TRY(stmt.bind_int64(1, last_sequence_id));
  TOVRELL_TRY(stmt.bind_int64(2, limit));
  return read_entries(stmt);
}

// Uses the same condition as get_unsynced_after, so it gives the number of rows still waiting for
// a device whose progress is `sent_through`.
Result<std::int64_t> count_unsynced_after(db::Connection& conn, std::int64_t sent_through) {
  TOVRELL_ASSIGN(auto stmt,
                 db::Statement::prepare(conn, "SELECT COUNT(*) FROM sync_oplog WHERE synced = 0 AND sequence_id > ?1"));
  TOVRELL_TRY(stmt.bind_int64(1, sent_through));
  return db::query_one<std::int64_t>(stmt, [](const db::Statement& row) { return row.int64(0); });
}

// Marks every row up to the given one without looking at any device's progress; mark_delivered is
// the form that waits for all targets.
Status mark_synced(db::Connection& conn, std::int64_t last_sequence_id) {
  TOVRELL_ASSIGN(auto stmt,
                 db::Statement::prepare(conn, "UPDATE sync_oplog SET synced = 1 WHERE sequence_id <= ?1 AND synced = 0"));
  TOVRELL_TRY(stmt.bind_int64(1, last_sequence_id));
  return stmt.run();
}

// Marks just the listed rows, so unsent rows between them stay unsent, which the form taking a
// last sequence number cannot do.
Status mark_synced(db::Connection& conn, const std::vector<std::int64_t>& sequence_ids) {
  if (sequence_ids.empty()) return {};
  // The ids travel as one JSON array so that the whole set is marked by a single statement.
  wire::Writer ids;
  ids.begin_array();
  for (auto id : sequence_ids) ids.integer(id);
  ids.end_array();
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn,
                                                   "UPDATE sync_oplog SET synced = 1 WHERE synced = 0 AND sequence_id IN "
                                                   "(SELECT value FROM json_each(?1))"));
  TOVRELL_TRY(stmt.bind_text(1, ids.str()));
  return stmt.run();
}

// Returns the record's id and its values as JSON. The id is read from column 0 and also appears
// among the values under its column name. If it cannot be read the whole row fails, while any
// other unreadable column becomes null.
Result<std::pair<std::string, std::string>> field_values_from_row(const db::Statement& row,
                                                                  const std::vector<std::string>& column_names) {
  TOVRELL_ASSIGN(auto id, row.text(0));
  FieldValues values;
  for (int i = 0; i < row.column_count(); ++i) {
    // A column beyond the end of the given names is called "?", so a short list never causes a
    // read past its end.
    const std::string name = static_cast<std::size_t>(i) < column_names.size() ? column_names[i] : "?";
    switch (row.column_type(i)) {
      case SQLITE_TEXT: {
        auto text = row.text(i);
        if (text.ok()) values.text(name, *text);
        else values.null(name);
        break;
      }
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: {
        // Integers and floats share this branch: both are read as a double and written as a real,
        // where record_stored_update keeps them apart. SQLite can store an infinity but JSON has
        // no way to write one, so such a value becomes 0.
        auto number = row.real(i);
        if (!number.ok()) values.null(name);
        else if (std::isfinite(*number)) values.real(name, *number);
        else values.integer(name, 0);
        break;
      }
      default:  // NULL and blobs
        values.null(name);
    }
  }
  return std::make_pair(std::move(id), values.to_json());
}

// Makes the whole log unsent again, in one transaction, so that a failure at any step leaves the
// flags and the progress as they were. The result is the number of log rows, or the number of
// records copied when the log was empty.
Result<std::int64_t> force_resync(db::Connection& conn) {
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
  {
    TOVRELL_ASSIGN(auto reset, db::Statement::prepare(conn, "UPDATE sync_oplog SET synced = 0"));
    TOVRELL_TRY(reset.run());
  }
  // Every target needs every row again; a push in flight then moves no progress (see
  // advance_peer_progress), so none of these rows counts as delivered by it.
  TOVRELL_TRY(conn.exec(kProgressTable));
  // The table is created just before this because no push may have needed it yet, and updating a
  // missing table would fail the whole resync.
  TOVRELL_TRY(conn.exec("UPDATE sync_peer_progress SET sent_through = 0"));
  // A count that cannot be read is an error: taking it as 0 would append a second copy of every record.
  TOVRELL_ASSIGN(std::int64_t count, count_log_rows(conn));
  // A log with 12 rows is sent again as it is, and 12 is returned. With an empty log, three
  // contacts and two deals are logged as five INSERT rows and 5 is returned. New rows rely on the
  // table's default for `synced`, since the flags were reset before they existed.
  if (count <= 0) {
    TOVRELL_ASSIGN(auto append_stmt, db::Statement::prepare(conn, kAppendSql));
    TOVRELL_ASSIGN(auto writer_lookup, prepare_writer_lookup(conn));
    count = 0;
    for (const auto& table : kReplicatedTables) {
      TOVRELL_ASSIGN(std::int64_t read, requeue_table(conn, table, append_stmt, writer_lookup));
      count += read;
    }
  }
  TOVRELL_TRY(tx.commit());
  return count;
}

// Expects the device id in column 0 and its number in column 1, as load_vector_clock selects them.
Result<ClockEntry> clock_entry_from_row(const db::Statement& row) {
  ClockEntry entry;
  TOVRELL_ASSIGN(entry.device_id, row.text(0));
  TOVRELL_ASSIGN(entry.sequence_number, row.int64(1));
  return entry;
}

// The entries come in no set order, because the query asks for none, so callers have to match them
// by device id.
Result<std::vector<ClockEntry>> load_vector_clock(db::Connection& conn) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT device_id, sequence_number FROM sync_vector_clock"));
  std::vector<ClockEntry> entries;
  while (true) {
    auto stepped = stmt.step();
    if (!stepped.ok() || !*stepped) break;
    auto entry = clock_entry_from_row(stmt);
    if (entry.ok()) entries.push_back(std::move(entry).value());
  }
  return entries;
}

// The number is written as given, without comparing it to the stored one, so a lower number is
// stored too. A caller whose clock may only rise has to compare first.
Status store_clock_entry(db::Connection& conn, std::string_view device_id, std::int64_t sequence_number) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn, "INSERT OR REPLACE INTO sync_vector_clock (device_id, sequence_number) VALUES (?1, ?2)"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_TRY(stmt.bind_int64(2, sequence_number));
  return stmt.run();
}

}  // namespace tovrell::storage
