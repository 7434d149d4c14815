/*
 * Exercises the SQLite wrapper through real database files: column readers, statement reuse,
 * transactions, error texts and kinds, and file permissions. Most tests share a fixture that gives
 * each of them a new file with one table, and those about contention open a second connection to
 * the same file, sometimes driven by a second thread. The file permission and lock tests create
 * their own databases in WAL mode, and one of them also starts the sqlite3 program as a separate
 * process.
 */
#include "db/connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <thread>
#include <atomic>
#include <chrono>

#include "db/temp_dir.h"
#include "db/transaction.h"

using namespace tovrell;
using namespace std::string_literals;

namespace {

// Gives each test its own database file with an empty table t. Column v has no declared type, so
// SQLite stores a value in the class it was given and text stays text. dir_ is declared before
// conn_, so the connection closes before the folder is removed.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open(dir_.file("t.db"));
    // A fatal failure here keeps the test body from running against a connection that never
    // opened.
    ASSERT_TRUE(opened.ok()) << opened.error();
    conn_ = std::move(opened).value();
    ASSERT_TRUE(conn_.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v)").ok());
  }
  void exec(const char* sql) {
    auto done = conn_.exec(sql);
    // ASSERT_TRUE returns from this helper only; the test records the failure and continues with
    // its next statement.
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }
  std::int64_t rows() {
    auto stmt = db::Statement::prepare(conn_, "SELECT COUNT(*) FROM t");
    return *db::query_one<std::int64_t>(*stmt, [](const db::Statement& r) { return r.int64(0); });
  }

  test_support::TempDir dir_;
  db::Connection conn_;
};

// Renders a reader's answer as text so one table can hold every reader.
template <typename T>
std::string show(const Result<T>& r, std::function<std::string(const T&)> value) {
  // The "error: " prefix keeps a failure apart from a value with the same text. Callers name T
  // explicitly because it cannot be deduced from a lambda passed as a std::function.
  return r.ok() ? value(*r) : "error: " + r.error();
}

}  // namespace

