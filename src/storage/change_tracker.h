#pragma once
// The change log: one `sync_oplog` row per local create, update and delete of a replicated record,
// tombstones of deleted records, and the per-device vector clock. Every function works on the
// connection its caller holds and opens no transaction of its own, except `force_resync`, which is a
// command of its own. Record commands call `record_change` / `record_delete` inside their own
// transaction and roll back when either fails, so a record and its log row commit together.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "model/records.h"
#include "storage/field_values.h"

namespace tovrell::storage {

inline constexpr std::string_view kOpInsert = "INSERT";
inline constexpr std::string_view kOpUpdate = "UPDATE";
inline constexpr std::string_view kOpDelete = "DELETE";

// One vector-clock pair.
struct ClockEntry {
  std::string device_id;
  std::int64_t sequence_number = 0;
  bool operator==(const ClockEntry&) const = default;
};

// Appends one INSERT or UPDATE row. `changed_fields` is the command's constant JSON array text (none
// for an INSERT); `field_values` the compact object text (see FieldValues). `stamp`, when given, is the
// row's time (the record's new update time, see causal_stamp.h); else the clock's. Returns the
// database's text on failure.
Status record_change(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                     std::string_view op_type, const std::optional<std::string>& changed_fields,
                     const std::optional<std::string>& field_values,
                     const std::optional<std::string>& stamp = std::nullopt);

// Appends one UPDATE row carrying the whole record as stored now, for commands that change only part
// of it (a stage move, a completion): every column but the two creation columns, each in its storage
// class (integer, real, text; null for NULL). `changed_fields` lists the same columns less `id` and
// `updated_at`. The row's time is the record's stored update time. Fails when the record is not there.
Status record_stored_update(db::Connection& conn, std::string_view entity_type, std::string_view entity_id);

// Appends one DELETE row and creates or renews the record's tombstone. Whether a record with that id
// existed does not matter. `stamp`, when given, is the time of both (after the last update time of the
// record deleted); else the clock's. Both statements run; the first failure is returned.
Status record_delete(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                     const std::optional<std::string>& device_id = std::nullopt,
                     const std::optional<std::string>& stamp = std::nullopt);

// Whether the record was ever deleted here or by a peer; a failing lookup counts as no.
bool is_tombstoned(db::Connection& conn, std::string_view entity_type, std::string_view entity_id);

// Unsent rows, oldest first. A limit of 0 gives none, a negative limit all of them. Rows that cannot
// be read are left out; only preparing and binding report errors.
Result<std::vector<model::OplogEntry>> get_unsynced(db::Connection& conn, std::int64_t limit);

// Unsent rows after `after_sequence_id`, oldest first, at most `limit` of them: the next batch of a
// push that has already taken the rows before it.
Result<std::vector<model::OplogEntry>> get_unsynced_after(db::Connection& conn, std::int64_t after_sequence_id,
                                                        std::int64_t limit);

// Reads one row of the unsent query (the eight columns in OplogEntry order).
Result<model::OplogEntry> oplog_entry_from_row(const db::Statement& row);

// Marks every unsent row up to and including `last_sequence_id` as sent.
Status mark_synced(db::Connection& conn, std::int64_t last_sequence_id);

// Marks exactly the given rows as sent, in one statement. Rows appended or re-queued after the pushed
// batch was read keep their state, unlike the "up to an id" form above.
Status mark_synced(db::Connection& conn, const std::vector<std::int64_t>& sequence_ids);

// Makes every logged change unsent again, for every target device; on an empty log, first logs one INSERT per existing record of
// the six replicated tables. Returns the number of log rows (or of records logged). Runs as one
// BEGIN IMMEDIATE ... COMMIT on a connection that is not inside a transaction.
Result<std::int64_t> force_resync(db::Connection& conn);

// The tables of the replicated records and their entity-type words, in the order the re-queue and the
// state for a new device walk them.
struct ReplicatedTable {
  const char* table;
  const char* entity_type;
};
inline constexpr ReplicatedTable kReplicatedTables[] = {
    {"contacts", "contact"}, {"companies", "company"}, {"deals", "deal"},
    {"tasks", "task"},       {"notes", "note"},        {"calendar_events", "calendar_event"},
};

// Makes the sync engine's tables of known peers and their push progress where they are missing.
Status ensure_peer_tables(db::Connection& conn);

// Push progress per target device: every unsent row after `sent_through` still has to reach it.
// Targets without a progress row get one at 0 (every unsent row). In the order of `device_ids`.
Result<std::vector<std::int64_t>> load_peer_progress(db::Connection& conn, const std::vector<std::string>& device_ids);

// Moves a target's progress from `from` to `to`, unless it changed meanwhile (a re-queue set it back):
// then nothing changes and the answer is false.
Result<bool> advance_peer_progress(db::Connection& conn, std::string_view device_id, std::int64_t from,
                                   std::int64_t to);

// Marks as sent the unsent rows that every one of `device_ids` has stored (up to the least progress
// among them), except `held_back` (rows no message can carry), which stay unsent until a later change
// of the same record has reached every one of them: that change stands for them.
Status mark_delivered(db::Connection& conn, const std::vector<std::string>& device_ids,
                      const std::vector<std::int64_t>& held_back);

// Those of `sequence_ids` that are still unsent, in ascending order.
Result<std::vector<std::int64_t>> unsent_among(db::Connection& conn, const std::vector<std::int64_t>& sequence_ids);

// Unsent rows up to and including `last_sequence_id`, oldest first, at most `limit` (negative: all).
Result<std::vector<model::OplogEntry>> get_unsynced_through(db::Connection& conn, std::int64_t last_sequence_id,
                                                          std::int64_t limit);

// How many unsent rows come after `sent_through`: the changes that wait for a target at that point.
Result<std::int64_t> count_unsynced_after(db::Connection& conn, std::int64_t sent_through);

// Row reader of the re-queue: (record id, field values text) from a `SELECT *` row. Every column goes
// in under its name; numbers are written as reals (50 as 50.0), text as strings, NULL and blobs as null.
Result<std::pair<std::string, std::string>> field_values_from_row(const db::Statement& row,
                                                                  const std::vector<std::string>& column_names);

Result<std::vector<ClockEntry>> load_vector_clock(db::Connection& conn);
Result<ClockEntry> clock_entry_from_row(const db::Statement& row);
// Overwrites the device's number, whether the new one is smaller or larger.
Status store_clock_entry(db::Connection& conn, std::string_view device_id, std::int64_t sequence_number);

}  // namespace tovrell::storage
