/*
 * Checks the rule that a write's time must sort after the time it replaces, even when the stored
 * time came from a clock that runs ahead. The first test feeds the pure function pairs of current
 * and stored time; the second lets the stored time be looked up in a database, with the clock held
 * still so that results are exact.
 */
#include "storage/causal_stamp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/schema.h"
#include "util/timestamp.h"

namespace tovrell::storage {
namespace {

TEST(CausalStamp, AWriteSortsAfterTheTimeItReplaces) {
  const std::string now = "2026-03-04 05:06:07";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string expected;
  };
  // The result is the later of now and the stored time plus one second. Stored 05:06:06 plus one
  // only equals now, so now is used; stored 05:06:37 gives 05:06:38 although now is 05:06:07. Text
  // that is no valid time counts as no stored time.
  const Case cases[] = {
      {"no stored time", std::nullopt, now},
      {"stored long before", "2026-03-04 05:00:00", now},
      {"stored one second before", "2026-03-04 05:06:06", now},
      {"stored within the same second", now, "2026-03-04 05:06:08"},
      {"stored by a clock 30 s ahead", "2026-03-04 05:06:37", "2026-03-04 05:06:38"},
      {"stored by a clock a day ahead", "2026-03-05 05:06:07", "2026-03-05 05:06:08"},
      {"carry over minute, hour, day, year", "2026-12-31 23:59:59", "2027-01-01 00:00:00"},
      {"leap day", "2028-02-28 23:59:59", "2028-02-29 00:00:00"},
      {"malformed stored text", "2099-01-01T00:00:00", now},
      {"impossible stored date", "2099-02-30 00:00:00", now},
      {"empty stored text", "", now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_stamp(now, c.stored), c.expected);
  }
}

TEST(CausalStamp, ReadsTheStoredRecordsTime) {
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
  ASSERT_TRUE(conn->exec("PRAGMA foreign_keys=OFF;"
                         "INSERT INTO deals (id, name, created_by, updated_at) VALUES ('d1', 'D', 'u', '2026-03-04 05:06:30');"
                         "INSERT INTO notes (id, body, created_by, updated_at) VALUES ('n1', 'B', 'u', 12);")
                  .ok());
  const auto fixed = *parse_timestamp("2026-03-04 05:06:07");
  // The clock is replaced for the whole process, not just for this connection, so it has to be put
  // back at the end of the test.
  set_clock_for_testing([fixed] { return fixed; });
  struct Case {
    const char* type;
    const char* id;
    std::string expected;
  };
  // The deal's time is 23 seconds ahead of the fixed clock, so its stamp is 05:06:31. The company
  // case uses the deal's id and still gets the clock's time: the id is looked up under its own
  // type only.
  const Case cases[] = {
      {"deal", "d1", "2026-03-04 05:06:31"},
      {"deal", "missing", "2026-03-04 05:06:07"},
      {"note", "n1", "2026-03-04 05:06:07"},  // a time that is not text is no time
      {"company", "d1", "2026-03-04 05:06:07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.id);
    auto stamp = stamp_for_write(*conn, c.type, c.id);
    ASSERT_TRUE(stamp.ok()) << stamp.error();
    EXPECT_EQ(*stamp, c.expected);
  }
  // An entity type is the singular name of a record kind; a table's name is refused, even for a
  // table that exists.
  auto unknown = stamp_for_write(*conn, "users", "u");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown entity type: users");
  set_clock_for_testing({});
}

}  // namespace
}  // namespace tovrell::storage
