/*
 * Stores accounts, devices and their message queues in SQLite. Methods that change rows take
 * write_mutex_, open a transaction on writer_ and commit last, so a return before the commit drops
 * what that transaction did. Lookups borrow a connection through Reader from a pool of bounded
 * size. Triggers in the schema keep queue_totals in step with messages, which lets the quota check
 * read one row instead of summing a queue. touch_device() only notes a time in touches_;
 * flush_touches() writes it later. Where write_mutex_ and touches_mutex_ are held together,
 * write_mutex_ is taken first.
 */
#include "relay/relay_store.h"

#include <set>
#include <utility>

#include "db/transaction.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::relay {
namespace {

// Each statement can run again on an existing file. AUTOINCREMENT never hands out a seq twice, so
// ordering by seq is ordering by insertion even after deletions. The triggers cast the payload to
// BLOB because length() of TEXT counts characters: "é" is one character but two bytes, and the
// quota is in bytes. The delete trigger leaves a row of zeros when a queue empties.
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
CREATE INDEX IF NOT EXISTS messages_by_age ON messages (created_at);
CREATE TABLE IF NOT EXISTS queue_totals (
  device_id TEXT PRIMARY KEY,
  messages INTEGER NOT NULL,
  bytes INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS queue_totals_on_insert AFTER INSERT ON messages BEGIN
  INSERT INTO queue_totals (device_id, messages, bytes)
  VALUES (NEW.target_device_id, 1, length(CAST(NEW.encrypted_payload AS BLOB)))
  ON CONFLICT (device_id) DO UPDATE SET messages = messages + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER IF NOT EXISTS queue_totals_on_delete AFTER DELETE ON messages BEGIN
  UPDATE queue_totals SET messages = messages - 1, bytes = bytes - length(CAST(OLD.encrypted_payload AS BLOB))
  WHERE device_id = OLD.target_device_id;
END;
)sql";

// Files written before the queue totals existed get them counted once.
constexpr const char* kCountTotals = R"sql(
DELETE FROM queue_totals;
INSERT INTO queue_totals (device_id, messages, bytes)
  SELECT target_device_id, COUNT(*), SUM(length(CAST(encrypted_payload AS BLOB))) FROM messages
  GROUP BY target_device_id;
PRAGMA user_version = 1;
)sql";

// Upper bound on read connections, idle and borrowed together; further callers wait in
// take_reader().
constexpr std::size_t kMaxReaders = 8;
// Most rows one expiry pass picks, so that a large clean-up does not hold the write lock in one
// long stretch.
constexpr int kExpiryBatch = 500;

// The account that owns a device, if any.
Result<std::optional<std::string>> owner_of(db::Connection& conn, const std::string& device_id) {
  // device_id is UNIQUE, so there is one row at most. No row gives an empty optional, which
  // callers must tell apart from a failed query.
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT user_id FROM devices WHERE device_id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>{};
  TOVRELL_ASSIGN(auto user_id, stmt.text(0));
  return std::optional<std::string>(std::move(user_id));
}

// The caller holds write_mutex_ with a transaction open and has already checked the owner; a
// device_id that exists would break the UNIQUE rule and come back as an error. ?5 is used twice,
// so a new device starts with last_seen equal to registered_at.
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

Result<std::int64_t> device_count(db::Connection& conn, const std::string& user_id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT COUNT(*) FROM devices WHERE user_id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, user_id));
  TOVRELL_ASSIGN(bool row, stmt.step());
  if (!row) return std::int64_t{0};
  return stmt.int64(0);
}

// Reads the row the triggers maintain. A device that has never had a message has no row, which
// counts as {0, 0}. Given writer_ inside a transaction, it also sees that transaction's own
// changes.
Result<std::pair<std::uint64_t, std::uint64_t>> totals_of(db::Connection& conn, const std::string& device_id) {
  TOVRELL_ASSIGN(auto stmt,
                 db::Statement::prepare(conn, "SELECT messages, bytes FROM queue_totals WHERE device_id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_ASSIGN(bool row, stmt.step());
  if (!row) return std::pair<std::uint64_t, std::uint64_t>{0, 0};
  TOVRELL_ASSIGN(auto messages, stmt.int64(0));
  TOVRELL_ASSIGN(auto bytes, stmt.int64(1));
  return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(messages),
                                                 static_cast<std::uint64_t>(bytes)};
}

}  // namespace

