// The transaction rules every record command shares: the record and its change-log row commit together,
// side writes are best effort, a delete whose search-entry removal fails is undone whole.
#include "commands/record_frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "commands/companies.h"
#include "commands/contacts.h"
#include "db/schema.h"
#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kUserId;

namespace {

class RecordFrameTest : public tovrell::testing::RecordFixture {
 protected:
  // Leaves one contact, one feed row, one search entry titled "Ann Lee" and one change-log row,
  // the baseline that the counts in the tests below start from.
  std::string add_contact() {
    auto made = create_contact(*state, ContactInput{"Ann", "Lee", std::string("ann@x.org"), {}, {}, {}}, kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }
  // A transaction left open by a failed command would make the next BEGIN fail, since SQLite does
  // not nest transactions.
  bool in_transaction() {
    auto guard = state->conn.lock();
    return (**guard).in_transaction();
  }
};

TEST_F(RecordFrameTest, FailedChangeLogRollsTheRecordBack) {
  // The contact has to exist before the table is dropped, because its own create needs the change
  // log.
  std::string id = add_contact();
  exec("DROP TABLE sync_oplog");
  auto made = create_contact(*state, ContactInput{"Bo", "Moe", {}, {}, {}, {}}, kUserId);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "no such table: sync_oplog");
  auto updated = update_contact(*state, id, ContactInput{"Changed", "Name", {}, {}, {}, {}}, kUserId);
  ASSERT_FALSE(updated.ok());
  auto deleted = delete_contact(*state, id, kUserId);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), "no such table: sync_oplog");

  // One check covers all three commands: a second row would mean the create survived, another name
  // that the update did, and no row that the delete did.
  EXPECT_EQ(one("SELECT first_name FROM contacts"), "Ann");
  // The feed step runs before the change log, so the failed commands had already written there.
  // The one row left is from add_contact, which shows that the rollback reaches side writes too.
  EXPECT_EQ(count("activities"), 1);
  EXPECT_EQ(one("SELECT title FROM search_index"), "Ann Lee");
  EXPECT_EQ(count("sync_tombstones"), 0);
  EXPECT_FALSE(in_transaction());
}

TEST_F(RecordFrameTest, FailedTombstoneRollsTheDeleteBack) {
  std::string id = add_contact();
  exec("DROP TABLE sync_tombstones");
  auto deleted = delete_contact(*state, id, kUserId);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), "no such table: sync_tombstones");
  EXPECT_EQ(count("contacts"), 1);
  // The remaining row logs the create. The delete's own change-log row must vanish together with
  // the delete.
  EXPECT_EQ(count("sync_oplog"), 1);
}

