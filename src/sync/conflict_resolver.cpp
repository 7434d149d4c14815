#include "sync/conflict_resolver.h"

#include <map>
#include <new>
#include <optional>

#include "commands/search_entries.h"
#include "db/transaction.h"
#include "ipc/json_input.h"
#include "sync/conflict_resolver_tables.h"
#include "util/timestamp.h"

namespace tovrell::sync {
namespace {

using nlohmann::json;

constexpr std::string_view kInsertFailed = "Insert failed: ";
constexpr std::string_view kUpdateFailed = "Update failed: ";
constexpr std::string_view kDeleteFailed = "Delete failed: ";

// A failure of the statement just run on `conn`, classified while SQLite still holds its code.
ApplyOutcome database_failure(const db::Connection& conn, std::string_view prefix, const std::string& message) {
  return ApplyOutcome::failure(std::string(prefix) + message, is_transient_failure(conn.last_error_code()));
}

// A lookup whose failure counts as "no row", unless the failure is a passing one: then the operation
// fails and comes again, rather than being settled on a wrong answer.
struct Probe {
  bool found = false;
  std::optional<std::string> value;  // the first column as text, when asked for
  std::optional<ApplyOutcome> failure;
};

Probe probe(const db::Connection& conn, const std::string& sql, std::string_view failure_prefix,
            std::initializer_list<std::string_view> params, bool read_text = false) {
  Probe result;
  auto fail = [&](const std::string& message) {
    if (is_transient_failure(conn.last_error_code())) result.failure = database_failure(conn, failure_prefix, message);
    return result;
  };
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) return fail(stmt.error());
  int index = 1;
  for (auto param : params) {
    auto bound = stmt->bind_text(index++, param);
    if (!bound) return fail(bound.error());
  }
  auto row = stmt->step();
  if (!row) return fail(row.error());
  result.found = *row;
  if (*row && read_text && stmt->column_type(0) == SQLITE_TEXT) result.value = stmt->text(0).value();
  return result;
}

Probe row_exists(const db::Connection& conn, std::string_view table, std::string_view id, std::string_view prefix) {
  return probe(conn, "SELECT 1 FROM " + quote_identifier(table) + " WHERE id = ?1", prefix, {id});
}

Probe tombstone_exists(const db::Connection& conn, const SyncOp& op, std::string_view prefix) {
  return probe(conn, "SELECT 1 FROM sync_tombstones WHERE entity_type = ?1 AND entity_id = ?2", prefix,
               {op.entity_type, op.entity_id});
}

// The record's own id must be the operation's: values naming another id could bring a deleted record
// back under a new id, or overwrite a different record.
std::optional<ApplyOutcome> check_id(const SyncOp& op) {
  auto it = op.field_values->find("id");
  if (it == op.field_values->end() || it->is_null()) return std::nullopt;
  if (it->is_string() && it->get_ref<const std::string&>() == op.entity_id) return std::nullopt;
  return ApplyOutcome::failure("field_values id does not match entity_id " + op.entity_id);
}

// The update time an operation carries: the record's own `updated_at` when its values hold one, else
// the time the change was logged. A malformed time never wins; it is an error.
Result<std::string> incoming_update_time(const SyncOp& op) {
  if (op.field_values && op.field_values->is_object()) {
    auto it = op.field_values->find("updated_at");
    if (it != op.field_values->end() && !it->is_null()) {
      if (it->is_string() && is_timestamp(it->get_ref<const std::string&>())) return it->get<std::string>();
      return make_error("Invalid timestamp: " + (it->is_string() ? it->get<std::string>() : ipc::describe_value(*it)));
    }
  }
  if (!is_timestamp(op.timestamp)) return make_error("Invalid timestamp: " + op.timestamp);
  return op.timestamp;
}

// Ties of equal update times go to the greater id of the device that wrote each value; a device's
// later operation replaces its own earlier one. A row's values came either from this device's own
// commands or from the peer whose operation was applied last; the latter is remembered (sender, the
// update time it wrote, and how far this device's change log for the record had come), so that a third
// device settles a tie between two others the same way they do, whatever order their operations
// arrive in. A local change of the record since then makes this device the writer again. The table is
// the sync engine's own and appears with the first applied operation.
constexpr const char* kRowWritersTable =
    "CREATE TABLE IF NOT EXISTS sync_row_writers (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, "
    "device_id TEXT NOT NULL, updated_at TEXT NOT NULL, local_sequence_id INTEGER NOT NULL, "
    "PRIMARY KEY (entity_type, entity_id))";

Probe writer_of_local_row(const db::Connection& conn, const SyncOp& op, const std::string& local_time,
                          std::string_view local_device_id) {
  Probe writer = probe(conn,
                       "SELECT w.device_id FROM sync_row_writers w WHERE w.entity_type = ?1 AND w.entity_id = ?2 "
                       "AND w.updated_at = ?3 AND NOT EXISTS (SELECT 1 FROM sync_oplog o WHERE o.entity_type = ?1 "
                       "AND o.entity_id = ?2 AND o.sequence_id > w.local_sequence_id)",
                       kUpdateFailed, {op.entity_type, op.entity_id, local_time}, /*read_text=*/true);
  if (!writer.failure && !writer.value) writer.value = std::string(local_device_id);
  return writer;
}

std::optional<ApplyOutcome> remember_writer(db::Connection& conn, const SyncOp& op, std::string_view prefix,
                                            std::string_view sender_device_id, const std::string& update_time) {
  auto created = conn.exec(kRowWritersTable);
  if (!created) return database_failure(conn, prefix, created.error());
  auto stmt = db::Statement::prepare(
      conn,
      "INSERT OR REPLACE INTO sync_row_writers (entity_type, entity_id, device_id, updated_at, local_sequence_id) "
      "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(sequence_id), 0) FROM sync_oplog WHERE entity_type = ?1 "
      "AND entity_id = ?2))");
  if (!stmt) return database_failure(conn, prefix, stmt.error());
  Status bound = stmt->bind_text(1, op.entity_type);
  if (bound) bound = stmt->bind_text(2, op.entity_id);
  if (bound) bound = stmt->bind_text(3, sender_device_id);
  if (bound) bound = stmt->bind_text(4, update_time);
  if (!bound) return database_failure(conn, prefix, bound.error());
  auto ran = stmt->run();
  if (!ran) return database_failure(conn, prefix, ran.error());
  return std::nullopt;
}

// The update rules, inside the caller's transaction, for a record table.
ApplyOutcome update_row(db::Connection& conn, const SyncOp& op, std::string_view table,
                        std::string_view local_device_id, std::string_view sender_device_id) {
  Probe local = probe(conn, "SELECT updated_at FROM " + quote_identifier(table) + " WHERE id = ?1", kUpdateFailed,
                      {op.entity_id}, /*read_text=*/true);
  if (local.failure) return *local.failure;
  if (!local.value) return ApplyOutcome::skipped();  // no row, a NULL time, or a failed lookup

  auto incoming = incoming_update_time(op);
  if (!incoming) return ApplyOutcome::failure(incoming.error());
  bool wins = *incoming > *local.value;
  if (*incoming == *local.value) {
    Probe writer = writer_of_local_row(conn, op, *local.value, local_device_id);
    if (writer.failure) return *writer.failure;
    wins = sender_device_id >= *writer.value;
  }
  if (!wins) return ApplyOutcome::skipped();

  if (!op.field_values->is_object()) return ApplyOutcome::failure("field_values not an object");
  if (auto mismatch = check_id(op)) return *mismatch;

  std::string sets;
  std::vector<std::string> columns;
  std::vector<SqlValue> values;
  for (const auto& [key, value] : op.field_values->get_ref<const json::object_t&>()) {
    if (key == "id" || !is_table_column(table, key)) continue;
    if (!sets.empty()) sets += ", ";
    sets += quote_identifier(key) + " = ?" + std::to_string(columns.size() + 1);
    columns.push_back(key);
    values.push_back(sql_value_from_json(value));
  }
  if (columns.empty()) return ApplyOutcome::skipped();

  const int id_index = static_cast<int>(columns.size()) + 1;
  std::string sql = "UPDATE " + quote_identifier(table) + " SET " + sets + " WHERE id = ?" + std::to_string(id_index);
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) return database_failure(conn, kUpdateFailed, stmt.error());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto bound = bind_sql_value(*stmt, static_cast<int>(i) + 1, values[i]);
    if (!bound) return database_failure(conn, kUpdateFailed, bound.error());
  }
  auto bound = stmt->bind_text(id_index, op.entity_id);
  if (!bound) return database_failure(conn, kUpdateFailed, bound.error());
  auto ran = stmt->run();
  if (!ran) return database_failure(conn, kUpdateFailed, ran.error());
  if (auto failed = remember_writer(conn, op, kUpdateFailed, sender_device_id, *incoming)) return *failed;
  return ApplyOutcome::updated(std::move(columns));
}

