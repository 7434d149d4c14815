#pragma once
// Thin RAII over sqlite3 connections and prepared statements. Errors carry SQLite's own message text,
// and the column readers check the storage class instead of letting SQLite convert values.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovrell::db {

inline constexpr const char* kNoRowsError = "Query returned no rows";
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 5000;

// The diagnostic form of a database failure used in fatal reports: result code and message.
std::string describe_failure(int extended_code, const std::string& message);

// The kind of error a (primary or extended) SQLite result code is: constraint, transient (busy,
// locked, out of memory), I/O (an I/O error or a full disk), or other.
ErrorKind error_kind_of(int result_code);

// Statements a connection prepared that are idle, kept for the next prepare of the same text.
class StatementPool;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens read-write-create with URI names and no library mutex, extended result codes, a 5000 ms
  // busy timeout and foreign keys enforced.
  static Result<Connection> open(const std::string& path);

  // Runs one or more statements without parameters (schema scripts, pragmas).
  Status exec(const char* sql);
  // As exec, but the error text is the fatal-report form with the result code.
  Status exec_detailed(const char* sql);

  sqlite3* raw() const { return db_; }
  std::string last_error() const;
  int last_error_code() const;
  std::int64_t changes() const;
  bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

 private:
  explicit Connection(sqlite3* db);
  void close();
  friend class Statement;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementPool> pool_;
};

// Storage class names as the error texts use them.
const char* storage_class_name(int sqlite_type);

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // A statement of `sql`: one the connection prepared before for the same text and kept (reset, its
  // parameters cleared) when one is idle, else a new one. Destroyed, it goes back to the connection.
  static Result<Statement> prepare(const Connection& conn, std::string_view sql);

  // Parameters are numbered from 1 (?1, ?2, ...). Text is bound with its byte length.
  Status bind_text(int index, std::string_view value);
  Status bind_optional_text(int index, const std::optional<std::string>& value);
  Status bind_int64(int index, std::int64_t value);
  Status bind_optional_int64(int index, const std::optional<std::int64_t>& value);
  Status bind_double(int index, double value);
  Status bind_optional_double(int index, const std::optional<double>& value);
  Status bind_blob(int index, const void* data, std::size_t len);
  Status bind_null(int index);

  // One step: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to completion, for statements that return no rows.
  Status run();
  void reset();

  int column_count() const;
  int column_type(int index) const;
  std::string column_name(int index) const;

  // Typed readers: the wrong storage class gives "Invalid column type {} at index: {}, name: {}".
  Result<std::string> text(int index) const;
  Result<std::optional<std::string>> optional_text(int index) const;
  Result<std::int64_t> int64(int index) const;
  Result<std::optional<std::int64_t>> optional_int64(int index) const;
  Result<std::int32_t> int32(int index) const;
  Result<std::optional<std::int32_t>> optional_int32(int index) const;
  Result<double> real(int index) const;  // integers are taken too
  Result<std::optional<double>> optional_real(int index) const;
  Result<bool> boolean(int index) const;  // a 32-bit integer, non-zero is true
  Result<std::string> blob(int index) const;

  Error column_type_error(int index) const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<StatementPool> pool, std::string sql);
  Error db_error() const;
  void release();
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementPool> pool_;
  std::string sql_;
};

// Reads the one row a query must give (or "Query returned no rows", a not-found error).
template <typename T, typename RowReader>
Result<T> query_one(Statement& stmt, RowReader&& read_row) {
  auto stepped = stmt.step();
  if (!stepped.ok()) return stepped.take_error();
  if (!*stepped) return make_error(kNoRowsError, ErrorKind::kNotFound);
  return read_row(stmt);
}

}  // namespace tovrell::db
