// The lists read through the indexes set-up adds give exactly the rows, in exactly the order, that
// the statements they ran before gave on a database without those indexes: on a data set full of ties
// (same names, same second, NULLs, case variants), for every sort column, direction, filter, search
// text and window.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "commands/activities.h"
#include "commands/calendar.h"
#include "commands/companies.h"
#include "commands/contacts.h"
#include "commands/deals.h"
#include "commands/notes.h"
#include "commands/tasks.h"
#include "db/connection.h"
#include "db/list_read_schema.h"
#include "db/schema.h"
#include "model/state.h"

using namespace tovrell;
using namespace tovrell::commands;

namespace {

using Param = std::variant<std::nullptr_t, std::string, std::int64_t>;
using Opt = std::optional<std::string>;

// SetUp inserts this user before any other row, because fill() names it as the creator, or as
// user_id in activities, of the rows it writes.
constexpr const char* kUser = "u-1";

// An empty optional becomes the nullptr alternative, which bind() turns into SQL NULL, so a
// missing value stays distinct from an empty string.
Param opt(const Opt& value) { return value ? Param(*value) : Param(nullptr); }

// Taking the array by reference lets N be deduced. A value listed twice is drawn twice as often:
// "Bob" fills two of the six slots in firsts, so about a third of the contacts get it. The lists
// in fill() repeat values this way to make ties.
template <typename T, std::size_t N>
const T& pick(std::mt19937& rng, const T (&values)[N]) {
  // Both bounds of the distribution are inclusive, hence N - 1; with N the last draw could read
  // past the array.
  return values[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// Holds two databases with the same rows: before_ has only the base schema and supplies the
// expected lists through hand-written SQL, while state_ also has the list schema and is what the
// list commands read. A test compares the two id sequences, so any write must go through both().
class ListOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each open of ":memory:" creates a separate private database, so the two connections share
    // nothing.
    auto before = db::Connection::open(":memory:");
    ASSERT_TRUE(before.ok()) << before.error();
    before_ = std::move(before).value();
    ASSERT_TRUE(before_.exec(db::kCrmSchema).ok());
    auto after = db::Connection::open(":memory:");
    ASSERT_TRUE(after.ok()) << after.error();
    ASSERT_TRUE(after->exec(db::kCrmSchema).ok());
    // The list schema is added while the tables are still empty, so the rows that fill() writes
    // reach its indexes through ordinary inserts rather than through a build over existing data.
    auto made = db::create_list_read_schema(*after);
    ASSERT_TRUE(made.ok()) << made.error();
    state_ = std::make_unique<DbState>(std::move(after).value());
    both("INSERT INTO users (id, username, password_hash, display_name) VALUES (?1, 'ann', 'x', 'Ann')", {kUser});
    fill();
  }

  // Runs one statement on both databases, so that both hold the same rows under the same rowids.
  void both(const std::string& sql, const std::vector<Param>& params) {
    run(before_, sql, params);
    // The commands under test take the same DbState, so the lock is held only for this one insert
    // and is released when the function returns.
    auto guard = state_->conn.lock();
    ASSERT_TRUE(guard.ok());
    run(**guard, sql, params);
  }

  static void run(db::Connection& conn, const std::string& sql, const std::vector<Param>& params) {
    auto stmt = db::Statement::prepare(conn, sql);
    ASSERT_TRUE(stmt.ok()) << sql << ": " << stmt.error();
    bind(*stmt, params);
    auto done = stmt->run();
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }

  static void bind(db::Statement& stmt, const std::vector<Param>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, so params[0] is ?1. A number used twice in the SQL is
      // bound once: the contacts insert has eight parameters, and ?8 fills both created_at and
      // updated_at.
      const int n = static_cast<int>(i + 1);
      // The variant's alternatives are tried in turn; what is neither text nor an integer can only
      // be nullptr, so the last branch binds NULL.
      if (const auto* s = std::get_if<std::string>(&params[i])) ASSERT_TRUE(stmt.bind_text(n, *s).ok());
      else if (const auto* v = std::get_if<std::int64_t>(&params[i])) ASSERT_TRUE(stmt.bind_int64(n, *v).ok());
      else ASSERT_TRUE(stmt.bind_null(n).ok());
    }
  }

