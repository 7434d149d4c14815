// Sync cycles between devices of one account through a real relay on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "commands/notes.h"
#include "manager_fixture.h"
#include "storage/change_tracker.h"
#include "util/base64.h"
#include "util/timestamp.h"

using tovrell::storage::ClockEntry;
using tovrell::storage::force_resync;

namespace tovrell::sync::testing {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

// Runs whole sync cycles and checks what each one reports, logs, stores and leaves on the relay. A
// cycle refreshes the device list, pulls and applies until the relay answers with nothing, then
// pushes the unsent rows to the other devices. Some tests let devices exchange real changes;
// others build a SyncBatch from contact_op, encode it with payload_of and leave it through
// send_raw, to deliver what a device would not send by itself. Reading the log with take_lines()
// also empties it, so some tests call it just to drop earlier lines.
std::string payload_of(const SyncBatch& batch) {
  auto bytes = encode_batch(batch);
  EXPECT_TRUE(bytes.ok());
  return base64_encode(*bytes);
}

// Builds an operation with a full contact row in which created_at, updated_at and the operation's
// own timestamp are one value, so a single argument sets the age of the change. The default lies
// in the past and therefore never counts as stamped ahead of the clock.
SyncOp contact_op(const std::string& id, const std::string& op_type, const std::string& first_name,
                  const std::string& updated_at = "2025-01-01 00:00:00") {
  SyncOp op;
  op.entity_type = "contact";
  op.entity_id = id;
  op.op_type = op_type;
  op.field_values = json{{"id", id},
                         {"first_name", first_name},
                         {"last_name", "Person"},
                         {"created_by", "someone"},
                         {"created_at", updated_at},
                         {"updated_at", updated_at}};
  op.timestamp = updated_at;
  return op;
}

// Adds the means to act at the relay under any device id of the account without going through that
// device's sync manager.
class CycleTest : public ManagerTest {
 protected:
  // Leaves `payload` for device `to`, sent as device `from` of the same account.
  void send_raw(const std::string& from, const std::string& to, const std::string& payload) {
    // The client signs in with the id in from, so the relay records that device as the sender
    // whatever the payload itself claims.
    RelayClient client(RelayCredentials{"ann", kPassword, from}, relay_->base_url());
    auto stored = client.push({PushTarget{to, payload}});
    ASSERT_TRUE(stored.ok()) << stored.error();
    // The relay answers with the number of messages it stored, and there is one target here.
    ASSERT_EQ(*stored, 1u);
  }
  // Counts what the relay would hand to the device now. It pulls without acknowledging, so the
  // messages stay where they are. One pull answers at most 200 messages, so a longer queue also
  // reads as 200.
  std::size_t pending_at_relay(const std::string& device_id) {
    RelayClient client(RelayCredentials{"ann", kPassword, device_id}, relay_->base_url());
    auto messages = client.pull();
    EXPECT_TRUE(messages.ok());
    return messages.ok() ? messages->size() : 0;
  }
  // Sorted by name, so expected lists do not depend on the order in which the contacts arrived.
  std::vector<std::string> names(TestDevice& d) { return d.crm("SELECT first_name FROM contacts ORDER BY first_name"); }
};

// The device is set up but not registered. Refresh and pull fail for want of credentials, yet the
// push still looks at its rows and finds no target. It must not mark them as sent, since no other
// device has received them.
TEST_F(CycleTest, WithoutCredentialsRefreshAndPullFailAndRowsStayUnsent) {
  TestDevice& a = device("a");
  a.add_contact("Ann");
  SyncResult result = a.sm->sync_cycle();
  EXPECT_EQ(result.errors, (Lines{"Device refresh: No credentials set", "Pull: No credentials set"}));
  EXPECT_EQ(result.pushed, 0u);
  EXPECT_EQ(result.pulled, 0u);
  EXPECT_EQ(a.take_lines(), (Lines{"[sync] push: 1 entries, 0 targets\n",
                                   "[sync] push: no other devices \u2014 NOT marking as synced\n"}));
  EXPECT_EQ(a.pending(), "1");
  auto status = a.sm->get_sync_manager_status();
  // The status repeats the time and the whole result of the last cycle, also when that cycle had
  // errors.
  EXPECT_EQ(status.last_sync, result.timestamp);
  EXPECT_EQ(status.last_sync_result, result);
}

// The relay's own request counts show what the log cannot: with nothing to send and nothing
// received, neither an empty push nor an empty acknowledgement goes out.
TEST_F(CycleTest, NothingToSendSendsNoPushAndStillPulls) {
  TestDevice& a = registered("a");
  registered("b");
  SyncResult result = a.sm->sync_cycle();
  EXPECT_TRUE(result.errors.empty());
  // The number found includes the device itself, so two devices on the account give "2 found" but
  // only one target for a push.
  EXPECT_EQ(a.take_lines(), (Lines{"[sync] refreshed devices: 2 found\n", "[sync] pull: 0 messages pending\n"}));
  EXPECT_EQ(relay_->request_count("/devices/sync-push"), 0u);
  EXPECT_EQ(relay_->request_count("/devices/sync-ack"), 0u);
}

// Unlike the case without credentials, refresh and pull succeed here. Having no other device is
// not an error, and the row simply waits for one.
TEST_F(CycleTest, AloneOnTheAccountRowsStayUnsent) {
  TestDevice& a = registered("a");
  a.add_contact("Ann");
  SyncResult result = a.sm->sync_cycle();
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.pushed, 0u);
  EXPECT_EQ(a.take_lines(), (Lines{"[sync] refreshed devices: 1 found\n", "[sync] pull: 0 messages pending\n",
                                   "[sync] push: 1 entries, 0 targets\n",
                                   "[sync] push: no other devices \u2014 NOT marking as synced\n"}));
  EXPECT_EQ(a.pending(), "1");
  EXPECT_EQ(relay_->request_count("/devices/sync-push"), 0u);
}

