#include "db/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrell::db {
namespace {

// Works by path only, never by opening the file: closing any descriptor of a file drops every lock
// this process holds on it, and SQLite keeps its locks on the database and its shared-memory file
// for as long as a connection is open. Without them another process that opens the database takes
// it for unused, and on closing checkpoints and deletes the write-ahead log this process still writes.
void make_owner_only(const char* path, bool create) {
  struct stat st {};
  if (::lstat(path, &st) != 0) {
    if (!create) return;
    // A new file: no connection of this process has it open yet.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) ::close(fd);
    return;
  }
  if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(path, st.st_mode & 0600);
}

// A database named by a plain path is created readable by its owner alone, and an existing one (with
// its journal, WAL and shared-memory files) is tightened to that. SQLite gives the files it creates
// next to a database the database's own mode. Failures are left for SQLite to report.
void restrict_database_files(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  make_owner_only(path.c_str(), true);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) make_owner_only((path + suffix).c_str(), false);
}

}  // namespace

std::string describe_failure(int extended_code, const std::string& message) {
  return "SqliteFailure(Error { code: " + std::string(sqlite3_errstr(extended_code & 0xFF)) +
         ", extended_code: " + std::to_string(extended_code) + " }, Some(\"" + message + "\"))";
}

ErrorKind error_kind_of(int result_code) {
  switch (result_code & 0xFF) {
    case SQLITE_CONSTRAINT: return ErrorKind::kConstraint;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM: return ErrorKind::kTransient;
    case SQLITE_IOERR:
    case SQLITE_FULL: return ErrorKind::kIo;
    default: return ErrorKind::kOther;
  }
}

// Preparing costs 10-35 us a statement (the parse, the plan, the triggers and indexes a write keeps),
// often more than running it; a command prepares the same few texts on every call. Bounded: beyond
// `kLimit` idle statements a released one is finalized.
class StatementPool {
 public:
  static constexpr std::size_t kLimit = 128;

  sqlite3_stmt* take(const std::string& sql) {
    auto found = idle_.find(sql);
    if (found == idle_.end() || found->second.empty()) return nullptr;
    sqlite3_stmt* stmt = found->second.back();
    found->second.pop_back();
    --count_;
    return stmt;
  }
  void give_back(std::string sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!open_ || count_ >= kLimit) {
      sqlite3_finalize(stmt);
      return;
    }
    idle_[std::move(sql)].push_back(stmt);
    ++count_;
  }
  // Before the connection closes: statements still in use are finalized when they come back.
  void close() {
    for (auto& [sql, stmts] : idle_)
      for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    idle_.clear();
    count_ = 0;
    open_ = false;
  }

 private:
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
  std::size_t count_ = 0;
  bool open_ = true;
};

Connection::Connection(sqlite3* db) : db_(db), pool_(std::make_shared<StatementPool>()) {}
void Connection::close() {
  if (pool_) pool_->close();
  pool_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}
Connection::~Connection() { close(); }
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), pool_(std::move(other.pool_)) {}
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

Result<Connection> Connection::open(const std::string& path) {
  restrict_database_files(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    if (db) sqlite3_close_v2(db);
    return make_error(describe_failure(code, message + ": " + path), error_kind_of(code));
  }
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Debian's SQLite leaves enforcement off by default; every connection switches it on itself.
  int enabled = 0;
  rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled);
  if (rc != SQLITE_OK || enabled != 1)
    return make_error(describe_failure(rc, "could not enable foreign keys"), error_kind_of(rc));
  return conn;
}

Status Connection::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return make_error(message, error_kind_of(sqlite3_extended_errcode(db_)));
  }
  return {};
}

Status Connection::exec_detailed(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    const int code = sqlite3_extended_errcode(db_);
    return make_error(describe_failure(code, message), error_kind_of(code));
  }
  return {};
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }
int Connection::last_error_code() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }
std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

const char* storage_class_name(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

Statement::Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<StatementPool> pool, std::string sql)
    : stmt_(stmt), db_(db), pool_(std::move(pool)), sql_(std::move(sql)) {}
void Statement::release() {
  if (!stmt_) return;
  if (pool_) pool_->give_back(std::move(sql_), stmt_);
  else sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  pool_.reset();
}
Statement::~Statement() { release(); }
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      pool_(std::move(other.pool_)),
      sql_(std::move(other.sql_)) {}
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    pool_ = std::move(other.pool_);
    sql_ = std::move(other.sql_);
  }
  return *this;
}

