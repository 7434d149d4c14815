// What a device seen for the first time is sent, and a change held back for its size, through a
// relay on loopback: the state goes from every device that holds records, to the new device alone,
// and nothing is left pending once it has gone.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/notes.h"
#include "manager_fixture.h"
#include "storage/catch_up_state.h"

namespace tovrell::sync::testing {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

class CatchUpPushTest : public ManagerTest {
 protected:
  // Messages the relay holds for `device_id`, from `sender` (any sender when empty).
  std::size_t pending_at_relay(const std::string& device_id, const std::string& sender = "") {
    RelayClient client(RelayCredentials{"ann", kPassword, device_id}, relay_->base_url());
    auto messages = client.pull();
    EXPECT_TRUE(messages.ok());
    if (!messages.ok()) return 0;
    return static_cast<std::size_t>(std::count_if(messages->begin(), messages->end(), [&](const PendingMessage& m) {
      return sender.empty() || m.sender_device_id == sender;
    }));
  }
  static std::int64_t pending(TestDevice& d) { return d.sm->get_sync_manager_status().pending_outbound; }
  static void cycle(TestDevice& d) {
    SyncResult result = d.sm->sync_cycle();
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  }
  // Every contact and note with its creation columns, and the tombstones.
  static Lines holdings(TestDevice& d) {
    Lines all = d.crm("SELECT id || ' ' || first_name || ' ' || created_by || ' ' || created_at || ' ' || updated_at "
                      "FROM contacts ORDER BY id");
    for (const std::string& row : d.crm("SELECT id || ' ' || body || ' ' || created_by || ' ' || created_at || ' ' || "
                                        "updated_at FROM notes ORDER BY id"))
      all.push_back(row);
    for (const std::string& row : d.crm("SELECT 'deleted ' || entity_id FROM sync_tombstones ORDER BY entity_id"))
      all.push_back(row);
    return all;
  }
};

// A device that only ever read (it never sent a change of its own) gives a device that joins all it
// holds, and only that device gets it: the device that is up to date receives none of it, neither
// from the reader nor from the writer, which is owed the same state.
TEST_F(CatchUpPushTest, ADeviceThatOnlyReadsGivesANewDeviceEverythingAndTheOthersNothing) {
  TestDevice& writer = registered("writer");
  TestDevice& reader = registered("reader");
  cycle(writer);  // knows the reader now
  for (int i = 0; i < 4; ++i) writer.add_contact("Made" + std::to_string(i));
  const std::string gone = writer.add_contact("Gone");
  ASSERT_TRUE(commands::delete_contact(*writer.db, gone, writer.user_id).ok());
  cycle(writer);
  cycle(reader);
  cycle(writer);
  ASSERT_EQ(holdings(reader), holdings(writer));
  ASSERT_EQ(reader.crm("SELECT COUNT(*) FROM sync_oplog"), Lines{"0"}) << "the reader made no change";
  EXPECT_EQ(pending_at_relay(writer.device_id), 0u);
  EXPECT_EQ(pending_at_relay(reader.device_id), 0u);

  TestDevice& joiner = registered("joiner");
  cycle(reader);
  EXPECT_EQ(pending(reader), 0);
  cycle(joiner);
  EXPECT_EQ(holdings(joiner), holdings(reader)) << "the reader alone gave the joiner everything";
  EXPECT_EQ(pending_at_relay(writer.device_id, reader.device_id), 0u)
      << "the up-to-date writer received the state the reader sent the joiner";

  cycle(writer);
  EXPECT_EQ(pending_at_relay(reader.device_id, writer.device_id), 0u)
      << "the up-to-date reader received the state the writer sent the joiner";
  cycle(joiner);
  EXPECT_EQ(holdings(joiner), holdings(writer));
  for (TestDevice* d : {&writer, &reader, &joiner}) EXPECT_EQ(pending(*d), 0) << d->device_id;
}

// A device the relay refuses keeps what it is owed, counted as pending, until it is through.
TEST_F(CatchUpPushTest, StateNotYetStoredForANewDeviceCountsAsPending) {
  TestDevice& a = registered("a");
  for (int i = 0; i < 3; ++i) a.add_contact("Made" + std::to_string(i));
  TestDevice& b = registered("b");
  relay_->force_reply("/devices/sync-push", relay::ForcedReply{507, "queue full", "text/plain", {}});
  SyncResult refused = a.sm->sync_cycle();
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_EQ(refused.errors[0], "Push: Device 'b': queue full on the relay, 3 changes wait for it");
  EXPECT_EQ(pending(a), 3) << "the log rows count once they are through for b; the state meanwhile";
  relay_->clear_hooks();
  cycle(a);
  EXPECT_EQ(pending(a), 0);
  cycle(b);
  EXPECT_EQ(holdings(b), holdings(a));
}

// A note too large for any message stays unsent until the user shortens it; the update then stands
// for it: nothing is reported or pending any more, and the device that builds the note from the
// update holds the creator and creation time it was made with.
TEST_F(CatchUpPushTest, AHeldBackChangeStopsWaitingOnceALaterChangeOfItsRecordIsSent) {
  TestDevice& small = device(TestDevice::Options{.name = "small", .max_message_bytes = 4000});
  ASSERT_TRUE(small.sm->register_device("ann", kPassword, "small").ok());
  TestDevice& b = registered("b");
  cycle(small);
  cycle(b);

  NoteInput note;
  note.title = "Large";
  note.body = std::string(6000, 'x');
  auto made = commands::create_note(*small.db, note, small.user_id);
  ASSERT_TRUE(made.ok());
  for (int round = 0; round < 2; ++round) {
    SyncResult held = small.sm->sync_cycle();
    ASSERT_EQ(held.errors.size(), 1u);
    EXPECT_TRUE(held.errors[0].ends_with("; it stays unsent")) << held.errors[0];
    EXPECT_EQ(pending(small), 1);
  }

  note.body = "short";
  ASSERT_TRUE(commands::update_note(*small.db, made->id, note, small.user_id).ok());
  SyncResult sent = small.sm->sync_cycle();
  EXPECT_TRUE(sent.errors.empty()) << sent.errors.front();
  EXPECT_EQ(pending(small), 0);
  EXPECT_TRUE(small.sm->sync_cycle().errors.empty());
  cycle(b);
  EXPECT_EQ(holdings(b), holdings(small));
  EXPECT_EQ(b.crm("SELECT created_by FROM notes"), Lines{small.user_id});
}

// A link too slow for a message of the state makes the next one smaller, as for the change log: the
// state then reaches the new device in smaller messages, and all of it arrives.
TEST_F(CatchUpPushTest, AStateMessageCutShortMakesTheNextOneSmaller) {
  TestDevice& writer = device(TestDevice::Options{.name = "writer", .timeouts = RelayTimeouts{1000ms, 500ms}});
  ASSERT_TRUE(writer.sm->register_device("ann", kPassword, "writer").ok());
  TestDevice& reader = registered("reader");
  cycle(writer);
  for (int i = 0; i < 6; ++i) writer.add_contact("Made" + std::to_string(i));
  cycle(writer);  // the change log goes to the reader; the writer has sent changes of its own now
  TestDevice& newcomer = registered("newcomer");

  relay_->delay_replies("/devices/sync-push", 2s);
  SyncResult cut = writer.sm->sync_cycle();
  relay_->clear_hooks();
  ASSERT_FALSE(cut.errors.empty());
  EXPECT_TRUE(cut.errors.front().starts_with("Push: the connection was too slow for a ")) << cut.errors.front();
  EXPECT_NE(cut.errors.front().find("the next one carries fewer changes (3 instead of 6)"), std::string::npos)
      << cut.errors.front();

  // What the cut exchange may have stored meanwhile is taken again by the newcomer's pulls.
  const std::size_t before = pending_at_relay(newcomer.device_id, writer.device_id);
  cycle(writer);
  EXPECT_EQ(pending_at_relay(newcomer.device_id, writer.device_id), before + 2);  // 3 changes, then 3
  EXPECT_EQ(pending(writer), 0);
  cycle(newcomer);
  cycle(reader);
  EXPECT_EQ(newcomer.crm("SELECT COUNT(*) FROM contacts"), Lines{"6"});
}

}  // namespace
}  // namespace tovrell::sync::testing