  // The first column of every row of a statement run on the database without the new indexes.
  std::vector<std::string> before(const std::string& sql, const std::vector<Param>& params) {
    std::vector<std::string> ids;
    auto stmt = db::Statement::prepare(before_, sql);
    // EXPECT is used here because ASSERT returns without a value and so compiles only in void
    // functions; the early return below does the stopping instead.
    EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
    if (!stmt.ok()) return ids;
    bind(*stmt, params);
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row.ok()) << sql;
      // A false step means the rows are used up. An error ends the loop too, after the EXPECT
      // above has recorded it, so the caller gets the ids read so far.
      if (!row.ok() || !*row) break;
      // Column 0 is dereferenced without a NULL check, so a statement passed here must select a
      // non-NULL id first.
      ids.push_back(*stmt->text(0));
    }
    return ids;
  }

  // Reduces a command's result to its ids, so the comparisons cover which rows come back and in
  // what order, not their other fields. A failed result gives an empty vector, but the EXPECT has
  // already failed the test, so an empty expected list cannot hide the error.
  template <typename T>
  static std::vector<std::string> ids(const Result<std::vector<T>>& list) {
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& r : *list) out.push_back(r.id);
    return out;
  }

  // Rows inserted in a shuffled order, so that insertion order follows no column.
  void fill() {
    // The fixed seed makes a run repeat the same data. The draws depend on call order, so adding
    // or moving a pick() changes the values of the rows after it.
    std::mt19937 rng(20261217);
    // The first stamp is listed twice, so about two thirds of the rows share one created_at and a
    // sort by it is mostly ties.
    const char* const stamps[] = {"2026-01-01 10:00:00", "2026-01-01 10:00:01", "2026-01-01 10:00:00"};
    const char* const firsts[] = {"Ann", "ann", "Bob", "Émile", "émile", "Bob"};
    const char* const lasts[] = {"Smith", "smith", "Ng", "Öz", "Smith"};
    const Opt emails[] = {std::nullopt, "a@x.io", "b@x.io", "a@x.io", "A@x.io"};
    const Opt phones[] = {std::nullopt, "555 10", "555 1"};
    const Opt cities[] = {std::nullopt, "Oslo", "oslo", "Lyon", "Oslo"};
    for (int i = 0; i < 90; ++i) {
      // 37 and 90 share no factor, so the ids are c0 to c89, each once, but in mixed order: i = 0,
      // 1, 2, 3 gives c0, c37, c74, c21. A multiplier sharing a factor with the row count would
      // repeat ids. The other inserts build their ids the same way.
      both("INSERT INTO contacts (id, first_name, last_name, email, phone, job_title, city, created_by, created_at, "
           "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, ?8)",
           {"c" + std::to_string((i * 37) % 90), std::string(pick(rng, firsts)), std::string(pick(rng, lasts)),
            opt(pick(rng, emails)), opt(pick(rng, phones)), opt(pick(rng, cities)), std::string(kUser),
            std::string(pick(rng, stamps))});
    }
    const char* const names[] = {"Acme", "acme", "Beta", "Acme", "Çeta"};
    const Opt domains[] = {std::nullopt, "acme.io", "beta.io"};
    const Opt industries[] = {std::nullopt, "Retail", "retail", "Software"};
    for (int i = 0; i < 60; ++i) {
      both("INSERT INTO companies (id, name, domain, industry, size, address, city, created_by, created_at, "
           "updated_at) VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5, ?6, ?7, ?7)",
           {"m" + std::to_string((i * 7) % 60), std::string(pick(rng, names)), opt(pick(rng, domains)),
            opt(pick(rng, industries)), opt(pick(rng, cities)), std::string(kUser), std::string(pick(rng, stamps))});
    }
    const char* const stages[] = {"lead", "won", "proposal", "lead"};
    const Opt dates[] = {std::nullopt, "2026-02-01", "2026-03-01", "2026-02-01"};
    // Amounts are bound as text and cast to REAL in the insert, since Param has no floating-point
    // alternative; a NULL stays NULL through the cast.
    const Opt amounts[] = {std::nullopt, "10", "10.5", "20", "10"};
    for (int i = 0; i < 70; ++i) {
      // Every third deal has no company and every fourth no contact: i = 12 has neither, i = 5 has
      // both. The rest point to m1 and c2, which exist because contacts and companies are filled
      // first, so the joins in the deals test meet both matched and NULL keys.
      both("INSERT INTO deals (id, name, stage, amount, currency, close_date, company_id, contact_id, description, "
           "probability, created_by, created_at, updated_at) "
           "VALUES (?1, ?2, ?3, CAST(?4 AS REAL), 'USD', ?5, ?6, ?7, NULL, NULL, ?8, ?9, ?9)",
           {"d" + std::to_string((i * 11) % 70), std::string(pick(rng, names)), std::string(pick(rng, stages)),
            opt(pick(rng, amounts)), opt(pick(rng, dates)), i % 3 ? Param(std::string("m1")) : Param(nullptr),
            i % 4 ? Param(std::string("c2")) : Param(nullptr), std::string(kUser), std::string(pick(rng, stamps))});
    }
    const char* const statuses[] = {"todo", "done", "todo"};
    const Opt dues[] = {std::nullopt, "2026-02-01 09:00:00", "2026-02-02 09:00:00", "2026-02-01 09:00:00"};
    const Opt owners[] = {std::nullopt, "c1", "c2", "c1"};
    for (int i = 0; i < 70; ++i) {
      // Drawn once per round, so the task, note and activity of that round share an owner, and
      // entity_type and entity_id are either both set or both NULL in tasks and notes.
      const Opt owner = pick(rng, owners);
      both("INSERT INTO tasks (id, title, description, status, priority, due_date, completed_at, entity_type, "
           "entity_id, assignee_id, created_by, created_at, updated_at) "
           "VALUES (?1, 'T', NULL, ?2, 'low', ?3, NULL, ?4, ?5, NULL, ?6, ?7, ?7)",
           {"t" + std::to_string((i * 13) % 70), std::string(pick(rng, statuses)), opt(pick(rng, dues)),
            owner ? Param(std::string("contact")) : Param(nullptr), opt(owner), std::string(kUser),
            std::string(pick(rng, stamps))});
      both("INSERT INTO notes (id, title, body, entity_type, entity_id, created_by, created_at, updated_at) "
           "VALUES (?1, NULL, 'b', ?2, ?3, ?4, ?5, ?5)",
           {"n" + std::to_string((i * 13) % 70), owner ? Param(std::string("contact")) : Param(nullptr), opt(owner),
            std::string(kUser), std::string(pick(rng, stamps))});
      // Activities always carry an entity here, so a round without an owner uses c3. No test
      // filters by c3; those rows show up only in the unfiltered feed.
      both("INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id, created_at) "
           "VALUES (?1, 'created', 'contact', ?2, NULL, NULL, ?3, ?4)",
           {"a" + std::to_string((i * 13) % 70), std::string(owner.value_or("c3")), std::string(kUser),
            std::string(pick(rng, stamps))});
    }
    // Events from one hour to several months long, some ending before they start, many sharing a start.
    const char* const starts[] = {"2026-01-05 10:00", "2026-01-31 23:00", "2026-02-01", "2026-02-15 08:00",
                                  "2026-02-28 23:59", "2026-03-01 00:00", "2025-12-01", "2026-02-15 08:00"};
    // Starts and ends are drawn independently, which is how an event can start on 2026-02-28 23:59
    // and end on 2026-01-01. Some values are dates without a time; compared as text, such a value
    // sorts before every time on the same day.
    const char* const ends[] = {"2026-01-05 11:00", "2026-02-01 01:00", "2026-02-01", "2026-02-15 09:00",
                                "2026-04-30", "2026-03-01 00:30", "2025-12-31", "2026-01-01", "2026-02-28 23:59"};
    for (int i = 0; i < 80; ++i) {
      both("INSERT INTO calendar_events (id, title, description, start_time, end_time, all_day, location, "
           "entity_type, entity_id, created_by, created_at, updated_at) "
           "VALUES (?1, 'E', NULL, ?2, ?3, 0, NULL, NULL, NULL, ?4, '2026-01-01 00:00:00', '2026-01-01 00:00:00')",
           {"e" + std::to_string((i * 17) % 80), std::string(pick(rng, starts)), std::string(pick(rng, ends)),
            std::string(kUser)});
    }
  }

  db::Connection before_;
  // A pointer because the state is built only in SetUp, from a connection that already has its
  // schema; it then owns that connection.
  std::unique_ptr<DbState> state_;
};

