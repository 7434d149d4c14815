#pragma once
// One transaction per mutating command: BEGIN IMMEDIATE, then commit or roll back. A savepoint wraps
// best-effort side writes so that their failure is undone alone.
//
// Write transactions of this process on one database file take turns in the order they asked: SQLite
// lets a waiting writer only retry now and then, so one that writes back to back (a sync cycle
// applying message after message) would otherwise keep the file and a command's write would wait for
// the whole run or fail. A turn is waited for at most the connection's busy time-out; past it the
// transaction tries to begin once more without waiting, so a writer never waits longer than it would
// without turns.
#include <cstdint>
#include <string>
#include <utility>

#include "db/connection.h"

namespace tovrell::db {

struct WriteTurns;

// One writer's turn on a database file, held from begin to commit or roll-back.
class WriteTurn {
 public:
  WriteTurn() = default;
  // Waits for the turn of the file `conn` has open (none for a database in memory).
  static WriteTurn take(Connection& conn);
  ~WriteTurn() { release(); }
  WriteTurn(WriteTurn&& other) noexcept;
  WriteTurn& operator=(WriteTurn&& other) noexcept;
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  void release();
  // The wait for the turn ran out: the file is still someone else's.
  bool waited_out() const { return waited_out_; }
  // Whether another writer of this process is waiting for its turn after this one.
  bool others_waiting() const;

 private:
  WriteTurns* turns_ = nullptr;
  bool waited_out_ = false;
};

class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  ~Transaction();  // rolls back when not committed
  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;

  // Commits; fails with the database's text, also when SQLite already rolled back by itself.
  Status commit();

  // Whether another writer of this process waits for the file: a long-running writer commits early.
  bool others_waiting() const { return turn_.others_waiting(); }

 private:
  Transaction(Connection* conn, WriteTurn turn) : conn_(conn), turn_(std::move(turn)) {}
  Connection* conn_;
  WriteTurn turn_;
};

// Runs `body` inside a savepoint; a failed body is rolled back to the savepoint and its error returned.
template <typename Body>
Status with_savepoint(Connection& conn, Body&& body) {
  auto opened = conn.exec("SAVEPOINT side_write");
  if (!opened.ok()) return opened;
  Status result = body();
  if (result.ok()) {
    auto released = conn.exec("RELEASE side_write");
    if (released.ok()) return result;
    result = released;
  }
  if (conn.in_transaction()) {
    (void)conn.exec("ROLLBACK TO side_write");
    (void)conn.exec("RELEASE side_write");
  }
  return result;
}

}  // namespace tovrell::db
