#pragma once
// The shared state objects that command bodies borrow for one call.
#include <filesystem>
#include <memory>
#include <string>

#include "db/connection.h"
#include "util/guarded.h"

namespace tovrell {

namespace sync {
class SyncManager;
class AutoSync;
}
namespace crypto {
class SecretStore;
}

// The CRM command connection behind one exclusive lock (state key "db").
struct DbState {
  explicit DbState(db::Connection c) : conn(std::move(c)) {}
  Guarded<db::Connection> conn;
};

// The device database's command connection behind one exclusive lock (state key "cryptoDb").
struct CryptoDbState {
  explicit CryptoDbState(db::Connection c) : conn(std::move(c)) {}
  Guarded<db::Connection> conn;
};

// What set-up registers: owned for the life of the process.
struct AppState {
  std::unique_ptr<DbState> db;
  std::unique_ptr<CryptoDbState> crypto_db;
  std::shared_ptr<sync::SyncManager> sm;  // state key "sm"
  // The automatic-sync thread, holding its own reference to the manager.
  std::shared_ptr<sync::AutoSync> auto_sync;

  // The second connection to each file, opened by set-up for the sync manager to take over.
  db::Connection crm_sync_conn;
  db::Connection crypto_sync_conn;
  // The application-data folder holding both files.
  std::filesystem::path data_dir;
  // Base URL of the relay the sync manager talks to.
  std::string relay_url;
  // Seals and opens secrets at rest (private keys, the relay password); chosen once at start.
  std::shared_ptr<crypto::SecretStore> secrets;
};

}  // namespace tovrell
