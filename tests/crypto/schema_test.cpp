/*
 * Pins the text of the crypto schema and its behaviour when it is run. One test reads the script
 * as a string, another compares it with what SQLite stored, and the rest run init_crypto_schema
 * again, over a foreign table, and against a name clash. An edit to the script's layout, even to
 * its spacing, makes the first tests fail.
 */
#include "crypto/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace tovrell::crypto {
namespace {
using testing::open_crypto_db;
using testing::query_int;
using testing::query_text;
using testing::TempDir;

// In the order of the script. ScriptLayout searches forward through this list, so a table out of
// place is not found.
const std::vector<std::string> kTables = {"device_info",  "identity_keys", "signed_pre_keys",  "pre_keys",
                                          "sessions",     "sender_keys",   "known_identities", "relay_config"};

TEST(CryptoSchema, ScriptLayout) {
  const std::string script = kCryptoSchema;
  // The exact length catches any added or lost character that the searches below would miss.
  EXPECT_EQ(script.size(), 1434u);
  EXPECT_EQ(script.front(), '\n');
  EXPECT_TRUE(script.ends_with("\n);\n"));
  // Eight statements in order, one empty line apart.
  std::size_t pos = 0;
  for (const auto& table : kTables) {
    std::string head = "CREATE TABLE IF NOT EXISTS " + table + " (\n";
    std::size_t found = script.find(head, pos);
    ASSERT_NE(found, std::string::npos) << table;
    // The script starts with one line break, so only that can stand before the first table. Later
    // tables have two: the end of the previous statement and the empty line.
    EXPECT_EQ(script.substr(found - (pos == 0 ? 1 : 2), pos == 0 ? 1 : 2), pos == 0 ? "\n" : "\n\n") << table;
    pos = found + head.size();
  }
  EXPECT_NE(script.find("    registration_id INTEGER NOT NULL\n"), std::string::npos);
  EXPECT_NE(script.find("    device_id       TEXT PRIMARY KEY,\n"), std::string::npos);
}

// SQLite keeps each definition from the table name on, as written: line breaks, indentation, padding.
TEST(CryptoSchema, StoredDefinitionsKeepTheLayout) {
  TempDir dir;
  auto conn = open_crypto_db(dir.path() / "tovrell_crypto.db");
  const std::string script = kCryptoSchema;
  for (const auto& table : kTables) {
    std::string head = "CREATE TABLE IF NOT EXISTS " + table;
    std::size_t start = script.find(head);
    std::size_t end = script.find("\n);", start);
    // "CREATE TABLE IF NOT EXISTS " has 27 characters. SQLite stores the text without IF NOT
    // EXISTS and without the closing semicolon, so the expected text starts at the table name and
    // takes two characters from end, the line break and the bracket.
    std::string expected = "CREATE TABLE " + script.substr(start + 27, end + 2 - (start + 27));
    EXPECT_EQ(query_text(conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'"),
              expected);
  }
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 8);
  // Indexes that SQLite makes itself for primary keys have no SQL text and are left out of the
  // count.
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('index', 'trigger') "
                            "AND sql IS NOT NULL"),
            0);
}

TEST(CryptoSchema, SecondRunKeepsRowsAndForeignTables) {
  TempDir dir;
  auto conn = open_crypto_db(dir.path() / "tovrell_crypto.db");
  ASSERT_TRUE(conn.exec("INSERT INTO relay_config (key, value) VALUES ('username', 'ann')").ok());
  ASSERT_TRUE(init_crypto_schema(conn).ok());
  EXPECT_EQ(query_text(conn, "SELECT value FROM relay_config WHERE key = 'username'"), "ann");

  // A table of another shape under one of the names is left as it is.
  TempDir other;
  // Opened directly and not through open_crypto_db, so that the odd table is there before the
  // schema runs.
  auto odd = db::Connection::open((other.path() / "odd.db").string());
  ASSERT_TRUE(odd.ok());
  ASSERT_TRUE(odd->exec("CREATE TABLE pre_keys (something TEXT)").ok());
  ASSERT_TRUE(init_crypto_schema(*odd).ok());
  EXPECT_EQ(query_text(*odd, "SELECT sql FROM sqlite_master WHERE name = 'pre_keys'"),
            "CREATE TABLE pre_keys (something TEXT)");
  // The odd pre_keys table plus the seven others that were still missing.
  EXPECT_EQ(query_int(*odd, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 8);
}

TEST(CryptoSchema, FailureReportsTheDatabaseText) {
  TempDir dir;
  auto conn = db::Connection::open((dir.path() / "ro.db").string());
  ASSERT_TRUE(conn.ok());
  // Tables and indexes share one set of names in SQLite. IF NOT EXISTS does not excuse a clash
  // with an index, so the script stops at its third statement, after device_info and
  // identity_keys.
  ASSERT_TRUE(conn->exec("CREATE TABLE t (a); CREATE INDEX signed_pre_keys ON t (a)").ok());
  auto result = init_crypto_schema(*conn);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("signed_pre_keys"), std::string::npos) << result.error();
  // The tables before the failing statement stay.
  EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name <> 't'"), 2);
}

}  // namespace
}  // namespace tovrell::crypto