TEST_F(Storage, ColumnReadersCheckTheStorageClassWithExactTexts) {
  // One row supplies every storage class, and the cases below address it by position, 0 for i up
  // to 7 for lo. The last three integers sit around the 32-bit limits: 3000000000 is above
  // 2147483647, -2147483649 is one below the minimum, and -2147483648 is the minimum itself.
  auto stmt = db::Statement::prepare(
      conn_, "SELECT 7 AS i, 2.5 AS r, 'txt' AS s, NULL AS n, X'0102' AS b, 3000000000 AS big, -2147483649 AS small, "
             "-2147483648 AS lo");
  ASSERT_TRUE(stmt.ok()) << stmt.error();
  ASSERT_TRUE(*stmt->step());

  struct Case {
    const char* what;
    // The read is deferred, so it happens in the loop at the end, while the statement still stands
    // on its row.
    std::function<std::string()> read;
    std::string expected;
  };
  const db::Statement& row = *stmt;
  auto str = [](const std::string& v) { return v; };
  auto opt_str = [](const std::optional<std::string>& v) { return v ? *v : "none"s; };
  auto i64 = [](const std::int64_t& v) { return std::to_string(v); };
  auto opt_i64 = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"s; };
  auto i32 = [](const std::int32_t& v) { return std::to_string(v); };
  auto opt_i32 = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "none"s; };
  auto dbl = [](const double& v) { return std::to_string(v); };
  auto opt_dbl = [](const std::optional<double>& v) { return v ? std::to_string(*v) : "none"s; };
  auto bln = [](const bool& v) { return v ? "true"s : "false"s; };
  // The table fixes three rules. NULL becomes "none" through an optional reader but is a type
  // error for plain text. A wrong storage class is reported with the column's index and alias, and
  // the only conversion accepted is integer to real, where 7 prints as 7.000000 because
  // std::to_string writes six decimals. A boolean read goes through the 32-bit range, so
  // 3000000000 is an error and not true.
  const std::vector<Case> cases = {
      {"text of text", [&] { return show<std::string>(row.text(2), str); }, "txt"},
      {"text of integer", [&] { return show<std::string>(row.text(0), str); },
       "error: Invalid column type Integer at index: 0, name: i"},
      {"text of real", [&] { return show<std::string>(row.text(1), str); },
       "error: Invalid column type Real at index: 1, name: r"},
      {"text of null", [&] { return show<std::string>(row.text(3), str); },
       "error: Invalid column type Null at index: 3, name: n"},
      {"text of blob", [&] { return show<std::string>(row.text(4), str); },
       "error: Invalid column type Blob at index: 4, name: b"},
      {"optional text of null", [&] { return show<std::optional<std::string>>(row.optional_text(3), opt_str); }, "none"},
      {"optional text of blob", [&] { return show<std::optional<std::string>>(row.optional_text(4), opt_str); },
       "error: Invalid column type Blob at index: 4, name: b"},
      {"int64 of integer", [&] { return show<std::int64_t>(row.int64(5), i64); }, "3000000000"},
      {"int64 of text", [&] { return show<std::int64_t>(row.int64(2), i64); },
       "error: Invalid column type Text at index: 2, name: s"},
      {"int64 of real", [&] { return show<std::int64_t>(row.int64(1), i64); },
       "error: Invalid column type Real at index: 1, name: r"},
      {"optional int64 of null", [&] { return show<std::optional<std::int64_t>>(row.optional_int64(3), opt_i64); },
       "none"},
      {"int32 in range", [&] { return show<std::int32_t>(row.int32(7), i32); }, "-2147483648"},
      {"int32 above range", [&] { return show<std::int32_t>(row.int32(5), i32); },
       "error: Integer 3000000000 out of range at index 5"},
      {"int32 below range", [&] { return show<std::int32_t>(row.int32(6), i32); },
       "error: Integer -2147483649 out of range at index 6"},
      {"optional int32 of null", [&] { return show<std::optional<std::int32_t>>(row.optional_int32(3), opt_i32); },
       "none"},
      {"optional int32 of text", [&] { return show<std::optional<std::int32_t>>(row.optional_int32(2), opt_i32); },
       "error: Invalid column type Text at index: 2, name: s"},
      {"real of integer", [&] { return show<double>(row.real(0), dbl); }, "7.000000"},
      {"real of real", [&] { return show<double>(row.real(1), dbl); }, "2.500000"},
      {"real of text", [&] { return show<double>(row.real(2), dbl); },
       "error: Invalid column type Text at index: 2, name: s"},
      {"optional real of null", [&] { return show<std::optional<double>>(row.optional_real(3), opt_dbl); }, "none"},
      {"optional real of blob", [&] { return show<std::optional<double>>(row.optional_real(4), opt_dbl); },
       "error: Invalid column type Blob at index: 4, name: b"},
      {"boolean of integer", [&] { return show<bool>(row.boolean(0), bln); }, "true"},
      {"boolean of real", [&] { return show<bool>(row.boolean(1), bln); },
       "error: Invalid column type Real at index: 1, name: r"},
      {"boolean beyond 32 bits", [&] { return show<bool>(row.boolean(5), bln); },
       "error: Integer 3000000000 out of range at index 5"},
      {"blob of blob", [&] { return show<std::string>(row.blob(4), [](const std::string& v) { return std::to_string(v.size()); }); },
       "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;
}

TEST_F(Storage, TextKeepsItsBytesAndEmptyTextIsNotNull) {
  // The s suffix keeps the zero byte inside the first value, which is three bytes long; a plain
  // char pointer would end after the a. The third value is not valid UTF-8, and the last has ten
  // Cyrillic letters in twenty bytes.
  const std::vector<std::string> values = {"a\0b"s, ""s, "\xff\xfe"s, "Шостакович"s};
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto insert = db::Statement::prepare(conn_, "INSERT INTO t (k, v) VALUES (?1, ?2)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert->bind_int64(1, static_cast<std::int64_t>(i)).ok());
    ASSERT_TRUE(insert->bind_text(2, values[i]).ok());
    ASSERT_TRUE(insert->run().ok());
  }
  // The cast to BLOB makes length count bytes. On text it counts characters and stops at the first
  // zero byte, giving 1 instead of 3 for the first value and 10 instead of 20 for the last.
  auto read = db::Statement::prepare(conn_, "SELECT v, length(CAST(v AS BLOB)), v IS NULL FROM t WHERE k = ?1");
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite refuses to bind to a statement that is in the middle of its rows, so each pass resets
    // before binding the next key.
    read->reset();
    ASSERT_TRUE(read->bind_int64(1, static_cast<std::int64_t>(i)).ok());
    ASSERT_TRUE(*read->step());
    EXPECT_EQ(*read->text(0), values[i]);
    EXPECT_EQ(*read->int64(1), static_cast<std::int64_t>(values[i].size()));
    // This matters for the empty string: its length is 0, and it must still be stored as text and
    // not as NULL.
    EXPECT_EQ(*read->int64(2), 0);
  }
}