TEST_F(RecordFrameTest, FailedSideWritesAreUndoneAloneAndIgnored) {
  // Both tables go before the first command, so neither the create nor the update can write a feed
  // row or a search entry.
  exec("DROP TABLE search_index");
  exec("DROP TABLE activities");
  auto made = create_company(*state, CompanyInput{"Acme", std::string("acme.test"), {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  auto updated = update_company(*state, made->id, CompanyInput{"Acme 2", {}, {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->name, "Acme 2");
  // One row for the create and one for the update: the failed side writes did not take the change
  // log down with them.
  EXPECT_EQ(count("sync_oplog"), 2);
  EXPECT_FALSE(in_transaction());
}

TEST_F(RecordFrameTest, FailedSearchRemovalUndoesTheWholeDelete) {
  std::string id = add_contact();
  exec("DROP TABLE search_index");
  // Taken before the delete, so the later comparison shows that the delete logged nothing.
  const auto oplog = count("sync_oplog");
  auto deleted = delete_contact(*state, id, kUserId);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), "no such table: search_index");
  EXPECT_EQ(count("contacts"), 1);
  EXPECT_EQ(count("sync_oplog"), oplog);
  // Only deletions are counted, because the feed row of the create is still there.
  EXPECT_EQ(one("SELECT count(*) FROM activities WHERE action = 'deleted'"), "0");
  EXPECT_EQ(count("sync_tombstones"), 0);
}

TEST_F(RecordFrameTest, FailedStatementLeavesNoOpenTransaction) {
  // Neither id names an existing record, so the linking statement itself fails inside the
  // command's transaction.
  auto linked = link_contact_company(*state, "nobody", "nothing", std::nullopt);
  ASSERT_FALSE(linked.ok());
  EXPECT_FALSE(in_transaction());
  // The next command starts cleanly.
  EXPECT_FALSE(add_contact().empty());
}

TEST_F(RecordFrameTest, StepsRunInOrderAndRequireRowChecksTheStatement) {
  std::vector<std::string> order;
  RecordWrite write;
  // Builds a step that records its name and then succeeds or fails as told. The name and the flag
  // are copied because they are gone once this call returns; order is held by reference and
  // outlives the steps.
  auto step = [&](const char* name, bool ok = true) {
    return [&order, name, ok](db::Connection&) -> Status {
      order.push_back(name);
      return ok ? Status() : Status(make_error(std::string(name) + " failed"));
    };
  };
  write.prepare = step("prepare");
  write.statement = [&](db::Connection& c) {
    order.push_back("statement");
    // Valid SQL that matches no user, so it succeeds with zero rows changed. That passes while
    // require_row is unset and fails once it is set.
    return c.exec("UPDATE users SET display_name = 'Ann' WHERE id = 'nobody'");
  };
  write.remove_search = step("remove_search");
  // This step and the next one report failure, yet the command must go on to the change log and
  // succeed.
  write.activity = step("activity", false);
  write.search_entry = step("search_entry", false);
  write.change_log = step("change_log");

  ASSERT_TRUE(run_record_command(*state, write).ok());
  EXPECT_EQ(order, (std::vector<std::string>{"prepare", "statement", "remove_search", "activity", "search_entry",
                                             "change_log"}));

  order.clear();
  // The same write now stops right after the statement, before the search removal or any other
  // side step can run.
  write.require_row = true;
  auto missing = run_record_command(*state, write);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_EQ(order, (std::vector<std::string>{"prepare", "statement"}));

  order.clear();
  // A failing prepare ends the command before its statement, and its error text comes back
  // unchanged.
  write.prepare = step("prepare", false);
  auto failed = run_record_command(*state, write);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "prepare failed");
  EXPECT_EQ(order, (std::vector<std::string>{"prepare"}));
}

TEST_F(RecordFrameTest, CommitFailureFailsTheCommand) {
  // A step that ends the transaction itself leaves nothing to commit: the command must not succeed.
  RecordWrite write;
  write.statement = [](db::Connection& c) { return c.exec("ROLLBACK"); };
  auto done = run_record_command(*state, write);
  EXPECT_FALSE(done.ok());
}

}  // namespace

namespace {

// Another connection holding the write lock: BEGIN IMMEDIATE fails with SQLite's text once the busy
// wait is over (shortened here to none), and nothing of the command is written.
TEST(RecordFrameBusy, LostWriteLockFailsWithTheDatabaseText) {
  // The process id keeps test runs that overlap in separate directories. A real file is needed
  // because a second connection cannot open the same plain in-memory database.
  auto dir = std::filesystem::temp_directory_path() / ("tovrell-frame-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "crm.db").string();
  {
    auto conn = db::Connection::open(path);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL;").ok());
    ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
    ASSERT_TRUE(conn->exec((std::string("INSERT INTO users (id, username, password_hash, display_name) VALUES ('") +
                            kUserId + "', 'ann', 'x', 'Ann')").c_str()).ok());
    DbState state(std::move(conn).value());
    {
      auto guard = state.conn.lock();
      // With no wait allowed, the blocked command fails at once. The block around this releases
      // the state's lock before the command needs it.
      sqlite3_busy_timeout((**guard).raw(), 0);
    }

    auto other = db::Connection::open(path);
    ASSERT_TRUE(other.ok());
    // Takes SQLite's single write lock without writing anything.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
    auto made = create_contact(state, ContactInput{"Ann", "Lee", {}, {}, {}, {}}, kUserId);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "database is locked");
    ASSERT_TRUE(other->exec("ROLLBACK").ok());

    auto guard = state.conn.lock();
    // Both counts are added into one number. Neither can be negative, so zero means both tables
    // are empty.
    auto rows = db::Statement::prepare(**guard, "SELECT (SELECT count(*) FROM contacts) + (SELECT count(*) FROM sync_oplog)");
    ASSERT_TRUE(rows.ok());
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(*rows->int64(0), 0);
    EXPECT_FALSE((**guard).in_transaction());
  }
  // The connections are closed by the end of the block above, before their files are removed.
  std::filesystem::remove_all(dir);
}

}  // namespace
