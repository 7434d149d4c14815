/*
 * Builds the application state in layers: the CRM database is opened and prepared, then the crypto
 * database, then the sync manager and the automatic sync on top. Each database gets two
 * connections, one wrapped in the state for the commands and one handed to the sync manager. The
 * first failing step ends the chain, and its error travels up with a prefix naming the step.
 */
#include "app/setup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/data_dir.h"
#include "app/search_backfill.h"
#include "crypto/schema.h"
#include "crypto/secret_store_choice.h"
#include "db/list_read_schema.h"
#include "db/schema.h"
#include "ipc/json_input.h"
#include "sync/auto_sync.h"
#include "sync/manager.h"

namespace tovrell {
namespace {

// Prefixes a step's fatal message to a failed result.
template <typename T>
Result<T> step(const char* message, Result<T> outcome) {
  // A success passes through untouched. A failure "disk full" in the step "Failed to open
  // database" becomes "Failed to open database: disk full".
  if (outcome.ok()) return outcome;
  return make_error(std::string(message) + ": " + outcome.error());
}

Result<std::filesystem::path> app_data_dir() {
  return step("Failed to get app data directory", resolve_app_data_dir());
}

}  // namespace

Result<db::Connection> init_db() {
  TOVRELL_ASSIGN(std::filesystem::path dir, app_data_dir());
  TOVRELL_TRY(step("Failed to create app data directory", create_private_dir_all(dir)));
  TOVRELL_ASSIGN(db::Connection conn,
                 step("Failed to open database", db::Connection::open((dir / kCrmDatabaseFile).string())));
  // WAL mode is stored in the database file, so it also holds for the sync connection opened
  // later, whereas foreign_keys is a setting of this connection alone.
  TOVRELL_TRY(step("Failed to set WAL mode", conn.exec_detailed("PRAGMA journal_mode=WAL;")));
  TOVRELL_TRY(step("Failed to enable foreign keys", conn.exec_detailed("PRAGMA foreign_keys=ON;")));
  TOVRELL_TRY(step("Failed to initialize database schema", conn.exec_detailed(db::kCrmSchema)));
  TOVRELL_TRY(step("Failed to initialize database schema", db::create_list_read_schema(conn)));
  TOVRELL_TRY(step("Failed to build search entries", backfill_search_entries_once(conn)));
  return conn;
}

Result<AppState> setup_storage(const SetupOptions& options) {
  AppState state;
  state.relay_url = options.relay_url;

  TOVRELL_ASSIGN(db::Connection crm, init_db());
  TOVRELL_ASSIGN(std::filesystem::path dir, app_data_dir());
  // Opened after init_db has returned, so the sync connection finds the file with its schema in
  // place.
  TOVRELL_ASSIGN(state.crm_sync_conn,
                 step("Failed to open CRM db for sync", db::Connection::open((dir / kCrmDatabaseFile).string())));
  state.db = std::make_unique<DbState>(std::move(crm));

  // The folder is resolved again, as the crypto file's own step, but not created a second time.
  TOVRELL_ASSIGN(dir, app_data_dir());
  const std::string crypto_path = (dir / kCryptoDatabaseFile).string();
  TOVRELL_ASSIGN(db::Connection crypto, step("Failed to open crypto db", db::Connection::open(crypto_path)));
  Status schema = crypto::init_crypto_schema(crypto);
  if (!schema.ok()) return make_error("Failed to init crypto schema: " + ipc::debug_quote(schema.error()));
  TOVRELL_ASSIGN(state.crypto_sync_conn,
                 step("Failed to open crypto db for sync", db::Connection::open(crypto_path)));
  state.crypto_db = std::make_unique<CryptoDbState>(std::move(crypto));
  state.secrets = crypto::choose_secret_store(dir, std::cerr);

  // The folder is moved into the state last, because the crypto path and the secret store are
  // derived from it above.
  state.data_dir = std::move(dir);
  return state;
}

Result<AppState> setup_app(const SetupOptions& options) {
  TOVRELL_ASSIGN(AppState state, setup_storage(options));
  sync::SyncManagerOptions sync_options;
  sync_options.relay_url = state.relay_url;
  sync_options.secrets = state.secrets;
  sync_options.data_dir = state.data_dir;
  // Both sync connections are moved out of the state here, so nothing may use those two fields
  // afterwards. The manager must exist before AutoSync, which is given a shared pointer to it.
  state.sm = std::make_shared<sync::SyncManager>(
      std::make_shared<Guarded<db::Connection>>(std::move(state.crm_sync_conn)),
      std::make_shared<Guarded<db::Connection>>(std::move(state.crypto_sync_conn)), std::move(sync_options));
  state.auto_sync = std::make_shared<sync::AutoSync>(state.sm, options.auto_sync_interval);
  return state;
}

void exit_with_fatal_report(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers and need not flush open streams, hence the explicit
  // flush before it.
  std::_Exit(kFatalExitStatus);
}

}  // namespace tovrell
