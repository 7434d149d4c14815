/*
 * Starts the app's set-up on temporary data folders and inspects what it leaves on disk and in its
 * connections. XDG_DATA_HOME steers each start to its folder, so it has to be set before set-up or
 * path resolution runs. Some tests start twice on the same folder to show that data, schema and
 * one-time steps survive a restart. Others damage the folder first and check the error text. Small
 * helpers read database values and file modes as plain values to compare.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/data_dir.h"
#include "db/schema.h"
#include "temp_dir.h"

namespace tovrell {
namespace {

namespace fs = std::filesystem;

// Returns the first column of the first row as text, so the query must yield a row. A read error
// is returned as the text, where it shows up in the caller's failed comparison.
std::string query_text(db::Connection& conn, const char* sql) {
  auto stmt = db::Statement::prepare(conn, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  // Integers are converted here so that counts and switches compare as strings, such as "18" or
  // "1".
  auto text = stmt->column_type(0) == SQLITE_INTEGER ? Result<std::string>(std::to_string(*stmt->int64(0)))
                                                     : stmt->text(0);
  return text.ok() ? *text : text.error();
}

// What a start leaves behind: the schema text of both files.
std::string schema_of(const fs::path& file) {
  auto conn = db::Connection::open(file.string());
  EXPECT_TRUE(conn.ok());
  // Sorting by name makes the text independent of creation order. Automatic indexes have a NULL
  // `sql`, and without ifnull the whole concatenated entry would be NULL and drop out of
  // group_concat unseen.
  return query_text(*conn, "SELECT group_concat(type || ' ' || name || ' ' || ifnull(sql, ''), char(10)) "
                           "FROM (SELECT * FROM sqlite_master ORDER BY name)");
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so comparing with
// 0700 also rules out the special bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// An unescaped underscore in LIKE matches any character, hence the escapes. search_index itself is
// counted, while tables whose names continue after "search_index_" or "_trigrams_" are left out,
// as are SQLite's own.
constexpr const char* kUserTables =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "AND name NOT LIKE 'search\\_index\\_%' ESCAPE '\\' AND name NOT LIKE '%\\_trigrams\\_%' ESCAPE '\\'";

// Points each test at its own folder. The "data" level does not exist yet, so set-up has to create
// that parent too.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (root_.path() / "data").c_str(), 1); }
  fs::path app_dir() const { return root_.path() / "data" / "com.tovrell.app"; }
  testing::TempDir root_;
};

TEST_F(SetupTest, FirstStartCreatesThePrivateFolderBothFilesAndAllTables) {
  // The storage half: the full set-up hands both sync connections on to the sync manager.
  auto state = setup_storage({});
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->data_dir, app_dir());
  EXPECT_EQ(mode_of(app_dir()), 0700u);
  EXPECT_TRUE(fs::exists(app_dir() / "tovrell.db"));
  EXPECT_TRUE(fs::exists(app_dir() / "tovrell_crypto.db"));
  // With no relay given in the options, the address compiled into the build is used.
  EXPECT_EQ(state->relay_url, TOVRELL_RELAY_URL);
  ASSERT_TRUE(state->db && state->crypto_db);
  ASSERT_NE(state->crm_sync_conn.raw(), nullptr);
  ASSERT_NE(state->crypto_sync_conn.raw(), nullptr);

  auto crm = state->db->conn.lock();
  ASSERT_TRUE(crm.ok());
  EXPECT_EQ(query_text(**crm, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(**crm, "PRAGMA foreign_keys"), "1");
  // The schema's fifteen tables, the two trigram tables of the list searches and the record of
  // set-up steps done once.
  EXPECT_EQ(query_text(**crm, kUserTables), "18");
  auto crypto = state->crypto_db->conn.lock();
  ASSERT_TRUE(crypto.ok());
  // Unlike the CRM file, the crypto file stays on SQLite's rollback journal.
  EXPECT_EQ(query_text(**crypto, "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(query_text(**crypto, kUserTables), "8");
  // Every connection enforces foreign keys, the sync ones included.
  EXPECT_EQ(query_text(state->crm_sync_conn, "PRAGMA foreign_keys"), "1");
  // Foreign key enforcement is a setting of each connection and is not stored in the file, so it
  // has to be checked on all four.
  EXPECT_EQ(query_text(state->crypto_sync_conn, "PRAGMA foreign_keys"), "1");
  // WAL mode, by contrast, is recorded in the file, so a further connection to it reports the
  // same.
  EXPECT_EQ(query_text(state->crm_sync_conn, "PRAGMA journal_mode"), "wal");
}

TEST_F(SetupTest, SecondStartChangesNothing) {
  {
    // The block closes the first start's connections before the schema is read and the second
    // start begins.
    auto first = setup_app({});
    ASSERT_TRUE(first.ok()) << first.error();
    auto crm = first->db->conn.lock();
    // A row of user data, counted again at the end to show that the restart did not recreate the
    // tables.
    ASSERT_TRUE((*crm)->exec("INSERT INTO users (id, username, password_hash, display_name, created_at) "
                             "VALUES ('u1', 'ann', 'h', 'Ann', '2024-01-01 00:00:00')").ok());
  }
  const std::string crm_schema = schema_of(app_dir() / "tovrell.db");
  const std::string crypto_schema = schema_of(app_dir() / "tovrell_crypto.db");
  // An existing folder open to the group is made owner-only again.
  fs::permissions(app_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  auto second = setup_app({.relay_url = "http://127.0.0.1:9999"});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->relay_url, "http://127.0.0.1:9999");
  // The folder was 0750 just before this start.
  EXPECT_EQ(mode_of(app_dir()), 0700u);
  EXPECT_EQ(schema_of(app_dir() / "tovrell.db"), crm_schema);
  EXPECT_EQ(schema_of(app_dir() / "tovrell_crypto.db"), crypto_schema);
  auto crm = second->db->conn.lock();
  EXPECT_EQ(query_text(**crm, "SELECT count(*) FROM users"), "1");
}

// A file from an earlier version: records that came from another device have no search entry, one
// edited there kept a stale one, and one entry is there twice beside one of a record that is gone. The
// first start leaves exactly the entry each record's command writes; later starts leave entries alone.
TEST_F(SetupTest, TheFirstStartBuildsTheSearchEntriesOfEveryRecordOnce) {
  // The folder and file are made by hand because the test needs records in place before set-up
  // ever runs.
  fs::create_directories(app_dir());
  {
    auto conn = db::Connection::open((app_dir() / "tovrell.db").string());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
    // Foreign keys are off because the records name a creator 'u' who has no row in users.
    ASSERT_TRUE(conn->exec(
        "PRAGMA foreign_keys=OFF;"
        "INSERT INTO contacts (id, first_name, last_name, email, created_by) VALUES ('p1', 'Ann', 'Lee', NULL, 'u');"
        "INSERT INTO companies (id, name, domain, created_by) VALUES ('co1', 'Acme', 'acme.io', 'u');"
        "INSERT INTO deals (id, name, description, created_by) VALUES ('d1', 'Big', 'renewal', 'u');"
        "INSERT INTO tasks (id, title, created_by) VALUES ('t1', 'Call', 'u');"
        "INSERT INTO notes (id, title, body, created_by) VALUES ('n1', NULL, 'text', 'u');"
        "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('deal', 'd1', 'Old name', '');"
        "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('company', 'co1', 'Acme', 'acme.io');"
        "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('company', 'co1', 'Acme', 'acme.io');"
        "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('task', 'gone', 'Gone', '');")
                    .ok());
  }
  // Sorting by type and id gives a fixed order, so the whole index can be compared as one string.
  const char* entries =
      "SELECT group_concat(entity_type || ':' || entity_id || ':' || title || ':' || body, ', ') FROM "
      "(SELECT * FROM search_index ORDER BY entity_type, entity_id)";
  // The contact's NULL email becomes an empty body and the note's NULL title becomes "Untitled
  // note". The deal's old name is replaced, the doubled company appears once, and the entry of the
  // missing task is gone.
  const std::string built =
      "company:co1:Acme:acme.io, contact:p1:Ann Lee:, deal:d1:Big:renewal, note:n1:Untitled note:text, task:t1:Call:";
  {
    auto first = setup_storage({});
    ASSERT_TRUE(first.ok()) << first.error();
    auto crm = first->db->conn.lock();
    EXPECT_EQ(query_text(**crm, entries), built);
    // Removes one entry while its contact stays, so that a second rebuild would be noticed.
    ASSERT_TRUE((*crm)->exec("DELETE FROM search_index WHERE entity_id = 'p1'").ok());
  }
  auto second = setup_storage({});
  ASSERT_TRUE(second.ok()) << second.error();
  auto crm = second->db->conn.lock();
  // Five entries less the deleted one leave four; a rebuild at this start would have brought it
  // back to five.
  EXPECT_EQ(query_text(**crm, "SELECT count(*) FROM search_index"), "4") << "done once, not at every start";
}

// Each case spoils an empty folder in one way, then checks that the report begins with the failed
// step and contains the underlying cause.
TEST_F(SetupTest, FatalReportsNameTheStepAndTheError) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    const char* starts_with;
    const char* contains;
  };
  // Creates the parent first, since each case starts without the app's folder.
  auto write_file = [](const fs::path& p, const char* text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  const Case cases[] = {
      {"a file where the folder should be", [&](const fs::path& dir) { write_file(dir, "x"); },
       "Failed to create app data directory: ", "File exists (os error 17)"},
      {"a CRM file that is not a database",
       [&](const fs::path& dir) { write_file(dir / "tovrell.db", "this is not a database file, not at all......"); },
       "Failed to set WAL mode: SqliteFailure(Error { code: ", "file is not a database"},
      {"a folder where the CRM file should be", [](const fs::path& dir) { fs::create_directories(dir / "tovrell.db"); },
       "Failed to open database: SqliteFailure(Error { code: ", "tovrell.db"},
      {"a crypto file that is not a database",
       [&](const fs::path& dir) { write_file(dir / "tovrell_crypto.db", "this is not a database file, not at all......"); },
       "Failed to init crypto schema: \"", "file is not a database\""},
      {"an old CRM table that a later statement cannot accept",
       [](const fs::path& dir) {
         // The table has only an id column, so the existing contacts table lacks what the full
         // schema relies on.
         fs::create_directories(dir);
         auto conn = db::Connection::open((dir / "tovrell.db").string());
         ASSERT_TRUE(conn->exec("CREATE TABLE contacts (id TEXT PRIMARY KEY)").ok());
       },
       "Failed to initialize database schema: SqliteFailure(Error { code: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new root for each case keeps one case's damage out of the next and replaces the folder
    // chosen by the fixture.
    testing::TempDir root;
    ::setenv("XDG_DATA_HOME", root.path().c_str(), 1);
    c.prepare(root.path() / "com.tovrell.app");
    auto state = setup_app({});
    ASSERT_FALSE(state.ok());
    EXPECT_TRUE(state.error().starts_with(c.starts_with)) << state.error();
    EXPECT_NE(state.error().find(c.contains), std::string::npos) << state.error();
  }
}

TEST(DataDir, FollowsXdgDataHomeElseHome) {
  testing::TempDir root;
  ::setenv("HOME", root.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", "/somewhere/data", 1);
  // An absolute XDG_DATA_HOME wins over HOME.
  EXPECT_EQ(*resolve_app_data_dir(), fs::path("/somewhere/data/com.tovrell.app"));
  // An empty or relative value counts as unset, so the path falls back to .local/share under HOME.
  for (const char* ignored : {"", "relative/data"}) {
    ::setenv("XDG_DATA_HOME", ignored, 1);
    EXPECT_EQ(*resolve_app_data_dir(), root.path() / ".local/share/com.tovrell.app");
  }
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*resolve_app_data_dir(), root.path() / ".local/share/com.tovrell.app");
  ::unsetenv("HOME");
  // With neither variable set there is nothing to build a path from, and the result is an error.
  EXPECT_EQ(resolve_app_data_dir().error(), "unknown path");
}

TEST(DataDir, CreatesMissingParentsPrivately) {
  testing::TempDir root;
  const fs::path dir = root.path() / "a" / "b" / "com.tovrell.app";
  ASSERT_TRUE(create_private_dir_all(dir).ok());
  // The missing parents get the owner-only mode as well, not just the last folder.
  EXPECT_EQ(mode_of(root.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // A folder that already exists is a success, which every start after the first depends on.
  EXPECT_TRUE(create_private_dir_all(dir).ok());
}

}  // namespace
}  // namespace tovrell
