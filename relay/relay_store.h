#pragma once
// The relay's durable state in one SQLite file (WAL): accounts, their devices, and one FIFO queue of
// undelivered messages per device with its running totals. Writes go through one connection, one
// short transaction each; reads use connections of their own, so a long write never holds up a
// read. Last-seen times are kept in memory and written in batches by flush_touches(), so reading
// a queue writes nothing; list_devices() shows them at once all the same.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "util/result.h"
#include "wire/device_listing.h"

namespace tovrell::relay {

struct Account {
  std::string user_id;
  std::string username;
  std::string password_hash;
};

struct NewDevice {
  std::string device_id;
  std::string device_name;
  std::string identity_key;
};

// A device of an account as list_devices() gives it and the log-in answer lists it.
using DeviceRecord = wire::DeviceListing;

struct OutgoingMessage {
  std::string target_device_id;
  std::string encrypted_payload;
};

struct QueuedMessage {
  std::string id;
  std::string sender_device_id;
  std::string encrypted_payload;
  std::string created_at;
};

enum class EnrolOutcome {
  kEnrolled,          // the device now belongs to the account
  kAlreadyEnrolled,   // the device belonged to this account before
  kOtherAccount,      // the device belongs to another account; nothing changed
  kNameTaken,         // creating an account: the user name was taken meanwhile; nothing changed
  kDeviceLimit,       // the account has as many devices as it may; nothing changed
};

struct StoreLimits {
  std::size_t max_devices_per_account = 0;  // 0: no cap
};

// What one device's queue may hold; 0 for no bound.
struct QueueQuota {
  std::uint64_t max_messages = 0;
  std::uint64_t max_bytes = 0;
};

enum class QueueStatus { kStored, kUnknownTarget, kQuotaExceeded };

struct QueueOutcome {
  QueueStatus status;
  std::uint32_t stored = 0;
};

class RelayStore {
 public:
  static Result<std::unique_ptr<RelayStore>> open(const std::string& path, StoreLimits limits = {});
  ~RelayStore();

  Result<std::optional<Account>> find_account(const std::string& username);
  // Creates the account together with its first device, or nothing.
  Result<EnrolOutcome> create_account(const Account& account, const NewDevice& device);
  Result<EnrolOutcome> enrol_device(const std::string& user_id, const NewDevice& device);
  // The account's devices in the order they were enrolled.
  Result<std::vector<DeviceRecord>> list_devices(const std::string& user_id);
  // Whether the device belongs to the account.
  Result<bool> has_device(const std::string& user_id, const std::string& device_id);
  // Whether the device belongs to the account; when it does, its last-seen time is brought up to now.
  Result<bool> touch_device(const std::string& user_id, const std::string& device_id);
  // Writes the last-seen times gathered since the previous flush.
  Status flush_touches();

  // Queues one message per target, all or none: empty when a target is not a device of the account.
  Result<std::optional<std::uint32_t>> queue_messages(const std::string& user_id, const std::string& sender_device_id,
                                                      const std::vector<OutgoingMessage>& messages);
  // As above, and nothing either when a target's queue would go past the quota.
  Result<QueueOutcome> queue_messages_within(const std::string& user_id, const std::string& sender_device_id,
                                             const std::vector<OutgoingMessage>& messages, QueueQuota quota);
  // The oldest undelivered messages of a device: at most `max_count`, and no more than `max_bytes` of
  // payload unless a single message is larger on its own. Messages of the senders in `skip_senders`
  // are left out.
  Result<std::vector<QueuedMessage>> pending_messages(const std::string& device_id, std::size_t max_count,
                                                      std::size_t max_bytes,
                                                      const std::vector<std::string>& skip_senders = {});
  // Removes the listed messages of this device; ids of other devices' messages and unknown ids are ignored.
  Result<std::int64_t> remove_messages(const std::string& device_id, const std::vector<std::string>& ids);
  // Removes messages stored before `cutoff` (a stamp), in small batches; returns how many went.
  Result<std::int64_t> expire_messages(const std::string& cutoff);
  // Removes every device last seen before `cutoff` (a stamp), with the messages queued for it, so its
  // place in the account is free again; returns how many went. Last-seen times not yet written count.
  Result<std::int64_t> expire_devices(const std::string& cutoff);
  // The number of messages and payload bytes queued for a device.
  Result<std::pair<std::uint64_t, std::uint64_t>> queue_totals(const std::string& device_id);

 private:
  class Reader;
  RelayStore(std::string path, db::Connection writer, StoreLimits limits);
  Result<db::Connection> take_reader();
  void return_reader(db::Connection conn);
  Result<EnrolOutcome> check_device_room(const std::string& user_id);

  std::string path_;
  StoreLimits limits_;
  std::mutex write_mutex_;
  db::Connection writer_;

  std::mutex readers_mutex_;
  std::condition_variable reader_returned_;
  std::vector<db::Connection> idle_readers_;
  std::size_t open_readers_ = 0;

  std::mutex touches_mutex_;
  std::map<std::string, std::string> touches_;  // device id -> last seen
};

}  // namespace tovrell::relay