Result<Statement> Statement::prepare(const Connection& conn, std::string_view sql) {
  std::string text(sql);
  if (conn.pool_) {
    if (sqlite3_stmt* kept = conn.pool_->take(text)) return Statement(kept, conn.raw(), conn.pool_, std::move(text));
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return make_error(sqlite3_errmsg(conn.raw()), error_kind_of(sqlite3_extended_errcode(conn.raw())));
  }
  return Statement(stmt, conn.raw(), conn.pool_, std::move(text));
}

Error Statement::db_error() const {
  return make_error(sqlite3_errmsg(db_), error_kind_of(sqlite3_extended_errcode(db_)));
}

#define TOVRELL_BIND_CHECK(call) \
  if ((call) != SQLITE_OK) return db_error();  \
  return {}

Status Statement::bind_text(int index, std::string_view value) {
  // A non-null pointer even for an empty view, so empty text is bound as '' and not NULL.
  const char* data = value.data() ? value.data() : "";
  TOVRELL_BIND_CHECK(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}
Status Statement::bind_int64(int index, std::int64_t value) {
  TOVRELL_BIND_CHECK(sqlite3_bind_int64(stmt_, index, value));
}
Status Statement::bind_optional_int64(int index, const std::optional<std::int64_t>& value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}
Status Statement::bind_double(int index, double value) { TOVRELL_BIND_CHECK(sqlite3_bind_double(stmt_, index, value)); }
Status Statement::bind_optional_double(int index, const std::optional<double>& value) {
  return value ? bind_double(index, *value) : bind_null(index);
}
Status Statement::bind_blob(int index, const void* data, std::size_t len) {
  TOVRELL_BIND_CHECK(sqlite3_bind_blob64(stmt_, index, len ? data : "", len, SQLITE_TRANSIENT));
}
Status Statement::bind_null(int index) { TOVRELL_BIND_CHECK(sqlite3_bind_null(stmt_, index)); }
#undef TOVRELL_BIND_CHECK

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_error();
}

Status Statement::run() {
  while (true) {
    auto r = step();
    if (!r.ok()) return r.take_error();
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }
std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

Error Statement::column_type_error(int index) const {
  return make_error("Invalid column type " + std::string(storage_class_name(column_type(index))) +
                    " at index: " + std::to_string(index) + ", name: " + column_name(index));
}

Result<std::string> Statement::text(int index) const {
  if (column_type(index) != SQLITE_TEXT) return column_type_error(index);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  int len = sqlite3_column_bytes(stmt_, index);
  return std::string(data ? data : "", static_cast<std::size_t>(len));
}

Result<std::optional<std::string>> Statement::optional_text(int index) const {
  if (column_type(index) == SQLITE_NULL) return std::optional<std::string>{};
  auto t = text(index);
  if (!t.ok()) return t.take_error();
  return std::optional<std::string>(std::move(t).value());
}

Result<std::int64_t> Statement::int64(int index) const {
  if (column_type(index) != SQLITE_INTEGER) return column_type_error(index);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<std::int64_t>> Statement::optional_int64(int index) const {
  if (column_type(index) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto v = int64(index);
  if (!v.ok()) return v.take_error();
  return std::optional<std::int64_t>(*v);
}

Result<std::int32_t> Statement::int32(int index) const {
  auto v = int64(index);
  if (!v.ok()) return v.take_error();
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return make_error("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(index));
  return static_cast<std::int32_t>(*v);
}

Result<std::optional<std::int32_t>> Statement::optional_int32(int index) const {
  if (column_type(index) == SQLITE_NULL) return std::optional<std::int32_t>{};
  auto v = int32(index);
  if (!v.ok()) return v.take_error();
  return std::optional<std::int32_t>(*v);
}

Result<double> Statement::real(int index) const {
  int type = column_type(index);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
  return column_type_error(index);
}

Result<std::optional<double>> Statement::optional_real(int index) const {
  if (column_type(index) == SQLITE_NULL) return std::optional<double>{};
  auto v = real(index);
  if (!v.ok()) return v.take_error();
  return std::optional<double>(*v);
}

Result<bool> Statement::boolean(int index) const {
  // Flags are 32-bit integers in their records, so a wider stored value is out of range, not true.
  auto v = int32(index);
  if (!v.ok()) return v.take_error();
  return *v != 0;
}

Result<std::string> Statement::blob(int index) const {
  int type = column_type(index);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return column_type_error(index);
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  int len = sqlite3_column_bytes(stmt_, index);
  return std::string(data ? data : "", static_cast<std::size_t>(len));
}

}  // namespace tovrell::db
