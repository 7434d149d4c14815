// Tying the device to the relay account: registration, the device list and the stored credentials.
#include "crypto/secret_store.h"
#include "sync/manager.h"
#include "util/base64.h"

namespace tovrell::sync {
namespace {

inline constexpr const char* kNoSecretStore = "No store for secrets at rest is set up";

struct DeviceIdentity {
  std::string device_id;
  std::string identity_key;  // Base64 of the identity public key
};

Result<DeviceIdentity> read_identity(const db::Connection& conn) {
  DeviceIdentity identity;
  {
    TOVRELL_ASSIGN(db::Statement stmt, db::Statement::prepare(conn, "SELECT device_id FROM device_info LIMIT 1"));
    auto id = db::query_one<std::string>(stmt, [](const db::Statement& row) { return row.text(0); });
    if (!id.ok()) return make_error("Device not initialized: " + id.error());
    identity.device_id = std::move(id).value();
  }
  auto key = [&]() -> Result<std::string> {
    TOVRELL_ASSIGN(db::Statement stmt, db::Statement::prepare(conn, "SELECT public_key FROM identity_keys LIMIT 1"));
    return db::query_one<std::string>(stmt, [](const db::Statement& row) { return row.blob(0); });
  }();
  if (!key.ok()) return make_error("No identity key: " + key.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key->data());
  identity.identity_key = base64_encode(std::span<const std::uint8_t>(bytes, key->size()));
  return identity;
}

Status write_relay_setting(const db::Connection& conn, const char* sql, const std::string& value) {
  TOVRELL_ASSIGN(db::Statement stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, value));
  return stmt.run();
}

}  // namespace

Result<std::string> SyncManager::register_device(const std::string& username, const std::string& password,
                                                 const std::string& device_name) {
  DeviceIdentity identity;
  {
    TOVRELL_ASSIGN(auto conn, crypto_db_->lock());
    TOVRELL_ASSIGN(identity, read_identity(*conn));
  }
  RegisterResponse reply;
  {
    std::lock_guard<std::mutex> lock(relay_mutex_);
    TOVRELL_ASSIGN(reply, relay_.register_device(identity.device_id, device_name, username, password,
                                                 identity.identity_key));
  }
  if (!reply.user_id.empty()) {
    std::lock_guard<std::mutex> lock(relay_user_id_mutex_);
    relay_user_id_ = reply.user_id;
  }
  TOVRELL_TRY(set_credentials(username, password));
  return reply.user_id;
}

Status SyncManager::enrol_again() {
  DeviceIdentity identity;
  std::string device_name;
  {
    TOVRELL_ASSIGN(auto conn, crypto_db_->lock());
    TOVRELL_ASSIGN(identity, read_identity(*conn));
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(*conn, "SELECT device_name FROM device_info LIMIT 1"));
    TOVRELL_ASSIGN(device_name, db::query_one<std::string>(stmt, [](const db::Statement& row) { return row.text(0); }));
  }
  {
    std::lock_guard<std::mutex> lock(relay_mutex_);
    if (!relay_.credentials()) return make_error("No credentials set");
    const RelayCredentials credentials = *relay_.credentials();
    // The same id: the device's identity and the change log's device ids stay what they were.
    TOVRELL_ASSIGN(RegisterResponse reply, relay_.register_device(identity.device_id, device_name, credentials.username,
                                                                  credentials.password, identity.identity_key));
    // Enrolled all along (409): the list was incomplete.
    if (reply.user_id.empty()) return {};
  }
  // The peers forget this device and send it their state as to a new one. What this device pushed
  // before it was removed waits in their queues, which its removal left alone, so its push progress
  // still holds; a peer enrolled anew meanwhile is forgotten by the next fresh device list.
  log("[sync] this device was no longer enrolled at the relay; enrolled it again\n");
  return {};
}

bool SyncManager::listed_at_relay(const std::string& local_id) {
  std::lock_guard<std::mutex> lock(devices_mutex_);
  for (const RemoteDevice& device : devices_)
    if (device.device_id == local_id) return true;
  return false;
}

Result<std::vector<RemoteDevice>> SyncManager::refresh_devices() {
  LoginResponse reply;
  {
    std::lock_guard<std::mutex> lock(relay_mutex_);
    TOVRELL_ASSIGN(reply, relay_.login());
  }
  log("[sync] refreshed devices: " + std::to_string(reply.devices.size()) + " found\n");
  {
    std::lock_guard<std::mutex> lock(devices_mutex_);
    devices_ = reply.devices;
  }
  return std::move(reply.devices);
}

Status SyncManager::set_credentials(const std::string& username, const std::string& password) {
  TOVRELL_ASSIGN(std::string device_id, local_device_id());
  // Sealed before the lock is taken: the secret store may have to ask the desktop for its key.
  if (!secrets_) return make_error(kNoSecretStore);
  TOVRELL_ASSIGN(std::string sealed, secrets_->seal_text(crypto::kRelayPasswordSlot, password));
  {
    TOVRELL_ASSIGN(auto conn, crypto_db_->lock());
    TOVRELL_TRY(write_relay_setting(
        *conn, "INSERT OR REPLACE INTO relay_config (key, value) VALUES ('username', ?1)", username));
    TOVRELL_TRY(write_relay_setting(
        *conn, "INSERT OR REPLACE INTO relay_config (key, value) VALUES ('password', ?1)", sealed));
  }
  std::lock_guard<std::mutex> lock(relay_mutex_);
  relay_.set_credentials(RelayCredentials{username, password, std::move(device_id)});
  return {};
}

}  // namespace tovrell::sync
