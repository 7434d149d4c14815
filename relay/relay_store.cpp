#include "relay/relay_store.h"

#include <set>
#include <utility>

#include "db/transaction.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::relay {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  user_id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES accounts(user_id),
  device_name TEXT NOT NULL,
  identity_key TEXT NOT NULL,
  registered_at TEXT NOT NULL,
  last_seen TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS devices_by_user ON devices (user_id, seq);
CREATE TABLE IF NOT EXISTS messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  target_device_id TEXT NOT NULL REFERENCES devices(device_id),
  sender_device_id TEXT NOT NULL,
  encrypted_payload TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS messages_by_target ON messages (target_device_id, seq);
)sql";

// The account that owns a device, if any.
Result<std::optional<std::string>> owner_of(db::Connection& conn, const std::string& device_id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT user_id FROM devices WHERE device_id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>{};
  TOVRELL_ASSIGN(auto user_id, stmt.text(0));
  return std::optional<std::string>(std::move(user_id));
}

Status insert_device(db::Connection& conn, const std::string& user_id, const NewDevice& device) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn,
                                                   "INSERT INTO devices (device_id, user_id, device_name, identity_key, "
                                                   "registered_at, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
  TOVRELL_TRY(stmt.bind_text(1, device.device_id));
  TOVRELL_TRY(stmt.bind_text(2, user_id));
  TOVRELL_TRY(stmt.bind_text(3, device.device_name));
  TOVRELL_TRY(stmt.bind_text(4, device.identity_key));
  TOVRELL_TRY(stmt.bind_text(5, now_timestamp()));
  return stmt.run();
}

}  // namespace

Result<std::unique_ptr<RelayStore>> RelayStore::open(const std::string& path) {
  TOVRELL_ASSIGN(auto conn, db::Connection::open(path));
  TOVRELL_TRY(conn.exec("PRAGMA journal_mode=WAL;"));
  TOVRELL_TRY(conn.exec(kSchema));
  return std::unique_ptr<RelayStore>(new RelayStore(std::move(conn)));
}

Result<std::optional<Account>> RelayStore::find_account(const std::string& username) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_ASSIGN(auto stmt,
                 db::Statement::prepare(conn_, "SELECT user_id, password_hash FROM accounts WHERE username = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, username));
  TOVRELL_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<Account>{};
  Account account;
  account.username = username;
  TOVRELL_ASSIGN(account.user_id, stmt.text(0));
  TOVRELL_ASSIGN(account.password_hash, stmt.text(1));
  return std::optional<Account>(std::move(account));
}

Result<EnrolOutcome> RelayStore::create_account(const Account& account, const NewDevice& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn_));
  {
    TOVRELL_ASSIGN(auto check, db::Statement::prepare(conn_, "SELECT 1 FROM accounts WHERE username = ?1"));
    TOVRELL_TRY(check.bind_text(1, account.username));
    TOVRELL_ASSIGN(bool taken, check.step());
    if (taken) return EnrolOutcome::kNameTaken;
  }
  TOVRELL_ASSIGN(auto owner, owner_of(conn_, device.device_id));
  if (owner) return EnrolOutcome::kOtherAccount;
  {
    TOVRELL_ASSIGN(auto insert, db::Statement::prepare(conn_,
                                                       "INSERT INTO accounts (user_id, username, password_hash, "
                                                       "created_at) VALUES (?1, ?2, ?3, ?4)"));
    TOVRELL_TRY(insert.bind_text(1, account.user_id));
    TOVRELL_TRY(insert.bind_text(2, account.username));
    TOVRELL_TRY(insert.bind_text(3, account.password_hash));
    TOVRELL_TRY(insert.bind_text(4, now_timestamp()));
    TOVRELL_TRY(insert.run());
  }
  TOVRELL_TRY(insert_device(conn_, account.user_id, device));
  TOVRELL_TRY(tx.commit());
  return EnrolOutcome::kEnrolled;
}

Result<EnrolOutcome> RelayStore::enrol_device(const std::string& user_id, const NewDevice& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn_));
  TOVRELL_ASSIGN(auto owner, owner_of(conn_, device.device_id));
  if (owner) return *owner == user_id ? EnrolOutcome::kAlreadyEnrolled : EnrolOutcome::kOtherAccount;
  TOVRELL_TRY(insert_device(conn_, user_id, device));
  TOVRELL_TRY(tx.commit());
  return EnrolOutcome::kEnrolled;
}

