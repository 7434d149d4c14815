/*
 * Checks how list_activities filters, orders, pages and reads activity rows, and what log_activity
 * stores. The fixture adds five rows with fixed times to the RecordFixture database, and ids()
 * reduces a listing to its ids, so one comparison covers both order and membership. The last test
 * clears those rows, writes its own through log_activity and reads them back through the command
 * and with plain SQL.
 */
#include "commands/activities.h"

#include <gtest/gtest.h>

#include "record_fixture.h"
#include "storage/activity_writer.h"

using tovrell::storage::kActionCompleted;
using tovrell::storage::kActionCreated;
using tovrell::storage::kActionDeleted;
using tovrell::storage::kActionStageChanged;
using tovrell::storage::kActionUpdated;
using tovrell::storage::log_activity;
using tovrell::storage::stage_change_details;

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kUserId;

namespace {

class ActivitiesTest : public tovrell::testing::RecordFixture {
 protected:
  // a2 is inserted before a3 but is a day newer, so a listing in insertion order, forwards or
  // backwards, fails the tests.
  void SetUp() override {
    RecordFixture::SetUp();
    // Times are set by hand: the column default has one-second resolution.
    const char* rows[][4] = {
        {"a1", "contact", "c1", "2026-01-01 10:00:00"}, {"a2", "company", "k1", "2026-01-03 10:00:00"},
        {"a3", "contact", "c1", "2026-01-02 10:00:00"}, {"a4", "contact", "c2", "2026-01-04 10:00:00"},
        {"a5", "contact", "", "2026-01-05 10:00:00"},
    };
    for (auto& r : rows)
      exec(std::string("INSERT INTO activities (id, action, entity_type, entity_id, entity_name, user_id, created_at) "
                       "VALUES ('") + r[0] + "', 'created', '" + r[1] + "', '" + r[2] + "', 'N', '" + kUserId +
           "', '" + r[3] + "')");
  }
  // A failed listing is recorded as a test failure and gives an empty list, so a test that expects
  // no ids still fails on an error.
  std::vector<std::string> ids(std::optional<std::string> type, std::optional<std::string> id,
                               std::optional<std::int64_t> limit = {}, std::optional<std::int64_t> offset = {}) {
    auto list = list_activities(*state, type, id, limit, offset);
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& a : *list) out.push_back(a.id);
    return out;
  }
};

TEST_F(ActivitiesTest, FiltersOnlyWithBothKeysNewestFirst) {
  using V = std::vector<std::string>;
  const V all = {"a5", "a4", "a2", "a3", "a1"};
  EXPECT_EQ(ids({}, {}), all);
  // A lone key filters nothing: a2 is a company row and still appears here, and a4 still appears
  // below although its id is c2.
  EXPECT_EQ(ids(std::string("contact"), {}), all);
  EXPECT_EQ(ids({}, std::string("c1")), all);
  EXPECT_EQ(ids(std::string("contact"), std::string("c1")), (V{"a3", "a1"}));
  EXPECT_EQ(ids(std::string("company"), std::string("c1")), V{});
  // An empty id still counts as a given key: it matches a5, whose entity_id is empty, and is not
  // treated as absent.
  EXPECT_EQ(ids(std::string("contact"), std::string("")), V{"a5"});
  EXPECT_EQ(ids({}, {}, 0), V{});
  EXPECT_EQ(ids({}, {}, 2, 1), (V{"a4", "a2"}));
  // A negative limit means no limit, as in SQLite, so skipping four of the five rows leaves a1.
  EXPECT_EQ(ids({}, {}, -1, 4), V{"a1"});
  EXPECT_EQ(ids({}, {}, {}, 10), V{});
}

TEST_F(ActivitiesTest, DefaultLimitIsFiftyAndUnreadableRowsAreLeftOut) {
  // These 60 rows are older than the fixture's five, so 65 rows exist and the newest-first check
  // below still begins with a5.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
       "INSERT INTO activities (id, action, entity_type, entity_id, user_id, created_at) "
       "SELECT 'x' || i, 'created', 'task', 't', '" + std::string(kUserId) + "', '2025-01-01 00:00:00' FROM n");
  EXPECT_EQ(ids({}, {}).size(), 50u);
  exec("UPDATE activities SET action = X'00' WHERE id = 'a4'");
  EXPECT_EQ(ids({}, {}, 4), (std::vector<std::string>{"a5", "a2", "a3"}));  // the limit counts the skipped row
}

TEST_F(ActivitiesTest, ReadsEveryFieldAndWritersUseTheirKind) {
  exec("DELETE FROM activities");
  {
    auto guard = state->conn.lock();
    ASSERT_TRUE(guard.ok());
    auto& c = **guard;
    ASSERT_TRUE(log_activity(c, "contact", kActionCreated, "c1", "Ann Lee", kUserId).ok());
    ASSERT_TRUE(log_activity(c, "company", kActionUpdated, "k1", "Acme", kUserId).ok());
    ASSERT_TRUE(log_activity(c, "deal", kActionStageChanged, "d1", "Big", kUserId,
                             stage_change_details("lead", "pro\"posal")).ok());
    ASSERT_TRUE(log_activity(c, "task", kActionCompleted, "t1", "Call", kUserId).ok());
    ASSERT_TRUE(log_activity(c, "note", kActionDeleted, "n1", "Untitled", kUserId).ok());
    // No user has this id, so the insert fails; the final query finds a single task row, the
    // completed one, so nothing of it was kept.
    auto bad = log_activity(c, "task", kActionCreated, "t2", "Call", "nobody");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "FOREIGN KEY constraint failed");
  }
  auto list = list_activities(*state, std::string("deal"), std::string("d1"), {}, {});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  const auto& a = (*list)[0];
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.action, "stage_changed");
  EXPECT_EQ(a.entity_type, "deal");
  EXPECT_EQ(a.entity_id, "d1");
  EXPECT_EQ(a.entity_name, "Big");
  EXPECT_EQ(a.details, R"({"from":"lead","to":"pro\"posal"})");
  EXPECT_EQ(a.user_id, kUserId);
  EXPECT_EQ(a.created_at.size(), 19u);
  // quote() turns a null details into the text NULL; without it the whole concatenation would be
  // null.
  EXPECT_EQ(column("SELECT entity_type || ':' || action || ':' || quote(details) FROM activities "
                   "WHERE entity_type != 'deal' ORDER BY entity_type"),
            (std::vector<std::string>{"company:updated:NULL", "contact:created:NULL", "note:deleted:NULL",
                                      "task:completed:NULL"}));
}

}  // namespace
