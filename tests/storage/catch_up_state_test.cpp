#include "storage/catch_up_state.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/schema.h"
#include "storage/change_tracker.h"

using namespace tovrell;
using namespace tovrell::storage;

namespace {

// A device that never logged a change of its own: everything it holds came from peers.
class CatchUpState : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open(":memory:");
    ASSERT_TRUE(opened.ok()) << opened.error();
    conn_ = std::move(opened).value();
    ASSERT_TRUE(conn_.exec(db::kCrmSchema).ok());
    exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1', 'ada', 'x', 'Ada')");
    // As a peer's records are written: their creator is a user of the peer.
    exec("PRAGMA foreign_keys=OFF");
    for (const char* id : {"c3", "c1", "c2"})
      exec(std::string("INSERT INTO contacts (id, first_name, last_name, created_by, created_at, updated_at) VALUES ('") +
           id + "', 'Ann', 'Person', 'u-peer', '2024-05-01 10:00:00', '2024-05-01 10:00:00')");
    exec("INSERT INTO notes (id, title, body, entity_type, entity_id, created_by, created_at, updated_at) VALUES "
         "('n1', 't', 'b', 'contact', 'c1', 'u-peer', '2024-05-01 10:00:00', '2024-05-01 10:00:00')");
    exec("INSERT INTO sync_tombstones (entity_type, entity_id, deleted_at) VALUES "
         "('contact', 'c0', '2024-05-02 09:00:00'), ('deal', 'd9', '2024-05-02 09:00:00')");
    exec("PRAGMA foreign_keys=ON");
  }

  void exec(const std::string& sql) {
    auto done = conn_.exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }
  std::int64_t waiting() {
    auto n = count_catch_up_waiting(conn_);
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? *n : -1;
  }
  std::optional<CatchUpCursor> cursor_of(const std::string& device) {
    auto cursors = load_catch_up(conn_, {device});
    EXPECT_TRUE(cursors.ok()) << cursors.error();
    return cursors.ok() ? cursors->front() : std::nullopt;
  }
  // (op, entity type, entity id) of the state after `from`, `limit` items at a time, as a push walks it.
  std::vector<std::string> walk(const std::string& device, std::int64_t limit) {
    std::vector<std::string> seen;
    for (int guard = 0; guard < 20; ++guard) {
      std::optional<CatchUpCursor> from = cursor_of(device);
      if (!from) return seen;
      auto items = read_catch_up(conn_, *from, limit);
      EXPECT_TRUE(items.ok()) << items.error();
      CatchUpCursor to = *from;
      for (const CatchUpItem& item : *items) {
        seen.push_back(item.op_type + " " + item.entity_type + "/" + item.entity_id);
        to = item.next;
      }
      const bool finished = static_cast<std::int64_t>(items->size()) < limit;
      auto moved = advance_catch_up(conn_, device, *from, to, finished);
      EXPECT_TRUE(moved.ok() && *moved);
    }
    ADD_FAILURE() << "the walk never finished";
    return seen;
  }

  db::Connection conn_;
};

// A device that only reads owes a new device every record and tombstone it holds; the walk gives each
// once, in table order and id order, whatever the size of its steps.
TEST_F(CatchUpState, ADeviceThatNeverSentAChangeOwesANewDeviceEverythingItHolds) {
  auto queued = queue_state_for_new_devices(conn_, {{"new-device", "t"}});
  ASSERT_TRUE(queued.ok()) << queued.error();
  EXPECT_EQ(*queued, 6);
  EXPECT_EQ(waiting(), 6);
  const std::vector<std::string> state{"INSERT contact/c1", "INSERT contact/c2", "INSERT contact/c3",
                                       "INSERT note/n1",    "DELETE contact/c0", "DELETE deal/d9"};
  for (std::int64_t limit : {1, 2, 3, 100}) {
    SCOPED_TRACE("steps of " + std::to_string(limit));
    exec("DELETE FROM sync_peers; DELETE FROM sync_catch_up");
    ASSERT_TRUE(queue_state_for_new_devices(conn_, {{"new-device", "t"}}).ok());
    EXPECT_EQ(walk("new-device", limit), state);
    EXPECT_EQ(waiting(), 0) << "state delivered leaves nothing pending";
    EXPECT_EQ(cursor_of("new-device"), std::nullopt);
  }
}

// The state carries the stored values, the creation columns included, and the tombstone's time.
TEST_F(CatchUpState, ItemsCarryTheStoredRecordAndTheTimeOfADelete) {
  ASSERT_TRUE(queue_state_for_new_devices(conn_, {{"new-device", "t"}}).ok());
  auto items = read_catch_up(conn_, CatchUpCursor{}, 100);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 6u);
  const CatchUpItem& contact = items->front();
  ASSERT_TRUE(contact.field_values.has_value());
  EXPECT_NE(contact.field_values->find(R"("created_by":"u-peer")"), std::string::npos) << *contact.field_values;
  EXPECT_NE(contact.field_values->find(R"("created_at":"2024-05-01 10:00:00")"), std::string::npos);
  EXPECT_EQ(contact.timestamp, "2024-05-01 10:00:00");
  const CatchUpItem& tombstone = (*items)[4];
  EXPECT_EQ(tombstone.op_type, "DELETE");
  EXPECT_FALSE(tombstone.field_values.has_value());
  EXPECT_EQ(tombstone.timestamp, "2024-05-02 09:00:00");
}

