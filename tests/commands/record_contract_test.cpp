// The contract every record kind's commands keep, as one typed test over the kinds: a record made by
// a user who is not there is refused by its foreign key and leaves nothing behind; an update of an id
// that is not there (ids match case and all) is "not found" and writes nothing; a change by an unknown
// user is kept and logged for sync without a feed row; a delete of a missing id still leaves its feed
// row and a tombstone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "commands/calendar.h"
#include "commands/companies.h"
#include "commands/contacts.h"
#include "commands/deals.h"
#include "commands/notes.h"
#include "commands/tasks.h"
#include "record_fixture.h"

namespace tovrell::commands {
namespace {

using testing::kUserId;

// Each kind: its table, the column that holds the name a test gives it, an input of that name, its
// commands, and the search entry column that shows the name.
struct Contacts {
  static constexpr const char* kType = "contact";
  static constexpr const char* kTable = "contacts";
  static constexpr const char* kNameColumn = "first_name";
  static constexpr const char* kSearchColumn = "title";
  // The fixed "Lee" and the suffix in searched belong together: named("Ann") must end up in the
  // search index as "Ann Lee". Change one and the search check of the feed tests fails for this
  // kind alone.
  static ContactInput named(const std::string& name) { return ContactInput{name, "Lee", {}, {}, {}, {}}; }
  static std::string searched(const std::string& name) { return name + " Lee"; }
  // The return type is deduced because each create command may return a result type of its own.
  // The tests rely only on ok(), error(), error_kind() and the id behind the arrow.
  static auto create(DbState& s, const std::string& name, const std::string& user) {
    return create_contact(s, named(name), user);
  }
  static auto update(DbState& s, const std::string& id, const std::string& name, const std::string& user) {
    return update_contact(s, id, named(name), user);
  }
  // Takes whatever record type the update command returns, so the shared test can read the name
  // back without knowing the field it sits in.
  static std::string name_of(const auto& record) { return record.first_name; }
  static Status remove(DbState& s, const std::string& id, const std::string& user) {
    return delete_contact(s, id, user);
  }
};

struct Companies {
  static constexpr const char* kType = "company";
  static constexpr const char* kTable = "companies";
  static constexpr const char* kNameColumn = "name";
  static constexpr const char* kSearchColumn = "title";
  static CompanyInput named(const std::string& name) { return CompanyInput{name, {}, {}, {}, {}, {}}; }
  static std::string searched(const std::string& name) { return name; }
  static auto create(DbState& s, const std::string& name, const std::string& user) {
    return create_company(s, named(name), user);
  }
  static auto update(DbState& s, const std::string& id, const std::string& name, const std::string& user) {
    return update_company(s, id, named(name), user);
  }
  static std::string name_of(const auto& record) { return record.name; }
  static Status remove(DbState& s, const std::string& id, const std::string& user) {
    return delete_company(s, id, user);
  }
};

struct Deals {
  static constexpr const char* kType = "deal";
  static constexpr const char* kTable = "deals";
  static constexpr const char* kNameColumn = "name";
  static constexpr const char* kSearchColumn = "title";
  // The input is filled by position, so the name has to stay the first field. The same holds for
  // the other kinds, and a field added in front of it would silently move the name elsewhere if
  // the types allowed it.
  static DealInput named(const std::string& name) { return DealInput{name, {}, {}, {}, {}, {}, {}, {}, {}}; }
  static std::string searched(const std::string& name) { return name; }
  static auto create(DbState& s, const std::string& name, const std::string& user) {
    return create_deal(s, named(name), user);
  }
  static auto update(DbState& s, const std::string& id, const std::string& name, const std::string& user) {
    return update_deal(s, id, named(name), user);
  }
  static std::string name_of(const auto& record) { return record.name; }
  static Status remove(DbState& s, const std::string& id, const std::string& user) { return delete_deal(s, id, user); }
};

struct Tasks {
  static constexpr const char* kType = "task";
  static constexpr const char* kTable = "tasks";
  static constexpr const char* kNameColumn = "title";
  static constexpr const char* kSearchColumn = "title";
  static TaskInput named(const std::string& name) { return TaskInput{name, {}, {}, {}, {}, {}, {}}; }
  static std::string searched(const std::string& name) { return name; }
  static auto create(DbState& s, const std::string& name, const std::string& user) {
    return create_task(s, named(name), user);
  }
  static auto update(DbState& s, const std::string& id, const std::string& name, const std::string& user) {
    return update_task(s, id, named(name), user);
  }
  static std::string name_of(const auto& record) { return record.title; }
  static Status remove(DbState& s, const std::string& id, const std::string& user) { return delete_task(s, id, user); }
};

struct Notes {
  static constexpr const char* kType = "note";
  static constexpr const char* kTable = "notes";
  // A note has no name of its own here, so the test's name is stored in the body, and the search
  // check reads the body column instead of the title.
  static constexpr const char* kNameColumn = "body";
  static constexpr const char* kSearchColumn = "body";
  // The name goes second; the first field is left empty.
  static NoteInput named(const std::string& name) { return NoteInput{{}, name, {}, {}}; }
  static std::string searched(const std::string& name) { return name; }
  static auto create(DbState& s, const std::string& name, const std::string& user) {
    return create_note(s, named(name), user);
  }
  static auto update(DbState& s, const std::string& id, const std::string& name, const std::string& user) {
    return update_note(s, id, named(name), user);
  }
  static std::string name_of(const auto& record) { return record.body; }
  static Status remove(DbState& s, const std::string& id, const std::string& user) { return delete_note(s, id, user); }
};

// Calendar events keep no feed and their updates name no user.
struct Events {
  // This kind leaves out kSearchColumn, searched, name_of and remove. Only the FeedContract bodies
  // use them, so it compiles in AllKinds but would not in FeedKinds.
  static constexpr const char* kType = "calendar_event";
  static constexpr const char* kTable = "calendar_events";
  static constexpr const char* kNameColumn = "title";
  // Plain "a" and "b" fill the third and fourth fields. The create command has to take them as
  // they are, since add expects success with this input.
  static CalendarEventInput named(const std::string& name) {
    return CalendarEventInput{name, {}, "a", "b", {}, {}, {}, {}};
  }
  static auto create(DbState& s, const std::string& name, const std::string& user) {
    return create_event(s, named(name), user);
  }
  // The user is accepted and dropped, which lets the typed tests call update with the same four
  // arguments for every kind.
  static auto update(DbState& s, const std::string& id, const std::string& name, const std::string&) {
    return update_event(s, id, named(name));
  }
};

// The base class depends on Kind, so the test bodies must reach inherited helpers through this->.
// Inside this namespace a bare testing means tovrell::testing; GoogleTest's own names need the
// leading colons.
template <typename Kind>
class RecordContract : public testing::RecordFixture {
 protected:
  // Creates a record as the fixture's one user and returns its id. A failure is reported without
  // stopping the test, because the ASSERT macros cannot be used in a function that returns a
  // value; the caller then gets an empty id.
  std::string add(const std::string& name) {
    auto made = Kind::create(*state, name, kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }
  // Reads the name straight from the table, past the commands. The id is pasted into the SQL, so
  // it must not contain a single quote. Since one() expects exactly one row, this also checks that
  // the record exists.
  std::string stored_name(const std::string& id) {
    return one(std::string("SELECT ") + Kind::kNameColumn + " FROM " + Kind::kTable + " WHERE id = '" + id + "'");
  }
};

using AllKinds = ::testing::Types<Contacts, Companies, Deals, Tasks, Notes, Events>;
// Each test below runs once per kind, so two tests over six kinds make twelve runs, each with its
// own fresh database.
TYPED_TEST_SUITE(RecordContract, AllKinds);

TYPED_TEST(RecordContract, CreateByUnknownUserFailsAndWritesNothing) {
  // The fixture inserts only kUserId, so none of these names has a row in users for the foreign
  // key to find.
  for (const char* user : {"", "nobody", "no-such-user"}) {
    auto made = TypeParam::create(*this->state, "Test", user);
    // Must be fatal: the error checks below make sense only for a failed result.
    ASSERT_FALSE(made.ok()) << user;
    EXPECT_EQ(made.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(made.error_kind(), ErrorKind::kConstraint);
  }
  // Counted after all three attempts, so one leftover row from any of them is enough to fail. The
  // fixture adds no records, which makes zero the right baseline.
  EXPECT_EQ(this->count(TypeParam::kTable), 0);
  EXPECT_EQ(this->side_rows(), 0);
}

TYPED_TEST(RecordContract, UpdateOfMissingIdFailsAndWritesNothing) {
  const std::string id = this->add("Ann");
  // Taken after add, so whatever the create itself wrote is part of the baseline and only the
  // failing updates could change the sum.
  const auto before = this->side_rows();
  // The same id in capitals tests that ids are compared exactly. It needs at least one lowercase
  // letter in the id; otherwise upper would equal id and the update would find its row.
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& missing : {std::string("no-such-id"), std::string("ghost"), upper}) {
    auto updated = TypeParam::update(*this->state, missing, "X", kUserId);
    ASSERT_FALSE(updated.ok()) << missing;
    // The same text run_record_command gives when require_row is set and the statement changed no
    // row; record_frame_test.cpp checks it there.
    EXPECT_EQ(updated.error(), "Query returned no rows");
    EXPECT_EQ(updated.error_kind(), ErrorKind::kNotFound);
  }
  EXPECT_EQ(this->side_rows(), before);
  // Proves that the capitalised id did not reach the stored record, which a changed name "X" would
  // show.
  EXPECT_EQ(this->stored_name(id), "Ann");
}

// The kinds that keep an activity feed.
template <typename Kind>
class FeedContract : public RecordContract<Kind> {};

using FeedKinds = ::testing::Types<Contacts, Companies, Deals, Tasks, Notes>;
// The helpers come from RecordContract, but its two tests are not run again here, because
// GoogleTest registers tests by suite and not by inheritance.
TYPED_TEST_SUITE(FeedContract, FeedKinds);

TYPED_TEST(FeedContract, UpdateByUnknownUserKeepsTheChangeWithoutActivity) {
  const std::string id = this->add("Ann");
  // The create contract refuses an unknown user, yet this update goes through: created_by keeps
  // the first user, as checked below, and losing the feed row does not fail the command.
  auto updated = TypeParam::update(*this->state, id, "Anne", "nobody");
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(TypeParam::name_of(*updated), "Anne");
  EXPECT_EQ(updated->created_by, kUserId);
  EXPECT_EQ(this->stored_name(id), "Anne");
  // Filtered by action because add may leave a feed row of its own. The result is text, hence "0"
  // and not a number.
  EXPECT_EQ(this->one("SELECT count(*) FROM activities WHERE action = 'updated'"), "0");
  EXPECT_EQ(this->one("SELECT count(*) FROM sync_oplog WHERE op_type = 'UPDATE'"), "1");
  // Without a WHERE clause, one() also proves that a single search entry is left: the update
  // replaced the entry made by the create instead of adding a second. For a contact the expected
  // text is "Anne Lee".
  EXPECT_EQ(this->one(std::string("SELECT ") + TypeParam::kSearchColumn + " FROM search_index"),
            TypeParam::searched("Anne"));
}

TYPED_TEST(FeedContract, DeleteOfMissingIdLogsAnEmptyNameAndATombstone) {
  // Nothing was created, so the delete matches no row and still has to succeed, unlike an update
  // of a missing id.
  ASSERT_TRUE(TypeParam::remove(*this->state, "ghost", kUserId).ok());
  // The columns are joined because one() reads only the first column. quote() writes an empty name
  // as two single quotes and a NULL as the word NULL, so the two cannot be confused. A contact
  // gives deleted|''|contact|ghost.
  EXPECT_EQ(this->one("SELECT action || '|' || quote(entity_name) || '|' || entity_type || '|' || entity_id "
                      "FROM activities"),
            std::string("deleted|''|") + TypeParam::kType + "|ghost");
  // In SQL, joining text with NULL gives NULL, so without quote() the whole line would be lost
  // when field_values is NULL.
  EXPECT_EQ(this->one("SELECT op_type || '|' || entity_type || '|' || quote(field_values) FROM sync_oplog"),
            std::string("DELETE|") + TypeParam::kType + "|NULL");
  EXPECT_EQ(this->one("SELECT entity_type || '|' || entity_id FROM sync_tombstones"),
            std::string(TypeParam::kType) + "|ghost");
}

}  // namespace
}  // namespace tovrell::commands
