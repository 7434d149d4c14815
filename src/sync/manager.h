#pragma once
// The sync engine's one shared object: its own connections to both database files, the relay client
// with the stored relay credentials, the automatic-mode flag, the relay user id, the account's known
// devices and the outcome of the last sync cycle.
//
// Locks. One cycle runs at a time: the cycle lock is held from a cycle's device refresh to its last
// acknowledgement, and nothing else takes it (the status never does). The two connections sit behind Guarded locks (poisoned when a holder fails inside). The six
// other fields each have a plain mutex of their own; they are taken one at a time, never nested and
// never while a connection lock is held, and the status read only tries them. The relay mutex is held
// for the whole of each relay exchange. No connection lock is held across a network exchange. When
// both connection locks are needed, the CRM one is taken first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "model/records.h"
#include "sync/batch.h"
#include "sync/conflict_resolver.h"
#include "sync/pull_wait.h"
#include "sync/push_message_size.h"
#include "sync/relay_client.h"
#include "sync/sync_log.h"
#include "util/guarded.h"
#include "util/result.h"

namespace tovrell::crypto {
class SecretStore;
}

namespace tovrell::sync {

struct PushTargetState;

// At most this many change-log rows go out in one message; a cycle sends as many messages as the
// backlog needs.
inline constexpr std::int64_t kPushBatchLimit = 100;
// Pulls in one cycle: a relay that keeps answering with new messages cannot hold a cycle for good.
inline constexpr int kMaxPullRounds = 1000;
// How far ahead of this device's clock an operation may be stamped; a message with one further ahead
// waits on the relay, with its sender's later messages, until this device's clock catches up.
inline constexpr std::chrono::hours kClockTolerance{24};
// Message ids per acknowledgement request.
inline constexpr std::size_t kAckBatchLimit = 100;
// Pulled messages applied in one transaction at most: one durable commit serves them all, and a kill
// meanwhile loses no more than this many messages' work (they come again). A group also ends once it
// holds this many operations, so that large messages (a hand-made one can hold tens of thousands)
// commit one at a time and the write-ahead log does not grow by many of them at once.
inline constexpr std::size_t kMessagesPerCommit = 16;
inline constexpr std::size_t kOperationsPerCommit = 1600;

// The outcome of one sync cycle. JSON keys in field order.
struct SyncResult {
  std::uint32_t pushed = 0;         // messages the relay stored (one per target device and batch)
  std::uint32_t pulled = 0;         // received operations whose application did not fail, over the cycle
  std::vector<std::string> errors;  // one per failed step: "Device refresh: ", "Push: ", "Pull: "
  std::string timestamp;            // UTC, when the cycle finished

  bool operator==(const SyncResult&) const = default;
};

// What get_sync_manager_status answers. JSON keys in field order, every key always present.
struct SyncManagerStatus {
  std::string mode = "manual";
  bool registered = false;
  std::optional<std::string> device_id;
  std::optional<std::string> relay_user_id;
  std::vector<RemoteDevice> other_devices;
  std::int64_t pending_outbound = 0;
  std::optional<std::string> last_sync;
  std::optional<SyncResult> last_sync_result;
};

std::string to_json(const SyncResult& result);
std::string to_json(const SyncManagerStatus& status);
std::string to_json(const std::vector<RemoteDevice>& devices);

struct SyncManagerOptions {
  std::string relay_url = kDefaultRelayUrl;
  RelayTimeouts timeouts;
  // Seals the relay password before it is stored and opens it at start. Without one, only a password
  // stored in plain by an earlier installation can be read, and storing a password fails.
  std::shared_ptr<crypto::SecretStore> secrets;
  // The application-data folder: messages that can never be applied are kept in its "quarantine".
  std::filesystem::path data_dir;
  // Bounds of that folder; the oldest files are dropped first.
  std::uintmax_t quarantine_max_bytes = 64u << 20;
  std::size_t quarantine_max_files = 1000;
  // The largest message pushed, as Base64: under the relay's 32 MB request limit with room for the
  // request around it.
  std::size_t max_message_bytes = 24u << 20;
  SyncLog log = stderr_sync_log();
};

using SharedConnection = std::shared_ptr<Guarded<db::Connection>>;

class SyncManager {
 public:
  // Reads the stored relay credentials (user name, sealed password, this device's id); when any of
  // them is missing or unreadable the manager starts without credentials. The mode starts "manual".
  SyncManager(SharedConnection crm_db, SharedConnection crypto_db, SyncManagerOptions options);
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  // This device's id from device_info, "Device not initialized: {}" or the poisoned-lock text.
  Result<std::string> local_device_id();

  bool is_auto();
  void set_auto(bool on);

  // Never fails: a part that cannot be read shows its empty value. Busy locks are only tried (the CRM
  // connection's too, whose unsent count then is the one read last), so it answers at once while a
  // cycle runs; only the device id waits for the crypto connection, which a cycle holds briefly.
  SyncManagerStatus get_sync_manager_status();