TEST_F(CycleTest, ChangesTravelToTheOtherDeviceWithTheLinesOfEachStep) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  const std::string ann = a.add_contact("Ann");
  const std::string bob = a.add_contact("Bob");

  SyncResult sent = a.sm->sync_cycle();
  EXPECT_EQ(sent.pushed, 1u) << "one message per target, not per operation";
  EXPECT_TRUE(sent.errors.empty());
  EXPECT_EQ(a.take_lines(), (Lines{"[sync] refreshed devices: 2 found\n", "[sync] pull: 0 messages pending\n",
                                   "[sync] push: 2 entries, 1 targets\n", "[sync] push: stored 1 messages on relay\n"}));
  EXPECT_EQ(a.pending(), "0");
  const std::string last_seq = a.crm("SELECT MAX(sequence_id) FROM sync_oplog").at(0);
  // After the push, the device's own clock entry stands at the last log row it sent.
  EXPECT_EQ(a.crm("SELECT sequence_number FROM sync_vector_clock WHERE device_id = '" + a.device_id + "'"),
            Lines{last_seq});

  SyncResult received = b.sm->sync_cycle();
  // Pulled counts operations while the pull line in the log counts messages: the one message holds
  // two inserts. The second pull line, with 0, is the empty answer that ends the pulling.
  EXPECT_EQ(received.pulled, 2u);
  EXPECT_EQ(received.pushed, 0u);
  EXPECT_EQ(b.take_lines(),
            (Lines{"[sync] refreshed devices: 2 found\n", "[sync] pull: 1 messages pending\n",
                   "[sync] applying batch with 2 ops from " + a.device_id + "\n",
                   "[sync] applied INSERT contact/" + ann.substr(0, 8) + "\n",
                   "[sync] applied INSERT contact/" + bob.substr(0, 8) + "\n",
                   "[sync] pull: 0 messages pending\n",
                   // Its state for a, which wrote both records: none of it goes back there.
                   "[sync] new device in the account: 2 records queued\n"}));
  EXPECT_EQ(names(b), (Lines{"Ann", "Bob"}));
  EXPECT_EQ(b.pending(), "0") << "remote changes are not logged again";
  EXPECT_EQ(pending_at_relay(b.device_id), 0u) << "acknowledged";
  // The batch carried A's clock as it stood before this push marked anything.
  EXPECT_TRUE(b.crm("SELECT sequence_number FROM sync_vector_clock").empty());
}

// The 250 rows go out as 100, 100 and 50. Pushed counts messages and gives 3, while pulled on the
// other side counts operations and gives 250.
TEST_F(CycleTest, OneCycleSendsTheWholeBacklogAHundredRowsPerMessage) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  for (int i = 0; i < 250; ++i) a.add_contact("C" + std::to_string(1000 + i));

  SyncResult sent = a.sm->sync_cycle();
  EXPECT_EQ(sent.pushed, 3u);
  EXPECT_TRUE(sent.errors.empty());
  EXPECT_EQ(a.pending(), "0");
  EXPECT_EQ(a.take_lines(), (Lines{"[sync] refreshed devices: 2 found\n", "[sync] pull: 0 messages pending\n",
                                   "[sync] push: 100 entries, 1 targets\n", "[sync] push: stored 1 messages on relay\n",
                                   "[sync] push: 100 entries, 1 targets\n", "[sync] push: stored 1 messages on relay\n",
                                   "[sync] push: 50 entries, 1 targets\n", "[sync] push: stored 1 messages on relay\n"}));
  const std::string last_seq = a.crm("SELECT MAX(sequence_id) FROM sync_oplog").at(0);
  // The clock must have moved past all three messages, not just the first.
  EXPECT_EQ(a.crm("SELECT sequence_number FROM sync_vector_clock WHERE device_id = '" + a.device_id + "'"),
            Lines{last_seq});

  SyncResult received = b.sm->sync_cycle();
  EXPECT_EQ(received.pulled, 250u);
  EXPECT_TRUE(received.errors.empty());
  EXPECT_EQ(b.crm("SELECT COUNT(*) FROM contacts"), Lines{"250"});
  // Another cycle finds nothing to send, so no row of the backlog was left over.
  EXPECT_EQ(a.sm->sync_cycle().pushed, 0u);
}

TEST_F(CycleTest, OneCyclePullsUntilTheRelayHoldsNothingMore) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  // More messages than the relay hands out in one pull (200).
  const int messages = 230;
  RelayClient sender(RelayCredentials{"ann", kPassword, b.device_id}, relay_->base_url());
  for (int i = 0; i < messages; ++i) {
    const std::string id = "c-" + std::to_string(1000 + i);
    // Each push carries one message with one contact, so that 230 separate messages wait; 230
    // operations in one message would not reach the limit of a pull.
    auto stored = sender.push({PushTarget{a.device_id, payload_of(SyncBatch{b.device_id, {}, {contact_op(id, "INSERT", id)}})}});
    ASSERT_TRUE(stored.ok()) << stored.error();
  }
  SyncResult result = a.sm->sync_cycle();
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.pulled, static_cast<std::uint32_t>(messages));
  EXPECT_EQ(a.crm("SELECT COUNT(*) FROM contacts"), Lines{std::to_string(messages)});
  EXPECT_EQ(pending_at_relay(a.device_id), 0u);
  Lines pulls;
  for (const std::string& line : a.take_lines())
    if (line.starts_with("[sync] pull: ")) pulls.push_back(line);
  // Pulling goes on until an answer is empty: 200, then the remaining 30, then 0. The messages of
  // one answer have to be acknowledged before the next pull, or the relay would hand out the same
  // ones again.
  EXPECT_EQ(pulls, (Lines{"[sync] pull: 200 messages pending\n", "[sync] pull: 30 messages pending\n",
                          "[sync] pull: 0 messages pending\n"}));
}

// A row counts as sent only when the relay says that it stored the message. A 200 reply with a
// count of 0, or with no count at all, gives no error but still leaves the row waiting.
TEST_F(CycleTest, PushFailuresAndShortCountsLeaveRowsUnsent) {
  struct Case {
    const char* what;
    relay::ForcedReply reply;
    std::uint32_t pushed;
    Lines errors;
  };
  // Every target gets the same answer, so each is named with what waits for it.
  const Case cases[] = {
      {"a relay error",
       {500, "boom", "text/plain", {}},
       0,
       {"Push: Device 'b': Push error: 500 Internal Server Error, 1 change waits for it",
        "Push: Device 'c': Push error: 500 Internal Server Error, 1 change waits for it"}},
      {"nothing stored", {200, R"({"stored":0})", "application/json", {}}, 0, {}},
      {"no count", {200, R"({"ok":true})", "application/json", {}}, 0, {}},
      // Both devices over their queue quota at the relay.
      {"queue full",
       {507, "queue full", "text/plain", {}},
       0,
       {"Push: Device 'b': queue full on the relay, 1 change waits for it",
        "Push: Device 'c': queue full on the relay, 1 change waits for it"}},
  };
  TestDevice& a = registered("a");
  // Two targets, so that each failure is named once per device and the final push counts 2.
  registered("b");
  registered("c");
  a.add_contact("Ann");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the relay's answer for this path, so the message is not really stored and the same
    // row can serve all the cases.
    relay_->force_reply("/devices/sync-push", c.reply);
    SyncResult result = a.sm->sync_cycle();
    EXPECT_EQ(result.pushed, c.pushed);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(a.pending(), "1");
  }
  relay_->clear_hooks();
  // With the relay answering for itself again, the row that waited through every case goes to both
  // devices, one message each.
  EXPECT_EQ(a.sm->sync_cycle().pushed, 2u);
  EXPECT_EQ(a.pending(), "0");
}