// A read connection borrowed for one operation and given back afterwards.
class RelayStore::Reader {
 public:
  // May block until another Reader is destroyed, so one thread should not hold two at a time: with
  // every connection lent out to such callers, none would come back. Statements must be declared
  // after the Reader, so that they are gone before the connection is handed to someone else.
  explicit Reader(RelayStore& store) : store_(store), conn_(store.take_reader()) {}
  ~Reader() {
    // A failed borrow has nothing to give back; take_reader() has already released its place in
    // the count.
    if (conn_.ok()) store_.return_reader(std::move(conn_).value());
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool ok() const { return conn_.ok(); }
  const std::string& error() const { return conn_.error(); }
  // Only valid after ok() has returned true.
  db::Connection& conn() { return *conn_; }

 private:
  RelayStore& store_;
  Result<db::Connection> conn_;
};

RelayStore::RelayStore(std::string path, db::Connection writer, StoreLimits limits)
    : path_(std::move(path)), limits_(limits), writer_(std::move(writer)) {}

// The last chance to write the noted last-seen times. A destructor cannot report a failure, so the
// status is dropped and those times are lost if the write fails.
RelayStore::~RelayStore() { (void)flush_touches(); }

Result<std::unique_ptr<RelayStore>> RelayStore::open(const std::string& path, StoreLimits limits) {
  TOVRELL_ASSIGN(auto conn, db::Connection::open(path));
  // Must come before the transaction: SQLite cannot switch a file to WAL inside one.
  TOVRELL_TRY(conn.exec("PRAGMA journal_mode=WAL;"));
  {
    // Schema, count and version number commit together. If anything fails between them,
    // user_version keeps its old value and the next open counts again.
    TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
    TOVRELL_TRY(conn.exec(kSchema));
    TOVRELL_ASSIGN(auto version, db::Statement::prepare(conn, "PRAGMA user_version"));
    TOVRELL_ASSIGN(bool row, version.step());
    TOVRELL_ASSIGN(auto number, row ? version.int64(0) : Result<std::int64_t>(std::int64_t{0}));
    version.reset();
    // A new file also reports version 0; the script then finds no messages, inserts no totals and
    // only sets the version to 1.
    if (number < 1) TOVRELL_TRY(conn.exec(kCountTotals));
    TOVRELL_TRY(tx.commit());
  }
  return std::unique_ptr<RelayStore>(new RelayStore(path, std::move(conn), limits));
}

// Hands out an idle connection, or opens one while fewer than kMaxReaders exist, or waits. With 8
// lent out, a ninth caller sleeps until return_reader() or a failed open wakes it.
Result<db::Connection> RelayStore::take_reader() {
  {
    std::unique_lock<std::mutex> lock(readers_mutex_);
    reader_returned_.wait(lock, [this] { return !idle_readers_.empty() || open_readers_ < kMaxReaders; });
    if (!idle_readers_.empty()) {
      db::Connection conn = std::move(idle_readers_.back());
      idle_readers_.pop_back();
      return conn;
    }
    // The place is claimed under the lock but the file is opened outside it. Other threads can go
    // on borrowing meanwhile, and two that open at once still cannot pass the cap.
    ++open_readers_;
  }
  auto opened = db::Connection::open(path_);
  if (opened.ok()) {
    // Makes SQLite refuse writes on this connection, so that changes can only go through writer_
    // and its mutex.
    auto query_only = opened->exec("PRAGMA query_only=ON;");
    if (!query_only.ok()) opened = Result<db::Connection>(make_error(query_only.error()));
  }
  // Gives the claimed place back and wakes one waiter, which could otherwise sleep on although
  // there is room to open a connection.
  if (!opened.ok()) {
    std::lock_guard<std::mutex> lock(readers_mutex_);
    --open_readers_;
    reader_returned_.notify_one();
  }
  return opened;
}

void RelayStore::return_reader(db::Connection conn) {
  {
    std::lock_guard<std::mutex> lock(readers_mutex_);
    // open_readers_ stays as it is, since an idle connection still counts towards the cap.
    idle_readers_.push_back(std::move(conn));
  }
  reader_returned_.notify_one();
}

// An unknown name gives an empty optional, not an error. The comparison uses SQLite's default
// collation, so upper and lower case are different names.
Result<std::optional<Account>> RelayStore::find_account(const std::string& username) {
  Reader reader(*this);
  if (!reader.ok()) return make_error(reader.error());
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(reader.conn(),
                                                   "SELECT user_id, password_hash FROM accounts WHERE username = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, username));
  TOVRELL_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<Account>{};
  Account account;
  account.username = username;
  TOVRELL_ASSIGN(account.user_id, stmt.text(0));
  TOVRELL_ASSIGN(account.password_hash, stmt.text(1));
  return std::optional<Account>(std::move(account));
}

// Counts through writer_, so the caller must hold write_mutex_ and keep its transaction open until
// the insert; otherwise two enrolments could both see the last free place. kEnrolled here only
// means that there is room.
Result<EnrolOutcome> RelayStore::check_device_room(const std::string& user_id) {
  if (limits_.max_devices_per_account == 0) return EnrolOutcome::kEnrolled;
  TOVRELL_ASSIGN(auto count, device_count(writer_, user_id));
  // With a cap of 5, a count of 4 leaves room for one more and a count of 5 is refused.
  if (static_cast<std::uint64_t>(count) >= limits_.max_devices_per_account) return EnrolOutcome::kDeviceLimit;
  return EnrolOutcome::kEnrolled;
}

// Both checks run before the first insert, so a refusal has written nothing. The device cap is not
// consulted: this is the account's first device, and the smallest cap that applies is 1.
Result<EnrolOutcome> RelayStore::create_account(const Account& account, const NewDevice& device) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(writer_));
  {
    // The lookup shares the transaction with the insert, so no other call on this store can take
    // the name in between. Its own block ends the statement before the writes start.
    TOVRELL_ASSIGN(auto check, db::Statement::prepare(writer_, "SELECT 1 FROM accounts WHERE username = ?1"));
    TOVRELL_TRY(check.bind_text(1, account.username));
    TOVRELL_ASSIGN(bool taken, check.step());
    if (taken) return EnrolOutcome::kNameTaken;
  }
  TOVRELL_ASSIGN(auto owner, owner_of(writer_, device.device_id));
  if (owner) return EnrolOutcome::kOtherAccount;
  {
    TOVRELL_ASSIGN(auto insert, db::Statement::prepare(writer_,
                                                       "INSERT INTO accounts (user_id, username, password_hash, "
                                                       "created_at) VALUES (?1, ?2, ?3, ?4)"));
    TOVRELL_TRY(insert.bind_text(1, account.user_id));
    TOVRELL_TRY(insert.bind_text(2, account.username));
    TOVRELL_TRY(insert.bind_text(3, account.password_hash));
    TOVRELL_TRY(insert.bind_text(4, now_timestamp()));
    TOVRELL_TRY(insert.run());
  }
  // The account row goes in first because devices.user_id refers to it.
  TOVRELL_TRY(insert_device(writer_, account.user_id, device));
  TOVRELL_TRY(tx.commit());
  return EnrolOutcome::kEnrolled;
}

