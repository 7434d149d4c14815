/*
 * Drives the task commands and then reads what they write beside the task row: the sync log, the
 * activity feed, the search index and the tombstones. Many checks compare the exact stored text,
 * because the logged JSON has to be right as well as the returned task. A settable clock supplies
 * known times for the stamps and for the list order. The closing tests cover listing with its
 * filters and sort order, and a row that cannot be read.
 */
#include "commands/tasks.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

constexpr const char* kLater = "2026-03-05 00:00:00";
constexpr const char* kLatest = "2026-03-06 00:00:00";

// With only a title given, create falls back to its defaults, while update resets status and
// priority to those defaults and clears the other optional input fields.
TaskInput titled(const std::string& title) { return TaskInput{title, {}, {}, {}, {}, {}, {}}; }

class TasksTest : public tovrell::testing::RecordFixture {
 protected:
  std::string add(TaskInput input) {
    auto made = create_task(*state, std::move(input), kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }

  std::vector<std::string> titles(const Result<std::vector<model::Task>>& list) {
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& t : *list) out.push_back(t.title);
    return out;
  }

  // The clock stays at this time until it is set again. The lambda keeps the pointer and parses it
  // at each reading, so pass a literal or another string that outlives it, in a form
  // parse_timestamp accepts.
  void at(const char* time) {
    set_clock_for_testing([time] { return *parse_timestamp(time); });
  }
};

TEST_F(TasksTest, CreateStoresDefaultsAndLogsTwelveKeys) {
  auto made = create_task(*state, titled("Call"), kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string id = made->id;
  EXPECT_EQ(made->status, "todo");
  EXPECT_EQ(made->priority, "medium");
  EXPECT_EQ(made->assignee_id, kUserId);
  EXPECT_EQ(made->created_by, kUserId);
  EXPECT_FALSE(made->description || made->due_date || made->completed_at || made->entity_type || made->entity_id);
  EXPECT_EQ(made->created_at, kNow);
  EXPECT_EQ(made->updated_at, kNow);

  const std::string now = kNow;
  // The logged object has its keys in alphabetical order and writes unset fields as null.
  // completed_at is not among the twelve, though the logs of update and complete carry it.
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"assignee_id":")" + std::string(kUserId) + R"(","created_at":")" + now + R"(","created_by":")" +
                kUserId + R"(","description":null,"due_date":null,"entity_id":null,"entity_type":null,"id":")" + id +
                R"(","priority":"medium","status":"todo","title":"Call","updated_at":")" + now + R"("})");
  EXPECT_EQ(one("SELECT op_type || '|' || entity_type || '|' || quote(changed_fields) FROM sync_oplog"),
            "INSERT|task|NULL");
  // The closing bar shows that a missing description is indexed as empty text: a NULL body would
  // turn the whole joined string into NULL.
  EXPECT_EQ(one("SELECT entity_type || '|' || entity_id || '|' || title || '|' || body || '|' FROM search_index"),
            "task|" + id + "|Call||");
  EXPECT_EQ(one("SELECT action || '|' || entity_type || '|' || entity_name || '|' || quote(details) || '|' || user_id "
                "FROM activities"),
            std::string("created|task|Call|NULL|") + kUserId);
}

TEST_F(TasksTest, CreateKeepsGivenValuesEmptyTextIncluded) {
  auto made = create_task(*state,
                          TaskInput{"Call", std::string("ring Ann"), std::string(""), std::string("urgent"),
                                    std::string("2026-04-01"), std::string("deal"), std::string("d1")},
                          kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->status, "");
  EXPECT_EQ(made->priority, "urgent");
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"assignee_id":")" + std::string(kUserId) + R"(","created_at":")" + kNow + R"(","created_by":")" +
                kUserId + R"(","description":"ring Ann","due_date":"2026-04-01","entity_id":"d1","entity_type":"deal",)"
                R"("id":")" + made->id + R"(","priority":"urgent","status":"","title":"Call","updated_at":")" + kNow +
                R"("})");
  EXPECT_EQ(one("SELECT body FROM search_index"), "ring Ann");
}

