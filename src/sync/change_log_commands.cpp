/*
 * Binds two commands that each lock the shared database connection, call the change tracker and
 * return text: the waiting rows as JSON, or the number force_resync gives back. An error at any
 * step is returned in place of the text.
 */
#include "sync/change_log_commands.h"

#include "model/record_json.h"
#include "storage/change_tracker.h"

using tovrell::storage::force_resync;
using tovrell::storage::get_unsynced;

namespace tovrell::sync {

void register_change_log_commands(ipc::CommandRegistry& registry) {
  registry.bind("get_unsynced_ops", [](ipc::CallArgs& a, AppState& s) -> Result<std::string> {
    // The limit goes to SQLite unchanged: 0 gives none, a negative value every waiting row.
    const std::int64_t limit = a.optional_i64("limit").value_or(kDefaultUnsyncedLimit);
    TOVRELL_ASSIGN(auto conn, s.db->conn.lock());
    TOVRELL_ASSIGN(auto rows, get_unsynced(*conn, limit));
    return model::to_json(rows);
  });
  registry.bind("sync_force_resync", [](ipc::CallArgs&, AppState& s) -> Result<std::string> {
    TOVRELL_ASSIGN(auto conn, s.db->conn.lock());
    TOVRELL_ASSIGN(std::int64_t queued, force_resync(*conn));
    // A plain decimal number is already valid JSON.
    return std::to_string(queued);
  });
}

}  // namespace tovrell::sync
