/*
 * Runs the calendar event commands against the fixture's database and compares the returned event,
 * the stored row and the change-log row of each write. Events are saved through the commands, then
 * read back with `one`, `count` or the list command; rows that the commands would not write are
 * inserted with plain SQL. Times are handled as text, so range filtering and ordering follow
 * string comparison and not calendar arithmetic. Creating, updating and deleting events must leave
 * the activity feed and the search index empty.
 */
#include "commands/calendar.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

// Later than `kNow`, so the update test can tell a kept creation time from a new update time.
constexpr const char* kLater = "2026-03-05 00:00:00";

// Fills in the required fields and leaves description, all-day flag, location and the linked
// entity absent. The times are passed on as given, which is why tests can use "a" and "b" where
// the value does not matter.
CalendarEventInput event(const std::string& title, const std::string& start, const std::string& end) {
  return CalendarEventInput{title, {}, start, end, {}, {}, {}, {}};
}

class CalendarTest : public tovrell::testing::RecordFixture {
 protected:
  // Gives back the new id, or an empty string after recording a failure, so the calling test
  // continues either way.
  std::string add(CalendarEventInput input) {
    auto made = create_event(*state, std::move(input), kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }

  // Keeps the order of the list, so comparing the titles checks the sorting as well as the
  // selection.
  std::vector<std::string> titles(const Result<std::vector<model::CalendarEvent>>& list) {
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& e : *list) out.push_back(e.title);
    return out;
  }
};

TEST_F(CalendarTest, CreateWithoutAllDayStoresFalseAndWritesOnlyTheChangeLog) {
  auto made = create_event(*state, event("Demo", "2026-04-01 10:00", "2026-04-01 11:00"), kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string id = made->id;
  EXPECT_FALSE(made->all_day);
  EXPECT_FALSE(made->description || made->location || made->entity_type || made->entity_id);
  EXPECT_EQ(made->created_by, kUserId);
  EXPECT_EQ(made->created_at, kNow);
  // Checks type and value together: a stored NULL would make the whole concatenation NULL, and
  // text would begin with "text" instead of "integer".
  EXPECT_EQ(one("SELECT typeof(all_day) || all_day FROM calendar_events"), "integer0");
  const std::string now = kNow;
  // The JSON is compared as text: keys in alphabetical order, absent fields written as null, and
  // the flag as `false` although the column holds 0.
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"all_day":false,"created_at":")" + now + R"(","created_by":")" + kUserId +
                R"(","description":null,"end_time":"2026-04-01 11:00","entity_id":null,"entity_type":null,"id":")" +
                id + R"(","location":null,"start_time":"2026-04-01 10:00","title":"Demo","updated_at":")" + now +
                R"("})");
  // `quote` turns an SQL NULL into the word NULL. Without it one NULL column would make the joined
  // string NULL.
  EXPECT_EQ(one("SELECT op_type || '|' || entity_type || '|' || entity_id || '|' || quote(changed_fields) "
                "FROM sync_oplog"),
            "INSERT|calendar_event|" + id + "|NULL");
  // Neither count can be negative, so a sum of zero proves that both tables are empty.
  EXPECT_EQ(count("activities") + count("search_index"), 0);
}

TEST_F(CalendarTest, CreateWithEveryField) {
  auto made = create_event(*state,
                           CalendarEventInput{"Fair", std::string("stand 4"), "2026-04-01", "2026-04-03", true,
                                              std::string("Oslo"), std::string("deal"), std::string("d1")},
                           kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(made->all_day);
  EXPECT_EQ(one("SELECT all_day FROM calendar_events"), "1");
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"all_day":true,"created_at":")" + std::string(kNow) + R"(","created_by":")" + kUserId +
                R"(","description":"stand 4","end_time":"2026-04-03","entity_id":"d1","entity_type":"deal","id":")" +
                made->id + R"(","location":"Oslo","start_time":"2026-04-01","title":"Fair","updated_at":")" + kNow +
                R"("})");
}

// An update replaces the whole record, so fields absent from the input are cleared, not kept. The
// log names the eight editable fields in `changed_fields`, while `field_values` has ten keys:
// those eight plus `id` and `updated_at`. The creator and creation time are not logged again.
TEST_F(CalendarTest, UpdateSetsAbsentAllDayBackToFalseAndLogsTenKeys) {
  std::string id = add(CalendarEventInput{"Fair", std::string("x"), "2026-04-01", "2026-04-03", true,
                                          std::string("Oslo"), std::string("deal"), std::string("d1")});
  // Moves the clock between create and update, so the update's stamp differs from the time of
  // creation.
  set_clock_for_testing([] { return *parse_timestamp(kLater); });
  auto updated = update_event(*state, id, event("Fair 2", "2026-05-01", "2026-05-02"));
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_FALSE(updated->all_day);
  EXPECT_FALSE(updated->description || updated->location || updated->entity_type || updated->entity_id);
  EXPECT_EQ(updated->created_by, kUserId);
  EXPECT_EQ(updated->created_at, kNow);
  EXPECT_EQ(updated->updated_at, kLater);
  EXPECT_EQ(one("SELECT all_day FROM calendar_events"), "0");
  EXPECT_EQ(one("SELECT changed_fields FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"(["title","description","start_time","end_time","all_day","location","entity_type","entity_id"])");
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"({"all_day":false,"description":null,"end_time":"2026-05-02","entity_id":null,"entity_type":null,)"
            R"("id":")" + id + R"(","location":null,"start_time":"2026-05-01","title":"Fair 2","updated_at":")" +
                kLater + R"("})");
  EXPECT_EQ(count("activities") + count("search_index"), 0);
}

