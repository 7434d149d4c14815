/*
 * Builds the sync manager from its stored credentials, answers status queries and writes results
 * as JSON. The constructor reads the credentials from the crypto database once and gives them to
 * the relay client. The status is put together field by field, each under its own short lock, so
 * it is not one consistent snapshot: a cycle may move on between two fields.
 */
#include "sync/manager.h"

#include "crypto/secret_store.h"
#include "storage/catch_up_state.h"
#include "wire/json_writer.h"

namespace tovrell::sync {
namespace {

// One non-null text from the first column of a one-row query.
Result<std::string> query_text(const db::Connection& conn, const char* sql) {
  TOVRELL_ASSIGN(db::Statement stmt, db::Statement::prepare(conn, sql));
  return db::query_one<std::string>(stmt, [](const db::Statement& row) { return row.text(0); });
}

// The password as stored: sealed by the secret store, or plain from an earlier installation.
std::optional<std::string> open_stored_password(crypto::SecretStore* secrets, const std::string& stored) {
  // Without a secret store a sealed text cannot be opened. It counts as no password rather than
  // being passed on as if it were the password itself.
  if (secrets == nullptr) {
    if (crypto::is_sealed_text(stored)) return std::nullopt;
    return stored;
  }
  auto opened = secrets->open_text(crypto::kRelayPasswordSlot, stored);
  if (!opened.ok()) return std::nullopt;
  return opened->copy();
}

// The credentials stored by an earlier run, when all three parts are there.
std::optional<RelayCredentials> load_credentials(Guarded<db::Connection>& crypto_db, crypto::SecretStore* secrets) {
  // Held until the function returns, so the three values are read under one lock.
  auto conn = crypto_db.lock();
  if (!conn.ok()) return std::nullopt;
  auto username = query_text(**conn, "SELECT value FROM relay_config WHERE key = 'username'");
  if (!username.ok()) return std::nullopt;
  auto stored_password = query_text(**conn, "SELECT value FROM relay_config WHERE key = 'password'");
  if (!stored_password.ok()) return std::nullopt;
  auto device_id = query_text(**conn, "SELECT device_id FROM device_info LIMIT 1");
  if (!device_id.ok()) return std::nullopt;
  std::optional<std::string> password = open_stored_password(secrets, *stored_password);
  if (!password) return std::nullopt;
  return RelayCredentials{std::move(username).value(), std::move(*password), std::move(device_id).value()};
}

// Writes into a writer the caller owns, so the same object can stand alone or sit inside the
// status.
void write_result(wire::Writer& w, const SyncResult& result) {
  w.begin_object();
  w.field("pushed", static_cast<std::int64_t>(result.pushed));
  w.field("pulled", static_cast<std::int64_t>(result.pulled));
  w.key("errors").begin_array();
  for (const std::string& error : result.errors) w.string(error);
  w.end_array();
  w.field("timestamp", result.timestamp);
  w.end_object();
}

void write_devices(wire::Writer& w, const std::vector<RemoteDevice>& devices) {
  w.begin_array();
  for (const RemoteDevice& device : devices) wire::write_device_listing(w, device);
  w.end_array();
}

}  // namespace

std::string to_json(const SyncResult& result) {
  wire::Writer w;
  write_result(w, result);
  return w.take();
}

std::string to_json(const std::vector<RemoteDevice>& devices) {
  wire::Writer w;
  write_devices(w, devices);
  return w.take();
}

std::string to_json(const SyncManagerStatus& status) {
  wire::Writer w;
  w.begin_object();
  w.field("mode", status.mode);
  w.field("registered", status.registered);
  w.field("device_id", status.device_id);
  w.field("relay_user_id", status.relay_user_id);
  w.key("other_devices");
  write_devices(w, status.other_devices);
  w.field("pending_outbound", status.pending_outbound);
  w.field("last_sync", status.last_sync);
  w.key("last_sync_result");
  // The key is already written, so a value has to follow in both cases.
  if (status.last_sync_result) write_result(w, *status.last_sync_result);
  else w.null();
  w.end_object();
  return w.take();
}

// Members are initialised in the order the class declares them, not the order of this list. relay_
// reads crypto_db_ and secrets_, so both must stay declared before it; the parameters they came
// from are already moved from by then. crypto_db must not be null, as it is dereferenced here.
SyncManager::SyncManager(SharedConnection crm_db, SharedConnection crypto_db, SyncManagerOptions options)
    : crm_db_(std::move(crm_db)),
      crypto_db_(std::move(crypto_db)),
      secrets_(std::move(options.secrets)),
      data_dir_(std::move(options.data_dir)),
      quarantine_max_bytes_(options.quarantine_max_bytes),
      quarantine_max_files_(options.quarantine_max_files),
      max_message_bytes_(options.max_message_bytes),
      log_(options.log ? std::move(options.log) : stderr_sync_log()),
      relay_(load_credentials(*crypto_db_, secrets_.get()), std::move(options.relay_url), options.timeouts) {}

Result<std::string> SyncManager::local_device_id() {
  // A failed lock returns its own error unchanged; only a failed query gets the "Device not
  // initialized: " prefix.
  TOVRELL_ASSIGN(auto conn, crypto_db_->lock());
  auto id = query_text(*conn, "SELECT device_id FROM device_info LIMIT 1");
  if (!id.ok()) return make_error("Device not initialized: " + id.error());
  return std::move(id).value();
}

bool SyncManager::is_auto() {
  std::lock_guard<std::mutex> lock(auto_sync_mutex_);
  return auto_sync_;
}

void SyncManager::set_auto(bool on) {
  std::lock_guard<std::mutex> lock(auto_sync_mutex_);
  auto_sync_ = on;
}

// Each lock lives only as long as its `if` statement, so it is released before the next is tried
// and no two of these mutexes are held together. A new field should keep to this pattern.
SyncManagerStatus SyncManager::get_sync_manager_status() {
  SyncManagerStatus status;
  // When the mutex is busy the default "manual" is reported, even if automatic mode is on.
  if (std::unique_lock<std::mutex> lock(auto_sync_mutex_, std::try_to_lock); lock.owns_lock()) {
    status.mode = auto_sync_ ? "auto" : "manual";
  }
  // The relay mutex is busy during an exchange with the relay, so `registered` can read false for
  // a device that has credentials.
  if (std::unique_lock<std::mutex> lock(relay_mutex_, std::try_to_lock); lock.owns_lock()) {
    status.registered = relay_.has_credentials();
  }
  // Called with no other lock held, since it waits for the crypto connection.
  if (auto id = local_device_id(); id.ok()) status.device_id = std::move(id).value();
  if (std::unique_lock<std::mutex> lock(relay_user_id_mutex_, std::try_to_lock); lock.owns_lock()) {
    status.relay_user_id = relay_user_id_;
  }
  if (std::unique_lock<std::mutex> lock(devices_mutex_, std::try_to_lock); lock.owns_lock()) {
    status.other_devices = devices_;
  }
  // Tried, not waited for: a cycle holds the connection while it applies a message. The count last
  // read stands in meanwhile.
  if (auto conn = crm_db_->try_lock(); conn && conn->ok()) {
    // Unsent changes, and the records of state still owed to a device seen for the first time.
    auto stmt = db::Statement::prepare(***conn, "SELECT COUNT(*) FROM sync_oplog WHERE synced = 0");
    if (stmt.ok()) {
      auto count = db::query_one<std::int64_t>(*stmt, [](const db::Statement& row) { return row.int64(0); });
      auto owed = storage::count_catch_up_waiting(***conn);
      // Updated only when both counts were read: 3 unsent changes and 40 owed records give 43. If
      // either fails, the earlier sum stays, rather than a partial one.
      if (count.ok() && owed.ok()) last_pending_outbound_ = *count + *owed;
    }
  }
  // Read after the connection lock is gone, and possibly while another status call stores a new
  // count, which is why the field is atomic. It is 0 until a first count succeeds.
  status.pending_outbound = last_pending_outbound_;
  if (std::unique_lock<std::mutex> lock(last_sync_mutex_, std::try_to_lock); lock.owns_lock()) {
    status.last_sync = last_sync_;
  }
  // Taken separately from last_sync_, so the time and the result can briefly belong to different
  // cycles.
  if (std::unique_lock<std::mutex> lock(last_sync_result_mutex_, std::try_to_lock); lock.owns_lock()) {
    status.last_sync_result = last_sync_result_;
  }
  return status;
}

void SyncManager::log(const std::string& line) { log_(line); }

}  // namespace tovrell::sync
