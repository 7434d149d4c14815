// The relay's SQLite store on its own: enrolment outcomes, per-device FIFO queues, acknowledgements
// that touch only the caller's own messages, and state that survives reopening the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "relay/relay_store.h"
#include "util/timestamp.h"

namespace tovrell::relay {
namespace {

// Works on the store directly, with no server or password check in between. Each test gets a new
// file holding user-1 (alice) with dev-a and dev-b, and user-2 (bob) with dev-x. Many results are
// read with a star straight away, which assumes that the database call itself succeeded and leaves
// only its outcome to compare.
class RelayStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "relay-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    reopen();
    ASSERT_EQ(*store_->create_account({"user-1", "alice", "hash-1"}, {"dev-a", "A", "key"}), EnrolOutcome::kEnrolled);
    ASSERT_EQ(*store_->enrol_device("user-1", {"dev-b", "B", "key"}), EnrolOutcome::kEnrolled);
    ASSERT_EQ(*store_->create_account({"user-2", "bob", "hash-2"}, {"dev-x", "X", "key"}), EnrolOutcome::kEnrolled);
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Closes the store before opening the file again, so whatever is seen afterwards was read from
  // disk. Tests also use it to apply other limits to the same data.
  void reopen(StoreLimits limits = {}) {
    store_.reset();
    auto opened = RelayStore::open((dir_ / "relay.db").string(), limits);
    ASSERT_TRUE(opened.ok()) << opened.error();
    store_ = std::move(opened).value();
  }
  // The default bounds are far above what these tests queue, so without arguments it returns the
  // whole queue, oldest first, and removes nothing.
  std::vector<std::string> payloads(const std::string& device, std::size_t max_count = 100,
                                    std::size_t max_bytes = 1 << 20) {
    std::vector<std::string> out;
    auto pending = store_->pending_messages(device, max_count, max_bytes);
    EXPECT_TRUE(pending.ok());
    for (const auto& m : *pending) out.push_back(m.encrypted_payload);
    return out;
  }

  std::filesystem::path dir_;
  std::unique_ptr<RelayStore> store_;
};

TEST_F(RelayStoreTest, EnrolmentOutcomes) {
  EXPECT_EQ(*store_->enrol_device("user-1", {"dev-a", "A again", "key"}), EnrolOutcome::kAlreadyEnrolled);
  EXPECT_EQ(*store_->enrol_device("user-1", {"dev-x", "X", "key"}), EnrolOutcome::kOtherAccount);
  // The two refused creations are mirror images: here the name is taken and the device is free, in
  // the next one the name is free and the device is taken.
  EXPECT_EQ(*store_->create_account({"user-3", "alice", "h"}, {"dev-new", "N", "key"}), EnrolOutcome::kNameTaken);
  EXPECT_EQ(*store_->create_account({"user-3", "carol", "h"}, {"dev-a", "A", "key"}), EnrolOutcome::kOtherAccount);
  // Neither refused creation left an account behind.
  EXPECT_FALSE(store_->find_account("carol")->has_value());
  auto alice = *store_->find_account("alice");
  ASSERT_TRUE(alice.has_value());
  EXPECT_EQ(alice->user_id, "user-1");
  EXPECT_EQ(alice->password_hash, "hash-1");
  auto devices = *store_->list_devices("user-1");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].device_id, "dev-a");
  // Still "A": the refused second enrolment as "A again" did not rename the device.
  EXPECT_EQ(devices[0].device_name, "A");
  EXPECT_EQ(devices[1].device_id, "dev-b");
}

TEST_F(RelayStoreTest, TouchKnowsOnlyTheAccountsOwnDevices) {
  EXPECT_TRUE(*store_->touch_device("user-1", "dev-a"));
  // A device of another account and one that does not exist give the same answer.
  EXPECT_FALSE(*store_->touch_device("user-1", "dev-x"));
  EXPECT_FALSE(*store_->touch_device("user-1", "nothing"));
}