TEST_F(Storage, SingleRowReadsAndPrepareFailuresGiveTheExactTexts) {
  // Table t is still empty here, so the query is valid but finds nothing, and query_one has to
  // turn that into an error.
  auto stmt = db::Statement::prepare(conn_, "SELECT v FROM t WHERE k = 1");
  auto none = db::query_one<std::string>(*stmt, [](const db::Statement& r) { return r.text(0); });
  EXPECT_EQ(none.error(), "Query returned no rows");
  EXPECT_EQ(db::Statement::prepare(conn_, "SELECT nope FROM t").error(), "no such column: nope");
  EXPECT_EQ(conn_.exec("INSERT INTO missing VALUES (1)").error(), "no such table: missing");
}

TEST_F(Storage, AReleasedStatementIsReusedResetWithItsParametersCleared) {
  exec("INSERT INTO t (k, v) VALUES (1, 'one'), (2, 'two')");
  const char* const sql = "SELECT ?1, v FROM t ORDER BY k";
  // The raw handle is kept only to compare identities: equal pointers mean that the pool handed
  // out the same prepared statement.
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = db::Statement::prepare(conn_, sql);
    ASSERT_TRUE(stmt.ok());
    // The bound value becomes column 0 of each row, which makes a binding that survives the
    // release visible later.
    ASSERT_TRUE(stmt->bind_text(1, "bound").ok());
    ASSERT_TRUE(*stmt->step());  // left in the middle of its rows
    first = stmt->raw();
    // The same text while the first is in use: a statement of its own.
    auto second = db::Statement::prepare(conn_, sql);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second->raw(), first);
  }
  // Locals are destroyed in reverse order, so second is released first and stmt last. Two idle
  // statements now have the same text, and the pool must pick the more recent one.
  auto again = db::Statement::prepare(conn_, sql);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->raw(), first);  // the statement released last
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->column_type(0), SQLITE_NULL);  // the earlier binding is gone
  EXPECT_EQ(*again->text(1), "one");              // from the first row again
  // A table changed under a kept statement: SQLite prepares it again on its next step.
  again = db::Statement();
  // The SELECT was standing on a row, and SQLite refuses to drop a table while the same connection
  // is reading it, so the statement is released first. The new table has an extra column, which
  // makes the kept statement stale.
  exec("DROP TABLE t; CREATE TABLE t (k INTEGER PRIMARY KEY, v, w); INSERT INTO t (k, v) VALUES (5, 'five')");
  auto changed = db::Statement::prepare(conn_, sql);
  ASSERT_TRUE(changed.ok());
  ASSERT_TRUE(*changed->step());
  EXPECT_EQ(*changed->text(1), "five");
}

TEST(StatementPool, AStatementMayOutliveItsConnection) {
  test_support::TempDir dir;
  auto conn = db::Connection::open(dir.file("t.db"));
  ASSERT_TRUE(conn.ok());
  // The two statements cover both states at the moment of closing: this one is still held by the
  // caller, the other has gone back to the connection.
  auto stmt = db::Statement::prepare(*conn, "SELECT 1");
  ASSERT_TRUE(stmt.ok());
  auto kept = db::Statement::prepare(*conn, "SELECT 2");
  ASSERT_TRUE(kept.ok());
  kept = db::Statement();  // idle in the connection's cache when it closes
  *conn = db::Connection();
  // Still usable until it is finalized (SQLite closes the connection then).
  EXPECT_TRUE(*stmt->step());
}

