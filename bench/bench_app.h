#pragma once
// One data set opened the way the app opens it (set-up on $XDG_DATA_HOME), with the command table
// and the dispatcher, plus a raw-SQLite side for the floors: statements prepared once on the same
// connection and reused, bound with the same values, stepped with every column read.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/command_registry.h"
#include "ipc/dispatcher.h"
#include "model/state.h"

namespace tovrell::bench {

using Value = std::variant<std::nullptr_t, std::string, std::int64_t, double>;

class BenchApp {
 public:
  BenchApp(const std::filesystem::path& data_home, std::int64_t records);
  ~BenchApp();
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  std::int64_t records() const { return records_; }
  const std::string& label() const { return label_; }

  // A command through the dispatcher: the argument text parsed as the page bridge does, the answer
  // as the page bridge's envelope text. A failed command ends the run (the figure would be wrong).
  std::string call(std::string_view name, const std::string& args_text);

  // The floor side: a statement prepared on first use and kept.
  sqlite3_stmt* statement(const std::string& sql);
  // Binds `params` as ?1.., steps to the end, reads every column of every row; returns the rows.
  std::int64_t run(const std::string& sql, const std::vector<Value>& params = {});
  // As run, with `bind_more` binding what a Value cannot hold (a pointer) after `params`.
  std::int64_t run(const std::string& sql, const std::vector<Value>& params,
                   const std::function<void(sqlite3_stmt*)>& bind_more);
  // First column of the rows (rowids of the search-entry lookup).
  std::vector<std::int64_t> run_ids(const std::string& sql, const std::vector<Value>& params);
  void exec(const char* sql);
  sqlite3* raw() const { return raw_; }
  // A second connection to the same file, opened as set-up opens the sync engine's (which the sync
  // manager owns): received operations are applied there.
  db::Connection& sync_conn() { return sync_conn_; }

 private:
  std::int64_t records_;
  std::string label_;
  ipc::CommandRegistry registry_;
  AppState state_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
  db::Connection sync_conn_;
  sqlite3* raw_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// "10k" / "100k".
std::string set_label(std::int64_t records);

// The data sets of this run, opened on first use.
BenchApp& app_for(std::int64_t records);
void close_apps();
// The work folder of this run (TOVRELL_BENCH_WORK, or a folder under the system's temp folder).
const std::filesystem::path& work_dir();

}  // namespace tovrell::bench