// Runs `body` in BEGIN IMMEDIATE ... COMMIT, so that the time test and the write see the same row and
// a delete and its tombstone commit together. A failed outcome rolls back.
template <typename Body>
ApplyOutcome in_transaction(db::Connection& conn, std::string_view failure_prefix, Body&& body) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return database_failure(conn, failure_prefix, tx.error());
  ApplyOutcome outcome = body();
  if (outcome.is_error()) return outcome;  // the transaction rolls back as it goes out of scope
  auto committed = tx->commit();
  if (!committed) return database_failure(conn, failure_prefix, committed.error());
  return outcome;
}

ApplyOutcome apply_update(db::Connection& conn, const SyncOp& op, std::string_view local_device_id,
                          std::string_view sender_device_id) {
  if (!op.field_values) return ApplyOutcome::failure("UPDATE missing field_values");
  auto table = table_for_entity(op.entity_type);
  if (!table) return ApplyOutcome::failure(table.error());
  return in_transaction(conn, kUpdateFailed,
                        [&] { return update_row(conn, op, *table, local_device_id, sender_device_id); });
}

ApplyOutcome insert_row(db::Connection& conn, const SyncOp& op, std::string_view table,
                        std::string_view local_device_id, std::string_view sender_device_id) {
  // An existing row takes the update path, whose failures read "Update failed: ...".
  Probe existing = row_exists(conn, table, op.entity_id, kInsertFailed);
  if (existing.failure) return *existing.failure;
  if (existing.found) return update_row(conn, op, table, local_device_id, sender_device_id);

  Probe tombstone = tombstone_exists(conn, op, kInsertFailed);
  if (tombstone.failure) return *tombstone.failure;
  if (tombstone.found) return ApplyOutcome::skipped();

  if (!op.field_values->is_object()) return ApplyOutcome::failure("field_values not an object");
  if (auto mismatch = check_id(op)) return *mismatch;
  const auto& members = op.field_values->get_ref<const json::object_t&>();
  std::optional<std::string> update_time;
  if (auto stamp = members.find("updated_at"); stamp != members.end() && !stamp->second.is_null()) {
    auto valid = incoming_update_time(op);
    if (!valid) return ApplyOutcome::failure(valid.error());
    update_time = *valid;
  }

  // Columns in ascending byte order; the row's id is always the operation's.
  std::map<std::string, SqlValue> row;
  for (const auto& [key, value] : members)
    if (is_table_column(table, key)) row[key] = sql_value_from_json(value);
  if (is_table_column(table, "id")) row["id"] = op.entity_id;

  std::string names, placeholders;
  int index = 0;
  for (const auto& entry : row) {
    if (index++ > 0) {
      names += ", ";
      placeholders += ", ";
    }
    names += quote_identifier(entry.first);
    placeholders += "?" + std::to_string(index);
  }
  std::string sql = "INSERT OR IGNORE INTO " + quote_identifier(table) + " (" + names + ") VALUES (" + placeholders + ")";
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) return database_failure(conn, kInsertFailed, stmt.error());
  index = 0;
  for (const auto& entry : row) {
    auto bound = bind_sql_value(*stmt, ++index, entry.second);
    if (!bound) return database_failure(conn, kInsertFailed, bound.error());
  }
  auto ran = stmt->run();
  if (!ran) return database_failure(conn, kInsertFailed, ran.error());
  if (conn.changes() == 0) {
    // OR IGNORE drops a row that breaks a NOT NULL or CHECK constraint without a word; only a row
    // that is there after all (written meanwhile) counts as applied.
    Probe written = row_exists(conn, table, op.entity_id, kInsertFailed);
    if (written.failure) return *written.failure;
    if (!written.found)
      return ApplyOutcome::failure(std::string(kInsertFailed) +
                                   "the row was not written (a NOT NULL, CHECK or uniqueness constraint refused it)");
  } else if (update_time) {
    if (auto failed = remember_writer(conn, op, kInsertFailed, sender_device_id, *update_time)) return *failed;
  }
  return ApplyOutcome::applied();
}