// Checks that a push which ends late does not undo a request, made in the meantime, to send
// everything again.
TEST_F(CycleTest, OnlyTheRowsSentAreMarked) {
  TestDevice& a = registered("a");
  registered("b");
  a.add_contact("Ann");
  ASSERT_EQ(a.sm->sync_cycle().pushed, 1u);
  a.add_contact("Bob");
  // While the push of Bob's row is in flight, a full re-queue makes Ann's row wait again.
  relay_->delay_replies("/devices/sync-push", std::chrono::seconds(3));
  // The cycle runs on another thread because it blocks for the three seconds of the delayed reply,
  // during which the test changes the log.
  auto cycle = std::async(std::launch::async, [&] { return a.sm->sync_cycle(); });
  // Ann's push was the first request and Bob's is the second. A count of 2 therefore means the
  // push has reached the relay and its answer is still held back.
  ASSERT_TRUE(eventually([&] { return relay_->request_count("/devices/sync-push") == 2; }));
  {
    // The block ends the lock before cycle.get() below waits for the cycle to finish.
    auto conn = a.db->conn.lock();
    auto queued = force_resync(**conn);
    ASSERT_TRUE(queued.ok()) << queued.error();
    // Both contacts are queued, although Ann's had been sent already and Bob's was on its way.
    EXPECT_EQ(*queued, 2);
  }
  EXPECT_EQ(cycle.get().pushed, 1u);
  // The re-queue asked for every row again: the push that was in flight moves no device's progress,
  // so both rows wait, and Ann's is not taken for sent.
  EXPECT_EQ(a.crm("SELECT json_extract(field_values, '$.first_name') FROM sync_oplog WHERE synced = 0 "
                  "ORDER BY sequence_id"),
            (Lines{"Ann", "Bob"}));
  // Two rows for one device fit in one message, so pushed is 1 although both rows go out.
  EXPECT_EQ(a.sm->sync_cycle().pushed, 1u);
  EXPECT_EQ(a.pending(), "0");
}

// One payload is not base64; the other is valid base64 whose bytes do not decode as a batch.
// Neither can succeed on a later pull, so both are kept on disk and acknowledged. Left
// unacknowledged, they would come back with each pull.
TEST_F(CycleTest, MessagesThatCanNeverBeAppliedAreQuarantinedAndAcknowledged) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  send_raw(b.device_id, a.device_id, "not base64!");
  send_raw(b.device_id, a.device_id, base64_encode(std::vector<std::uint8_t>{0x01, 0x02, 0x03}));

  SyncResult result = a.sm->sync_cycle();
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.pulled, 0u);
  Lines lines = a.take_lines();
  // The seven lines are the refresh, the pull, an error and a quarantine line for each of the two
  // messages, and the empty pull at the end.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "[sync] pull: 2 messages pending\n");
  EXPECT_TRUE(lines[2].starts_with("[sync] base64 error: ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("[sync] quarantined message ")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("[sync] decode error: MessagePack decode error: ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("[sync] quarantined message ")) << lines[5];
  EXPECT_EQ(lines[6], "[sync] pull: 0 messages pending\n");
  EXPECT_EQ(pending_at_relay(a.device_id), 0u);

  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(a.dir.path() / "quarantine")) {
    std::ifstream in(entry.path());
    kept.push_back(json::parse(in).at("encrypted_payload").get<std::string>());
    // The kept files hold account data, so their owner alone may read and write them.
    EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::sort(kept.begin(), kept.end());
  // AQID is the base64 form of the bytes 1, 2 and 3: a payload is kept as it arrived, not in its
  // decoded form. The sort above is needed because a directory is listed in no fixed order.
  EXPECT_EQ(kept, (Lines{"AQID", "not base64!"}));
}

// A peer's clock can neither grow this device's clock nor move this device's own entry, and what this
// device sends afterwards carries its own entry only.
TEST_F(CycleTest, APeersClockMovesOnlyTheSendersOwnEntry) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  a.add_contact("Ann");
  ASSERT_TRUE(a.sm->sync_cycle().errors.empty());
  // Remembered before the pull, to compare with a's entry after b has claimed -5 for it.
  const Lines own = a.crm("SELECT sequence_number FROM sync_vector_clock WHERE device_id = '" + a.device_id + "'");
  ASSERT_EQ(own.size(), 1u);

  // The clock claims -5 for a, 9 for the sender b and, from the loop below, a number for each of
  // 20000 devices that a has never met.
  std::vector<ClockEntry> clock{{a.device_id, -5}, {b.device_id, 9}};
  for (int i = 0; i < 20000; ++i) clock.push_back({"stranger-" + std::to_string(i), i});
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{b.device_id, clock, {contact_op("c-1", "INSERT", "Bo")}}));
  SyncResult pulled = a.sm->sync_cycle();
  EXPECT_TRUE(pulled.errors.empty());
  EXPECT_EQ(pulled.pulled, 1u);
  // The ORDER BY comparison is 0 for b's row and 1 for a's, so b comes first. Exactly two rows
  // also means that none of the 20000 strangers was stored.
  EXPECT_EQ(a.crm("SELECT device_id || '=' || sequence_number FROM sync_vector_clock ORDER BY device_id = '" +
                  a.device_id + "'"),
            (Lines{b.device_id + "=9", a.device_id + "=" + own[0]}));

  a.add_contact("Cy");
  SyncResult pushed = a.sm->sync_cycle();
  EXPECT_TRUE(pushed.errors.empty());
  EXPECT_EQ(pushed.pushed, 1u);
  // Reads the request as the relay received it, since a's own tables would not show which clock
  // entries were sent.
  auto sent = relay_->last_request("/devices/sync-push");
  ASSERT_TRUE(sent.has_value());
  const std::string payload = json::parse(sent->body)["targets"][0]["encrypted_payload"];
  auto batch = decode_batch(*base64_decode(payload));
  ASSERT_TRUE(batch.ok()) << batch.error();
  ASSERT_EQ(batch->vector_clock.size(), 1u);
  EXPECT_EQ(batch->vector_clock[0].device_id, a.device_id);
}

