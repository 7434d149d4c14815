// An update goes out with the creation columns the sender holds, and only then.
#include "sync/creation_fields.h"

#include <gtest/gtest.h>

#include "db/schema.h"

namespace tovrell::sync {
namespace {

using nlohmann::json;

// Runs add_creation_fields over a table of cases against an in-memory contacts table and compares
// the operation's whole field_values afterwards, so an added, changed or lost key fails. Only the
// first case expects new keys. The other four must come back as they went in, still with an ok
// result.
TEST(CreationFields, AnUpdateCarriesTheStoredCreatorAndCreationTime) {
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
  // With foreign keys off the rows need no user row for 'u-1'. The second row has a creation time
  // but an empty creator, and its case expects neither column to be sent.
  ASSERT_TRUE(conn->exec("PRAGMA foreign_keys=OFF;"
                         "INSERT INTO contacts (id, first_name, last_name, created_by, created_at, updated_at) VALUES "
                         "('made-here', 'A', 'P', 'u-1', '2024-05-01 10:00:00', '2024-05-02 10:00:00'),"
                         "('stand-in', 'B', 'P', '', '2024-05-02 10:00:00', '2024-05-02 10:00:00')")
                  .ok());
  const json made = {{"created_at", "2024-05-01 10:00:00"}, {"created_by", "u-1"}, {"id", "made-here"}};
  struct Case {
    const char* name;
    const char* op_type;
    const char* id;
    json values;
    json expected;
  };
  // The last case names only created_by: the sent value "x" stays, and created_at is not filled in
  // beside it.
  const Case cases[] = {
      {"an update of a stored record", "UPDATE", "made-here", {{"id", "made-here"}}, made},
      {"an insert carries its own", "INSERT", "made-here", {{"id", "made-here"}}, {{"id", "made-here"}}},
      {"a record no longer stored", "UPDATE", "gone", {{"id", "gone"}}, {{"id", "gone"}}},
      {"a record holding stand-ins", "UPDATE", "stand-in", {{"id", "stand-in"}}, {{"id", "stand-in"}}},
      {"values that name them already", "UPDATE", "made-here", {{"created_by", "x"}, {"id", "made-here"}},
       {{"created_by", "x"}, {"id", "made-here"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncOp op;
    op.entity_type = "contact";
    op.entity_id = c.id;
    op.op_type = c.op_type;
    op.field_values = c.values;
    ASSERT_TRUE(add_creation_fields(*conn, op).ok());
    EXPECT_EQ(*op.field_values, c.expected);
  }
}

}  // namespace
}  // namespace tovrell::sync
