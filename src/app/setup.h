#pragma once
// Set-up of the back end, shared by the desktop app and the test driver. Every failure is fatal: the
// error is the report "{step message}: {error}" that the program writes to stderr before it ends with
// status 101. Nothing is rolled back; the next start repeats every step and creates what is missing.
#include <chrono>
#include <string>

#include "model/state.h"
#include "util/result.h"

namespace tovrell {

inline constexpr int kFatalExitStatus = 101;
inline constexpr const char* kCrmDatabaseFile = "tovrell.db";
inline constexpr const char* kCryptoDatabaseFile = "tovrell_crypto.db";

struct SetupOptions {
  std::string relay_url = TOVRELL_RELAY_URL;
  // Sleep of the automatic sync between two wake-ups (tests shorten it).
  std::chrono::milliseconds auto_sync_interval{300'000};
};

// Resolves and creates the application-data folder, then opens `tovrell.db` and prepares it: WAL
// journal, foreign keys, the CRM schema, and (once per file) search entries for every record.
Result<db::Connection> init_db();

// The storage half of set-up: init_db, the CRM sync connection, `DbState`, then `tovrell_crypto.db`
// with its schema, its sync connection and `CryptoDbState`. The two sync connections stay in the
// state for the sync manager, which is built from them afterwards.
Result<AppState> setup_storage(const SetupOptions& options);

// Everything the commands need before the first call is taken: the storage half, then the sync
// manager built from the two sync connections (state key "sm") and the automatic-sync thread.
Result<AppState> setup_app(const SetupOptions& options);

// Writes the fatal report to stderr and ends the process with status 101.
[[noreturn]] void exit_with_fatal_report(const std::string& report);

}  // namespace tovrell
