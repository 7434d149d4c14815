#pragma once
// The relay's durable state in one SQLite file: accounts, their devices, and one FIFO queue of
// undelivered messages per device. Every operation runs in its own transaction under one mutex,
// so the store can be shared by all server threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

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

struct DeviceRecord {
  std::string device_id;
  std::string device_name;
  std::string registered_at;
  std::string last_seen;
};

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
};

class RelayStore {
 public:
  static Result<std::unique_ptr<RelayStore>> open(const std::string& path);

  Result<std::optional<Account>> find_account(const std::string& username);
  // Creates the account together with its first device, or nothing.
  Result<EnrolOutcome> create_account(const Account& account, const NewDevice& device);
  Result<EnrolOutcome> enrol_device(const std::string& user_id, const NewDevice& device);
  // The account's devices in the order they were enrolled.
  Result<std::vector<DeviceRecord>> list_devices(const std::string& user_id);
  // Whether the device belongs to the account; when it does, its last-seen time is brought up to now.
  Result<bool> touch_device(const std::string& user_id, const std::string& device_id);

  // Queues one message per target, all or none: empty when a target is not a device of the account.
  Result<std::optional<std::uint32_t>> queue_messages(const std::string& user_id, const std::string& sender_device_id,
                                                      const std::vector<OutgoingMessage>& messages);
  // The oldest undelivered messages of a device: at most `max_count`, and no more than `max_bytes` of
  // payload unless a single message is larger on its own.
  Result<std::vector<QueuedMessage>> pending_messages(const std::string& device_id, std::size_t max_count,
                                                      std::size_t max_bytes);
  // Removes the listed messages of this device; ids of other devices' messages and unknown ids are ignored.
  Result<std::int64_t> remove_messages(const std::string& device_id, const std::vector<std::string>& ids);

 private:
  explicit RelayStore(db::Connection conn) : conn_(std::move(conn)) {}

  std::mutex mutex_;
  db::Connection conn_;
};

}  // namespace tovrell::relay