Result<EnrolOutcome> RelayStore::enrol_device(const std::string& user_id, const NewDevice& device) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(writer_));
  TOVRELL_ASSIGN(auto owner, owner_of(writer_, device.device_id));
  // Ownership is settled before the cap, so a device enrolled earlier gets kAlreadyEnrolled even
  // when its account is full. Its stored name and key stay as they were.
  if (owner) return *owner == user_id ? EnrolOutcome::kAlreadyEnrolled : EnrolOutcome::kOtherAccount;
  TOVRELL_ASSIGN(auto room, check_device_room(user_id));
  if (room != EnrolOutcome::kEnrolled) return room;
  TOVRELL_TRY(insert_device(writer_, user_id, device));
  TOVRELL_TRY(tx.commit());
  return EnrolOutcome::kEnrolled;
}

Result<std::vector<DeviceRecord>> RelayStore::list_devices(const std::string& user_id) {
  std::vector<DeviceRecord> devices;
  {
    // The block gives the read connection back before touches_mutex_ is taken.
    Reader reader(*this);
    if (!reader.ok()) return make_error(reader.error());
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(reader.conn(),
                                                     "SELECT device_id, device_name, registered_at, last_seen "
                                                     "FROM devices WHERE user_id = ?1 ORDER BY seq"));
    TOVRELL_TRY(stmt.bind_text(1, user_id));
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
  }
  std::lock_guard<std::mutex> lock(touches_mutex_);
  for (auto& device : devices) {
    auto touched = touches_.find(device.device_id);
    // The later of the stored and the noted time wins. Stamps are compared as text, here and in
    // the SQL, so their format must sort in time order.
    if (touched != touches_.end() && touched->second > device.last_seen) device.last_seen = touched->second;
  }
  return devices;
}