// An operation stamped far ahead of this device's clock would win every later conflict: its whole
// message waits on the relay, unapplied and unacknowledged, with every later message of its sender
// behind it; other senders' messages go on, even when more of the waiting sender's messages are queued
// than one pull answers. Each cycle names the wait; once the clock is within a day, all of it applies in
// the order sent.
TEST_F(CycleTest, AMessageStampedFarAheadWaitsWithItsSendersLaterOnesWhileOthersGoOn) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  TestDevice& c = registered("c");
  ASSERT_TRUE(a.sm->refresh_devices().ok());
  // Cut to whole seconds, like the stamps themselves, and then held still, so that a stamp made 30
  // hours ahead stays exactly 30 hours ahead while the test runs.
  const auto fixed = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto at = [&](std::chrono::seconds from_now) { return format_timestamp(fixed + from_now); };
  set_clock_for_testing([fixed] { return fixed; });
  using std::chrono::hours;
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "INSERT", "Bo", at({}))}}));
  // One far-ahead edit holds the whole message: the new contact it carries waits with it.
  send_raw(b.device_id, a.device_id,
           payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "UPDATE", "Ahead", at(hours(30))),
                                                  contact_op("c-2", "INSERT", "Rider", at({}))}}));
  // More of the sender's messages than one pull answers (200) wait behind it.
  for (int i = 0; i < 205; ++i) {
    send_raw(b.device_id, a.device_id,
             payload_of(SyncBatch{b.device_id, {}, {contact_op("b-" + std::to_string(1000 + i), "INSERT", "B", at({}))}}));
  }
  send_raw(c.device_id, a.device_id, payload_of(SyncBatch{c.device_id, {}, {contact_op("c-3", "INSERT", "Cy", at({}))}}));

  const Lines waiting{"Pull: Device 'b' sends changes stamped 30 hours ahead of this device's clock; they wait until "
                      "the clocks agree"};
  SyncResult first = a.sm->sync_cycle();
  EXPECT_EQ(first.errors, waiting);
  // The two are Bo and Cy. Bo's message was sent by b before the one stamped ahead, so it is not
  // held, and Cy's comes from another sender.
  EXPECT_EQ(first.pulled, 2u);
  EXPECT_EQ(names(a), (Lines{"Bo", "Cy"}));
  // In truth 206 messages wait, the one stamped ahead and the 205 behind it, but a single pull
  // shows no more than 200 of them.
  EXPECT_EQ(pending_at_relay(a.device_id), 200u) << "the relay still holds the waiting messages";
  EXPECT_FALSE(std::filesystem::exists(a.dir.path() / "quarantine"));

  // The next cycle names the wait again without fetching the waiting messages.
  a.take_lines();
  SyncResult second = a.sm->sync_cycle();
  EXPECT_EQ(second.errors, waiting);
  EXPECT_EQ(second.pulled, 0u);
  auto pull = relay_->last_request("/devices/sync-pull");
  ASSERT_TRUE(pull.has_value());
  // The request names b, so the relay leaves its messages out. Otherwise the waiting ones could
  // fill the 200 places of each pull and hide what other devices send.
  EXPECT_EQ(json::parse(pull->body)["skip_senders"], json::array({b.device_id}));
  const Lines lines = a.take_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[sync] pull: 0 messages pending\n"), 1) << lines.size();

  // Seven hours later the stamp is 23 hours ahead: everything applies, in the order sent.
  set_clock_for_testing([fixed] { return fixed + std::chrono::hours(7); });
  SyncResult caught_up = a.sm->sync_cycle();
  // An empty function brings back the real clock. This comes before the checks, so the later tests
  // get it back whatever these find.
  set_clock_for_testing({});
  EXPECT_EQ(caught_up.errors, Lines{});
  // Two operations from the message that was held, plus the 205 inserts behind it.
  EXPECT_EQ(caught_up.pulled, 207u);
  EXPECT_EQ(a.crm("SELECT first_name FROM contacts WHERE id IN ('c-1', 'c-2', 'c-3') ORDER BY id"),
            (Lines{"Ahead", "Rider", "Cy"}));
  EXPECT_EQ(a.crm("SELECT COUNT(*) FROM contacts WHERE first_name = 'B'"), Lines{"205"});
  EXPECT_EQ(pending_at_relay(a.device_id), 0u);
}

// A stamp in the year 9999 (a broken clock) waits too, never quarantined, and is named with how far
// ahead it is.
TEST_F(CycleTest, AFarFutureStampWaitsAndIsNamed) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  ASSERT_TRUE(a.sm->refresh_devices().ok());
  // An ordinary insert goes first, so there is a stored name that the later update would overwrite
  // if it were applied.
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "INSERT", "Bo")}}));
  send_raw(b.device_id, a.device_id,
           payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "UPDATE", "Pinned", "9999-12-31 23:59:59")}}));
  SyncResult result = a.sm->sync_cycle();
  ASSERT_EQ(result.errors.size(), 1u);
  // The number of hours depends on when the test runs, so only the text on either side of it is
  // compared.
  EXPECT_TRUE(result.errors[0].starts_with("Pull: Device 'b' sends changes stamped ")) << result.errors[0];
  EXPECT_TRUE(result.errors[0].ends_with(" hours ahead of this device's clock; they wait until the clocks agree"));
  EXPECT_EQ(names(a), Lines{"Bo"});
  // The insert was applied and acknowledged; just the message stamped ahead is left.
  EXPECT_EQ(pending_at_relay(a.device_id), 1u);
}