Result<std::vector<DeviceRecord>> RelayStore::list_devices(const std::string& user_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn_,
                                                   "SELECT device_id, device_name, registered_at, last_seen FROM devices "
                                                   "WHERE user_id = ?1 ORDER BY seq"));
  TOVRELL_TRY(stmt.bind_text(1, user_id));
  std::vector<DeviceRecord> devices;
  while (true) {
    TOVRELL_ASSIGN(bool row, stmt.step());
    if (!row) break;
    DeviceRecord device;
    TOVRELL_ASSIGN(device.device_id, stmt.text(0));
    TOVRELL_ASSIGN(device.device_name, stmt.text(1));
    TOVRELL_ASSIGN(device.registered_at, stmt.text(2));
    TOVRELL_ASSIGN(device.last_seen, stmt.text(3));
    devices.push_back(std::move(device));
  }
  return devices;
}

Result<bool> RelayStore::touch_device(const std::string& user_id, const std::string& device_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_ASSIGN(auto stmt,
                 db::Statement::prepare(conn_, "UPDATE devices SET last_seen = ?3 WHERE device_id = ?1 AND user_id = ?2"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_TRY(stmt.bind_text(2, user_id));
  TOVRELL_TRY(stmt.bind_text(3, now_timestamp()));
  TOVRELL_TRY(stmt.run());
  return conn_.changes() == 1;
}

Result<std::optional<std::uint32_t>> RelayStore::queue_messages(const std::string& user_id,
                                                                const std::string& sender_device_id,
                                                                const std::vector<OutgoingMessage>& messages) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn_));
  std::set<std::string> checked;
  for (const auto& message : messages) {
    if (checked.count(message.target_device_id)) continue;
    TOVRELL_ASSIGN(auto owner, owner_of(conn_, message.target_device_id));
    if (!owner || *owner != user_id) return std::optional<std::uint32_t>{};
    checked.insert(message.target_device_id);
  }
  const std::string created_at = now_timestamp();
  std::uint32_t stored = 0;
  for (const auto& message : messages) {
    TOVRELL_ASSIGN(auto id, new_record_id());
    TOVRELL_ASSIGN(auto insert, db::Statement::prepare(conn_,
                                                       "INSERT INTO messages (id, target_device_id, sender_device_id, "
                                                       "encrypted_payload, created_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
    TOVRELL_TRY(insert.bind_text(1, id));
    TOVRELL_TRY(insert.bind_text(2, message.target_device_id));
    TOVRELL_TRY(insert.bind_text(3, sender_device_id));
    TOVRELL_TRY(insert.bind_text(4, message.encrypted_payload));
    TOVRELL_TRY(insert.bind_text(5, created_at));
    TOVRELL_TRY(insert.run());
    ++stored;
  }
  TOVRELL_TRY(tx.commit());
  return std::optional<std::uint32_t>(stored);
}

Result<std::vector<QueuedMessage>> RelayStore::pending_messages(const std::string& device_id, std::size_t max_count,
                                                                std::size_t max_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn_,
                                                   "SELECT id, sender_device_id, encrypted_payload, created_at "
                                                   "FROM messages WHERE target_device_id = ?1 ORDER BY seq LIMIT ?2"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_TRY(stmt.bind_int64(2, static_cast<std::int64_t>(max_count)));
  std::vector<QueuedMessage> messages;
  std::size_t bytes = 0;
  while (true) {
    TOVRELL_ASSIGN(bool row, stmt.step());
    if (!row) break;
    QueuedMessage message;
    TOVRELL_ASSIGN(message.encrypted_payload, stmt.text(2));
    if (!messages.empty() && bytes + message.encrypted_payload.size() > max_bytes) break;
    bytes += message.encrypted_payload.size();
    TOVRELL_ASSIGN(message.id, stmt.text(0));
    TOVRELL_ASSIGN(message.sender_device_id, stmt.text(1));
    TOVRELL_ASSIGN(message.created_at, stmt.text(3));
    messages.push_back(std::move(message));
  }
  return messages;
}

Result<std::int64_t> RelayStore::remove_messages(const std::string& device_id, const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn_));
  std::int64_t removed = 0;
  for (const auto& id : ids) {
    TOVRELL_ASSIGN(auto stmt,
                   db::Statement::prepare(conn_, "DELETE FROM messages WHERE id = ?1 AND target_device_id = ?2"));
    TOVRELL_TRY(stmt.bind_text(1, id));
    TOVRELL_TRY(stmt.bind_text(2, device_id));
    TOVRELL_TRY(stmt.run());
    removed += conn_.changes();
  }
  TOVRELL_TRY(tx.commit());
  return removed;
}

}  // namespace tovrell::relay