TEST_F(TasksTest, UpdateOverwritesInputFieldsKeepsCompletionAndLogsTheWholeTask) {
  std::string id = add(TaskInput{"Call", std::string("x"), std::string("in_progress"), std::string("high"),
                                 std::string("2026-04-01"), std::string("deal"), std::string("d1")});
  at(kLater);
  ASSERT_TRUE(complete_task(*state, id, kUserId).ok());
  at(kLatest);
  auto updated = update_task(*state, id, titled("Call back"), kUserId);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->status, "todo");
  EXPECT_EQ(updated->priority, "medium");
  EXPECT_EQ(updated->completed_at, kLater);
  EXPECT_EQ(updated->updated_at, kLatest);
  EXPECT_EQ(updated->created_at, kNow);
  EXPECT_EQ(updated->assignee_id, kUserId);
  EXPECT_FALSE(updated->description || updated->due_date || updated->entity_type || updated->entity_id);

  // The completion time and assignee travel too, so a peer that applies this keeps them as they are here.
  EXPECT_EQ(one("SELECT changed_fields FROM sync_oplog ORDER BY sequence_id DESC LIMIT 1"),
            R"(["title","description","status","priority","due_date","completed_at","entity_type","entity_id","assignee_id"])");
  // The values hold the nine changed fields plus id and updated_at, eleven keys in all. created_at
  // and created_by stay out, since an update does not change them.
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog ORDER BY sequence_id DESC LIMIT 1"),
            std::string(R"({"assignee_id":")") + kUserId + R"(","completed_at":")" + kLater +
                R"(","description":null,"due_date":null,"entity_id":null,"entity_type":null,"id":")" + id +
                R"(","priority":"medium","status":"todo","title":"Call back","updated_at":")" + kLatest + R"("})");
  EXPECT_EQ(one("SELECT title || '|' || body || '|' FROM search_index"), "Call back||");
  EXPECT_EQ(one("SELECT entity_name FROM activities WHERE action = 'updated'"), "Call back");
}

// Completing a finished task is not a no-op: the second call moves both stamps to its own time and
// adds another activity and another log row.
TEST_F(TasksTest, CompleteStampsTimeAgainOnEveryCall) {
  std::string id = add(TaskInput{"Call", std::string("ring"), {}, {}, {}, {}, {}});
  at(kLater);
  auto first = complete_task(*state, id, kUserId);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->status, "done");
  EXPECT_EQ(first->completed_at, kLater);
  EXPECT_EQ(first->updated_at, kLater);
  at(kLatest);
  auto second = complete_task(*state, id, kUserId);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->completed_at, kLatest);
  EXPECT_EQ(second->updated_at, kLatest);

  EXPECT_EQ(column("SELECT entity_name FROM activities WHERE action = 'completed'"),
            (std::vector<std::string>{"Call", "Call"}));
  // Each completion logs the whole task.
  auto whole_task = [&](const char* at) {
    return std::string(R"({"assignee_id":")") + kUserId + R"(","completed_at":")" + at +
           R"(","description":"ring","due_date":null,"entity_id":null,"entity_type":null,"id":")" + id +
           R"(","priority":"medium","status":"done","title":"Call","updated_at":")" + at + R"("})";
  };
  EXPECT_EQ(column("SELECT field_values FROM sync_oplog WHERE op_type = 'UPDATE' ORDER BY sequence_id"),
            (std::vector<std::string>{whole_task(kLater), whole_task(kLatest)}));
  EXPECT_EQ(one("SELECT title || '|' || body FROM search_index"), "Call|ring");
  EXPECT_EQ(count("search_index"), 1);
}

TEST_F(TasksTest, CompleteOfMissingIdFailsBeforeAnyWrite) {
  add(titled("Call"));
  // Taken after the task is added, so the comparison below shows only what the failed call wrote.
  // A missing id is an error here, whereas delete accepts one.
  const auto before = side_rows();
  auto done = complete_task(*state, "no-such-id", kUserId);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Query returned no rows");
  EXPECT_EQ(side_rows(), before);
}

// An unknown user neither fails the change nor keeps it out of the sync log; only the activity is
// dropped. The one activity left comes from the create by the known user. Completion is logged as
// an UPDATE, hence two of them.
TEST_F(TasksTest, ChangesByUnknownUserAreLoggedWithoutActivity) {
  std::string id = add(titled("Call"));
  ASSERT_TRUE(update_task(*state, id, titled("Call 2"), "nobody").ok());
  ASSERT_TRUE(complete_task(*state, id, "nobody").ok());
  ASSERT_TRUE(delete_task(*state, id, "nobody").ok());
  EXPECT_EQ(column("SELECT action FROM activities"), std::vector<std::string>{"created"});
  EXPECT_EQ(column("SELECT op_type FROM sync_oplog ORDER BY sequence_id"),
            (std::vector<std::string>{"INSERT", "UPDATE", "UPDATE", "DELETE"}));
}

TEST_F(TasksTest, DeleteRemovesRowAndEntryAndLogsTheTitle) {
  std::string id = add(titled("Call"));
  ASSERT_TRUE(delete_task(*state, id, kUserId).ok());
  EXPECT_EQ(count("tasks"), 0);
  EXPECT_EQ(count("search_index"), 0);
  EXPECT_EQ(one("SELECT entity_name FROM activities WHERE action = 'deleted'"), "Call");
  EXPECT_EQ(one("SELECT entity_type || '|' || entity_id FROM sync_tombstones"), "task|" + id);

  // Deleting an id that was never stored succeeds and still leaves an activity, a log row and a
  // tombstone. The name is then empty text, which quote tells apart from NULL.
  ASSERT_TRUE(delete_task(*state, "ghost", kUserId).ok());
  EXPECT_EQ(one("SELECT quote(entity_name) FROM activities WHERE entity_id = 'ghost'"), "''");
  EXPECT_EQ(one("SELECT op_type FROM sync_oplog WHERE entity_id = 'ghost'"), "DELETE");
  EXPECT_EQ(one("SELECT count(*) FROM sync_tombstones WHERE entity_id = 'ghost'"), "1");
}