// The quarantine folder keeps under its size: the oldest files go first, each with a line, and a
// payload that alone would fill it is kept as its size only.
TEST_F(CycleTest, TheQuarantineStaysUnderItsCap) {
  TestDevice& a = device(TestDevice::Options{.name = "a", .quarantine_max_bytes = 4000});
  // Registered by hand, because the small quarantine limit has to be given through the options of
  // device().
  ASSERT_TRUE(a.sm->register_device("ann", kPassword, "a").ok());
  TestDevice& b = registered("b");
  // The final "!" makes each payload invalid base64, so all are quarantined, and the first letter,
  // A to F, tells their age.
  for (int i = 0; i < 6; ++i) send_raw(b.device_id, a.device_id, std::string(900, 'A' + i) + "!");
  // At 5001 bytes this payload alone is larger than the whole limit of 4000, so no amount of
  // dropping older files could make room for it.
  send_raw(b.device_id, a.device_id, std::string(5000, 'z') + "!");
  SyncResult result = a.sm->sync_cycle();
  EXPECT_TRUE(result.errors.empty());
  // Messages whose files were dropped again, or kept only as a size, are acknowledged like the
  // rest.
  EXPECT_EQ(pending_at_relay(a.device_id), 0u);

  std::uintmax_t total = 0;
  Lines payloads;
  for (const auto& entry : std::filesystem::directory_iterator(a.dir.path() / "quarantine")) {
    total += entry.file_size();
    std::ifstream in(entry.path());
    json kept = json::parse(in);
    payloads.push_back(kept.contains("encrypted_payload") ? kept["encrypted_payload"].get<std::string>().substr(0, 1)
                                                          : "size " + std::to_string(kept["payload_bytes"].get<int>()));
  }
  EXPECT_LE(total, 4000u);
  // Capital letters sort before small ones, so the entry starting with "size" ends up last, behind
  // those of the kept payloads.
  std::sort(payloads.begin(), payloads.end());
  EXPECT_EQ(payloads.back(), "size 5001") << "the newest message is kept, as its size";
  EXPECT_EQ(std::count(payloads.begin(), payloads.end(), "A"), 0) << "the oldest went first";
  Lines lines = a.take_lines();
  // Six payloads of 901 bytes come to 5406. With one dropped, 4505 are still too many; with two
  // dropped, 3604 can fit, so two is the least possible number of drops.
  EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("[sync] quarantine over its limit: dropped "); }),
            2);
}

// While a cycle applies a long backlog, the status answers at once.
TEST_F(CycleTest, StatusAnswersAtOnceWhileACycleApplies) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  RelayClient sender(RelayCredentials{"ann", kPassword, b.device_id}, relay_->base_url());
  // Forty messages of 100 contacts each give 4000 operations, meant to keep the cycle busy while
  // the status calls are timed.
  for (int m = 0; m < 40; ++m) {
    SyncBatch batch{b.device_id, {}, {}};
    for (int i = 0; i < 100; ++i) {
      const std::string id = "c-" + std::to_string(m * 100 + i);
      batch.operations.push_back(contact_op(id, "INSERT", id));
    }
    ASSERT_TRUE(sender.push({PushTarget{a.device_id, payload_of(batch)}}).ok());
  }
  auto cycle = std::async(std::launch::async, [&] { return a.sm->sync_cycle(); });
  // Timing starts only after the cycle has logged its first batch, so that the calls meet a cycle
  // that is applying and not one still asking the relay.
  ASSERT_TRUE(eventually([&] {
    Lines lines = a.lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("[sync] applying"); });
  }));
  std::vector<double> took;
  for (int i = 0; i < 20; ++i) {
    const auto started = std::chrono::steady_clock::now();
    (void)a.sm->get_sync_manager_status();
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  EXPECT_EQ(cycle.get().pulled, 4000u);
  std::sort(took.begin(), took.end());
  // Of the 20 sorted times the one in the middle is compared, so a few slow calls on a busy
  // machine do not fail the test.
  EXPECT_LT(took[took.size() / 2], 100.0);
}

// A 13 MB note reaches two other devices (one request per device, so a request does not grow with
// their number), and so does a change made after it. A row too large for any message is reported
// with its entity and size and does not hold back the rows after it.
TEST_F(CycleTest, MessagesAreSizedForTheRelay) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  TestDevice& c = registered("c");
  NoteInput note;
  note.title = "Large";
  // 13u << 20 is 13 times 1048576, or 13631488 bytes.
  note.body = std::string(13u << 20, 'n');
  ASSERT_TRUE(commands::create_note(*a.db, note, a.user_id).ok());
  a.add_contact("After");
  SyncResult sent = a.sm->sync_cycle();
  EXPECT_TRUE(sent.errors.empty()) << sent.errors.front();
  EXPECT_EQ(sent.pushed, 2u) << "one message, sent to each of two devices in a request of its own";
  for (TestDevice* d : {&b, &c}) {
    EXPECT_TRUE(d->sm->sync_cycle().errors.empty());
    // Only the length is read back, which is enough to show that the body was not cut on its way.
    EXPECT_EQ(d->crm("SELECT length(body) FROM notes"), Lines{std::to_string(13u << 20)});
    EXPECT_EQ(names(*d), Lines{"After"});
  }

  // The limit is set on the device, so a note of 6000 characters is already too large here and no
  // huge row is needed.
  TestDevice& small = device(TestDevice::Options{.name = "small", .max_message_bytes = 4000});
  ASSERT_TRUE(small.sm->register_device("ann", kPassword, "small").ok());
  note.body = std::string(6000, 'x');
  auto made = commands::create_note(*small.db, note, small.user_id);
  ASSERT_TRUE(made.ok());
  small.add_contact("Behind");
  SyncResult result = small.sm->sync_cycle();
  ASSERT_EQ(result.errors.size(), 1u);
  // The 8 is the first digit of the encoded size. Base64 makes 4 characters out of 3 bytes, so the
  // 6000 characters of the body alone become 8000, twice the limit.
  EXPECT_TRUE(result.errors[0].starts_with("Push: note/" + made->id.substr(0, 8) + " is 8")) << result.errors[0];
  EXPECT_TRUE(result.errors[0].ends_with(" bytes encoded, more than the 4000 a message can carry; it stays unsent"))
      << result.errors[0];
  // The one row left is the large note. The contact added after it has gone out, as b shows below.
  EXPECT_EQ(small.pending(), "1");
  EXPECT_TRUE(b.sm->sync_cycle().errors.empty());
  EXPECT_EQ(names(b), (Lines{"After", "Behind"}));
}