// An uncommitted transaction rolls back when it leaves its scope, and a failed savepoint undoes
// only its own writes. In the second block row 1 is written by the transaction, row 2 is undone
// with its savepoint, and row 3 is kept by the next one, so the commit leaves two rows.
TEST_F(Storage, TransactionsCommitOrRollBackAsAWhole) {
  {
    auto tx = db::Transaction::begin(conn_);
    ASSERT_TRUE(tx.ok()) << tx.error();
    exec("INSERT INTO t (k, v) VALUES (1, 'a')");
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(conn_.in_transaction());
  {
    auto tx = db::Transaction::begin(conn_);
    ASSERT_TRUE(tx.ok());
    exec("INSERT INTO t (k, v) VALUES (1, 'a')");
    // A best-effort side write that fails is undone alone.
    Status side = db::with_savepoint(conn_, [&]() -> Status {
      // This insert succeeds, and the duplicate key after it fails. SQLite by itself undoes only
      // the failing statement, so removing row 2 as well is the work of the savepoint.
      TOVRELL_TRY(conn_.exec("INSERT INTO t (k, v) VALUES (2, 'b')"));
      return conn_.exec("INSERT INTO t (k, v) VALUES (1, 'duplicate')");
    });
    EXPECT_EQ(side.error(), "UNIQUE constraint failed: t.k");
    Status kept = db::with_savepoint(conn_, [&] { return conn_.exec("INSERT INTO t (k, v) VALUES (3, 'c')"); });
    EXPECT_TRUE(kept.ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  // Three rows would mean that row 2 survived its savepoint; one row would mean that the failure
  // had taken row 1 along.
  EXPECT_EQ(rows(), 2);
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(Storage, ALostWriteRaceWaitsForTheLockThenFails) {
  auto other = db::Connection::open(dir_.file("t.db"));
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(conn_.exec("PRAGMA busy_timeout = 0").ok());  // keep the test from waiting out 5000 ms
  // Nothing is written in this transaction, yet the next begin fails, because begin takes the
  // write lock at once and does not wait for the first write.
  auto held = db::Transaction::begin(*other);
  ASSERT_TRUE(held.ok());
  auto lost = db::Transaction::begin(conn_);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), "database is locked");
}

// A writer that writes back to back (as a sync cycle applies message after message) lets a writer
// on another connection that asked meanwhile have the next turn, rather than keeping the file.
TEST_F(Storage, AWaitingWriterHasTheNextTurn) {
  auto other = db::Connection::open(dir_.file("t.db"));
  ASSERT_TRUE(other.ok());
  // Both threads use this counter. It rises after each commit, so the test can tell how many turns
  // the busy writer had at a given moment.
  std::atomic<int> committed{0};
  std::atomic<int> committed_when_asked{-1};
  std::thread busy([&] {
    // Keys 100 to 139 stay clear of key 1, which the waiting writer inserts.
    for (int i = 0; i < 40; ++i) {
      auto tx = db::Transaction::begin(*other);
      ASSERT_TRUE(tx.ok()) << tx.error();
      ASSERT_TRUE(other->exec(("INSERT INTO t (k, v) VALUES (" + std::to_string(100 + i) + ", 'x')").c_str()).ok());
      // Sleeping inside the transaction keeps the file locked for nearly the whole loop, so the
      // other writer almost certainly asks while the lock is taken.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(tx->commit().ok());
      ++committed;
    }
  });
  while (committed < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken just before asking for the lock, when the busy writer is well under way and still has
  // most of its 40 rounds ahead.
  committed_when_asked = committed.load();
  auto mine = db::Transaction::begin(conn_);
  ASSERT_TRUE(mine.ok()) << mine.error();
  // Read while this transaction holds the lock, so the busy writer cannot commit another round
  // before the value is taken.
  const int committed_before_mine = committed;
  ASSERT_TRUE(conn_.exec("INSERT INTO t (k, v) VALUES (1, 'mine')").ok());
  ASSERT_TRUE(mine->commit().ok());
  busy.join();
  // If 3 rounds were committed when the lock was asked for, 3 or 4 at the time it was granted
  // passes, and 5 means that the busy writer got another full turn.
  EXPECT_LE(committed_before_mine - committed_when_asked, 1) << "at most the transaction under way finished first";
  // The 40 rows of the busy writer and the one inserted here; none may be lost to the contention.
  EXPECT_EQ(rows(), 41);
}

// A writer holding the file can tell that another one waits for its turn, and commit early.
TEST_F(Storage, AWriterSeesAnotherWaitingForItsTurn) {
  auto other = db::Connection::open(dir_.file("t.db"));
  ASSERT_TRUE(other.ok());
  auto mine = db::Transaction::begin(conn_);
  ASSERT_TRUE(mine.ok()) << mine.error();
  // The second writer has not started yet, so this shows that the signal is off by default and not
  // stuck at true.
  EXPECT_FALSE(mine->others_waiting());
  std::atomic<bool> written{false};
  std::thread waiter([&] {
    // This call blocks until the main thread commits, and the wait itself is what others_waiting
    // must report.
    auto tx = db::Transaction::begin(*other);
    ASSERT_TRUE(tx.ok()) << tx.error();
    ASSERT_TRUE(other->exec("INSERT INTO t (k, v) VALUES (2, 'theirs')").ok());
    ASSERT_TRUE(tx->commit().ok());
    written = true;
  });
  // The deadline turns a signal that never comes into a failed check instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (!mine->others_waiting() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Asked again because the loop also ends at the deadline. The signal has to last as long as the
  // other writer waits.
  EXPECT_TRUE(mine->others_waiting());
  // The lock is still held here, so the waiter cannot have written yet.
  EXPECT_FALSE(written);
  exec("INSERT INTO t (k, v) VALUES (1, 'mine')");
  ASSERT_TRUE(mine->commit().ok());
  // Joining after the commit lets the waiter get its turn and finish before its flag and its row
  // are checked.
  waiter.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(rows(), 2);
}

// Callers act on the kind of a failure, so each is set where SQLite reports it; the texts stay SQLite's.
TEST_F(Storage, ErrorsCarryTheKindOfTheirFailure) {
  exec("INSERT INTO t (k, v) VALUES (1, 'a')");

  auto missing = db::Statement::prepare(conn_, "SELECT v FROM t WHERE k = 2");
  auto none = db::query_one<std::string>(*missing, [](const db::Statement& r) { return r.text(0); });
  EXPECT_EQ(none.error_kind(), ErrorKind::kNotFound);

  auto duplicate = db::Statement::prepare(conn_, "INSERT INTO t (k, v) VALUES (?1, 'b')");
  // Key 1 was inserted at the top of the test, so running this statement must break the primary
  // key.
  ASSERT_TRUE(duplicate.ok() && duplicate->bind_int64(1, 1).ok());
  Status refused = duplicate->run();
  EXPECT_EQ(refused.error(), "UNIQUE constraint failed: t.k");
  EXPECT_EQ(refused.error_kind(), ErrorKind::kConstraint);
  // The same violation through exec, so both ways of running SQL have to set the kind.
  EXPECT_EQ(conn_.exec("INSERT INTO t (k) VALUES (1)").error_kind(), ErrorKind::kConstraint);

  EXPECT_EQ(db::Statement::prepare(conn_, "SELECT nope FROM t").error_kind(), ErrorKind::kOther);
  auto text = db::Statement::prepare(conn_, "SELECT v FROM t WHERE k = 1");
  ASSERT_TRUE(text.ok() && *text->step());
  // The row holds text, so this failure comes from the reader's type check and not from an SQLite
  // result code; it still gets a kind.
  EXPECT_EQ(text->int64(0).error_kind(), ErrorKind::kOther);
  // The step left this read open. Resetting ends it before the two connections compete for the
  // write lock.
  text->reset();

  auto other = db::Connection::open(dir_.file("t.db"));
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(conn_.exec("PRAGMA busy_timeout = 0").ok());
  auto held = db::Transaction::begin(*other);
  ASSERT_TRUE(held.ok());
  auto lost = db::Transaction::begin(conn_);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), "database is locked");
  EXPECT_EQ(lost.error_kind(), ErrorKind::kTransient);
}

TEST(ErrorKinds, FollowTheResultCode) {
  // The table mixes primary and extended result codes. An extended code carries its primary code
  // in the low byte: SQLITE_BUSY_SNAPSHOT is 517, which is 5 + 2 * 256, and 5 is SQLITE_BUSY. A
  // full disk counts as an I/O failure although it has a primary code of its own.
  const std::pair<int, ErrorKind> cases[] = {
      {SQLITE_CONSTRAINT_FOREIGNKEY, ErrorKind::kConstraint},
      {SQLITE_CONSTRAINT_NOTNULL, ErrorKind::kConstraint},
      {SQLITE_BUSY, ErrorKind::kTransient},
      {SQLITE_BUSY_SNAPSHOT, ErrorKind::kTransient},
      {SQLITE_LOCKED, ErrorKind::kTransient},
      {SQLITE_NOMEM, ErrorKind::kTransient},
      {SQLITE_IOERR_WRITE, ErrorKind::kIo},
      {SQLITE_FULL, ErrorKind::kIo},
      {SQLITE_ERROR, ErrorKind::kOther},
      {SQLITE_CORRUPT, ErrorKind::kOther},
      {SQLITE_READONLY, ErrorKind::kOther},
      {SQLITE_CANTOPEN, ErrorKind::kOther},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(db::error_kind_of(code), kind) << code;
}

namespace {

unsigned mode_of(const std::string& path) {
  struct stat st {};
  // The mask drops the file type bits, so a regular file with mode 0100600 gives 0600. A file that
  // cannot be examined gives 0, which never equals 0600, so a missing file fails the check too.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Databases hold the user's records and keys: new ones and the files SQLite makes beside them are the
// owner's alone, and files left open to others by an older build are tightened when opened.
TEST(DatabaseFiles, AreOwnerOnly) {
  test_support::TempDir dir;
  const std::string fresh = dir.file("fresh.db");
  const std::string old = dir.file("old.db");
  {
    // This connection stays open through the block, because the last one to close normally folds
    // the WAL into the database and deletes both side files.
    auto conn = db::Connection::open(old);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);").ok());
    // Left behind as an older build made them, with the WAL still there.
    for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(::chmod((old + suffix).c_str(), 0644), 0);
    // Opening must tighten the database and both side files, even though another connection is
    // using them.
    auto second = db::Connection::open(old);
    ASSERT_TRUE(second.ok());
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(old + suffix), 0600u) << suffix;
  }
  auto conn = db::Connection::open(fresh);
  ASSERT_TRUE(conn.ok());
  // Switching to WAL and writing a row brings the -wal and -shm files into being, so their modes
  // can be checked beside the main file's.
  ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);").ok());
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(fresh + suffix), 0600u) << suffix;
  // Names SQLite reads as URIs or memory are left to SQLite.
  EXPECT_TRUE(db::Connection::open(":memory:").ok());
}