ApplyOutcome apply_insert(db::Connection& conn, const SyncOp& op, std::string_view local_device_id,
                          std::string_view sender_device_id) {
  if (!op.field_values) return ApplyOutcome::failure("INSERT missing field_values");
  auto table = table_for_entity(op.entity_type);
  if (!table) return ApplyOutcome::failure(table.error());
  return in_transaction(conn, kInsertFailed,
                        [&] { return insert_row(conn, op, *table, local_device_id, sender_device_id); });
}

ApplyOutcome apply_delete(db::Connection& conn, const SyncOp& op) {
  auto table = table_for_entity(op.entity_type);
  if (!table) return ApplyOutcome::failure(table.error());
  return in_transaction(conn, kDeleteFailed, [&]() -> ApplyOutcome {
    auto del = db::Statement::prepare(conn, "DELETE FROM " + quote_identifier(*table) + " WHERE id = ?1");
    if (!del) return database_failure(conn, kDeleteFailed, del.error());
    auto bound = del->bind_text(1, op.entity_id);
    if (!bound) return database_failure(conn, kDeleteFailed, bound.error());
    auto ran = del->run();
    if (!ran) return database_failure(conn, kDeleteFailed, ran.error());

    auto tomb = db::Statement::prepare(
        conn, "INSERT OR REPLACE INTO sync_tombstones (entity_type, entity_id) VALUES (?1, ?2)");
    if (!tomb) return database_failure(conn, kDeleteFailed, tomb.error());
    auto type_bound = tomb->bind_text(1, op.entity_type);
    if (!type_bound) return database_failure(conn, kDeleteFailed, type_bound.error());
    auto id_bound = tomb->bind_text(2, op.entity_id);
    if (!id_bound) return database_failure(conn, kDeleteFailed, id_bound.error());
    auto stored = tomb->run();
    if (!stored) return database_failure(conn, kDeleteFailed, stored.error());

    auto removed = commands::remove_search_entry(conn, op.entity_type, op.entity_id);
    if (!removed) return database_failure(conn, kDeleteFailed, removed.error());
    return ApplyOutcome::applied();
  });
}