// The state goes to the new device alone: the log is not touched, a peer that is up to date keeps
// its progress, and the new device's share of the log starts after every row logged before it came.
TEST_F(CatchUpState, TheStateLeavesTheLogAndEveryOtherPeerAlone) {
  ASSERT_TRUE(queue_state_for_new_devices(conn_, {{"peer", "t"}}).ok());
  exec("DELETE FROM sync_catch_up");  // the peer has had its state
  ASSERT_TRUE(record_change(conn_, "contact", "c1", "UPDATE", R"(["first_name"])", R"({"id":"c1"})").ok());
  ASSERT_TRUE(mark_synced(conn_, 1).ok());
  exec("UPDATE sync_peer_progress SET sent_through = 1");
  ASSERT_TRUE(record_change(conn_, "contact", "c2", "UPDATE", R"(["first_name"])", R"({"id":"c2"})").ok());

  ASSERT_TRUE(queue_state_for_new_devices(conn_, {{"peer", "t"}, {"new-device", "t"}}).ok());
  auto log_rows = get_unsynced_after(conn_, 0, -1);
  ASSERT_TRUE(log_rows.ok());
  EXPECT_EQ(log_rows->size(), 1u) << "nothing is appended to the log";
  auto progress = load_peer_progress(conn_, {"peer", "new-device"});
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(*progress, (std::vector<std::int64_t>{1, 2}));
  auto cursors = load_catch_up(conn_, {"peer", "new-device"});
  ASSERT_TRUE(cursors.ok());
  EXPECT_EQ(cursors->at(0), std::nullopt);
  EXPECT_EQ(cursors->at(1), CatchUpCursor{});
  // Once every target has passed the unsent row, it is sent: the new device does not hold it back.
  ASSERT_TRUE(mark_delivered(conn_, {"new-device"}, {}).ok());
  auto after = get_unsynced_after(conn_, 0, -1);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->empty());
}

// A device that leaves the account is owed nothing any more; once it returns (enrolled anew) it is
// owed the whole state again.
TEST_F(CatchUpState, AForgottenDeviceIsOwedNothingUntilItReturns) {
  ASSERT_TRUE(queue_state_for_new_devices(conn_, {{"leaves", "t"}, {"stays", "t"}}).ok());
  EXPECT_EQ(waiting(), 12);
  auto forgotten = forget_departed_peers(conn_, {{"stays", "t"}});
  ASSERT_TRUE(forgotten.ok());
  EXPECT_EQ(*forgotten, 1);
  EXPECT_EQ(cursor_of("leaves"), std::nullopt);
  EXPECT_EQ(waiting(), 6);
  auto stale = advance_catch_up(conn_, "leaves", CatchUpCursor{}, CatchUpCursor{0, "c1"}, false);
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(*stale) << "a push that ran meanwhile moves nothing for it";

  ASSERT_TRUE(queue_state_for_new_devices(conn_, {{"leaves", "t2"}, {"stays", "t"}}).ok());
  EXPECT_EQ(cursor_of("leaves"), CatchUpCursor{});
  EXPECT_EQ(waiting(), 12);
}

// A row held back for its size stays unsent until a later change of the record has reached every
// target; a later change that is itself held back stands for nothing.
TEST_F(CatchUpState, AHeldBackChangeIsSentOnceALaterChangeOfItsRecordHasBeenDelivered) {
  ASSERT_TRUE(queue_state_for_new_devices(conn_, {{"peer", "t"}}).ok());
  auto log = [&](const char* id, const char* op) {
    ASSERT_TRUE(record_change(conn_, "note", id, op, std::nullopt, R"({"id":"x"})").ok());
  };
  log("n-big", "INSERT");    // 1: held back
  log("n-other", "INSERT");  // 2
  log("n-big", "UPDATE");    // 3: held back too
  log("n-big", "UPDATE");    // 4
  auto unsent = [&] {
    std::vector<std::int64_t> ids;
    auto rows = get_unsynced_after(conn_, 0, -1);
    EXPECT_TRUE(rows.ok());
    if (rows.ok())
      for (const auto& row : *rows) ids.push_back(row.sequence_id);
    return ids;
  };
  exec("UPDATE sync_peer_progress SET sent_through = 3");
  ASSERT_TRUE(mark_delivered(conn_, {"peer"}, {1, 3}).ok());
  EXPECT_EQ(unsent(), (std::vector<std::int64_t>{1, 3, 4}));
  auto still = unsent_among(conn_, {1, 3});
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(*still, (std::vector<std::int64_t>{1, 3}));

  exec("UPDATE sync_peer_progress SET sent_through = 4");
  ASSERT_TRUE(mark_delivered(conn_, {"peer"}, {1, 3}).ok());
  EXPECT_TRUE(unsent().empty());
}

}  // namespace