// Rows of table t as another process sees them: the sqlite3 program opens the file, counts and closes.
int rows_seen_by_another_process(const std::string& path) {
  // The work is left to a separate program because POSIX file locks are held per process and would
  // not show a conflict within this one. The sqlite3 program must be on the search path.
  std::FILE* out = ::popen(("sqlite3 '" + path + "' 'SELECT COUNT(*) FROM t'").c_str(), "r");
  if (!out) return -1;
  int rows = -1;
  // If the program is absent or fails, no number arrives and the result is -1, which matches none
  // of the expected counts.
  if (std::fscanf(out, "%d", &rows) != 1) rows = -1;
  ::pclose(out);
  return rows;
}

// Opening a second connection to a database keeps the locks of the first: another process that reads
// the file while both are open must not take it for unused and delete the write-ahead log that this
// process goes on writing to.
TEST(DatabaseFiles, ASecondConnectionKeepsTheFirstOnesLocks) {
  test_support::TempDir dir;
  const std::string path = dir.file("shared.db");
  auto first = db::Connection::open(path);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);").ok());
  // Closing any descriptor of a file drops all POSIX locks the process holds on it. If this open
  // touched the file through a descriptor of its own and closed it, the locks of first would be
  // gone.
  auto second = db::Connection::open(path);
  ASSERT_TRUE(second.ok());
  // If the locks were lost, the program would take itself for the last user on closing and delete
  // the WAL.
  EXPECT_EQ(rows_seen_by_another_process(path), 1);
  ASSERT_TRUE(first->exec("INSERT INTO t VALUES (2);").ok());
  // The second row was written after the other process had come and gone. Seeing 2 shows that
  // first still writes to a log which other processes read.
  EXPECT_EQ(rows_seen_by_another_process(path), 2);
  EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
}

}  // namespace
