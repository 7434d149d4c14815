/*
 * Runs the schema script on a new database file and checks the result from the outside, by
 * querying SQLite's own catalogue and by inserting and deleting rows. A helper flattens each query
 * result into one string per row, so that whole results can be compared with a literal list. The
 * fixture applies the script and adds one user, to which the rows of the later tests refer as
 * their creator.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.h"
#include "db/temp_dir.h"

using namespace tovrell;

namespace {

// Returns one string per row, with the columns joined by "|". Columns must hold text, integers or
// NULL, since no other class is rendered. A failed prepare or step is recorded as a test failure,
// and the rows gathered up to then are returned.
std::vector<std::string> column_texts(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db::Statement::prepare(conn, sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << stmt.error();
  if (!stmt.ok()) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok()) << row.error();
    // A step that succeeds with false means the end of the rows; a failed one ends the loop as
    // well.
    if (!row.ok() || !*row) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      auto t = stmt->optional_text(i);
      if (i) line += "|";
      // Text is taken as it is, and a successful read without a value is NULL. A failed read means
      // that the column is not text, so it is read again as an integer. A NULL company beside
      // contact c1 gives "NULL|c1".
      line += t.ok() && *t ? **t : (t.ok() ? "NULL" : std::to_string(*stmt->int64(i)));
    }
    out.push_back(line);
  }
  return out;
}

// Holds a file database and not one in memory, so that a test can open a second connection through
// path(). The folder is declared first and therefore outlives the connection.
class CrmSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open(path());
    ASSERT_TRUE(opened.ok()) << opened.error();
    conn_ = std::move(opened).value();
    ASSERT_TRUE(conn_.exec("PRAGMA journal_mode=WAL;").ok());
    auto done = conn_.exec(db::kCrmSchema);
    ASSERT_TRUE(done.ok()) << done.error();
    // Foreign keys are enforced, so the records the tests create need an existing user for
    // created_by; they all use u1.
    ASSERT_TRUE(conn_.exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1','a','h','A')").ok());
  }
  std::string path() const { return dir_.file("tovrell.db"); }
  void exec(const char* sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }

  test_support::TempDir dir_;
  db::Connection conn_;
};

}  // namespace

TEST_F(CrmSchema, CreatesExactlyTheFifteenTablesAndSixteenIndexes) {
  // `table_list` marks the full-text index's own storage tables as shadow tables.
  EXPECT_EQ(column_texts(conn_, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual') "
                                "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
            (std::vector<std::string>{"activities", "calendar_events", "companies", "contact_company", "contacts", "deals",
                                      "favorites", "notes", "search_index", "sessions", "sync_oplog", "sync_tombstones",
                                      "sync_vector_clock", "tasks", "users"}));
  EXPECT_EQ(column_texts(conn_, "SELECT type FROM pragma_table_list WHERE name = 'search_index'"),
            std::vector<std::string>{"virtual"});
  // SQLite makes indexes of its own for some keys, named sqlite_autoindex_ and so on; the filter
  // drops them. The underscore is escaped because LIKE would otherwise match any character there.
  EXPECT_EQ(column_texts(conn_, "SELECT name || ' ON ' || tbl_name FROM sqlite_master WHERE type = 'index' "
                                "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
            (std::vector<std::string>{
                "idx_activities_entity ON activities", "idx_activities_time ON activities",
                "idx_calendar_entity ON calendar_events", "idx_calendar_start ON calendar_events",
                "idx_companies_name ON companies", "idx_contacts_email ON contacts", "idx_contacts_name ON contacts",
                "idx_deals_company ON deals", "idx_deals_contact ON deals", "idx_deals_stage ON deals",
                "idx_notes_entity ON notes", "idx_oplog_entity ON sync_oplog", "idx_oplog_unsynced ON sync_oplog",
                "idx_tasks_due ON tasks", "idx_tasks_entity ON tasks", "idx_tasks_status ON tasks"}));
  // The order counts: with synced first, the unsynced entries lie together and can be read in
  // sequence order without sorting.
  EXPECT_EQ(column_texts(conn_, "SELECT name FROM pragma_index_info('idx_oplog_unsynced')"),
            (std::vector<std::string>{"synced", "sequence_id"}));
  // The key filter leaves out the columns SQLite appends to locate the row. The 1 after the name
  // means descending order.
  EXPECT_EQ(column_texts(conn_, "SELECT name || ' ' || desc FROM pragma_index_xinfo('idx_activities_time') WHERE key"),
            std::vector<std::string>{"created_at 1"});
}

TEST_F(CrmSchema, RunningTheScriptAgainChangesNothing) {
  exec("INSERT INTO contacts (id, first_name, last_name, created_by) VALUES ('c1', 'A', 'B', 'u1')");
  const auto layout = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
  const auto before = column_texts(conn_, layout);
  // SQLite raises this number whenever the schema changes, so it also catches an object that was
  // dropped and created again with identical text.
  const auto version = column_texts(conn_, "SELECT schema_version FROM pragma_schema_version");
  exec(db::kCrmSchema);
  EXPECT_EQ(column_texts(conn_, layout), before);
  EXPECT_EQ(column_texts(conn_, "SELECT schema_version FROM pragma_schema_version"), version);
  EXPECT_EQ(column_texts(conn_, "SELECT id FROM contacts"), std::vector<std::string>{"c1"});
}

TEST_F(CrmSchema, EveryConnectionEnforcesForeignKeys) {
  // The second connection never runs the pragma itself.
  auto second = db::Connection::open(path());
  ASSERT_TRUE(second.ok()) << second.error();
  // No user has the id nobody, so both inserts must fail. Neither leaves a row behind, which is
  // why both can use the same contact id.
  for (db::Connection* conn : {&conn_, &*second}) {
    auto insert = conn->exec("INSERT INTO contacts (id, first_name, last_name, created_by) VALUES ('c', 'A', 'B', 'nobody')");
    ASSERT_FALSE(insert.ok());
    EXPECT_EQ(insert.error(), "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(column_texts(*second, "SELECT foreign_keys FROM pragma_foreign_keys"), std::vector<std::string>{"1"});
  // A referenced user cannot be deleted.
  exec("INSERT INTO notes (id, body, created_by) VALUES ('n', 'b', 'u1')");
  // The note was written through the first connection, and the delete is refused on the second.
  EXPECT_EQ(second->exec("DELETE FROM users WHERE id = 'u1'").error(), "FOREIGN KEY constraint failed");
}

TEST_F(CrmSchema, DeletingARecordCascadesToLinksAndClearsDealReferences) {
  exec("INSERT INTO contacts (id, first_name, last_name, created_by) VALUES ('c1', 'A', 'B', 'u1')");
  exec("INSERT INTO companies (id, name, created_by) VALUES ('k1', 'Acme', 'u1')");
  exec("INSERT INTO contact_company (contact_id, company_id) VALUES ('c1', 'k1')");
  exec("INSERT INTO deals (id, name, company_id, contact_id, created_by) VALUES ('d1', 'Big', 'k1', 'c1', 'u1')");
  // There is one deal and one link, so the join without a condition gives a single row. None of
  // the three columns was set above, so the text is made of their defaults: lead, USD and 0.
  EXPECT_EQ(column_texts(conn_, "SELECT stage || currency || is_primary FROM deals, contact_company"),
            std::vector<std::string>{"leadUSD0"});

  // The link row disappears with the company, while the deal stays, loses only its company and
  // keeps its contact.
  exec("DELETE FROM companies WHERE id = 'k1'");
  EXPECT_EQ(column_texts(conn_, "SELECT COUNT(*) FROM contact_company"), std::vector<std::string>{"0"});
  EXPECT_EQ(column_texts(conn_, "SELECT company_id, contact_id FROM deals"), std::vector<std::string>{"NULL|c1"});
  // The first link went with its company, so a new company and link are needed before deleting the
  // contact can show a cascade from the other side.
  exec("INSERT INTO companies (id, name, created_by) VALUES ('k2', 'Other', 'u1')");
  exec("INSERT INTO contact_company (contact_id, company_id) VALUES ('c1', 'k2')");
  exec("DELETE FROM contacts WHERE id = 'c1'");
  EXPECT_EQ(column_texts(conn_, "SELECT COUNT(*) FROM contact_company"), std::vector<std::string>{"0"});
  EXPECT_EQ(column_texts(conn_, "SELECT company_id, contact_id FROM deals"), std::vector<std::string>{"NULL|NULL"});
}

TEST_F(CrmSchema, SearchEntriesReadBackAndDeleteByRecord) {
  exec("INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('contact', 'c1', 'Ada Lovelace', 'runs')");
  exec("INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('contact', 'c2', 'Bo', '')");
  // Shares the id c1 with the first contact, so the delete below must match on type and id
  // together to spare this entry.
  exec("INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('company', 'c1', 'Acme', '')");
  EXPECT_EQ(column_texts(conn_, "SELECT entity_type, entity_id, title, body FROM search_index WHERE search_index MATCH 'run'"),
            std::vector<std::string>{"contact|c1|Ada Lovelace|runs"});  // the Porter stemmer matches "runs"
  exec("DELETE FROM search_index WHERE entity_type = 'contact' AND entity_id = 'c1'");
  // Ordering by rowid gives the order of insertion, so the contact comes before the company.
  EXPECT_EQ(column_texts(conn_, "SELECT entity_type || ':' || entity_id FROM search_index ORDER BY rowid"),
            (std::vector<std::string>{"contact:c2", "company:c1"}));
}

TEST_F(CrmSchema, OperationLogNumbersAreNeverReused) {
  exec("INSERT INTO sync_oplog (entity_type, entity_id, op_type) VALUES ('note', 'n1', 'INSERT')");
  exec("INSERT INTO sync_oplog (entity_type, entity_id, op_type) VALUES ('note', 'n2', 'INSERT')");
  // Removes the highest number. An ordinary integer key would take the largest remaining one plus
  // 1 and hand out 2 again; here the next entry must get 3.
  exec("DELETE FROM sync_oplog WHERE sequence_id = 2");
  exec("INSERT INTO sync_oplog (entity_type, entity_id, op_type) VALUES ('note', 'n3', 'INSERT')");
  // Each text is the number followed by the synced flag, so "10" is entry 1 with flag 0 and "30"
  // is entry 3 with flag 0.
  EXPECT_EQ(column_texts(conn_, "SELECT sequence_id || synced FROM sync_oplog ORDER BY sequence_id"),
            (std::vector<std::string>{"10", "30"}));
  EXPECT_EQ(column_texts(conn_, "SELECT COUNT(*) FROM favorites"), std::vector<std::string>{"0"});
}