TEST_F(CycleTest, AMessageThatCannotBeKeptStaysOnTheRelay) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  send_raw(b.device_id, a.device_id, "not base64!");
  // A plain file under the folder's name keeps the folder from being created, so the payload
  // cannot be written to disk.
  std::ofstream(a.dir.path() / "quarantine") << "a file in the way";
  SyncResult result = a.sm->sync_cycle();
  EXPECT_TRUE(result.errors.empty());
  Lines lines = a.take_lines();
  EXPECT_TRUE(lines.back().starts_with("[sync] quarantine error: ")) << lines.back();
  // The acknowledgement has to wait until a copy is on disk, since the relay would otherwise give
  // up the last one. The failure shows in the log but not in the errors of the cycle.
  EXPECT_EQ(relay_->request_count("/devices/sync-ack"), 0u);
  EXPECT_EQ(pending_at_relay(a.device_id), 1u);
}

TEST_F(CycleTest, BatchesWithAFalseSenderAreSkippedAndAcknowledged) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  // A batch naming this device as its sender, and one naming a device other than the relay's sender.
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{a.device_id, {}, {contact_op("c-1", "INSERT", "Mallory")}}));
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{"dev-\x1b[31mX", {}, {contact_op("c-2", "INSERT", "Eve")}}));

  SyncResult result = a.sm->sync_cycle();
  EXPECT_EQ(result.pulled, 0u);
  EXPECT_TRUE(a.crm("SELECT id FROM contacts").empty());
  Lines lines = a.take_lines();
  // The refresh, the pull, one line for each skipped batch, and the empty pull that ends the
  // cycle.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "[sync] skipped batch from " + a.device_id + ": it names this device as its sender\n");
  // The sent id contains a real escape byte, and the log must show it as the four characters \x1b,
  // so that a terminal showing the log does not act on it. The line also names the sender known to
  // the relay.
  EXPECT_EQ(lines[3], "[sync] skipped batch from dev-\\x1b[31mX: the relay delivered it from " + b.device_id + "\n");
  // A false sender name does not become true later, so the batches are acknowledged and not left
  // to come again.
  EXPECT_EQ(pending_at_relay(a.device_id), 0u);
}

TEST_F(CycleTest, FailedOperationsAreReportedAndTheRestOfTheBatchApplies) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  SyncOp broken = contact_op("c-2", "INSERT", "Broken");
  // No such entity type exists, so this one operation fails for good while its neighbours can
  // succeed. The line break in the name also checks that the log escapes it and stays at one line
  // per entry.
  broken.entity_type = "widget\n";
  SyncBatch batch{b.device_id,
                  {{b.device_id, 7}, {a.device_id, 3}},
                  {contact_op("c-1", "INSERT", "Ann"), broken, contact_op("c-3", "INSERT", "Cy")}};
  send_raw(b.device_id, a.device_id, payload_of(batch));

  SyncResult result = a.sm->sync_cycle();
  // Only operations that were applied are counted, so three sent with one failing give 2.
  EXPECT_EQ(result.pulled, 2u);
  Lines lines = a.take_lines();
  ASSERT_EQ(lines.size(), 8u) << "with the line of the state queued for b";
  EXPECT_EQ(lines[2], "[sync] applying batch with 3 ops from " + b.device_id + "\n");
  EXPECT_EQ(lines[3], "[sync] applied INSERT contact/c-1\n");
  EXPECT_TRUE(lines[4].starts_with("[sync] apply error widget\\n/c-2: ")) << lines[4];
  EXPECT_EQ(lines[5], "[sync] applied INSERT contact/c-3\n");
  EXPECT_EQ(names(a), (Lines{"Ann", "Cy"}));
  // Only the sender's own entry is taken; this device's entry is its own.
  EXPECT_EQ(a.crm("SELECT device_id || '=' || sequence_number FROM sync_vector_clock"), Lines{b.device_id + "=7"});
  // The message is acknowledged despite the failed operation, because sending it again would not
  // make the entity type known.
  EXPECT_EQ(pending_at_relay(a.device_id), 0u);
}

TEST_F(CycleTest, AMessageHitByAPassingFailureComesAgain) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  ASSERT_TRUE(a.sm->sync_cycle().errors.empty());  // the devices know each other before the lock
  a.take_lines();
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "INSERT", "Ann")}}));

  // A second connection to the same database file takes the write lock, so a cannot write until
  // the rollback. This stands for any failure that goes away by itself.
  auto blocker = db::Connection::open(a.crm_path().string());
  ASSERT_TRUE(blocker.ok());
  ASSERT_TRUE(blocker->exec("BEGIN IMMEDIATE").ok());
  SyncResult held = a.sm->sync_cycle();  // waits out the busy time-out, then gives up on the batch
  ASSERT_TRUE(blocker->exec("ROLLBACK").ok());
  EXPECT_EQ(held.pulled, 0u);
  // A batch that will be tried again is not reported as an error; only the log tells of it.
  EXPECT_TRUE(held.errors.empty());
  Lines lines = a.take_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("[sync] apply error contact/c-1: ")) << lines[lines.size() - 2];
  // This is the last line, with no "0 messages pending" after it: the cycle stops pulling here, as
  // another pull would bring the same message back at once.
  EXPECT_EQ(lines.back(), "[sync] batch from " + b.device_id + " kept for the next pull\n");
  EXPECT_EQ(relay_->request_count("/devices/sync-ack"), 0u);

  SyncResult again = a.sm->sync_cycle();
  EXPECT_EQ(again.pulled, 1u);
  EXPECT_EQ(names(a), Lines{"Ann"});
  EXPECT_EQ(pending_at_relay(a.device_id), 0u);
}

// The changes are stored before the message is acknowledged. If the acknowledgement fails, the
// contact stays, pulled remains 0 and the relay keeps the message for a later pull. In the other
// order, a failure between the two steps could lose the change.
TEST_F(CycleTest, AFailedAcknowledgementReportsNothingPulledButKeepsTheChanges) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "INSERT", "Ann")}}));
  relay_->force_reply("/devices/sync-ack", relay::ForcedReply{500, "", "text/plain", {}});
  SyncResult result = a.sm->sync_cycle();
  EXPECT_EQ(result.pulled, 0u);
  EXPECT_EQ(result.errors, Lines{"Pull: Ack error: 500 Internal Server Error"});
  EXPECT_EQ(names(a), Lines{"Ann"});
  relay_->clear_hooks();
  EXPECT_EQ(pending_at_relay(a.device_id), 1u);
}