// Dated tasks come by due date, earliest first, and equal dates by creation time, newest first. An
// empty due date is text, not NULL, so it counts as dated and sorts ahead of 2026-04-01. "april
// old" is added last but stamped twelve hours before "april new", so the stamp decides and not the
// order of insertion.
TEST_F(TasksTest, ListPutsDatedTasksFirstThenUndatedNewestFirst) {
  at("2026-01-01 00:00:00");
  add(TaskInput{"undated old", {}, {}, {}, {}, {}, {}});
  add(TaskInput{"may", {}, {}, {}, std::string("2026-05-01"), {}, {}});
  at("2026-01-02 00:00:00");
  add(TaskInput{"undated new", {}, {}, {}, {}, {}, {}});
  add(TaskInput{"empty date", {}, {}, {}, std::string(""), {}, {}});
  add(TaskInput{"april new", {}, {}, {}, std::string("2026-04-01"), {}, {}});
  at("2026-01-01 12:00:00");
  add(TaskInput{"april old", {}, {}, {}, std::string("2026-04-01"), {}, {}});
  EXPECT_EQ(titles(list_tasks(*state, {}, {}, {}, {}, {})),
            (std::vector<std::string>{"empty date", "april new", "april old", "may", "undated new", "undated old"}));
}

TEST_F(TasksTest, ListFiltersAreExactAndNumberedInOrder) {
  // Created a second apart, oldest first, so the list comes newest first: f, e, d, c, b, a.
  const std::vector<TaskInput> inputs = {
      {"a", {}, std::string("todo"), {}, {}, std::string("deal"), std::string("d1")},
      {"b", {}, std::string("done"), {}, {}, std::string("deal"), std::string("d1")},
      {"c", {}, std::string("todo"), {}, {}, std::string("contact"), std::string("d1")},
      {"d", {}, std::string("todo"), {}, {}, std::string("deal"), std::string("d2")},
      {"e", {}, std::string(""), {}, {}, {}, {}},
      {"f", {}, std::string("Todo"), {}, {}, std::string("deal"), std::string("d1")},
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto stamp = *parse_timestamp("2026-01-01 00:00:00") + std::chrono::seconds(i);
    // stamp is copied into the lambda because the clock is read later, when add runs.
    set_clock_for_testing([stamp] { return stamp; });
    add(inputs[i]);
  }
  using O = std::optional<std::string>;
  using I = std::optional<std::int64_t>;
  struct Case {
    O status, entity_type, entity_id;
    I limit, offset;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {}, {}, {"f", "e", "d", "c", "b", "a"}},
      {O("todo"), {}, {}, {}, {}, {"d", "c", "a"}},
      {O(""), {}, {}, {}, {}, {"e"}},
      {{}, O("deal"), {}, {}, {}, {"f", "d", "b", "a"}},
      {{}, {}, O("d1"), {}, {}, {"f", "c", "b", "a"}},
      {O("todo"), {}, O("d1"), {}, {}, {"c", "a"}},
      {{}, O("deal"), O("d1"), {}, {}, {"f", "b", "a"}},
      {O("todo"), O("deal"), O("d1"), {}, {}, {"a"}},
      {O("todo"), O("deal"), O("d1"), I(0), {}, {}},
      {O("todo"), O("deal"), {}, I(1), I(1), {"a"}},
      {O("todo"), {}, O("d1"), I(1), I(0), {"c"}},
      {{}, {}, {}, I(2), I(1), {"e", "d"}},
      {{}, {}, {}, I(-1), I(-3), {"f", "e", "d", "c", "b", "a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(titles(list_tasks(*state, c.status, c.entity_type, c.entity_id, c.limit, c.offset)), c.titles)
        << c.status.value_or("-") << "|" << c.entity_type.value_or("-") << "|" << c.entity_id.value_or("-") << "|"
        << c.limit.value_or(100) << "|" << c.offset.value_or(0);
}

TEST_F(TasksTest, UnreadableRowsAreLeftOutOfListsAndFailTheirRead) {
  add(titled("fine"));
  // Plain SQL is used because TaskInput holds the due date as text, while SQLite keeps a blob
  // unconverted even in a text column. The list skips the row and still succeeds; the direct read
  // fails and names the column.
  exec(std::string("INSERT INTO tasks (id, title, due_date, created_by) VALUES ('r', 'blob date', X'00', '") + kUserId +
       "')");
  EXPECT_EQ(titles(list_tasks(*state, {}, {}, {}, {}, {})), std::vector<std::string>{"fine"});
  auto read = get_task(*state, "r");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Invalid column type Blob at index: 5, name: due_date");
}

}  // namespace
