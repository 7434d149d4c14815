#pragma once
// Applying an operation received from a sibling device to the local CRM database. Remote writes use
// their own statements: no activity row, no change-log row, so nothing is sent on again; a remote
// delete removes the record's search entry and leaves a tombstone that keeps the record from coming
// back; a remote insert or update writes the record's search entry. Conflicts are settled per record:
// the later update time wins, a tie goes to the greater device id, so both devices pick the same winner.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/transaction.h"
#include "sync/batch.h"

namespace tovrell::db {
class StatementCache;
}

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

// Outcome of applying the operations of one message.
struct BatchApplyOutcome {
  // One per operation tried, in order. When the message was rolled back, the last one is the passing
  // failure that did it (a failed commit adds an entry of its own, "Commit failed: ...", and so do a
  // failure writing the message's search entries after its records and a passing failure storing the
  // sender's clock entry).
  std::vector<ApplyOutcome> outcomes;
  bool committed = false;
};

// Applies the operations of one message on the sync engine's own CRM connection, which the caller
// holds exclusively and outside any transaction: one BEGIN IMMEDIATE ... COMMIT for the whole message,
// with foreign keys off (a remote row may name a user or record this device does not hold). An
// operation that fails for a permanent reason is rolled back alone and the others go on (the message
// is then applied again with a savepoint per operation); a passing failure rolls the whole message back and ends it, so that the message can
// come again and apply in full. A delete clears what references the record as the schema's ON DELETE
// actions do, a remote insert or update writes the record's search entry as its own command would.
// `sender_device_id` is the device that sent the message, `local_device_id` this device: they settle
// ties of equal update times, as writers of the values, unless an operation names another device as
// its origin (values the sender passes on). `sender_clock`, when given, is the sender's own entry of the message's
// vector clock: it is stored in the message's transaction, so that it moves exactly when the message is
// kept, with one commit for both. Foreign keys are on again afterwards. Never throws.
BatchApplyOutcome apply_remote_ops(db::Connection& conn, std::span<const SyncOp> ops, std::string_view local_device_id,
                                   std::string_view sender_device_id, const storage::ClockEntry* sender_clock = nullptr);

// Several messages applied in one transaction, each in a savepoint of its own, so that a backlog
// pays for one durable commit every few messages instead of one each. Each message is still kept
// whole or not at all: `apply` undoes a message that cannot be kept and leaves the others, and a kill
// before `commit` leaves none of the group applied (none of it was acknowledged, so it all comes
// again). The rules per message are those of `apply_remote_ops`; there `committed` means the message
// is kept until the group commits. The caller holds the connection for the group's life. Foreign keys
// are off from the first message to the commit, and on again afterwards. Never throws.
class MessageGroup {
 public:
  explicit MessageGroup(db::Connection& conn);
  ~MessageGroup();  // rolls back what was not committed
  MessageGroup(const MessageGroup&) = delete;
  MessageGroup& operator=(const MessageGroup&) = delete;

  BatchApplyOutcome apply(std::span<const SyncOp> ops, std::string_view local_device_id,
                          std::string_view sender_device_id, const storage::ClockEntry* sender_clock = nullptr);
  // Messages kept and waiting for the commit, and their operations.
  std::size_t kept() const { return kept_; }
  std::size_t kept_operations() const { return kept_operations_; }
  // Whether another writer of this process waits for the database: the group should commit now.
  bool others_waiting() const;
  // SQLite ended the transaction by itself: the kept messages are gone and nothing more goes in; the
  // commit reports it, and a new group can begin.
  bool lost() const { return lost_; }
  // Commits the kept messages; on a failure none of them stays applied. The group can then go on.
  Status commit();

 private:
  Status open();
  void end();

  db::Connection& conn_;
  std::unique_ptr<db::StatementCache> statements_;
  bool foreign_keys_off_ = false;
  std::optional<db::Transaction> tx_;
  std::size_t kept_ = 0;
  std::size_t kept_operations_ = 0;
  bool lost_ = false;  // SQLite ended the transaction by itself: the kept messages are gone
};

// One operation on its own, as a message of one.
ApplyOutcome apply_remote_op(db::Connection& conn, const SyncOp& op, std::string_view local_device_id,
                             std::string_view sender_device_id);

// Whether an error of this kind is one of the passing failures described above (transient or I/O).
bool is_transient_failure(ErrorKind kind);
// The same for an extended SQLite result code, through the kind the database layer gives it.
bool is_transient_failure(int extended_code);

}  // namespace tovrell::sync