ApplyOutcome apply_with_foreign_keys_off(db::Connection& conn, const SyncOp& op, std::string_view local_device_id,
                                         std::string_view sender_device_id) {
  auto off = conn.exec("PRAGMA foreign_keys=OFF;");
  if (!off) return database_failure(conn, "FK disable: ", off.error());
  // Switched on again however the operation ends.
  struct Restore {
    db::Connection& conn;
    ~Restore() { (void)conn.exec("PRAGMA foreign_keys=ON;"); }
  } restore{conn};
  if (op.op_type == "INSERT") return apply_insert(conn, op, local_device_id, sender_device_id);
  if (op.op_type == "UPDATE") return apply_update(conn, op, local_device_id, sender_device_id);
  return ApplyOutcome::failure("Unknown op_type: " + op.op_type);
}

}  // namespace

bool is_transient_failure(int extended_code) {
  switch (extended_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOMEM: return true;
    default: return false;
  }
}

ApplyOutcome apply_remote_op(db::Connection& conn, const SyncOp& op, std::string_view local_device_id,
                             std::string_view sender_device_id) {
  try {
    if (op.op_type == "DELETE") {
      // A remote delete cascades to links and clears deals' references as a local delete does.
      auto on = conn.exec("PRAGMA foreign_keys=ON;");
      if (!on) return database_failure(conn, "FK enable: ", on.error());
      return apply_delete(conn, op);
    }
    return apply_with_foreign_keys_off(conn, op, local_device_id, sender_device_id);
  } catch (const std::bad_alloc&) {
    return ApplyOutcome::failure("out of memory", /*transient=*/true);
  } catch (const std::exception& e) {
    return ApplyOutcome::failure(e.what());
  }
}

}  // namespace tovrell::sync