TEST_F(CalendarTest, DeleteLogsTheDeleteAndTombstoneOnly) {
  std::string id = add(event("Demo", "a", "b"));
  // The second round deletes an id that never existed. It succeeds too, and leaves the same kind
  // of log row and tombstone as the real delete.
  for (const std::string& target : {id, std::string("ghost")}) {
    ASSERT_TRUE(delete_event(*state, target).ok());
    EXPECT_EQ(one("SELECT op_type || '|' || entity_type || '|' || quote(changed_fields) || '|' || "
                  "quote(field_values) FROM sync_oplog WHERE entity_id = '" + target + "' AND op_type = 'DELETE'"),
              "DELETE|calendar_event|NULL|NULL");
    EXPECT_EQ(one("SELECT entity_type FROM sync_tombstones WHERE entity_id = '" + target + "'"), "calendar_event");
  }
  EXPECT_EQ(count("calendar_events"), 0);
  EXPECT_EQ(count("activities") + count("search_index"), 0);
}

// An event is in range when its start is not after the range's end and its end is not before the
// range's start, both compared as text. For 2026-03-01 to 2026-03-31, "ends at start" and "starts
// at end" just touch and count. "last day with time" is left out: "2026-03-31 09:00" is longer
// than "2026-03-31" and so sorts after it. "reversed" passes because 03-20 is before 03-31 and
// 03-05 is after 03-01, though its own end precedes its start.
TEST_F(CalendarTest, RangeMeetsEventsAtBothEdgesByTextComparison) {
  add(event("ends at start", "2026-02-20", "2026-03-01"));
  add(event("starts at end", "2026-03-31", "2026-04-02"));
  add(event("inside", "2026-03-10 09:00", "2026-03-10 10:00"));
  add(event("last day with time", "2026-03-31 09:00", "2026-03-31 10:00"));
  add(event("before", "2026-02-01", "2026-02-28 23:59"));
  add(event("spans all", "2026-01-01", "2026-12-31"));
  add(event("reversed", "2026-03-20", "2026-03-05"));
  struct Case {
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::vector<std::string> titles;
  };
  // Every event ordered by start text, which differs from the order of insertion above. The cases
  // below expect it whenever a bound is absent: a single bound does not filter, so "before" is
  // listed even with a start of 2026-03-01.
  const std::vector<std::string> all = {"spans all",  "before",      "ends at start", "inside",
                                        "reversed",   "starts at end", "last day with time"};
  const std::vector<Case> cases = {
      {std::string("2026-03-01"), std::string("2026-03-31"),
       {"spans all", "ends at start", "inside", "reversed", "starts at end"}},
      {std::string("2026-03-06"), std::string("2026-03-19"), {"spans all", "inside"}},
      {std::string("2026-03-01"), {}, all},
      {{}, std::string("2026-03-31"), all},
      {{}, {}, all},
  };
  for (const auto& c : cases)
    EXPECT_EQ(titles(list_events(*state, c.start, c.end)), c.titles)
        << c.start.value_or("-") << ".." << c.end.value_or("-");
}

TEST_F(CalendarTest, RangedListHasNoLimitAndUnrangedStopsAtOneHundred) {
  // Makes 120 rows numbered 0 to 119. Padding to three digits makes text order equal number order,
  // so the first hundred by start time are "000" to "099".
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 119) "
       "INSERT INTO calendar_events (id, title, start_time, end_time, created_by) "
       "SELECT 'e' || i, printf('%03d', i), printf('2026-03-10 %03d', i), printf('2026-03-10 %03d', i), '" +
       std::string(kUserId) + "' FROM n");
  auto ranged = titles(list_events(*state, std::string("2026-03-01"), std::string("2026-03-31")));
  EXPECT_EQ(ranged.size(), 120u);
  auto unranged = titles(list_events(*state, {}, {}));
  ASSERT_EQ(unranged.size(), 100u);
  EXPECT_EQ(unranged.front(), "000");
  EXPECT_EQ(unranged.back(), "099");
}

TEST_F(CalendarTest, UnreadableRowsAreLeftOutOfListsAndFailTheirRead) {
  add(event("fine", "a", "b"));
  struct Case {
    const char* id;
    const char* all_day;
    const char* error;
  };
  // SQLite keeps these values despite the column's declared type, as 'yes' and 0.5 have no
  // lossless integer form. The third is an integer, but 4294967296 is 2^32 and does not fit in 32
  // bits.
  const std::vector<Case> cases = {
      {"t", "'yes'", "Invalid column type Text at index: 5, name: all_day"},
      {"r", "0.5", "Invalid column type Real at index: 5, name: all_day"},
      {"w", "4294967296", "Integer 4294967296 out of range at index 5"},
  };
  for (const auto& c : cases)
    exec(std::string("INSERT INTO calendar_events (id, title, start_time, end_time, all_day, created_by) VALUES ('") +
         c.id + "', 'bad', 'a', 'b', " + c.all_day + ", '" + kUserId + "')");
  // The list passes over the three bad rows without an error, whereas reading one by id reports
  // which column failed and why.
  EXPECT_EQ(titles(list_events(*state, {}, {})), std::vector<std::string>{"fine"});
  for (const auto& c : cases) {
    auto read = get_event(*state, c.id);
    ASSERT_FALSE(read.ok()) << c.id;
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