TEST_F(RelayStoreTest, QueueIsAllOrNothing) {
  // One good target and one foreign one. The call succeeds as a database operation but returns an
  // empty optional, and the message for dev-b is not kept either.
  auto refused = *store_->queue_messages("user-1", "dev-a", {{"dev-b", "one"}, {"dev-x", "two"}});
  EXPECT_FALSE(refused.has_value());
  EXPECT_TRUE(payloads("dev-b").empty());
  EXPECT_TRUE(payloads("dev-x").empty());
  // The count is of messages, not of targets: two for dev-b and one that dev-a sends to itself
  // make 3.
  auto stored = *store_->queue_messages("user-1", "dev-a", {{"dev-b", "one"}, {"dev-b", "two"}, {"dev-a", "self"}});
  EXPECT_EQ(stored, std::optional<std::uint32_t>(3));
  EXPECT_EQ(payloads("dev-b"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(payloads("dev-a"), (std::vector<std::string>{"self"}));
}

TEST_F(RelayStoreTest, PendingIsOldestFirstAndBounded) {
  ASSERT_TRUE(store_->queue_messages("user-1", "dev-a", {{"dev-b", "1111"}, {"dev-b", "2222"}, {"dev-b", "3333"}}).ok());
  EXPECT_EQ(payloads("dev-b", 2), (std::vector<std::string>{"1111", "2222"}));
  // Nine bytes take two payloads of four, 8 in all; the third would make 12.
  EXPECT_EQ(payloads("dev-b", 100, 9), (std::vector<std::string>{"1111", "2222"}));
  // A message larger than the byte bound still comes, alone.
  EXPECT_EQ(payloads("dev-b", 100, 1), (std::vector<std::string>{"1111"}));
}

TEST_F(RelayStoreTest, AckRemovesOnlyTheCallersOwnMessages) {
  ASSERT_TRUE(store_->queue_messages("user-1", "dev-a", {{"dev-b", "for-b"}, {"dev-a", "for-a"}}).ok());
  auto for_b = *store_->pending_messages("dev-b", 10, 1 << 20);
  ASSERT_EQ(for_b.size(), 1u);
  // Another device (even of the same account) acknowledging b's message id removes nothing.
  EXPECT_EQ(*store_->remove_messages("dev-a", {for_b[0].id}), 0);
  EXPECT_EQ(*store_->remove_messages("dev-x", {for_b[0].id}), 0);
  EXPECT_EQ(payloads("dev-b"), (std::vector<std::string>{"for-b"}));
  // An unknown id is passed over and a repeated one counts once, so three ids remove one message.
  EXPECT_EQ(*store_->remove_messages("dev-b", {"unknown", for_b[0].id, for_b[0].id}), 1);
  EXPECT_TRUE(payloads("dev-b").empty());
  EXPECT_EQ(payloads("dev-a"), (std::vector<std::string>{"for-a"}));
}

TEST_F(RelayStoreTest, StateSurvivesReopening) {
  // The length is given because a plain C string would end at the zero byte after "with". The
  // eight bytes are four letters, the zero and three more, and all of them must come back.
  const std::string payload("with\0nul", 8);
  ASSERT_TRUE(store_->queue_messages("user-1", "dev-a", {{"dev-b", payload}, {"dev-b", "second"}}).ok());
  auto before = *store_->pending_messages("dev-b", 10, 1 << 20);
  reopen();
  auto after = *store_->pending_messages("dev-b", 10, 1 << 20);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(after[0].encrypted_payload, payload);
  EXPECT_EQ(after[0].sender_device_id, "dev-a");
  EXPECT_EQ(after[1].encrypted_payload, "second");
  EXPECT_TRUE(store_->find_account("alice")->has_value());
}

TEST_F(RelayStoreTest, QueueQuotaRefusesAWholePushAndKeepsWhatIsStored) {
  struct Case {
    // The first number bounds messages and the second bytes; zero leaves that side unbounded, as
    // in {3, 0}.
    QueueQuota quota;
    std::vector<std::string> first;   // stored before
    std::vector<std::string> second;  // the push that meets the quota
    bool refused;
  };
  // A push may fill the quota exactly but not pass it: 2 + 1 = 3 messages fit and 2 + 2 = 4 do
  // not; 5 + 5 = 10 bytes fit and 5 + 6 = 11 do not. The last text has two characters but six
  // bytes, over the bound of 5.
  const Case cases[] = {
      {{3, 0}, {"a", "b"}, {"c"}, false},
      {{3, 0}, {"a", "b"}, {"c", "d"}, true},
      {{0, 10}, {"12345"}, {"12345"}, false},
      {{0, 10}, {"12345"}, {"123456"}, true},
      // Bytes, not characters: two 3-byte characters.
      {{0, 5}, {}, {"\u65e5\u672c"}, true},
  };
  int round = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(round);
    // Each case queues to a device of its own, so that messages left by an earlier case do not
    // count against its quota.
    const std::string target = "dev-q" + std::to_string(round++);
    ASSERT_EQ(*store_->enrol_device("user-1", {target, "Q", "key"}), EnrolOutcome::kEnrolled);
    std::vector<OutgoingMessage> first, second;
    for (const auto& p : tc.first) first.push_back({target, p});
    for (const auto& p : tc.second) second.push_back({target, p});
    // The first batch goes in under the same quota and must fit. In the last case it is empty,
    // which also counts as stored.
    ASSERT_EQ(store_->queue_messages_within("user-1", "dev-a", first, tc.quota)->status, QueueStatus::kStored);
    auto outcome = *store_->queue_messages_within("user-1", "dev-a", second, tc.quota);
    EXPECT_EQ(outcome.status, tc.refused ? QueueStatus::kQuotaExceeded : QueueStatus::kStored);
    auto expected = tc.first;
    // After a refusal the queue must equal the first batch alone, with no part of the second push
    // in it.
    if (!tc.refused) expected.insert(expected.end(), tc.second.begin(), tc.second.end());
    EXPECT_EQ(payloads(target), expected);
  }
  // A foreign target is still refused as unknown, whatever the quota.
  EXPECT_EQ(store_->queue_messages_within("user-1", "dev-a", {{"dev-x", "p"}}, QueueQuota{1, 1})->status,
            QueueStatus::kUnknownTarget);
}

TEST_F(RelayStoreTest, QueueTotalsFollowAcksExpiryAndOldFiles) {
  // The clock is pinned to January for two messages and to June for the other two, so that a
  // cutoff in March falls between them.
  set_clock_for_testing([] { return std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}; });
  ASSERT_TRUE(store_->queue_messages("user-1", "dev-a", {{"dev-b", "old-1"}, {"dev-b", "old-22"}}).ok());
  set_clock_for_testing([] { return std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}; });
  ASSERT_TRUE(store_->queue_messages("user-1", "dev-a", {{"dev-b", "new-333"}, {"dev-b", "new-4444"}}).ok());
  set_clock_for_testing({});
  // Four messages of 5, 6, 7 and 8 bytes make 26.
  EXPECT_EQ(*store_->queue_totals("dev-b"), (std::pair<std::uint64_t, std::uint64_t>{4, 26}));

  EXPECT_EQ(*store_->expire_messages("2026-03-01 00:00:00"), 2);
  EXPECT_EQ(payloads("dev-b"), (std::vector<std::string>{"new-333", "new-4444"}));
  // The two January messages took 11 bytes with them, leaving 7 + 8 = 15.
  EXPECT_EQ(*store_->queue_totals("dev-b"), (std::pair<std::uint64_t, std::uint64_t>{2, 15}));
  auto pending = *store_->pending_messages("dev-b", 1, 1 << 20);
  ASSERT_EQ(*store_->remove_messages("dev-b", {pending[0].id}), 1);
  // The oldest one left was the 7-byte payload, so one message of 8 bytes remains.
  EXPECT_EQ(*store_->queue_totals("dev-b"), (std::pair<std::uint64_t, std::uint64_t>{1, 8}));

  // A file from before the totals existed gets them counted when it is opened.
  store_.reset();
  {
    // Opens the file directly, after the store has let go of it, and takes away the totals table,
    // its triggers and the schema version. The block ends before the store reopens, so the two
    // connections do not overlap.
    auto conn = db::Connection::open((dir_ / "relay.db").string());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("DROP TRIGGER queue_totals_on_insert; DROP TRIGGER queue_totals_on_delete; "
                           "DROP TABLE queue_totals; PRAGMA user_version = 0;")
                    .ok());
  }
  reopen();
  // The table was dropped with its contents, so these numbers can only come from counting the
  // queued messages again.
  EXPECT_EQ(*store_->queue_totals("dev-b"), (std::pair<std::uint64_t, std::uint64_t>{1, 8}));
}

