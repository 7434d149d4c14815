// Two devices change a record in the same second while a third, which has one of the changes, sends
// its whole state to a device that joins. The state passes the first change on: whichever device
// sends it, and in whatever order the messages arrive, every device must end with the change of the
// greater writer id, as it would had the two changes met directly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/schema.h"
#include "storage/catch_up_state.h"
#include "storage/change_tracker.h"
#include "sync/conflict_resolver.h"
#include "sync/manager.h"
#include "sync/push_state.h"

namespace tovrell::sync {
namespace {

using nlohmann::json;

constexpr const char* kContactId = "c0000000-0000-4000-8000-0000000000aa";
constexpr const char* kCreated = "2024-05-01 10:00:00";
constexpr const char* kSameSecond = "2024-05-01 10:05:00";
constexpr const char* kJoiner = "device-joins-late";

struct Device {
  std::string id;
  db::Connection conn;
};

Device open_device(std::string id) {
  auto conn = db::Connection::open(":memory:");
  EXPECT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(conn->exec(db::kCrmSchema).ok());
  EXPECT_TRUE(conn->exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1','u','h','U')").ok());
  return Device{std::move(id), std::move(conn).value()};
}

json contact(const std::string& first_name, const std::string& updated_at) {
  return json{{"id", kContactId},  {"first_name", first_name}, {"last_name", "Person"},
              {"created_by", "u1"}, {"created_at", kCreated},   {"updated_at", updated_at}};
}

// A change made on the device itself: the row and its change-log row, as a record command writes them.
void local_write(Device& device, const std::string& first_name, const std::string& stamp, bool create) {
  auto stmt = db::Statement::prepare(
      device.conn, create ? "INSERT INTO contacts (id, first_name, last_name, created_by, created_at, updated_at) "
                            "VALUES (?3, ?1, 'Person', 'u1', ?2, ?2)"
                          : "UPDATE contacts SET first_name = ?1, updated_at = ?2 WHERE id = ?3");
  ASSERT_TRUE(stmt.ok()) << stmt.error();
  ASSERT_TRUE(stmt->bind_text(1, first_name).ok());
  ASSERT_TRUE(stmt->bind_text(2, stamp).ok());
  ASSERT_TRUE(stmt->bind_text(3, kContactId).ok());
  ASSERT_TRUE(stmt->run().ok());
  auto logged = storage::record_change(device.conn, "contact", kContactId, create ? "INSERT" : "UPDATE",
                                       create ? std::nullopt : std::optional<std::string>(R"(["first_name"])"),
                                       contact(first_name, stamp).dump(), stamp);
  ASSERT_TRUE(logged.ok()) << logged.error();
}

// What the device has logged after `after`, as the operations a push would send.
std::vector<SyncOp> logged_after(Device& device, std::int64_t after) {
  auto entries = storage::get_unsynced_after(device.conn, after, -1);
  EXPECT_TRUE(entries.ok()) << entries.error();
  return to_sync_ops(*entries);
}

// The state the device owes a device it has just seen, as the operations a push would send.
std::vector<SyncOp> owed_state(Device& device) {
  auto items = storage::read_catch_up(device.conn, storage::CatchUpCursor{}, 1000);
  EXPECT_TRUE(items.ok()) << items.error();
  std::vector<SyncOp> ops;
  for (storage::CatchUpItem& item : *items) ops.push_back(sync_op_from_state_item(std::move(item)));
  return ops;
}

std::int64_t last_logged(Device& device) {
  auto all = storage::get_unsynced_after(device.conn, 0, -1);
  EXPECT_TRUE(all.ok());
  return all->empty() ? 0 : all->back().sequence_id;
}

void deliver(Device& to, const Device& from, const std::vector<SyncOp>& ops) {
  BatchApplyOutcome outcome = apply_remote_ops(to.conn, ops, to.id, from.id);
  ASSERT_TRUE(outcome.committed);
  for (const ApplyOutcome& op : outcome.outcomes) EXPECT_FALSE(op.is_error()) << op.error;
}

std::string first_name(Device& device) {
  auto stmt = db::Statement::prepare(device.conn, "SELECT first_name FROM contacts WHERE id = ?1");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(stmt->bind_text(1, kContactId).ok());
  auto row = stmt->step();
  if (!row.ok() || !*row) return "(no row)";
  return *stmt->text(0);
}

TEST(RelayedState, ATieGoesToTheGreaterWriterWhateverDevicePassesAChangeOn) {
  struct Ids {
    const char* name;
    const char* relay;   // has the first change when it sends its state to the device that joins
    const char* first;   // makes the first change
    const char* second;  // makes the second change, in the same second, without having seen the first
  };
  const Ids orders[] = {
      {"the device passing the change on has the greatest id", "device-z", "device-a", "device-m"},
      {"the device passing the change on has the least id", "device-a", "device-z", "device-m"},
      {"the device passing the change on is between the writers", "device-m", "device-a", "device-z"},
      {"the device passing the change on is between, first writer greater", "device-m", "device-z", "device-a"},
  };
  for (const Ids& ids : orders) {
    const std::string winner = std::string(ids.first) > ids.second ? "First" : "Second";
    // Which of its two messages each device gets first: the state, or the other writer's change.
    for (int arrival = 0; arrival < 8; ++arrival) {
      const bool second_before_state_at_relay = arrival & 1;
      const bool state_first_at_first = arrival & 2;
      const bool state_first_at_second = arrival & 4;
      SCOPED_TRACE(std::string(ids.name) + ", arrival order " + std::to_string(arrival));

      Device relay = open_device(ids.relay);
      Device first = open_device(ids.first);
      Device second = open_device(ids.second);
      // The relay made the record and every device has it; the two writers are known to the relay.
      local_write(relay, "Created", kCreated, /*create=*/true);
      const std::vector<SyncOp> created = logged_after(relay, 0);
      deliver(first, relay, created);
      deliver(second, relay, created);
      auto known = storage::queue_state_for_new_devices(relay.conn, {{ids.first, "t"}, {ids.second, "t"}});
      ASSERT_TRUE(known.ok()) << known.error();
      ASSERT_TRUE(storage::mark_synced(relay.conn, last_logged(relay)).ok());

      local_write(first, "First", kSameSecond, /*create=*/false);
      local_write(second, "Second", kSameSecond, /*create=*/false);
      // Neither writer logged anything before: what they received is not in their logs.
      const std::vector<SyncOp> first_change = logged_after(first, 0);
      const std::vector<SyncOp> second_change = logged_after(second, 0);

      deliver(relay, first, first_change);
      if (second_before_state_at_relay) deliver(relay, second, second_change);
      auto queued = storage::queue_state_for_new_devices(
          relay.conn, {{ids.first, "t"}, {ids.second, "t"}, {kJoiner, "t"}});
      ASSERT_TRUE(queued.ok()) << queued.error();
      ASSERT_GT(*queued, 0);
      const std::vector<SyncOp> state = owed_state(relay);
      if (!second_before_state_at_relay) deliver(relay, second, second_change);

      if (state_first_at_first) deliver(first, relay, state);
      deliver(first, second, second_change);
      if (!state_first_at_first) deliver(first, relay, state);

      if (state_first_at_second) deliver(second, relay, state);
      deliver(second, first, first_change);
      if (!state_first_at_second) deliver(second, relay, state);

      EXPECT_EQ(first_name(relay), winner);
      EXPECT_EQ(first_name(first), winner);
      EXPECT_EQ(first_name(second), winner);
    }
  }
}

// The copy queued for a new device names the peer whose values it passes on, and only that peer: a
// record changed here since, or made here, goes as this device's own.
TEST(RelayedState, StateForANewDeviceNamesThePeerThatWroteEachRecord) {
  Device device = open_device("device-m");
  Device peer = open_device("device-p");
  local_write(peer, "FromPeer", kCreated, /*create=*/true);
  deliver(device, peer, logged_after(peer, 0));
  ASSERT_TRUE(device.conn
                  .exec("INSERT INTO contacts (id, first_name, last_name, created_by, created_at, updated_at) VALUES "
                        "('c-own', 'Own', 'Person', 'u1', '2024-05-01 10:00:00', '2024-05-01 10:00:00');"
                        "INSERT INTO sync_oplog (entity_type, entity_id, op_type, field_values, synced) "
                        "VALUES ('contact', 'c-own', 'INSERT', '{}', 1)")
                  .ok());

  auto queue = [&](const char* joiner) {
    auto queued = storage::queue_state_for_new_devices(device.conn, {{joiner, "t"}});
    EXPECT_TRUE(queued.ok()) << queued.error();
    std::vector<std::pair<std::string, std::optional<std::string>>> origins;
    for (const SyncOp& op : owed_state(device)) origins.emplace_back(op.entity_id, op.origin_device_id);
    return origins;
  };
  using Origins = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // In id order ('-' sorts before '0').
  EXPECT_EQ(queue("device-x"), (Origins{{"c-own", std::nullopt}, {kContactId, "device-p"}}));
  // Passing the values on is no change of the record: the next copy still names their writer.
  EXPECT_EQ(queue("device-y"), (Origins{{"c-own", std::nullopt}, {kContactId, "device-p"}}));
  // A change here makes this device the writer.
  local_write(device, "Changed", "2024-05-01 10:00:01", /*create=*/false);
  EXPECT_EQ(queue("device-z"), (Origins{{"c-own", std::nullopt}, {kContactId, std::nullopt}}));
}

}  // namespace
}  // namespace tovrell::sync