TEST_F(CycleTest, APoisonedConnectionFailsPushAndPullAndAcknowledgesNothing) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  a.add_contact("Ann");
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "INSERT", "Bo")}}));
  // From here on, locking the CRM connection fails with kPoisonedLockError, so the cycle can
  // neither apply the waiting message nor read the rows to send.
  a.crm_db->poison();
  SyncResult result = a.sm->sync_cycle();
  // The pull error comes first, because a cycle pulls before it pushes, and a failed pull does not
  // keep the push from being tried.
  EXPECT_EQ(result.errors, (Lines{std::string("Pull: ") + kPoisonedLockError, std::string("Push: ") + kPoisonedLockError}));
  EXPECT_EQ(relay_->request_count("/devices/sync-ack"), 0u);
  EXPECT_EQ(pending_at_relay(a.device_id), 1u);
}

TEST_F(CycleTest, AnUninitialisedDeviceWithUnsentRowsCannotPush) {
  TestDevice& a = registered("a");
  registered("b");
  a.add_contact("Ann");
  {
    auto conn = a.crypto_db->lock();
    // Removed only after registration, so the credentials are still there and the relay still
    // knows the device, while the push no longer finds its row here.
    ASSERT_TRUE((**conn).exec("DELETE FROM device_info").ok());
  }
  SyncResult result = a.sm->sync_cycle();
  ASSERT_GE(result.errors.size(), 1u);
  // As the first entry, the push error also shows that the refresh and the pull before it reported
  // none.
  EXPECT_EQ(result.errors[0], "Push: Query returned no rows");
}

TEST_F(CycleTest, OneCycleRunsAtATimeAndEachChangeGoesOnce) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  for (int i = 0; i < 30; ++i) a.add_contact("C" + std::to_string(100 + i));
  // Both cycles and a status call start together, and either cycle may win. The checks below add
  // up the two results and do not ask which one did the sending.
  auto first = std::async(std::launch::async, [&] { return a.sm->sync_cycle(); });
  auto second = std::async(std::launch::async, [&] { return a.sm->sync_cycle(); });
  auto status = std::async(std::launch::async, [&] { return a.sm->get_sync_manager_status(); });
  const SyncResult one = first.get();
  const SyncResult two = second.get();
  EXPECT_TRUE(one.errors.empty());
  EXPECT_TRUE(two.errors.empty());
  (void)status.get();
  // Thirty rows for one target fit in one message, so two cycles that both sent the rows would add
  // up to 2.
  EXPECT_EQ(one.pushed + two.pushed, 1u) << "the cycle that waited found nothing left to send";
  EXPECT_EQ(a.pending(), "0");
  EXPECT_EQ(b.sm->sync_cycle().pulled, 30u);
  EXPECT_EQ(b.crm("SELECT COUNT(*) FROM contacts"), Lines{"30"});
  EXPECT_EQ(pending_at_relay(b.device_id), 0u);

  // While a cycle runs, the automatic turn runs none, and the status answers at once.
  a.add_contact("Late");
  relay_->delay_replies("/devices/sync-push", std::chrono::seconds(2));
  auto held = std::async(std::launch::async, [&] { return a.sm->sync_cycle(); });
  // The first push carried the 30 contacts. The second carries Late, and its answer is held back
  // for two seconds, so the cycle is known to be running.
  ASSERT_TRUE(eventually([&] { return relay_->request_count("/devices/sync-push") == 2; }));
  // sync_cycle() waits its turn behind a running cycle, while this call gives up at once and
  // returns no result.
  EXPECT_FALSE(a.sm->sync_cycle_unless_running().has_value());
  // Late still counts as waiting, since the relay has not yet confirmed that it stored the
  // message.
  EXPECT_EQ(a.sm->get_sync_manager_status().pending_outbound, 1);
  EXPECT_EQ(held.get().pushed, 1u);
  relay_->clear_hooks();
  auto turn = a.sm->sync_cycle_unless_running();
  ASSERT_TRUE(turn.has_value());
  EXPECT_TRUE(turn->errors.empty());
}

// A passing failure in the middle of a pull: the messages before it apply, it and every message after
// it stay at the relay, unapplied, and come again in their order.
TEST_F(CycleTest, APullStopsAtTheFirstMessageKeptForTheNextPull) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  // A first cycle gets the work of meeting b out of the way, so that it does not use up the few
  // pages allowed below.
  ASSERT_TRUE(a.sm->sync_cycle().errors.empty());
  send_raw(b.device_id, a.device_id, payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "INSERT", "Ann")}}));
  // Large enough that it cannot fit in the few pages the file may still grow by.
  SyncBatch large{b.device_id, {}, {}};
  // Forty names of 4000 characters need about 160000 bytes, while four pages of 4096 bytes hold
  // only 16384.
  for (int i = 0; i < 40; ++i) {
    SyncOp op = contact_op("big-" + std::to_string(i), "INSERT", std::string(4000, 'x'));
    large.operations.push_back(op);
  }
  send_raw(b.device_id, a.device_id, payload_of(large));
  // The later value of c-1 must not land before the large message it follows.
  send_raw(b.device_id, a.device_id,
           payload_of(SyncBatch{b.device_id, {}, {contact_op("c-1", "UPDATE", "Bea", "2025-01-02 00:00:00")}}));

  {
    auto conn = a.crm_db->lock();
    ASSERT_TRUE(conn.ok());
    const std::string pages = column(**conn, "PRAGMA page_count").at(0);
    // The limit belongs to a connection and not to the file, so it has to be set on the one a
    // itself uses. A write that needs a fifth new page then fails because the database is full,
    // which is a failure that can pass.
    ASSERT_TRUE((**conn).exec(("PRAGMA max_page_count = " + std::to_string(std::stoll(pages) + 4)).c_str()).ok());
  }
  SyncResult held = a.sm->sync_cycle();
  EXPECT_TRUE(held.errors.empty()) << held.errors.front();
  // Not one of the 40 may be there: a message that fails in this way is undone as a whole, even if
  // some of its rows had still fitted.
  EXPECT_EQ(a.crm("SELECT COUNT(*) FROM contacts WHERE id LIKE 'big-%'"), Lines{"0"});
  EXPECT_NE(a.crm("SELECT COUNT(*) FROM contacts WHERE first_name = 'Bea'"), Lines{"1"})
      << "a message after the failed one was applied";
  // At least two, not exactly two: whether the small first message still fits under the limit is
  // left open.
  EXPECT_GE(pending_at_relay(a.device_id), 2u) << "the failed message and the one after it wait at the relay";

  {
    auto conn = a.crm_db->lock();
    ASSERT_TRUE(conn.ok());
    // Raises the limit far above the size of the file, so the kept messages can be written in the
    // next cycle.
    ASSERT_TRUE((**conn).exec("PRAGMA max_page_count = 1073741823").ok());
  }
  SyncResult again = a.sm->sync_cycle();
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(a.crm("SELECT COUNT(*) FROM contacts WHERE id LIKE 'big-%'"), Lines{"40"});
  // Bea is the later value of c-1, so the update was applied after the insert it follows, once
  // both had arrived.
  EXPECT_EQ(a.crm("SELECT first_name FROM contacts WHERE id = 'c-1'"), Lines{"Bea"});
  EXPECT_EQ(pending_at_relay(a.device_id), 0u);
}