TEST_F(RelayStoreTest, DeviceCapRefusesEnrolmentOnlyForTheFullAccount) {
  reopen(StoreLimits{2});
  EXPECT_EQ(*store_->enrol_device("user-1", {"dev-c", "C", "key"}), EnrolOutcome::kDeviceLimit);
  // For a device already in the account this is the answer even at the cap, as it would take no
  // new place.
  EXPECT_EQ(*store_->enrol_device("user-1", {"dev-a", "A", "key"}), EnrolOutcome::kAlreadyEnrolled);
  EXPECT_EQ(*store_->enrol_device("user-2", {"dev-y", "Y", "key"}), EnrolOutcome::kEnrolled);
  EXPECT_EQ(store_->list_devices("user-1")->size(), 2u);
}

TEST_F(RelayStoreTest, LastSeenShowsAtOnceAndIsWrittenByTheFlush) {
  set_clock_for_testing([] { return std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}; });
  ASSERT_TRUE(*store_->touch_device("user-1", "dev-b"));
  set_clock_for_testing({});
  auto devices = *store_->list_devices("user-1");
  // Nothing has been flushed yet, so the listing has to merge the time held in memory with what
  // the file says.
  EXPECT_EQ(devices[1].last_seen, "2030-01-01 00:00:00");
  EXPECT_NE(devices[0].last_seen, "2030-01-01 00:00:00");
  // Times not yet flushed live only in the store object, so this has to come before the reopening
  // for the value to be found in the file.
  ASSERT_TRUE(store_->flush_touches().ok());
  reopen();
  EXPECT_EQ((*store_->list_devices("user-1"))[1].last_seen, "2030-01-01 00:00:00");
}