Result<bool> RelayStore::has_device(const std::string& user_id, const std::string& device_id) {
  Reader reader(*this);
  if (!reader.ok()) return make_error(reader.error());
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(reader.conn(),
                                                   "SELECT 1 FROM devices WHERE device_id = ?1 AND user_id = ?2"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_TRY(stmt.bind_text(2, user_id));
  return stmt.step();
}

// Writes nothing to disk. If the device is deleted after the check, the noted time matches no row
// at the next flush and is then dropped.
Result<bool> RelayStore::touch_device(const std::string& user_id, const std::string& device_id) {
  TOVRELL_ASSIGN(bool known, has_device(user_id, device_id));
  if (!known) return false;
  std::lock_guard<std::mutex> lock(touches_mutex_);
  touches_[device_id] = now_timestamp();
  return true;
}

Status RelayStore::flush_touches() {
  std::map<std::string, std::string> pending;
  {
    std::lock_guard<std::mutex> lock(touches_mutex_);
    if (touches_.empty()) return Status{};
    // A copy, not a swap: until the commit the times stay visible to list_devices(), and after a
    // failure they are still there for the next flush.
    pending = touches_;
  }
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    TOVRELL_ASSIGN(auto tx, db::Transaction::begin(writer_));
    // The guard on last_seen keeps time from running backwards when two flushes overlap. If one
    // copied 10:00 and another writes 10:05 first, the update with 10:00 then matches no row.
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(writer_,
                                                     "UPDATE devices SET last_seen = ?2 "
                                                     "WHERE device_id = ?1 AND last_seen < ?2"));
    for (const auto& [device_id, seen] : pending) {
      TOVRELL_TRY(stmt.bind_text(1, device_id));
      TOVRELL_TRY(stmt.bind_text(2, seen));
      TOVRELL_TRY(stmt.run());
      // SQLite refuses new bindings on a statement that has run and not been reset, so each round
      // ends with a reset.
      stmt.reset();
    }
    TOVRELL_TRY(tx.commit());
  }
  // Only what is now on disk leaves memory; later touches stay for the next flush.
  std::lock_guard<std::mutex> lock(touches_mutex_);
  for (const auto& [device_id, seen] : pending) {
    auto it = touches_.find(device_id);
    // If 10:00 was copied and the device was touched again at 10:05 during the write, the values
    // differ and 10:05 stays.
    if (it != touches_.end() && it->second == seen) touches_.erase(it);
  }
  return Status{};
}

Result<std::optional<std::uint32_t>> RelayStore::queue_messages(const std::string& user_id,
                                                                const std::string& sender_device_id,
                                                                const std::vector<OutgoingMessage>& messages) {
  // A default quota has no bounds, so the only refusal left is an unknown target, and the empty
  // optional stands for just that.
  TOVRELL_ASSIGN(auto outcome, queue_messages_within(user_id, sender_device_id, messages, QueueQuota{}));
  if (outcome.status != QueueStatus::kStored) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>(outcome.stored);
}