// The window of a list call: none (the default), and a page inside the list.
struct Window {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};
// {7, 3} skips three rows and returns the next seven, so its edges can fall inside a group of
// ties. In SQLite a limit of -1 means no limit, which gives the whole list.
const Window kWindows[] = {{std::nullopt, std::nullopt}, {7, 3}, {-1, 0}};
// "DESC" in capitals is here to pin down that only the lower-case word reverses a list;
// direction() expects ascending order for it.
const Opt kDirections[] = {std::nullopt, "asc", "desc", "DESC"};

std::string direction(const Opt& dir) { return dir && *dir == "desc" ? "DESC" : "ASC"; }
// The window's parameters, with the list's own default limit when the call gives none.
std::vector<Param> window_params(const Window& w, std::int64_t default_limit = 100) {
  // Limit comes before offset, matching the LIMIT and OFFSET order in the statements. Only a
  // missing limit takes the default; -1 is a set value and passes through unchanged.
  return {w.limit.value_or(default_limit), w.offset.value_or(0)};
}
// Puts the filter values first and the window after them: with_window(w, "%a%") with an empty
// window gives ?1 = "%a%", ?2 = 100, ?3 = 0. The SQL must number its parameters in that same
// order.
template <typename... Head>
std::vector<Param> with_window(const Window& w, Head... head) {
  std::vector<Param> out{Param(head)...};
  for (auto& p : window_params(w)) out.push_back(p);
  return out;
}

