/*
 * Runs the note commands against the fixture's database and checks both the returned record and
 * the rows left behind. Writes go through create_note, update_note and delete_note. Raw SQL then
 * reads notes, the activity feed, the search index and the sync log, so a command that returns the
 * right note but records the wrong side effect still fails. Tests that care about time replace the
 * clock before the command whose stamp they check.
 */
#include "commands/notes.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

// Has to differ from kNow, otherwise the update test could not tell a rewritten updated_at from an
// untouched one.
constexpr const char* kLater = "2026-03-05 00:00:00";

class NotesTest : public tovrell::testing::RecordFixture {
 protected:
  std::string add(NoteInput input) {
    // The input is moved on, so a caller that needs it again must pass a copy.
    auto made = create_note(*state, std::move(input), kUserId);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the test goes on with an empty id.
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }

  // Keeps the list's order, so comparing the result checks sorting as well as membership.
  std::vector<std::string> bodies(const Result<std::vector<model::Note>>& list) {
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& n : *list) out.push_back(n.body);
    return out;
  }
};

TEST_F(NotesTest, CreateWithoutTitleUsesTheDisplayTitleOnlyInFeedAndSearch) {
  auto made = create_note(*state, NoteInput{{}, "Met at the fair", {}, {}}, kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string id = made->id;
  EXPECT_FALSE(made->title);
  EXPECT_EQ(made->body, "Met at the fair");
  EXPECT_EQ(made->created_at, kNow);
  EXPECT_EQ(one("SELECT quote(title) FROM notes"), "NULL");
  // In SQLite, joining NULL with || makes the whole string NULL; quote() turns it into the text
  // NULL, so the other parts can still be compared.
  EXPECT_EQ(one("SELECT action || '|' || entity_type || '|' || entity_name || '|' || quote(details) FROM activities"),
            "created|note|Untitled note|NULL");
  EXPECT_EQ(one("SELECT entity_id || '|' || title || '|' || body FROM search_index"),
            id + "|Untitled note|Met at the fair");
  const std::string now = kNow;
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"body":"Met at the fair","created_at":")" + now + R"(","created_by":")" + kUserId +
                R"(","entity_id":null,"entity_type":null,"id":")" + id + R"(","title":null,"updated_at":")" + now +
                R"("})");
  EXPECT_EQ(one("SELECT op_type || '|' || entity_type || '|' || quote(changed_fields) FROM sync_oplog"),
            "INSERT|note|NULL");
}

TEST_F(NotesTest, DisplayTitleOfEachCommand) {
  struct Case {
    std::optional<std::string> title;
    const char* created_name;
    const char* deleted_name;
  };
  for (const auto& c : {Case{{}, "Untitled note", "Untitled"}, Case{std::string(""), "", ""},
                        Case{std::string("Fair"), "Fair", "Fair"}}) {
    std::string id = add(NoteInput{c.title, "body", {}, {}});
    ASSERT_TRUE(update_note(*state, id, NoteInput{c.title, "body 2", {}, {}}, kUserId).ok());
    ASSERT_TRUE(delete_note(*state, id, kUserId).ok());
    // All rounds share one database, so the query narrows to this note's id; rowid gives the order
    // in which the three entries were written.
    EXPECT_EQ(column("SELECT entity_name FROM activities WHERE entity_id = '" + id + "' ORDER BY rowid"),
              (std::vector<std::string>{c.created_name, c.created_name, c.deleted_name}));
  }
  EXPECT_EQ(count("search_index"), 0);
}

TEST_F(NotesTest, CreateWithEveryField) {
  auto made = create_note(*state, NoteInput{std::string("Fair"), "", std::string("deal"), std::string("d1")}, kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->title, "Fair");
  EXPECT_EQ(made->body, "");
  EXPECT_EQ(made->entity_type, "deal");
  EXPECT_EQ(made->entity_id, "d1");
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"body":"","created_at":")" + std::string(kNow) + R"(","created_by":")" + kUserId +
                R"(","entity_id":"d1","entity_type":"deal","id":")" + made->id + R"(","title":"Fair","updated_at":")" +
                kNow + R"("})");
}