// Works in two passes inside one transaction: all targets are checked first, then all messages
// inserted. An empty list passes the checks and returns kStored with 0.
Result<QueueOutcome> RelayStore::queue_messages_within(const std::string& user_id, const std::string& sender_device_id,
                                                       const std::vector<OutgoingMessage>& messages,
                                                       QueueQuota quota) {
  // What each target's queue would hold afterwards, counted before taking the write lock's time.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> added;
  for (const auto& message : messages) {
    // Grouping by target makes the quota apply to the batch as a whole: payloads of 100 and 50
    // bytes for one device become {2, 150}.
    auto& entry = added[message.target_device_id];
    entry.first += 1;
    entry.second += message.encrypted_payload.size();
  }
  std::lock_guard<std::mutex> lock(write_mutex_);
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(writer_));
  bool over_quota = false;
  for (const auto& [target, extra] : added) {
    TOVRELL_ASSIGN(auto owner, owner_of(writer_, target));
    // Ownership is checked for each target even without a quota, hence before the shortcut below.
    if (!owner || *owner != user_id) return QueueOutcome{QueueStatus::kUnknownTarget};
    if (quota.max_messages == 0 && quota.max_bytes == 0) continue;
    TOVRELL_ASSIGN(auto totals, totals_of(writer_, target));
    // Reaching a bound is allowed, passing it is not: with max_messages 100 and 98 queued, 2 more
    // fit and 3 do not. A bound of 0 is skipped on its own, so either can be set alone.
    if ((quota.max_messages && totals.first + extra.first > quota.max_messages) ||
        (quota.max_bytes && totals.second + extra.second > quota.max_bytes)) {
      // The loop goes on, as a later target may be unknown, and that answer takes precedence over
      // the quota.
      over_quota = true;
    }
  }
  if (over_quota) return QueueOutcome{QueueStatus::kQuotaExceeded};
  // One stamp for the batch, so its messages reach an expiry cutoff together.
  const std::string created_at = now_timestamp();
  TOVRELL_ASSIGN(auto insert, db::Statement::prepare(writer_,
                                                     "INSERT INTO messages (id, target_device_id, sender_device_id, "
                                                     "encrypted_payload, created_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  std::uint32_t stored = 0;
  for (const auto& message : messages) {
    TOVRELL_ASSIGN(auto id, new_record_id());
    TOVRELL_TRY(insert.bind_text(1, id));
    TOVRELL_TRY(insert.bind_text(2, message.target_device_id));
    TOVRELL_TRY(insert.bind_text(3, sender_device_id));
    TOVRELL_TRY(insert.bind_text(4, message.encrypted_payload));
    TOVRELL_TRY(insert.bind_text(5, created_at));
    // The insert trigger raises the target's totals in the same transaction, so the next quota
    // check counts these messages.
    TOVRELL_TRY(insert.run());
    insert.reset();
    ++stored;
  }
  TOVRELL_TRY(tx.commit());
  return QueueOutcome{QueueStatus::kStored, stored};
}

// Only reads: the same messages come back on each call until remove_messages() or an expiry
// deletes them.
Result<std::vector<QueuedMessage>> RelayStore::pending_messages(const std::string& device_id, std::size_t max_count,
                                                                std::size_t max_bytes,
                                                                const std::vector<std::string>& skip_senders) {
  Reader reader(*this);
  if (!reader.ok()) return make_error(reader.error());
  std::string sql = "SELECT id, sender_device_id, encrypted_payload, created_at FROM messages WHERE target_device_id = ?1";
  if (!skip_senders.empty()) {
    sql += " AND sender_device_id NOT IN (";
    // ?1 is the device and ?2 the limit, so senders start at ?3; two of them give "?3, ?4". Only
    // placeholders enter the SQL text, and the ids are bound below with the same offset.
    for (std::size_t i = 0; i < skip_senders.size(); ++i) sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 3);
    sql += ")";
  }
  sql += " ORDER BY seq LIMIT ?2";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(reader.conn(), sql));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_TRY(stmt.bind_int64(2, static_cast<std::int64_t>(max_count)));
  for (std::size_t i = 0; i < skip_senders.size(); ++i) {
    TOVRELL_TRY(stmt.bind_text(static_cast<int>(i + 3), skip_senders[i]));
  }
  std::vector<QueuedMessage> messages;
  std::size_t bytes = 0;
  while (true) {
    TOVRELL_ASSIGN(bool row, stmt.step());
    if (!row) break;
    QueuedMessage message;
    TOVRELL_ASSIGN(message.encrypted_payload, stmt.text(2));
    // With max_bytes 100 and payloads of 60, 50 and 10, only the first is returned: the loop stops
    // rather than skipping ahead, which keeps the queue in order. A first payload of 150 is still
    // returned, or it would block the queue for good.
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
  std::lock_guard<std::mutex> lock(write_mutex_);
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(writer_));
  TOVRELL_ASSIGN(auto stmt,
                 db::Statement::prepare(writer_, "DELETE FROM messages WHERE id = ?1 AND target_device_id = ?2"));
  std::int64_t removed = 0;
  // An id listed twice is counted once, since the second delete finds no row. The delete trigger
  // lowers the totals within the same transaction.
  for (const auto& id : ids) {
    TOVRELL_TRY(stmt.bind_text(1, id));
    TOVRELL_TRY(stmt.bind_text(2, device_id));
    TOVRELL_TRY(stmt.run());
    removed += writer_.changes();
    stmt.reset();
  }
  TOVRELL_TRY(tx.commit());
  return removed;
}

