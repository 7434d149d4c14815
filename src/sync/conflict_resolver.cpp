#include "sync/conflict_resolver.h"

#include <map>
#include <new>
#include <optional>
#include <unordered_map>

#include "db/statement_cache.h"
#include "db/transaction.h"
#include "ipc/json_input.h"
#include "storage/change_tracker.h"
#include "storage/row_writers.h"
#include "storage/search_entries.h"
#include "sync/conflict_resolver_tables.h"
#include "util/timestamp.h"

using tovrell::storage::ClockEntry;
using tovrell::storage::store_clock_entry;

namespace tovrell::sync {
namespace {

using nlohmann::json;

constexpr std::string_view kInsertFailed = "Insert failed: ";
constexpr std::string_view kUpdateFailed = "Update failed: ";
constexpr std::string_view kDeleteFailed = "Delete failed: ";

// A failed database step, passing or permanent by the kind of its error.
template <typename Failed>
ApplyOutcome database_failure(std::string_view prefix, const Failed& failed) {
  return ApplyOutcome::failure(std::string(prefix) + failed.error(), is_transient_failure(failed.error_kind()));
}

// A lookup whose failure counts as "no row", unless the failure is a passing one: then the operation
// fails and comes again, rather than being settled on a wrong answer.
struct Probe {
  bool found = false;
  std::optional<std::string> value;  // the first column as text, when asked for
  std::optional<ApplyOutcome> failure;
};

Probe probe(db::StatementCache& statements, const std::string& sql, std::string_view failure_prefix,
            std::initializer_list<std::string_view> params, bool read_text = false) {
  Probe result;
  auto fail = [&](const auto& failed) {
    if (is_transient_failure(failed.error_kind())) result.failure = database_failure(failure_prefix, failed);
    return result;
  };
  auto stmt = statements.get(sql);
  if (!stmt) return fail(stmt);
  int index = 1;
  for (auto param : params) {
    auto bound = (*stmt)->bind_text(index++, param);
    if (!bound) return fail(bound);
  }
  auto row = (*stmt)->step();
  if (!row) return fail(row);
  result.found = *row;
  if (*row && read_text && (*stmt)->column_type(0) == SQLITE_TEXT) result.value = (*stmt)->text(0).value();
  (*stmt)->reset();
  return result;
}

// Whether the record is stored, and its update time when that is text.
Probe stored_update_time(db::StatementCache& statements, std::string_view table, std::string_view id,
                         std::string_view prefix) {
  return probe(statements, "SELECT updated_at FROM " + quote_identifier(table) + " WHERE id = ?1", prefix, {id},
               /*read_text=*/true);
}

Probe tombstone_exists(db::StatementCache& statements, const SyncOp& op, std::string_view prefix) {
  return probe(statements, "SELECT 1 FROM sync_tombstones WHERE entity_type = ?1 AND entity_id = ?2", prefix,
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
// later operation replaces its own earlier one. The writer of what a row holds is remembered with it
// (storage/row_writers.h), so that a third device settles a tie between two others the same way they
// do, whatever order their operations arrive in.
Probe writer_of_local_row(db::StatementCache& statements, const SyncOp& op, const std::string& local_time,
                          std::string_view local_device_id) {
  Probe writer = probe(statements, storage::kPeerWriterSql, kUpdateFailed, {op.entity_type, op.entity_id, local_time},
                       /*read_text=*/true);
  if (!writer.failure && !writer.value) writer.value = std::string(local_device_id);
  return writer;
}

// The device that wrote an operation's values: the one it names, when it passes on values another
// device wrote (state sent to a new device), else its sender.
std::string_view writer_of_operation(const SyncOp& op, std::string_view sender_device_id) {
  if (op.origin_device_id && !op.origin_device_id->empty()) return *op.origin_device_id;
  return sender_device_id;
}

// Run once the writers table exists.
std::optional<ApplyOutcome> record_writer(db::StatementCache& statements, const SyncOp& op, std::string_view prefix,
                                          std::string_view writer_device_id, const std::string& update_time) {
  auto stmt = statements.get(
      "INSERT OR REPLACE INTO sync_row_writers (entity_type, entity_id, device_id, updated_at, local_sequence_id) "
      "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(sequence_id), 0) FROM sync_oplog WHERE entity_type = ?1 "
      "AND entity_id = ?2))");
  if (!stmt) return database_failure(prefix, stmt);
  Status bound = (*stmt)->bind_text(1, op.entity_type);
  if (bound) bound = (*stmt)->bind_text(2, op.entity_id);
  if (bound) bound = (*stmt)->bind_text(3, writer_device_id);
  if (bound) bound = (*stmt)->bind_text(4, update_time);
  if (!bound) return database_failure(prefix, bound);
  auto ran = (*stmt)->run();
  if (!ran) return database_failure(prefix, ran);
  return std::nullopt;
}

// Applies operations inside one transaction the caller opened, with foreign keys off. Prepared
// statements are kept for the whole message (`statements`): most operations of a message run the same
// few.
//
// Search entries are written in one of two ways. With savepoints, each operation writes its record's
// entry itself, so that undoing the operation undoes its entry. Without, the entries are written once
// the message's records are: the removals first, then the new entries, each from the record as
// stored by then. The full-text table holds the entries written since its last write-out in memory
// and writes them out as a segment of their own at every statement journal (every write to a record
// table that fires the list-search triggers opens one) and before every removal; entries written
// between the record writes would each become a segment, and the segments then cost merges. Written
// last, a message's entries make one segment.
class Applier {
 public:
  enum class Entries { kWithEachOperation, kAfterTheRecords };

  Applier(db::Connection& conn, db::StatementCache& statements, std::string_view local_device_id,
          std::string_view sender_device_id, Entries entries)
      : conn_(conn),
        statements_(statements),
        local_device_id_(local_device_id),
        sender_device_id_(sender_device_id),
        entries_mode_(entries) {}

  // One operation inside a savepoint of its own: a failure is rolled back alone. A passing failure,
  // or one after which SQLite rolled the whole transaction back by itself, is marked transient.
  ApplyOutcome apply_in_savepoint(const SyncOp& op) {
    auto opened = conn_.exec("SAVEPOINT remote_op");
    if (!opened) return database_failure(failure_prefix(op), opened);
    ApplyOutcome outcome = apply_guarded(op);
    if (!conn_.in_transaction()) {
      if (outcome.is_error()) outcome.transient = true;
      else outcome = ApplyOutcome::failure(std::string(failure_prefix(op)) + "the transaction ended", true);
      return outcome;
    }
    if (outcome.is_error()) {
      if (outcome.transient) return outcome;  // the caller rolls the whole message back
      auto undone = conn_.exec("ROLLBACK TO remote_op");
      if (!undone) return database_failure(failure_prefix(op), undone);
    }
    auto released = conn_.exec("RELEASE remote_op");
    if (!released) return database_failure(failure_prefix(op), released);
    return outcome;
  }

  // One operation without a savepoint, for the pass that expects no failure.
  ApplyOutcome apply_directly(const SyncOp& op) {
    ApplyOutcome outcome = apply_guarded(op);
    if (outcome.is_error() && !conn_.in_transaction()) outcome.transient = true;
    return outcome;
  }

  // The entries left for after the records (none when each operation wrote its own). A failure is
  // reported as the last operation on that record would have reported it.
  std::optional<ApplyOutcome> write_pending_entries() {
    try {
      for (const PendingEntry& entry : pending_entries_) {
        if (!entry.remove) continue;
        auto removed = storage::remove_search_entry(statements_, entry.entity_type, entry.entity_id);
        if (!removed) return finish_entries(database_failure(entry.failure_prefix, removed));
      }
      for (const PendingEntry& entry : pending_entries_) {
        auto written = storage::reindex_stored_record(statements_, entry.entity_type, entry.entity_id, /*replace=*/false);
        if (!written) return finish_entries(database_failure(entry.failure_prefix, written));
      }
    } catch (const std::bad_alloc&) {
      return finish_entries(ApplyOutcome::failure("out of memory", /*transient=*/true));
    }
    return finish_entries(std::nullopt);
  }

  static std::string_view failure_prefix(const SyncOp& op) {
    if (op.op_type == "DELETE") return kDeleteFailed;
    if (op.op_type == "UPDATE") return kUpdateFailed;
    return kInsertFailed;
  }

 private:
  struct PendingEntry {
    std::string entity_type;
    std::string entity_id;
    bool remove = false;  // the record may have an entry already
    std::string_view failure_prefix;
  };

  std::optional<ApplyOutcome> finish_entries(std::optional<ApplyOutcome> failure) {
    if (failure && !conn_.in_transaction()) failure->transient = true;
    pending_entries_.clear();
    pending_index_.clear();
    return failure;
  }

  ApplyOutcome apply_guarded(const SyncOp& op) {
    try {
      if (op.op_type == "DELETE") return delete_row(op);
      if (op.op_type == "INSERT") {
        if (!op.field_values) return ApplyOutcome::failure("INSERT missing field_values");
        auto table = table_for_entity(op.entity_type);
        if (!table) return ApplyOutcome::failure(table.error());
        return insert_row(op, *table);
      }
      if (op.op_type == "UPDATE") {
        if (!op.field_values) return ApplyOutcome::failure("UPDATE missing field_values");
        auto table = table_for_entity(op.entity_type);
        if (!table) return ApplyOutcome::failure(table.error());
        Probe local = stored_update_time(statements_, table.value(), op.entity_id, kUpdateFailed);
        if (local.failure) return *local.failure;
        if (!local.found && is_table_column(*table, "updated_at")) return insert_from_update(op, *table);
        return update_row(op, *table, local.value);
      }
      return ApplyOutcome::failure("Unknown op_type: " + op.op_type);
    } catch (const std::bad_alloc&) {
      return ApplyOutcome::failure("out of memory", /*transient=*/true);
    } catch (const std::exception& e) {
      return ApplyOutcome::failure(e.what());
    }
  }

  // The record's search entry as its own command would write it, from the row as stored now (or once
  // the message's records are written). `replace` false: the record is new here and has no entry yet.
  std::optional<ApplyOutcome> reindex(const SyncOp& op, std::string_view prefix, bool replace = true) {
    if (!storage::has_search_entries(op.entity_type)) return std::nullopt;
    if (entries_mode_ == Entries::kAfterTheRecords) {
      note_entry(op, prefix, replace);
      return std::nullopt;
    }
    auto written = storage::reindex_stored_record(statements_, op.entity_type, op.entity_id, replace);
    if (!written) return database_failure(prefix, written);
    return std::nullopt;
  }

  void note_entry(const SyncOp& op, std::string_view prefix, bool remove) {
    std::string key = op.entity_type;
    key.push_back('\0');
    key += op.entity_id;
    auto [slot, added] = pending_index_.try_emplace(std::move(key), pending_entries_.size());
    if (added) {
      pending_entries_.push_back(PendingEntry{op.entity_type, op.entity_id, remove, prefix});
      return;
    }
    PendingEntry& entry = pending_entries_[slot->second];
    entry.remove = entry.remove || remove;
    entry.failure_prefix = prefix;
  }

  std::optional<ApplyOutcome> remember_writer(const SyncOp& op, std::string_view prefix, const std::string& update_time) {
    if (!writers_table_ready_) {
      auto created = conn_.exec(storage::kRowWritersTable);
      if (!created) return database_failure(prefix, created);
      writers_table_ready_ = true;
    }
    return record_writer(statements_, op, prefix, writer_of_operation(op, sender_device_id_), update_time);
  }

  // The update rules for a record table, given the stored row's update time (none: no row, or one
  // without a readable time).
  // `keep_creation`: the creation columns are left to `settle_creation` (an insert's copy).
  ApplyOutcome update_row(const SyncOp& op, std::string_view table, const std::optional<std::string>& local_time,
                          bool keep_creation = false) {
    if (!local_time) return ApplyOutcome::skipped();

    auto incoming = incoming_update_time(op);
    if (!incoming) return ApplyOutcome::failure(incoming.error());
    bool wins = *incoming > *local_time;
    if (*incoming == *local_time) {
      Probe writer = writer_of_local_row(statements_, op, *local_time, local_device_id_);
      if (writer.failure) return *writer.failure;
      wins = writer_of_operation(op, sender_device_id_) >= *writer.value;
    }
    if (!wins) return ApplyOutcome::skipped();

    if (!op.field_values->is_object()) return ApplyOutcome::failure("field_values not an object");
    if (auto mismatch = check_id(op)) return *mismatch;

    std::string sets;
    std::vector<std::string> columns;
    std::vector<SqlValue> values;
    for (const auto& [key, value] : op.field_values->get_ref<const json::object_t&>()) {
      if (key == "id" || !is_table_column(table, key)) continue;
      if (keep_creation && (key == "created_at" || key == "created_by")) continue;
      if (auto wrong = value_type_error(table, key, value)) return ApplyOutcome::failure(std::string(kUpdateFailed) + *wrong);
      StoredValue stored = value_to_store(table, key, value, kUpdateFailed);
      if (stored.failure) return *stored.failure;
      if (!stored.value) return ApplyOutcome::skipped();
      if (!sets.empty()) sets += ", ";
      sets += quote_identifier(key) + " = ?" + std::to_string(columns.size() + 1);
      columns.push_back(key);
      values.push_back(std::move(*stored.value));
    }
    if (columns.empty()) return ApplyOutcome::skipped();

    const int id_index = static_cast<int>(columns.size()) + 1;
    std::string sql = "UPDATE " + quote_identifier(table) + " SET " + sets + " WHERE id = ?" + std::to_string(id_index);
    auto stmt = statements_.get(sql);
    if (!stmt) return database_failure(kUpdateFailed, stmt);
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto bound = bind_sql_value(**stmt, static_cast<int>(i) + 1, values[i]);
      if (!bound) return database_failure(kUpdateFailed, bound);
    }
    auto bound = (*stmt)->bind_text(id_index, op.entity_id);
    if (!bound) return database_failure(kUpdateFailed, bound);
    auto ran = (*stmt)->run();
    if (!ran) return database_failure(kUpdateFailed, ran);
    if (auto failed = remember_writer(op, kUpdateFailed, *incoming)) return *failed;
    if (auto failed = reindex(op, kUpdateFailed)) return *failed;
    return ApplyOutcome::updated(std::move(columns));
  }

  ApplyOutcome insert_row(const SyncOp& op, std::string_view table) {
    // An existing row takes the update path, whose failures read "Update failed: ...": the later
    // stamp wins, so an older copy arriving after a newer update changes nothing.
    Probe existing = stored_update_time(statements_, table, op.entity_id, kInsertFailed);
    if (existing.failure) return *existing.failure;
    if (existing.found) {
      ApplyOutcome outcome = update_row(op, table, existing.value, /*keep_creation=*/true);
      if (outcome.is_error()) return outcome;
      if (auto failed = settle_creation(op, table)) return *failed;
      return outcome;
    }
    return insert_new_row(op, table, /*from_update=*/false);
  }

  // Every update carries the whole record, so one that arrives before the record (from a device
  // that had it when this one did not yet) makes the record; the copy that comes later then loses to
  // it on time. Only a delete keeps a record from coming back.
  ApplyOutcome insert_from_update(const SyncOp& op, std::string_view table) {
    return insert_new_row(op, table, /*from_update=*/true);
  }

  // The creation columns are the two an update does not carry. A record made from an update holds
  // stand-ins (no creator, the update's time), and a device's copy of the record carries what it
  // holds. So a copy of an insert settles them apart from the other values, whether those win on time
  // or not: the earliest creation time and a known creator win, and the order copies arrive in does
  // not matter.
  std::optional<ApplyOutcome> settle_creation(const SyncOp& op, std::string_view table) {
    if (!op.field_values->is_object() || !is_table_column(table, "created_at") || !is_table_column(table, "created_by"))
      return std::nullopt;
    auto text_member = [&](const char* name) -> std::optional<std::string> {
      auto it = op.field_values->find(name);
      if (it == op.field_values->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto created_at = text_member("created_at");
    auto created_by = text_member("created_by");
    if (created_at && !is_timestamp(*created_at)) created_at.reset();
    if (created_by && created_by->empty()) created_by.reset();
    if (!created_at && !created_by) return std::nullopt;
    const std::string sql = "UPDATE " + quote_identifier(table) +
                            " SET created_at = CASE WHEN ?1 IS NOT NULL AND created_at > ?1 THEN ?1 ELSE created_at END,"
                            " created_by = CASE WHEN created_by = '' AND ?2 IS NOT NULL THEN ?2 ELSE created_by END"
                            " WHERE id = ?3 AND ((?1 IS NOT NULL AND created_at > ?1) OR (created_by = '' AND ?2 IS NOT NULL))";
    auto stmt = statements_.get(sql);
    if (!stmt) return database_failure(kInsertFailed, stmt);
    Status bound = (*stmt)->bind_optional_text(1, created_at);
    if (bound) bound = (*stmt)->bind_optional_text(2, created_by);
    if (bound) bound = (*stmt)->bind_text(3, op.entity_id);
    if (!bound) return database_failure(kInsertFailed, bound);
    auto ran = (*stmt)->run();
    if (!ran) return database_failure(kInsertFailed, ran);
    return std::nullopt;
  }

  // The value a column takes here: a link to a record deleted on this device becomes NULL, as the
  // schema's ON DELETE SET NULL would have made it had the link been here first. A link row naming
  // such a record is not written at all (its keys cascade): no value and no failure say so. A link to
  // a record that is simply not here yet stays: the record may still come, and if its delete comes
  // instead, that clears the link then, so every device ends with the same value whatever the order.
  struct StoredValue {
    std::optional<SqlValue> value;
    std::optional<ApplyOutcome> failure;
  };

  StoredValue value_to_store(std::string_view table, const std::string& column, const json& value,
                             std::string_view prefix) {
    std::string_view target;
    if (column == "company_id") target = "company";
    else if (column == "contact_id") target = "contact";
    if (target.empty() || !value.is_string()) return {sql_value_from_json(value), std::nullopt};
    Probe deleted = probe(statements_, "SELECT 1 FROM sync_tombstones WHERE entity_type = ?1 AND entity_id = ?2",
                          prefix, {target, value.get_ref<const std::string&>()});
    if (deleted.failure) return {std::nullopt, deleted.failure};
    if (!deleted.found) return {sql_value_from_json(value), std::nullopt};
    if (table == "contact_company") return {};
    return {SqlValue{}, std::nullopt};
  }

  ApplyOutcome insert_new_row(const SyncOp& op, std::string_view table, bool from_update) {
    std::string_view prefix = from_update ? kUpdateFailed : kInsertFailed;
    Probe tombstone = tombstone_exists(statements_, op, prefix);
    if (tombstone.failure) return *tombstone.failure;
    if (tombstone.found) return ApplyOutcome::skipped();

    if (!op.field_values->is_object()) return ApplyOutcome::failure("field_values not an object");
    if (auto mismatch = check_id(op)) return *mismatch;
    const auto& members = op.field_values->get_ref<const json::object_t&>();
    std::optional<std::string> update_time;
    if (auto stamp = members.find("updated_at"); from_update || (stamp != members.end() && !stamp->second.is_null())) {
      auto valid = incoming_update_time(op);
      if (!valid) return ApplyOutcome::failure(valid.error());
      update_time = *valid;
    }

    // Columns in ascending byte order; the row's id is always the operation's.
    std::map<std::string, SqlValue> row;
    for (const auto& [key, value] : members) {
      if (!is_table_column(table, key)) continue;
      if (auto wrong = value_type_error(table, key, value)) return ApplyOutcome::failure(std::string(prefix) + *wrong);
      StoredValue stored = value_to_store(table, key, value, prefix);
      if (stored.failure) return *stored.failure;
      if (!stored.value) return ApplyOutcome::skipped();
      row[key] = std::move(*stored.value);
    }
    if (is_table_column(table, "id")) row["id"] = op.entity_id;
    if (from_update) {
      // Stand-ins for the two creation columns an update leaves out, until the insert's copy comes.
      if (is_table_column(table, "created_at") && !row.contains("created_at")) row["created_at"] = *update_time;
      if (is_table_column(table, "created_by") && !row.contains("created_by")) row["created_by"] = std::string();
    }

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
    std::string sql =
        "INSERT OR IGNORE INTO " + quote_identifier(table) + " (" + names + ") VALUES (" + placeholders + ")";
    auto stmt = statements_.get(sql);
    if (!stmt) return database_failure(prefix, stmt);
    index = 0;
    for (const auto& entry : row) {
      auto bound = bind_sql_value(**stmt, ++index, entry.second);
      if (!bound) return database_failure(prefix, bound);
    }
    auto ran = (*stmt)->run();
    if (!ran) return database_failure(prefix, ran);
    if (conn_.changes() == 0) {
      // OR IGNORE drops a row that breaks a NOT NULL or CHECK constraint without a word; only a row
      // that is there after all (written meanwhile) counts as applied.
      Probe written = stored_update_time(statements_, table, op.entity_id, prefix);
      if (written.failure) return *written.failure;
      if (!written.found)
        return ApplyOutcome::failure(std::string(prefix) +
                                     "the row was not written (a NOT NULL, CHECK or uniqueness constraint refused it)");
      if (auto failed = reindex(op, prefix)) return *failed;
      return ApplyOutcome::applied();
    }
    if (update_time) {
      if (auto failed = remember_writer(op, prefix, *update_time)) return *failed;
    }
    // A record new here has no entry to replace (a delete removes the entry with the record).
    if (auto failed = reindex(op, prefix, /*replace=*/false)) return *failed;
    return ApplyOutcome::applied();
  }

  // Foreign keys are off inside the message's transaction (the setting cannot change there), so a
  // delete does by hand what the schema's ON DELETE actions do with them on: rows that reference the
  // record through a CASCADE key go, SET NULL keys are cleared, and any other kind of key that still
  // has referencing rows refuses the delete as the constraint would. The keys are read from the
  // schema itself, once per table and message. Rows removed by a cascade (links) are referenced by
  // nothing in turn.
  struct ReferenceKey {
    std::string table;
    std::string column;
    std::string on_delete;
  };

  Result<const std::vector<ReferenceKey>*> references_to(std::string_view table) {
    if (auto known = references_.find(table); known != references_.end()) return &known->second;
    TOVRELL_ASSIGN(db::Statement * stmt,
                   statements_.get("SELECT m.name, f.\"from\", f.on_delete FROM sqlite_schema m, "
                                   "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' AND f.\"table\" = ?1"));
    TOVRELL_TRY(stmt->bind_text(1, table));
    std::vector<ReferenceKey> keys;
    while (true) {
      TOVRELL_ASSIGN(bool row, stmt->step());
      if (!row) break;
      ReferenceKey key;
      TOVRELL_ASSIGN(key.table, stmt->text(0));
      TOVRELL_ASSIGN(key.column, stmt->text(1));
      TOVRELL_ASSIGN(key.on_delete, stmt->text(2));
      keys.push_back(std::move(key));
    }
    return &references_.emplace(std::string(table), std::move(keys)).first->second;
  }

  Status clear_references(std::string_view table, std::string_view id) {
    TOVRELL_ASSIGN(const std::vector<ReferenceKey>* keys, references_to(table));
    for (const ReferenceKey& key : *keys) {
      const std::string where = " WHERE " + quote_identifier(key.column) + " = ?1";
      std::string sql;
      if (key.on_delete == "CASCADE") sql = "DELETE FROM " + quote_identifier(key.table) + where;
      else if (key.on_delete == "SET NULL")
        sql = "UPDATE " + quote_identifier(key.table) + " SET " + quote_identifier(key.column) + " = NULL" + where;
      else sql = "SELECT 1 FROM " + quote_identifier(key.table) + where + " LIMIT 1";
      TOVRELL_ASSIGN(db::Statement * stmt, statements_.get(sql));
      TOVRELL_TRY(stmt->bind_text(1, id));
      TOVRELL_ASSIGN(bool referenced, stmt->step());
      stmt->reset();
      if (referenced) return make_error("FOREIGN KEY constraint failed", ErrorKind::kConstraint);
    }
    return {};
  }

  ApplyOutcome delete_row(const SyncOp& op) {
    auto table = table_for_entity(op.entity_type);
    if (!table) return ApplyOutcome::failure(table.error());
    auto del = statements_.get("DELETE FROM " + quote_identifier(*table) + " WHERE id = ?1");
    if (!del) return database_failure(kDeleteFailed, del);
    auto bound = (*del)->bind_text(1, op.entity_id);
    if (!bound) return database_failure(kDeleteFailed, bound);
    auto ran = (*del)->run();
    if (!ran) return database_failure(kDeleteFailed, ran);
    auto cleared = clear_references(*table, op.entity_id);
    if (!cleared) return database_failure(kDeleteFailed, cleared);

    auto tomb = statements_.get("INSERT OR REPLACE INTO sync_tombstones (entity_type, entity_id) VALUES (?1, ?2)");
    if (!tomb) return database_failure(kDeleteFailed, tomb);
    auto type_bound = (*tomb)->bind_text(1, op.entity_type);
    if (!type_bound) return database_failure(kDeleteFailed, type_bound);
    auto id_bound = (*tomb)->bind_text(2, op.entity_id);
    if (!id_bound) return database_failure(kDeleteFailed, id_bound);
    auto stored = (*tomb)->run();
    if (!stored) return database_failure(kDeleteFailed, stored);

    if (entries_mode_ == Entries::kAfterTheRecords) {
      note_entry(op, kDeleteFailed, /*remove=*/true);
      return ApplyOutcome::applied();
    }
    auto removed = storage::remove_search_entry(statements_, op.entity_type, op.entity_id);
    if (!removed) return database_failure(kDeleteFailed, removed);
    return ApplyOutcome::applied();
  }

  db::Connection& conn_;
  db::StatementCache& statements_;
  std::string_view local_device_id_;
  std::string_view sender_device_id_;
  Entries entries_mode_;
  bool writers_table_ready_ = false;
  std::map<std::string, std::vector<ReferenceKey>, std::less<>> references_;
  std::vector<PendingEntry> pending_entries_;  // in the order the records were first touched
  std::unordered_map<std::string, std::size_t> pending_index_;
};

}  // namespace

bool is_transient_failure(ErrorKind kind) { return kind == ErrorKind::kTransient || kind == ErrorKind::kIo; }

bool is_transient_failure(int extended_code) { return is_transient_failure(db::error_kind_of(extended_code)); }

namespace {

enum class Pass { kDirect, kSavepoints };

constexpr const char* kMessageSavepoint = "SAVEPOINT remote_message";

// Undoes what a message wrote, leaving the transaction open for the messages around it. False when
// SQLite ended the whole transaction by itself (or the undo failed): then nothing of the transaction
// is left.
bool undo_message(db::Connection& conn) {
  if (!conn.in_transaction()) return false;
  if (!conn.exec("ROLLBACK TO remote_message") || !conn.exec("RELEASE remote_message")) return false;
  return true;
}

// One attempt at a message inside the open transaction, in a savepoint of its own. In the direct pass
// a failure of any kind ends the attempt (the message is undone); `needs_savepoints` then says whether
// it was a permanent one, to be undone alone in a second pass. `result.committed` says whether the
// message was kept (until the transaction commits).
BatchApplyOutcome apply_pass(db::Connection& conn, db::StatementCache& statements, std::span<const SyncOp> ops,
                             std::string_view local_device_id, std::string_view sender_device_id,
                             const ClockEntry* sender_clock, Pass pass, bool& needs_savepoints) {
  BatchApplyOutcome result;
  needs_savepoints = false;
  auto give_up = [&](ApplyOutcome failure, bool transient) {
    failure.transient = transient;
    result.outcomes.push_back(std::move(failure));
    if (!undo_message(conn)) result.outcomes.back().transient = true;
    return result;
  };
  if (auto opened = conn.exec(kMessageSavepoint); !opened) {
    result.outcomes.push_back(database_failure(Applier::failure_prefix(ops.front()), opened));
    result.outcomes.back().transient = true;
    return result;
  }
  Applier applier(conn, statements, local_device_id, sender_device_id,
                  pass == Pass::kDirect ? Applier::Entries::kAfterTheRecords : Applier::Entries::kWithEachOperation);
  for (const SyncOp& op : ops) {
    ApplyOutcome outcome = pass == Pass::kDirect ? applier.apply_directly(op) : applier.apply_in_savepoint(op);
    if (!outcome.is_error()) {
      result.outcomes.push_back(std::move(outcome));
      continue;
    }
    const bool transient = outcome.transient;
    if (transient || pass == Pass::kDirect) {
      needs_savepoints = !transient;
      return give_up(std::move(outcome), transient);
    }
    result.outcomes.push_back(std::move(outcome));
  }
  // A failure here is an entry of its own after the operations' outcomes, as a failed commit's is.
  if (auto failed = applier.write_pending_entries()) {
    const bool transient = failed->transient;
    needs_savepoints = !transient;
    return give_up(std::move(*failed), transient);
  }
  if (sender_clock != nullptr) {
    // A permanent failure leaves the clock as it was, as a failed store after the commit did; a
    // passing one (or one that ended the transaction) keeps the message for the next pull.
    auto stored = store_clock_entry(conn, sender_clock->device_id, sender_clock->sequence_number);
    if (!stored && (is_transient_failure(stored.error_kind()) || !conn.in_transaction()))
      return give_up(database_failure("Clock update failed: ", stored), true);
  }
  if (auto released = conn.exec("RELEASE remote_message"); !released)
    return give_up(database_failure("Commit failed: ", released), true);
  result.committed = true;
  return result;
}

}  // namespace

MessageGroup::MessageGroup(db::Connection& conn)
    : conn_(conn), statements_(std::make_unique<db::StatementCache>(conn)) {}

MessageGroup::~MessageGroup() { end(); }

void MessageGroup::end() {
  // Rolls back what was not committed, then foreign keys on again: the setting cannot change inside
  // a transaction.
  tx_.reset();
  if (foreign_keys_off_) {
    (void)conn_.exec("PRAGMA foreign_keys=ON;");
    foreign_keys_off_ = false;
  }
  kept_ = 0;
  kept_operations_ = 0;
}

Status MessageGroup::open() {
  if (tx_) return {};
  if (auto off = conn_.exec("PRAGMA foreign_keys=OFF;"); !off) return make_error("FK disable: " + off.error(), off.error_kind());
  foreign_keys_off_ = true;
  auto tx = db::Transaction::begin(conn_);
  if (!tx) {
    end();
    return tx.take_error();
  }
  tx_.emplace(std::move(*tx));
  return {};
}

BatchApplyOutcome MessageGroup::apply(std::span<const SyncOp> ops, std::string_view local_device_id,
                                      std::string_view sender_device_id, const ClockEntry* sender_clock) {
  BatchApplyOutcome result;
  if (lost_) {
    // The transaction went down with an earlier message; nothing more goes into it.
    result.outcomes.push_back(ApplyOutcome::failure("Commit failed: the transaction ended", true));
    return result;
  }
  if (auto opened = open(); !opened) {
    const std::string prefix = ops.empty() ? std::string("Clock update failed: ")
                                           : std::string(Applier::failure_prefix(ops.front()));
    result.outcomes.push_back(ApplyOutcome::failure(prefix + opened.error(), true));
    return result;
  }
  if (ops.empty()) {
    // Only the clock moves; a failure to store it leaves it as it was.
    if (sender_clock != nullptr) (void)store_clock_entry(conn_, sender_clock->device_id, sender_clock->sequence_number);
    if (!conn_.in_transaction()) {
      lost_ = true;
      result.outcomes.push_back(ApplyOutcome::failure("Commit failed: the transaction ended", true));
      return result;
    }
    ++kept_;
    result.committed = true;
    return result;
  }
  // Most messages apply without a failure, so the first pass runs without savepoints: the full-text
  // tables write out what they hold at every savepoint, which would make each operation cost a commit
  // of its own there. An operation that can never apply sends the message to a second pass in which
  // each operation has its savepoint and that one is undone alone.
  bool needs_savepoints = false;
  result = apply_pass(conn_, *statements_, ops, local_device_id, sender_device_id, sender_clock, Pass::kDirect,
                      needs_savepoints);
  if (needs_savepoints && conn_.in_transaction())
    result = apply_pass(conn_, *statements_, ops, local_device_id, sender_device_id, sender_clock,
                        Pass::kSavepoints, needs_savepoints);
  if (!conn_.in_transaction()) {
    // SQLite rolled back the whole transaction: the messages kept before this one are gone too.
    lost_ = true;
    result.committed = false;
    if (result.outcomes.empty() || !result.outcomes.back().is_error())
      result.outcomes.push_back(ApplyOutcome::failure("Commit failed: the transaction ended", true));
    result.outcomes.back().transient = true;
    return result;
  }
  if (result.committed) {
    ++kept_;
    kept_operations_ += ops.size();
  }
  return result;
}

bool MessageGroup::others_waiting() const { return tx_ && tx_->others_waiting(); }

Status MessageGroup::commit() {
  if (!tx_) {
    const bool lost = lost_;
    lost_ = false;
    if (lost) return make_error("the transaction ended", ErrorKind::kTransient);
    return {};
  }
  Status committed = lost_ ? Status(make_error("the transaction ended", ErrorKind::kTransient)) : tx_->commit();
  lost_ = false;
  end();
  return committed;
}

BatchApplyOutcome apply_remote_ops(db::Connection& conn, std::span<const SyncOp> ops, std::string_view local_device_id,
                                   std::string_view sender_device_id, const ClockEntry* sender_clock) {
  MessageGroup group(conn);
  BatchApplyOutcome result = group.apply(ops, local_device_id, sender_device_id, sender_clock);
  if (!result.committed) return result;
  if (auto committed = group.commit(); !committed) {
    result.committed = false;
    result.outcomes.push_back(database_failure("Commit failed: ", committed));
    result.outcomes.back().transient = true;
  }
  return result;
}

ApplyOutcome apply_remote_op(db::Connection& conn, const SyncOp& op, std::string_view local_device_id,
                             std::string_view sender_device_id) {
  BatchApplyOutcome batch = apply_remote_ops(conn, std::span<const SyncOp>(&op, 1), local_device_id, sender_device_id);
  return std::move(batch.outcomes.back());
}

}  // namespace tovrell::sync