TEST_F(ListOrderTest, ContactsKeepTheirOrderForEverySortDirectionSearchAndWindow) {
  // "phone" is a real column but not one the list sorts by, so it must give the same order as no
  // sort at all, which is last_name.
  const Opt sorts[] = {std::nullopt, "last_name", "first_name", "email", "city", "created_at", "phone"};
  // LIKE folds case for ASCII letters only: "ÉMI" finds "Émile" but not "émile", while "smi" finds
  // both "Smith" and "smith". A typed "%" or "_" acts as a wildcard, so "_" finds any row with a
  // non-empty searched column.
  const Opt searches[] = {std::nullopt, "mit", "smi", "émi", "ÉMI", "a", "x.io", "555 1", "%", "_", "nothing"};
  const char* const select =
      "SELECT id, first_name, last_name, email, phone, job_title, city, created_by, created_at, updated_at FROM contacts";
  for (const auto& sort : sorts)
    for (const auto& dir : kDirections)
      for (const auto& search : searches)
        for (const auto& w : kWindows) {
          const std::string column =
              sort && (*sort == "first_name" || *sort == "email" || *sort == "city" || *sort == "created_at")
                  ? *sort
                  : "last_name";
          std::string sql = select;
          if (search) sql += " WHERE first_name LIKE ?1 OR last_name LIKE ?1 OR email LIKE ?1 OR phone LIKE ?1";
          // The statement has no tie-breaker on purpose of the comparison: rows with equal keys
          // come out as SQLite yields them on the plain database, and the command must reproduce
          // that order. The search text takes ?1 when present, which moves the window to ?2 and
          // ?3.
          sql += " ORDER BY " + column + " " + direction(dir) + (search ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2");
          const auto expected = search ? before(sql, with_window(w, "%" + *search + "%")) : before(sql, window_params(w));
          EXPECT_EQ(ids(list_contacts(*state_, search, sort, dir, w.limit, w.offset)), expected)
              << sort.value_or("-") << " " << dir.value_or("-") << " " << search.value_or("-") << " "
              << w.limit.value_or(0);
        }
}

TEST_F(ListOrderTest, CompaniesKeepTheirOrderForEverySortDirectionSearchAndWindow) {
  const Opt sorts[] = {std::nullopt, "name", "city", "industry", "created_at", "domain"};
  // "çet" finds nothing although "Çeta" is stored, because Ç is outside the ASCII letters that
  // LIKE folds; "CME" does find both "Acme" and "acme".
  const Opt searches[] = {std::nullopt, "acm", "CME", "çet", "retail", "a", ".io", "%", "nothing"};
  const char* const select =
      "SELECT id, name, domain, industry, size, address, city, created_by, created_at, updated_at FROM companies";
  for (const auto& sort : sorts)
    for (const auto& dir : kDirections)
      for (const auto& search : searches)
        for (const auto& w : kWindows) {
          const std::string column =
              sort && (*sort == "city" || *sort == "industry" || *sort == "created_at") ? *sort : "name";
          std::string sql = select;
          // Domain and industry can be NULL. NULL LIKE gives NULL, which does not stop another
          // branch of the OR from matching, so a company with neither can still be found by name.
          if (search) sql += " WHERE name LIKE ?1 OR domain LIKE ?1 OR industry LIKE ?1";
          sql += " ORDER BY " + column + " " + direction(dir) + (search ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2");
          const auto expected = search ? before(sql, with_window(w, "%" + *search + "%")) : before(sql, window_params(w));
          EXPECT_EQ(ids(list_companies(*state_, search, sort, dir, w.limit, w.offset)), expected)
              << sort.value_or("-") << " " << dir.value_or("-") << " " << search.value_or("-");
        }
}

TEST_F(ListOrderTest, DealsKeepTheirOrderForEverySortDirectionStageAndWindow) {
  // "Stage" differs from a known sort only in case and must fall back to the name order, so sort
  // names are matched exactly.
  const Opt sorts[] = {std::nullopt, "name", "stage", "amount", "close_date", "created_at", "Stage"};
  const Opt stages[] = {std::nullopt, "lead", "won", "none"};
  // Left joins keep the deals whose company_id or contact_id is NULL; inner joins would drop them
  // from the expected list.
  const char* const select =
      "SELECT d.id, d.name, d.stage, d.amount, d.currency, d.close_date, d.company_id, d.contact_id, "
      "d.description, d.probability, d.created_by, d.created_at, d.updated_at, c.name as company_name, "
      "(ct.first_name || ' ' || ct.last_name) as contact_name FROM deals d "
      "LEFT JOIN companies c ON d.company_id = c.id LEFT JOIN contacts ct ON d.contact_id = ct.id";
  for (const auto& sort : sorts)
    for (const auto& dir : kDirections)
      for (const auto& stage : stages)
        for (const auto& w : kWindows) {
          // The "d." prefix is needed because companies and contacts also have a created_at, and
          // companies a name, so a bare column would be ambiguous in the join.
          const std::string column = sort && (*sort == "stage" || *sort == "amount" || *sort == "close_date" ||
                                              *sort == "created_at")
                                         ? "d." + *sort
                                         : "d.name";
          std::string sql = select;
          if (stage) sql += " WHERE d.stage = ?1";
          sql += " ORDER BY " + column + " " + direction(dir) + (stage ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2");
          const auto expected = stage ? before(sql, with_window(w, *stage)) : before(sql, window_params(w));
          EXPECT_EQ(ids(list_deals(*state_, stage, sort, dir, w.limit, w.offset)), expected)
              << sort.value_or("-") << " " << dir.value_or("-") << " " << stage.value_or("-");
        }
}

TEST_F(ListOrderTest, TasksNotesAndTheFeedKeepTheirOrderForEveryFilterAndWindow) {
  // SQLite puts NULLs first in ascending order, so the CASE key moves tasks without a due date to
  // the end. Equal due dates then go newest first. The text stops at a bare "?" so that the
  // limit's number can be appended.
  const char* const task_order =
      " ORDER BY CASE WHEN due_date IS NULL THEN 1 ELSE 0 END, due_date ASC, created_at DESC LIMIT ?";
  const char* const task_select =
      "SELECT id, title, description, status, priority, due_date, completed_at, entity_type, entity_id, "
      "assignee_id, created_by, created_at, updated_at FROM tasks";
  const Opt statuses[] = {std::nullopt, "todo", "done"};
  const Opt owners[] = {std::nullopt, "c1", "c2"};
  for (const auto& status : statuses)
    for (const auto& owner : owners)
      for (const auto& w : kWindows) {
        std::vector<Param> params;
        std::string where;
        auto add = [&](const char* column, const Opt& value) {
          if (!value) return;
          // The value is pushed before the text is built, so params.size() is already its own
          // parameter number: with a status and an owner the clause reads status = ?1 AND
          // entity_type = ?2 AND entity_id = ?3.
          params.push_back(*value);
          where += std::string(where.empty() ? " WHERE " : " AND ") + column + " = ?" + std::to_string(params.size());
        };
        const Opt type = owner ? Opt("contact") : std::nullopt;
        add("status", status);
        add("entity_type", type);
        add("entity_id", owner);
        // Must be taken before the window is pushed, while the size still counts only the filters.
        // With three filters the limit is ?4, and after the push the size, 5, is the offset's
        // number.
        const std::string limit_number = std::to_string(params.size() + 1);
        for (auto& p : window_params(w)) params.push_back(p);
        const std::string sql = std::string(task_select) + " " + where + task_order + limit_number + " OFFSET ?" +
                                std::to_string(params.size());
        EXPECT_EQ(ids(list_tasks(*state_, status, type, owner, w.limit, w.offset)), before(sql, params))
            << status.value_or("-") << " " << owner.value_or("-");
      }

  const char* const note_select =
      "SELECT id, title, body, entity_type, entity_id, created_by, created_at, updated_at FROM notes";
  const char* const feed_select =
      "SELECT id, action, entity_type, entity_id, entity_name, details, user_id, created_at FROM activities";
  for (const auto& owner : owners)
    for (const auto& w : kWindows) {
      const Opt type = owner ? Opt("contact") : std::nullopt;
      const std::string filter = owner ? " WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY created_at DESC LIMIT ?3 OFFSET ?4"
                                       : " ORDER BY created_at DESC LIMIT ?1 OFFSET ?2";
      std::vector<Param> params = owner ? std::vector<Param>{std::string("contact"), *owner} : std::vector<Param>{};
      // The filters are copied before a window is added because the two lists have different
      // default limits: notes use 100, activities kDefaultActivityLimit.
      std::vector<Param> note_params = params;
      for (auto& p : window_params(w)) note_params.push_back(p);
      for (auto& p : window_params(w, kDefaultActivityLimit)) params.push_back(p);
      EXPECT_EQ(ids(list_notes(*state_, type, owner, w.limit, w.offset)), before(note_select + filter, note_params));
      EXPECT_EQ(ids(list_activities(*state_, type, owner, w.limit, w.offset)), before(feed_select + filter, params));
    }
}

TEST_F(ListOrderTest, CalendarRangesKeepTheirRowsAndOrder) {
  const char* const select =
      "SELECT id, title, description, start_time, end_time, all_day, location, entity_type, entity_id, "
      "created_by, created_at, updated_at FROM calendar_events";
  // Month views, ranges inside one long event, ranges before and after everything, inverted ranges,
  // bounds equal to stored times and starts shorter than a date.
  const std::pair<std::string, std::string> ranges[] = {
      {"2026-02-01", "2026-02-28T23:59"}, {"2026-01-01", "2026-01-31T23:59"}, {"2026-03-01", "2026-03-31T23:59"},
      {"2026-04-01", "2026-04-30T23:59"}, {"2026-03-10", "2026-03-11"},       {"2020-01-01", "2020-01-31"},
      {"2030-01-01", "2030-01-31"},       {"2026-03-01", "2026-02-01"},       {"2026-02-15 08:00", "2026-02-15 08:00"},
      {"2025-12-31", "2026-01-01"},       {"", "~"},                          {"2026-02-01", "2026-02-01"},
      // Starts inside a day, where same-day events that began earlier that day still run.
      {"2026-01-05 10:30", "2026-01-06"}, {"2026-02-15 08:30", "2026-02-15 08:45"},
      {"2026-03-01 00:15", "2026-03-01 00:15"}, {"2026-01-31 23:30", "2026-02-01"},
      {"2026-02-28 23:59", "2026-03-01"}, {"2026-02-15 08", "2026-02-16"},  {"2026-02", "2026-02-28"}};
  for (const auto& [start, end] : ranges) {
    // An event belongs to a range when it overlaps it, so 2026-03-10 to 2026-03-11 finds one
    // running from 2026-02-01 to 2026-04-30. An inverted range need not be empty: an event
    // spanning both bounds still matches. Comparison is by text, so an end bound of 2026-03-01
    // takes in a start of 2026-02-28 23:59 but not 2026-03-01 00:00, the longer text.
    EXPECT_EQ(ids(list_events(*state_, start, end)),
              before(std::string(select) + " WHERE start_time <= ?2 AND end_time >= ?1 ORDER BY start_time ASC",
                     {start, end}))
        << start << " .. " << end;
  }
  // Without bounds the list is capped at 100 by start time; with 80 events stored, all of them are
  // expected. The ranged statement above has no limit.
  EXPECT_EQ(ids(list_events(*state_, std::nullopt, std::nullopt)),
            before(std::string(select) + " ORDER BY start_time ASC LIMIT 100", {}));
}

}  // namespace
