#include "db/transaction.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace tovrell::db {

// Tickets in arrival order; the holder of `serving` writes. A waiter that gave up leaves its ticket in
// `given_up`, and the queue passes over it.
struct WriteTurns {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t next = 0;
  std::uint64_t serving = 0;
  std::set<std::uint64_t> given_up;

  void pass_on() {
    std::lock_guard<std::mutex> lock(mutex);
    ++serving;
    while (given_up.erase(serving) > 0) ++serving;
    changed.notify_all();
  }
};

namespace {

// The connection's own busy time-out: a turn is waited for no longer than SQLite would wait.
std::chrono::milliseconds busy_timeout(Connection& conn) {
  auto stmt = Statement::prepare(conn, "PRAGMA busy_timeout");
  if (!stmt.ok()) return std::chrono::milliseconds(kBusyTimeoutMs);
  auto row = stmt->step();
  if (!row.ok() || !*row) return std::chrono::milliseconds(kBusyTimeoutMs);
  return std::chrono::milliseconds(sqlite3_column_int64(stmt->raw(), 0));
}

WriteTurns* turns_for(const std::string& file) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<WriteTurns>> by_file;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<WriteTurns>& turns = by_file[file];
  if (!turns) turns = std::make_unique<WriteTurns>();
  return turns.get();
}

}  // namespace

WriteTurn WriteTurn::take(Connection& conn) {
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  // A database in memory is this connection's alone; a connection inside a transaction fails to
  // begin another one at once.
  if (!file || !*file || conn.in_transaction()) return {};
  const std::chrono::milliseconds patience = busy_timeout(conn);
  WriteTurns* turns = turns_for(file);
  std::unique_lock<std::mutex> lock(turns->mutex);
  const std::uint64_t ticket = turns->next++;
  const bool mine = turns->changed.wait_for(lock, patience, [&] { return turns->serving == ticket; });
  if (!mine) {
    turns->given_up.insert(ticket);
    WriteTurn none;
    none.waited_out_ = true;
    return none;
  }
  WriteTurn turn;
  turn.turns_ = turns;
  return turn;
}

WriteTurn::WriteTurn(WriteTurn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), waited_out_(other.waited_out_) {}

WriteTurn& WriteTurn::operator=(WriteTurn&& other) noexcept {
  if (this != &other) {
    release();
    turns_ = std::exchange(other.turns_, nullptr);
    waited_out_ = other.waited_out_;
  }
  return *this;
}

bool WriteTurn::others_waiting() const {
  if (!turns_) return false;
  std::lock_guard<std::mutex> lock(turns_->mutex);
  // Tickets after the one being served, less those whose holders gave up waiting.
  return turns_->next - turns_->serving - 1 > turns_->given_up.size();
}

void WriteTurn::release() {
  if (WriteTurns* turns = std::exchange(turns_, nullptr)) turns->pass_on();
}

Result<Transaction> Transaction::begin(Connection& conn) {
  WriteTurn turn = WriteTurn::take(conn);
  Status started;
  if (turn.waited_out()) {
    // The busy time-out is spent already: one try, then the connection's own time-out again.
    const std::chrono::milliseconds patience = busy_timeout(conn);
    sqlite3_busy_timeout(conn.raw(), 0);
    started = conn.exec("BEGIN IMMEDIATE");
    sqlite3_busy_timeout(conn.raw(), static_cast<int>(patience.count()));
  } else {
    started = conn.exec("BEGIN IMMEDIATE");
  }
  if (!started.ok()) return started.take_error();
  return Transaction(&conn, std::move(turn));
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), turn_(std::move(other.turn_)) {}

Transaction::~Transaction() {
  if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (!conn) return make_error("transaction already finished");
  if (!conn->in_transaction()) {
    turn_.release();
    return make_error("transaction was rolled back: " + conn->last_error(), error_kind_of(conn->last_error_code()));
  }
  auto done = conn->exec("COMMIT");
  if (!done.ok() && conn->in_transaction()) (void)conn->exec("ROLLBACK");
  turn_.release();
  return done;
}

}  // namespace tovrell::db
