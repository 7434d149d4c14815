/*
 * Opens generated data sets on demand and runs two kinds of work on each: commands through the
 * dispatcher and raw SQL through cached statements. app_for() finds or makes the data set, builds
 * one BenchApp for it and keeps it in a static map until close_apps(). Both sides use the
 * connection held in state_; a raw statement is bound, stepped to its end and reset for the next
 * use. A failed command or statement prints a message and ends the process.
 */
#include "bench_app.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/register_commands.h"
#include "app/setup.h"
#include "dataset.h"

namespace tovrell::bench {
namespace {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "benchmark set-up failed: %s\n", text.c_str());
  std::exit(1);
}

// Parameters count from 1, so params[0] goes to ?1. SQLITE_STATIC makes SQLite read the caller's
// string in place, so `params` must stay alive and unchanged until the bindings are cleared, as
// run() and run_ids() do before they return.
void bind(sqlite3_stmt* stmt, const std::vector<Value>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const Value& v = params[i];
    if (const auto* s = std::get_if<std::string>(&v))
      sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
    else if (const auto* n = std::get_if<std::int64_t>(&v))
      sqlite3_bind_int64(stmt, index, *n);
    else if (const auto* d = std::get_if<double>(&v))
      sqlite3_bind_double(stmt, index, *d);
    else
      sqlite3_bind_null(stmt, index);
  }
}

// Reads each column as the command's row readers do (text with its length, numbers as numbers).
std::size_t touch_columns(sqlite3_stmt* stmt) {
  // The sum has no meaning of its own; run() hands it to DoNotOptimize so the column reads cannot
  // be dropped. NULL and blob columns add nothing.
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(stmt);
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_TEXT:
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)) + (sqlite3_column_text(stmt, c) != nullptr);
        break;
      case SQLITE_INTEGER:
        bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
        break;
      case SQLITE_FLOAT:
        bytes += sqlite3_column_double(stmt, c) > 0;
        break;
      default:
        break;
    }
  }
  return bytes;
}

std::map<std::int64_t, std::unique_ptr<BenchApp>>& apps() {
  static std::map<std::int64_t, std::unique_ptr<BenchApp>> open;
  return open;
}

}  // namespace

std::string set_label(std::int64_t records) {
  return records % 1000 == 0 ? std::to_string(records / 1000) + "k" : std::to_string(records);
}

BenchApp::BenchApp(const std::filesystem::path& data_home, std::int64_t records)
    : records_(records), label_(set_label(records)) {
  register_all_commands(registry_);
  if (!registry_.faults().empty()) fail(registry_.faults().front());
  // The environment must name the data home before setup_app() looks for the database, and the
  // dispatcher is built only once the registry and the state are filled.
  use_data_home(data_home);
  auto state = setup_app(SetupOptions{});
  if (!state.ok()) fail(state.error());
  state_ = std::move(state).value();
  dispatcher_ = std::make_unique<ipc::Dispatcher>(registry_, state_);
  auto sync_conn = db::Connection::open((state_.data_dir / kCrmDatabaseFile).string());
  if (!sync_conn.ok()) fail(sync_conn.error());
  sync_conn_ = std::move(sync_conn).value();
  auto guard = state_.db->conn.lock();
  if (!guard.ok()) fail(guard.error());
  raw_ = (**guard).raw();
}

BenchApp::~BenchApp() {
  // Runs before the members are destroyed, while the connection in state_ is still open; SQLite
  // cannot fully close a connection that still has prepared statements.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  dispatcher_.reset();
}

std::string BenchApp::call(std::string_view name, const std::string& args_text) {
  nlohmann::json args = nlohmann::json::parse(args_text);
  std::string answer;
  bool answered = false;
  dispatcher_->dispatch(name, std::move(args), [&](ipc::Reply reply) {
    if (!reply.ok) fail(std::string(name) + " " + args_text + ": " + reply.error);
    answer = ipc::reply_envelope(reply);
    answered = true;
  });
  // No answer yet means the command runs as a task. The callback writes to locals by reference, so
  // this must not return before it has run.
  if (!answered) dispatcher_->wait_for_tasks();
  return answer;
}

sqlite3_stmt* BenchApp::statement(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(raw_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    fail(sql + ": " + sqlite3_errmsg(raw_));
  statements_.emplace(sql, stmt);
  return stmt;
}

std::int64_t BenchApp::run(const std::string& sql, const std::vector<Value>& params) {
  return run(sql, params, [](sqlite3_stmt*) {});
}

std::int64_t BenchApp::run(const std::string& sql, const std::vector<Value>& params,
                           const std::function<void(sqlite3_stmt*)>& bind_more) {
  sqlite3_stmt* stmt = statement(sql);
  bind(stmt, params);
  bind_more(stmt);
  std::int64_t rows = 0;
  std::size_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++rows;
    bytes += touch_columns(stmt);
  }
  if (rc != SQLITE_DONE) fail(sql + ": " + sqlite3_errmsg(raw_));
  // SQLite refuses new bindings on a stepped statement until it is reset, and clearing drops the
  // pointers to the caller's strings.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  benchmark::DoNotOptimize(bytes);
  return rows;
}

std::vector<std::int64_t> BenchApp::run_ids(const std::string& sql, const std::vector<Value>& params) {
  sqlite3_stmt* stmt = statement(sql);
  bind(stmt, params);
  std::vector<std::int64_t> ids;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt, 0));
  if (rc != SQLITE_DONE) fail(sql + ": " + sqlite3_errmsg(raw_));
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return ids;
}

void BenchApp::exec(const char* sql) {
  run(sql);
}

BenchApp& app_for(std::int64_t records) {
  // The map holds pointers, so a returned reference stays good while other sizes are opened, until
  // close_apps(). `seconds` stays 0 for a set already on disk, and then nothing is printed.
  auto& slot = apps()[records];
  if (!slot) {
    double seconds = 0;
    auto home = ensure_dataset(work_dir(), records, &seconds);
    if (seconds > 0) std::fprintf(stderr, "generated the %s data set in %.1f s\n", set_label(records).c_str(), seconds);
    slot = std::make_unique<BenchApp>(home, records);
  }
  return *slot;
}

void close_apps() { apps().clear(); }

const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    const char* given = std::getenv("TOVRELL_BENCH_WORK");
    // An empty variable counts as unset. The choice is made once, at the first call.
    std::filesystem::path p = given && *given ? std::filesystem::path(given)
                                              : std::filesystem::temp_directory_path() / "tovrell-bench";
    std::filesystem::create_directories(p);
    return p;
  }();
  return dir;
}

}  // namespace tovrell::bench
