#pragma once
// A fresh in-memory CRM database laid out as set-up lays it out, one user and a fixed clock, shared by the record
// command tests. Helpers read the database under the state's lock, as a command would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/list_read_schema.h"
#include "db/schema.h"
#include "model/state.h"
#include "util/timestamp.h"

namespace tovrell::testing {

inline constexpr const char* kUserId = "a3f1c2d4-5b6e-4f70-8a91-b2c3d4e5f607";
inline constexpr const char* kNow = "2026-03-04 05:06:07";

class RecordFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
    ASSERT_TRUE(db::create_list_read_schema(*conn).ok());
    state = std::make_unique<DbState>(std::move(conn).value());
    exec(std::string("INSERT INTO users (id, username, password_hash, display_name) VALUES ('") + kUserId +
         "', 'ann', 'x', 'Ann')");
    auto fixed = *parse_timestamp(kNow);
    set_clock_for_testing([fixed] { return fixed; });
  }
  void TearDown() override { set_clock_for_testing({}); }

  void exec(const std::string& sql) {
    auto guard = state->conn.lock();
    ASSERT_TRUE(guard.ok());
    auto done = (**guard).exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }

  // The first column of every row, as text ("NULL" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto guard = state->conn.lock();
    EXPECT_TRUE(guard.ok());
    auto stmt = db::Statement::prepare(**guard, sql);
    EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
    if (!stmt.ok()) return out;
    while (true) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      if (stmt->column_type(0) == SQLITE_NULL) {
        out.push_back("NULL");
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0));
        out.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt->raw(), 0)));
      }
    }
    return out;
  }

  std::string one(const std::string& sql) {
    auto values = column(sql);
    EXPECT_EQ(values.size(), 1u) << sql;
    return values.empty() ? std::string() : values.front();
  }

  std::int64_t count(const std::string& table) { return std::stoll(one("SELECT count(*) FROM " + table)); }

  // Rows written by record commands anywhere (the user row excluded).
  std::int64_t side_rows() {
    return count("activities") + count("search_index") + count("sync_oplog") + count("sync_tombstones");
  }

  std::unique_ptr<DbState> state;
};

}  // namespace tovrell::testing