// A device whose queue is full at the relay holds back no other: later rows go on to every device that
// takes them, in order, and the full one gets them, in order, once it has fetched its queue.
TEST_F(CycleTest, ADeviceThatRefusesHoldsBackNoOther) {
  // The relay is replaced before the first device registers, since the accounts, devices and
  // queues of the old one do not carry over to the new database.
  relay_->stop();
  relay::FaultyRelayOptions options;
  options.db_path = (relay_dir_.path() / "capped.db").string();
  // Port 0 lets the system choose a free port.
  options.port = 0;
  options.password_cost = relay::PasswordCost::minimum();
  // With room for one message per device, the second push to a device that has not pulled in
  // between is refused.
  options.queue_max_messages = 1;
  auto started = relay::FaultyRelay::start(options);
  ASSERT_TRUE(started.ok()) << started.error();
  relay_ = std::move(started).value();

  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  TestDevice& c = registered("c");
  a.add_contact("A1");
  // One message each for b and c, which fills both queues.
  EXPECT_EQ(a.sm->sync_cycle().pushed, 2u);
  // b owes c its state (what it got from a) and finds c's queue full as well.
  EXPECT_EQ(b.sm->sync_cycle().errors, Lines{"Push: Device 'c': queue full on the relay, 1 change waits for it"});
  a.add_contact("A2");
  SyncResult second = a.sm->sync_cycle();
  // b emptied its queue in its own cycle and takes A2, while A1 still sits in c's queue.
  EXPECT_EQ(second.pushed, 1u);
  EXPECT_EQ(second.errors, Lines{"Push: Device 'c': queue full on the relay, 1 change waits for it"});
  EXPECT_EQ(a.pending(), "1") << "a row the full device has not stored is not sent";
  // b now owes c both A1 and A2, as it received them from a, so its count runs one ahead of the
  // count in a's message above.
  EXPECT_EQ(b.sm->sync_cycle().errors, Lines{"Push: Device 'c': queue full on the relay, 2 changes wait for it"});
  EXPECT_EQ(names(b), (Lines{"A1", "A2"}));

  a.add_contact("A3");
  SyncResult third = a.sm->sync_cycle();
  EXPECT_EQ(third.pushed, 1u);
  EXPECT_EQ(third.errors, Lines{"Push: Device 'c': queue full on the relay, 2 changes wait for it"});
  EXPECT_EQ(b.sm->sync_cycle().errors, Lines{"Push: Device 'c': queue full on the relay, 3 changes wait for it"});
  EXPECT_EQ(names(b), (Lines{"A1", "A2", "A3"}));

  // By fetching its single message, c makes room in its queue for the next one.
  EXPECT_TRUE(c.sm->sync_cycle().errors.empty());
  EXPECT_EQ(names(c), Lines{"A1"});
  SyncResult caught_up = a.sm->sync_cycle();
  EXPECT_TRUE(caught_up.errors.empty());
  EXPECT_EQ(caught_up.pushed, 1u) << "one message with both rows, for the device that lagged";
  EXPECT_EQ(a.pending(), "0");
  // c now gets A2 and A3 in one message and is level with b, which never had to wait for it.
  EXPECT_TRUE(c.sm->sync_cycle().errors.empty());
  EXPECT_EQ(names(c), (Lines{"A1", "A2", "A3"}));
}

TEST_F(CycleTest, ConcurrentEditsOfOneRecordConvergeOnBothDevices) {
  TestDevice& a = registered("a");
  TestDevice& b = registered("b");
  // Today's time, held still: the relay reads this clock too, and a time far from the devices'
  // enrolment would make its expiry sweep remove them as silent.
  const auto fixed = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  set_clock_for_testing([fixed] { return fixed; });
  const std::string id = a.add_contact("Ann");
  a.sm->sync_cycle();
  b.sm->sync_cycle();
  ASSERT_EQ(names(b), Lines{"Ann"});

  // Both edit the same contact in the same second: the tie goes to the greater device id on both.
  ContactInput on_a{"Ann-A", "Person", {}, {}, {}, {}};
  ContactInput on_b{"Ann-B", "Person", {}, {}, {}, {}};
  ASSERT_TRUE(commands::update_contact(*a.db, id, on_a, a.user_id).ok());
  ASSERT_TRUE(commands::update_contact(*b.db, id, on_b, b.user_id).ok());
  // Two rounds are needed because a syncs first: in round one there is nothing from b for it to
  // pull yet, and b's edit reaches it in round two.
  for (int round = 0; round < 2; ++round) {
    a.sm->sync_cycle();
    b.sm->sync_cycle();
  }
  set_clock_for_testing({});
  // Both sides must reach the same answer on their own. The ids are compared as text, so with
  // dev-2 on a and dev-1 on b, the winner would be Ann-A.
  const std::string winner = a.device_id > b.device_id ? "Ann-A" : "Ann-B";
  EXPECT_EQ(names(a), Lines{winner});
  EXPECT_EQ(names(b), Lines{winner});
  // Joins the last change time to the id and names, so the two devices have to agree on the stamp
  // of the winning edit as well as on its text.
  const std::string row = "SELECT id || first_name || last_name || updated_at FROM contacts";
  EXPECT_EQ(a.crm(row), b.crm(row));
}

}  // namespace
}  // namespace tovrell::sync::testing