// Lock and transaction are taken anew for each batch, so other writers get a turn in between.
// Batches already committed stay deleted if a later one fails.
Result<std::int64_t> RelayStore::expire_messages(const std::string& cutoff) {
  std::int64_t removed = 0;
  while (true) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    TOVRELL_ASSIGN(auto tx, db::Transaction::begin(writer_));
    // The inner SELECT carries the limit because SQLite accepts LIMIT directly on DELETE only when
    // built with that option.
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(writer_,
                                                     "DELETE FROM messages WHERE seq IN (SELECT seq FROM messages "
                                                     "WHERE created_at < ?1 ORDER BY created_at LIMIT ?2)"));
    TOVRELL_TRY(stmt.bind_text(1, cutoff));
    TOVRELL_TRY(stmt.bind_int64(2, kExpiryBatch));
    TOVRELL_TRY(stmt.run());
    std::int64_t batch = writer_.changes();
    TOVRELL_TRY(tx.commit());
    removed += batch;
    // With 1200 old messages the batches are 500, 500 and 200, and the short one ends the loop.
    // With exactly 1000, a third pass deletes nothing and ends it.
    if (batch < kExpiryBatch) return removed;
  }
}

// Candidates are read without the write lock, then filtered and deleted under it. Flushing first
// is required: if it fails, nothing is deleted.
Result<std::int64_t> RelayStore::expire_devices(const std::string& cutoff) {
  // A device seen since the last flush must not go for an old time on disk.
  TOVRELL_TRY(flush_touches());
  std::int64_t removed = 0;
  while (true) {
    std::vector<std::string> silent;
    {
      Reader reader(*this);
      if (!reader.ok()) return make_error(reader.error());
      TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(reader.conn(),
                                                       "SELECT device_id FROM devices WHERE last_seen < ?1 LIMIT ?2"));
      TOVRELL_TRY(stmt.bind_text(1, cutoff));
      TOVRELL_TRY(stmt.bind_int64(2, kExpiryBatch));
      while (true) {
        TOVRELL_ASSIGN(bool row, stmt.step());
        if (!row) break;
        TOVRELL_ASSIGN(auto id, stmt.text(0));
        silent.push_back(std::move(id));
      }
    }
    if (silent.empty()) return removed;
    std::lock_guard<std::mutex> lock(write_mutex_);
    {
      // Touched since it was read: it stays.
      std::lock_guard<std::mutex> touches(touches_mutex_);
      std::erase_if(silent, [&](const std::string& id) { return touches_.count(id) > 0; });
    }
    TOVRELL_ASSIGN(auto tx, db::Transaction::begin(writer_));
    // The queue goes with its totals, then the device itself; each checked again against the cutoff,
    // as a request may have been answered meanwhile.
    TOVRELL_ASSIGN(auto queue, db::Statement::prepare(writer_,
                                                      "DELETE FROM messages WHERE target_device_id = ?1 AND EXISTS "
                                                      "(SELECT 1 FROM devices WHERE device_id = ?1 AND last_seen < ?2)"));
    // Has to follow the queue delete, whose trigger still updates this row. A device that stays
    // and has messages keeps its totals; if its queue is empty, the row goes and the insert
    // trigger creates it again when needed.
    TOVRELL_ASSIGN(auto totals, db::Statement::prepare(writer_,
                                                       "DELETE FROM queue_totals WHERE device_id = ?1 AND NOT EXISTS "
                                                       "(SELECT 1 FROM messages WHERE target_device_id = ?1)"));
    TOVRELL_ASSIGN(auto device, db::Statement::prepare(writer_,
                                                       "DELETE FROM devices WHERE device_id = ?1 AND last_seen < ?2"));
    std::int64_t batch = 0;
    for (const std::string& id : silent) {
      TOVRELL_TRY(queue.bind_text(1, id));
      TOVRELL_TRY(queue.bind_text(2, cutoff));
      TOVRELL_TRY(queue.run());
      queue.reset();
      TOVRELL_TRY(totals.bind_text(1, id));
      TOVRELL_TRY(totals.run());
      totals.reset();
      TOVRELL_TRY(device.bind_text(1, id));
      TOVRELL_TRY(device.bind_text(2, cutoff));
      TOVRELL_TRY(device.run());
      // Read right after the device delete, so the result counts devices and not their messages.
      batch += writer_.changes();
      device.reset();
    }
    TOVRELL_TRY(tx.commit());
    removed += batch;
    // A short batch was the last; one that removed nothing would only come back the same.
    if (silent.size() < static_cast<std::size_t>(kExpiryBatch) || batch == 0) return removed;
  }
}

// Both numbers come from one row and so belong to the same moment. An unknown device gives {0, 0}.
Result<std::pair<std::uint64_t, std::uint64_t>> RelayStore::queue_totals(const std::string& device_id) {
  Reader reader(*this);
  if (!reader.ok()) return make_error(reader.error());
  return totals_of(reader.conn(), device_id);
}

}  // namespace tovrell::relay