// A device silent past the cutoff goes with its queue, freeing its place in the account; one seen since,
// even if only in memory so far, stays, and so do the messages it sent to others.
TEST_F(RelayStoreTest, SilentDevicesAreRemovedWithTheirQueue) {
  reopen(StoreLimits{2});
  // Sent by the device that is about to be removed, to one that stays; it is checked again after
  // the removal.
  ASSERT_TRUE(store_->queue_messages("user-1", "dev-b", {{"dev-a", "to-a"}}).ok());
  ASSERT_TRUE(store_->queue_messages("user-1", "dev-a", {{"dev-b", "to-b-1"}, {"dev-b", "to-b-2"}}).ok());
  // Long after every enrolment, dev-x is seen and written, dev-a seen only in memory so far.
  set_clock_for_testing([] { return std::chrono::sys_days{std::chrono::year{2040} / 6 / 1}; });
  ASSERT_TRUE(*store_->touch_device("user-2", "dev-x"));
  // Flushing between the two touches is what separates the cases: dev-x's time is in the file,
  // dev-a's only in memory. A removal that looked at the file alone would take dev-a as well.
  ASSERT_TRUE(store_->flush_touches().ok());
  ASSERT_TRUE(*store_->touch_device("user-1", "dev-a"));
  set_clock_for_testing({});

  // Only dev-b was last seen before the cutoff, so one device goes.
  EXPECT_EQ(*store_->expire_devices("2040-01-01 00:00:00"), 1);
  auto devices = *store_->list_devices("user-1");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device_id, "dev-a");
  EXPECT_EQ(payloads("dev-b"), std::vector<std::string>{});
  // The totals have to fall with the queue, or a device enrolled under this id later would start
  // with its quota partly used.
  EXPECT_EQ(*store_->queue_totals("dev-b"), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(payloads("dev-a"), std::vector<std::string>{"to-a"});
  // The removed device is unknown to the account from here on; touching it does not bring it back.
  EXPECT_FALSE(*store_->touch_device("user-1", "dev-b"));
  EXPECT_EQ(*store_->expire_devices("2040-01-01 00:00:00"), 0);
  // The freed place takes a device again, the removed one included.
  EXPECT_EQ(*store_->enrol_device("user-1", {"dev-b", "B", "key"}), EnrolOutcome::kEnrolled);
  // dev-a and the returned dev-b fill the two places again, so exactly one place had been freed.
  EXPECT_EQ(*store_->enrol_device("user-1", {"dev-c", "C", "key"}), EnrolOutcome::kDeviceLimit);
}

}  // namespace
}  // namespace tovrell::relay
