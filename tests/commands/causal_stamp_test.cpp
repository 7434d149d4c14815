// Every local write of an existing record stores a time strictly after the one it replaces, and its
// change-log row (and a delete's tombstone) carries that same time, so a peer compares exactly it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/calendar.h"
#include "commands/companies.h"
#include "commands/contacts.h"
#include "commands/deals.h"
#include "commands/notes.h"
#include "commands/pipeline.h"
#include "commands/tasks.h"
#include "record_fixture.h"

namespace tovrell::commands {
namespace {

using testing::kNow;
using testing::kUserId;

// One command under test. `create` makes a fresh record and gives its id, `write` then changes or
// deletes that record, and `table` is pasted into SQL to age the row and read it back. `is_delete`
// picks the checks, since a deleted row has no `updated_at` left to read.
struct Write {
  const char* name;
  const char* type;
  const char* table;
  std::function<Result<std::string>(DbState&)> create;
  std::function<Status(DbState&, const std::string&)> write;
  bool is_delete = false;
};

// Drops the returned record and keeps only success or the error text, so updates returning
// different record types fit the one signature of `Write::write`.
template <typename R>
Status status_of(const Result<R>& result) {
  if (result.ok()) return {};
  return make_error(result.error());
}

// The same levelling for creates: whatever the record type, only its id is passed on.
template <typename R>
Result<std::string> id_of(Result<R> made) {
  if (!made.ok()) return make_error(made.error());
  return made->id;
}

class CausalStampTest : public testing::RecordFixture {
 protected:
  // Takes the newest log row of the record, since its create may have logged one too. A delete has
  // no field values, so `json_extract` yields NULL; `COALESCE` makes that "-", as a NULL would
  // otherwise swallow the whole string.
  std::string log_row(const std::string& id) {
    return one("SELECT op_type || '|' || timestamp || '|' || COALESCE(json_extract(field_values, '$.updated_at'), '-') "
               "FROM sync_oplog WHERE entity_id = '" + id + "' ORDER BY sequence_id DESC LIMIT 1");
  }
};

// Updates and deletes for each record type, plus the stage move and the task completion, which are
// commands of their own and must follow the same stamping rule. A new command that writes an
// existing record needs a row here to be covered.
const Write kWrites[] = {
    {"update contact", "contact", "contacts",
     [](DbState& s) { return id_of(create_contact(s, ContactInput{"Ann", "Lee", {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) {
       return status_of(update_contact(s, id, ContactInput{"Anne", "Lee", {}, {}, {}, {}}, kUserId));
     }},
    {"update company", "company", "companies",
     [](DbState& s) { return id_of(create_company(s, CompanyInput{"Acme", {}, {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) {
       return status_of(update_company(s, id, CompanyInput{"Acme 2", {}, {}, {}, {}, {}}, kUserId));
     }},
    {"update deal", "deal", "deals",
     [](DbState& s) { return id_of(create_deal(s, DealInput{"D", {}, {}, {}, {}, {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) {
       return status_of(update_deal(s, id, DealInput{"D2", {}, {}, {}, {}, {}, {}, {}, {}}, kUserId));
     }},
    {"stage move", "deal", "deals",
     [](DbState& s) { return id_of(create_deal(s, DealInput{"D", {}, {}, {}, {}, {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return status_of(update_deal_stage(s, id, "proposal", kUserId)); }},
    {"update task", "task", "tasks",
     [](DbState& s) { return id_of(create_task(s, TaskInput{"T", {}, {}, {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) {
       return status_of(update_task(s, id, TaskInput{"T2", {}, {}, {}, {}, {}, {}}, kUserId));
     }},
    {"task completion", "task", "tasks",
     [](DbState& s) { return id_of(create_task(s, TaskInput{"T", {}, {}, {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return status_of(complete_task(s, id, kUserId)); }},
    {"update note", "note", "notes",
     [](DbState& s) { return id_of(create_note(s, NoteInput{{}, "B", {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return status_of(update_note(s, id, NoteInput{{}, "B2", {}, {}}, kUserId)); }},
    {"update event", "calendar_event", "calendar_events",
     [](DbState& s) { return id_of(create_event(s, CalendarEventInput{"E", {}, "a", "b", {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) {
       // Unlike the other updates in this table, this one takes no user id; `delete_event` does
       // not either.
       return status_of(update_event(s, id, CalendarEventInput{"E2", {}, "a", "b", {}, {}, {}, {}}));
     }},
    {"delete contact", "contact", "contacts",
     [](DbState& s) { return id_of(create_contact(s, ContactInput{"Ann", "Lee", {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return delete_contact(s, id, kUserId); }, true},
    {"delete company", "company", "companies",
     [](DbState& s) { return id_of(create_company(s, CompanyInput{"Acme", {}, {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return delete_company(s, id, kUserId); }, true},
    {"delete deal", "deal", "deals",
     [](DbState& s) { return id_of(create_deal(s, DealInput{"D", {}, {}, {}, {}, {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return delete_deal(s, id, kUserId); }, true},
    {"delete task", "task", "tasks",
     [](DbState& s) { return id_of(create_task(s, TaskInput{"T", {}, {}, {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return delete_task(s, id, kUserId); }, true},
    {"delete note", "note", "notes",
     [](DbState& s) { return id_of(create_note(s, NoteInput{{}, "B", {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return delete_note(s, id, kUserId); }, true},
    {"delete event", "calendar_event", "calendar_events",
     [](DbState& s) { return id_of(create_event(s, CalendarEventInput{"E", {}, "a", "b", {}, {}, {}, {}}, kUserId)); },
     [](DbState& s, const std::string& id) { return delete_event(s, id); }, true},
};

// The stored time as a peer or an earlier write left it, and the time the next write must take
// (the fixture's clock reads kNow, 2026-03-04 05:06:07).
struct Stored {
  const char* name;
  const char* stored;
  // The later of the clock and the stored time plus one second.
  const char* expected;
};
// With the clock at 05:06:07, a stored 05:00:00 gives way to the clock, since 05:00:01 is still
// behind it. A stored 05:06:07 equals the clock, so the write moves on to 05:06:08. A stored
// 05:06:37 is ahead, so the write takes 05:06:38 and not the clock, which would make the newer
// edit look older to a peer.
const Stored kStoredTimes[] = {
    {"written by this clock earlier", "2026-03-04 05:00:00", kNow},
    {"written within the same second", kNow, "2026-03-04 05:06:08"},
    {"written by a peer whose clock runs 30 s ahead", "2026-03-04 05:06:37", "2026-03-04 05:06:38"},
    {"written by a peer whose clock runs 5 minutes ahead", "2026-03-04 05:11:07", "2026-03-04 05:11:08"},
};

// Runs every write against every stored time, each on a newly created record. All of them share
// one database, so the queries below filter by record id.
TEST_F(CausalStampTest, EveryWriteOfARecordStampsItAfterTheTimeItReplaces) {
  for (const Write& w : kWrites) {
    for (const Stored& s : kStoredTimes) {
      // Adds the write and the stored time to any failure message, since the assertions are the
      // same lines for every combination.
      SCOPED_TRACE(std::string(w.name) + ", " + s.name);
      auto id = w.create(*state);
      ASSERT_TRUE(id.ok()) << id.error();
      // Sets the time with plain SQL, past the commands, because a command would choose its own
      // stamp.
      exec(std::string("UPDATE ") + w.table + " SET updated_at = '" + s.stored + "' WHERE id = '" + *id + "'");
      auto written = w.write(*state, *id);
      ASSERT_TRUE(written.ok()) << written.error();
      if (w.is_delete) {
        EXPECT_EQ(log_row(*id), std::string("DELETE|") + s.expected + "|-");
        // With the row gone, the tombstone and the log row are where the time of the delete can be
        // read. Both must carry the same one.
        EXPECT_EQ(one("SELECT deleted_at FROM sync_tombstones WHERE entity_id = '" + *id + "'"), s.expected);
        EXPECT_EQ(one(std::string("SELECT count(*) FROM ") + w.table + " WHERE id = '" + *id + "'"), "0");
      } else {
        EXPECT_EQ(one(std::string("SELECT updated_at FROM ") + w.table + " WHERE id = '" + *id + "'"), s.expected);
        // The time appears twice in an update's log row, in the `timestamp` column and inside the
        // logged field values, and both must equal the stored `updated_at`.
        EXPECT_EQ(log_row(*id), std::string("UPDATE|") + s.expected + "|" + s.expected);
      }
    }
  }
}

TEST_F(CausalStampTest, CreationsAndEditsInARowKeepMovingForward) {
  // A create takes the clock as it is; each edit within that same second moves one second on, so the
  // last edit made here is also the last one every peer sees.
  auto made = create_contact(*state, ContactInput{"Ann", "Lee", {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->updated_at, kNow);
  const char* expected[] = {"2026-03-04 05:06:08", "2026-03-04 05:06:09", "2026-03-04 05:06:10"};
  // The clock stands still at 05:06:07, so each edit can only advance from the stamp left by the
  // one before. The expected stamp also serves as the last name, which makes each edit change
  // something.
  for (const char* stamp : expected) {
    auto updated = update_contact(*state, made->id, ContactInput{"Ann", stamp, {}, {}, {}, {}}, kUserId);
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated->updated_at, stamp);
  }
  // The create's row is filtered out. Joining the rest into one string also shows a missing or
  // extra update row.
  EXPECT_EQ(one("SELECT group_concat(timestamp, ',') FROM sync_oplog WHERE op_type = 'UPDATE'"),
            "2026-03-04 05:06:08,2026-03-04 05:06:09,2026-03-04 05:06:10");
}

}  // namespace
}  // namespace tovrell::commands