  // Device refresh, pull, push, finish. Never fails as a whole: failed steps are listed in `errors`.
  // While another cycle runs, waits for it to end and then runs a cycle of its own, so that changes
  // made meanwhile go out too.
  SyncResult sync_cycle();
  // As sync_cycle, but while another cycle runs it runs none and answers nothing (automatic sync then
  // skips its turn).
  std::optional<SyncResult> sync_cycle_unless_running();

  // Enrols this device at the relay, remembers the relay's user id and stores the credentials.
  // Returns the relay's user id (empty when the device was enrolled already).
  Result<std::string> register_device(const std::string& username, const std::string& password,
                                      const std::string& device_name);
  // Logs in at the relay and replaces the known devices with its list.
  Result<std::vector<RemoteDevice>> refresh_devices();
  // Stores the relay user name and (sealed) password and hands them to the relay client. Contacts
  // nobody.
  Status set_credentials(const std::string& username, const std::string& password);

 private:
  // Push and pull steps of the cycle; their errors become the "Push: " and "Pull: " entries. Counts
  // add up into `pushed` / `pulled` as the steps go, so a step that fails half-way still counts.
  // Rows too large to send are reported in `errors` and do not stop the push.
  Status push_changes(std::uint32_t& pushed, std::vector<std::string>& errors);
  // The first stage of a push: each target still owed this device's state is sent it, a message at a
  // time, and its cursor moves with what the relay stored. A target the relay refuses drops out; its
  // state waits for the next cycle.
  Status push_owed_state(const std::string& local_id, std::vector<PushTargetState>& targets, std::uint32_t& pushed,
                         std::vector<std::string>& errors);
  Status pull_changes(std::uint32_t& pulled, std::vector<std::string>& errors);
  // The pull's rounds; `complete` once the relay holds nothing more this device can take now.
  Status pull_rounds(std::uint32_t& pulled, bool& complete);
  SyncResult run_cycle();
  // Forgets peers that left the account's list (when `list_is_fresh`: this cycle's refresh answered
  // it), then queues this device's state for devices of the list it has never queued it for; the
  // first step of the push.
  Status queue_state_for_new_devices(bool list_is_fresh);
  // Whether the known device list names this device.
  bool listed_at_relay(const std::string& local_id);
  // Enrols this device again under the stored credentials after the relay removed it. Its peers, which
  // forgot it, send it their state as to a new device; it keeps its push progress for them.
  Status enrol_again();
  // What becomes of a pulled message: acknowledged at once (it changed nothing here, or it went to
  // quarantine), kept in the group's transaction (acknowledged once that commits), or left for the
  // next pull (a passing database failure, or a message that could not be kept in quarantine).
  // A message that waits (stamped too far ahead, or behind such a message of its sender) is neither
  // applied nor acknowledged and stops nothing.
  enum class MessageFate { kAcknowledge, kKept, kKeepForNextPull, kWait };
  // Applies one pulled message in the group's transaction. `applied` counts its applied operations.
  MessageFate apply_message(MessageGroup& group, const PendingMessage& message, const std::string& local_id,
                            std::uint32_t& applied);
  bool quarantine(const PendingMessage& message, const std::string& reason);
  void bound_quarantine(const std::filesystem::path& folder, const std::filesystem::path& just_written);
  void log(const std::string& line);

  SharedConnection crm_db_;
  SharedConnection crypto_db_;
  std::shared_ptr<crypto::SecretStore> secrets_;
  std::filesystem::path data_dir_;
  std::uintmax_t quarantine_max_bytes_;
  std::size_t quarantine_max_files_;
  std::size_t max_message_bytes_;
  SyncLog log_;

  std::mutex cycle_mutex_;
  PullWaits pull_waits_{kClockTolerance};  // used by the running cycle only
  // Changes per pushed message; smaller after a push the link was too slow for. Cycle only.
  PushMessageSize push_message_size_{kPushBatchLimit};
  std::mutex relay_mutex_;
  RelayClient relay_;
  std::mutex auto_sync_mutex_;
  bool auto_sync_ = false;
  std::mutex relay_user_id_mutex_;
  std::optional<std::string> relay_user_id_;
  std::mutex devices_mutex_;
  std::vector<RemoteDevice> devices_;
  std::mutex last_sync_mutex_;
  std::optional<std::string> last_sync_;
  std::atomic<std::int64_t> last_pending_outbound_{0};
  std::mutex last_sync_result_mutex_;
  std::optional<SyncResult> last_sync_result_;
};

// One target per listed device other than this one (an exact comparison of ids), in list order, each
// carrying the same payload.
std::vector<PushTarget> push_targets(const std::vector<RemoteDevice>& devices, const std::string& local_device_id,
                                     const std::string& payload);

// One operation per unsent change-log row, in the same order.
std::vector<SyncOp> to_sync_ops(const std::vector<model::OplogEntry>& entries);

}  // namespace tovrell::sync
