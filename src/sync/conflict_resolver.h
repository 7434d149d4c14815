#pragma once
// Applying an operation received from a sibling device to the local CRM database. Remote writes use
// their own statements: no activity row, no change-log row, so nothing is sent on again; a remote
// delete removes the record's search entry and leaves a tombstone that keeps the record from coming
// back. Conflicts are settled per record: the later update time wins, a tie goes to the greater device
// id, so both devices pick the same winner.
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "sync/batch.h"

namespace tovrell::sync {

struct ApplyOutcome {
  enum class Kind { Applied, Updated, Skipped, Error };

  Kind kind = Kind::Skipped;
  std::vector<std::string> columns;  // Updated: the columns written, in statement order
  std::string error;                 // Error: what went wrong
  // Error only: the database failed for a passing reason (busy or locked, I/O error, disk full, out of
  // memory). Applying the operation again later is harmless and may succeed, so the message that
  // carried it should not be acknowledged yet.
  bool transient = false;

  static ApplyOutcome applied() { return {Kind::Applied, {}, {}, false}; }
  static ApplyOutcome updated(std::vector<std::string> columns) { return {Kind::Updated, std::move(columns), {}, false}; }
  static ApplyOutcome skipped() { return {Kind::Skipped, {}, {}, false}; }
  static ApplyOutcome failure(std::string text, bool transient = false) {
    return {Kind::Error, {}, std::move(text), transient};
  }

  bool is_error() const { return kind == Kind::Error; }
};

// Applies one operation on the sync engine's own CRM connection, which the caller holds exclusively
// and outside any transaction (each operation runs in a BEGIN IMMEDIATE ... COMMIT of its own, with
// foreign keys off for inserts and updates and on for deletes). `sender_device_id` is the device
// that sent the batch, `local_device_id` this device: they settle ties of equal update times.
// Never throws.
ApplyOutcome apply_remote_op(db::Connection& conn, const SyncOp& op, std::string_view local_device_id,
                             std::string_view sender_device_id);

// Whether an extended SQLite result code is one of the passing failures described above.
bool is_transient_failure(int extended_code);

}  // namespace tovrell::sync