TEST_F(NotesTest, UpdateOverwritesEveryFieldAndLogsSixKeys) {
  std::string id = add(NoteInput{std::string("Fair"), "old", std::string("deal"), std::string("d1")});
  // Moved only after the create, so created_at keeps kNow while the update stamps kLater.
  set_clock_for_testing([] { return *parse_timestamp(kLater); });
  // Absent optionals clear the stored title and link; they do not mean "leave unchanged".
  auto updated = update_note(*state, id, NoteInput{{}, "new", {}, {}}, kUserId);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_FALSE(updated->title || updated->entity_type || updated->entity_id);
  EXPECT_EQ(updated->body, "new");
  EXPECT_EQ(updated->created_at, kNow);
  EXPECT_EQ(updated->updated_at, kLater);
  EXPECT_EQ(one("SELECT changed_fields FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"(["title","body","entity_type","entity_id"])");
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"({"body":"new","entity_id":null,"entity_type":null,"id":")" + id +
                R"(","title":null,"updated_at":")" + kLater + R"("})");
  EXPECT_EQ(one("SELECT title || '|' || body FROM search_index"), "Untitled note|new");
}

TEST_F(NotesTest, ListFiltersOnlyWithBothKeysNewestFirst) {
  const std::vector<NoteInput> inputs = {
      {{}, "a", std::string("deal"), std::string("d1")},
      {{}, "b", std::string("deal"), std::string("d2")},
      {{}, "c", std::string("contact"), std::string("d1")},
      {{}, "d", {}, {}},
      {{}, "e", std::string("deal"), std::string("d1")},
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // One second apart per note, so newest first has a single right answer: e, d, c, b, a.
    const auto stamp = *parse_timestamp("2026-01-01 00:00:00") + std::chrono::seconds(i);
    // Captured by value, since the clock is called after this statement has finished.
    set_clock_for_testing([stamp] { return stamp; });
    add(inputs[i]);
  }
  using O = std::optional<std::string>;
  using I = std::optional<std::int64_t>;
  struct Case {
    O entity_type, entity_id;
    I limit, offset;
    std::vector<std::string> bodies;
  };
  // A lone type or id is ignored and lists everything, and "Deal" does not match "deal". Paging
  // applies after filtering: deal/d1 gives e, a, and limit 1 offset 1 leaves a. Limit 0 returns
  // nothing, while negative values act as no limit and no offset.
  const std::vector<Case> cases = {
      {{}, {}, {}, {}, {"e", "d", "c", "b", "a"}},
      {O("deal"), O("d1"), {}, {}, {"e", "a"}},
      {O("Deal"), O("d1"), {}, {}, {}},
      {O("deal"), {}, {}, {}, {"e", "d", "c", "b", "a"}},
      {{}, O("d1"), {}, {}, {"e", "d", "c", "b", "a"}},
      {O("deal"), O("d1"), I(1), I(1), {"a"}},
      {{}, {}, I(0), {}, {}},
      {{}, {}, I(-1), I(-2), {"e", "d", "c", "b", "a"}},
      {{}, {}, I(2), I(3), {"b", "a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bodies(list_notes(*state, c.entity_type, c.entity_id, c.limit, c.offset)), c.bodies)
        << c.entity_type.value_or("-") << "|" << c.entity_id.value_or("-");
}

TEST_F(NotesTest, UnreadableRowsAreLeftOutOfListsAndFailTheirRead) {
  add(NoteInput{{}, "fine", {}, {}});
  // Inserted with raw SQL because NoteInput can only carry a text title, not a blob.
  exec(std::string("INSERT INTO notes (id, title, body, created_by) VALUES ('b', X'00', 'blob title', '") + kUserId +
       "')");
  // One bad row must not fail the whole list, whereas asking for that row by id reports the error.
  EXPECT_EQ(bodies(list_notes(*state, {}, {}, {}, {})), std::vector<std::string>{"fine"});
  auto read = get_note(*state, "b");
  ASSERT_FALSE(read.ok());
  // The index counts from zero, so title is the second column read.
  EXPECT_EQ(read.error(), "Invalid column type Blob at index: 1, name: title");
}

}  // namespace
