// The list search boxes answered from trigram candidates give exactly the rows and order of the plain
// LIKE scan: randomised records and patterns (non-ASCII, mixed case, `%`, `_`, FTS5 syntax, NULL
// columns), with the trigram tables kept current by writes that bypass the record commands.
#include "commands/list_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands/companies.h"
#include "commands/contacts.h"
#include "db/connection.h"
#include "db/list_read_schema.h"
#include "db/schema.h"
#include "model/state.h"

using namespace tovrell;
using namespace tovrell::commands;

namespace {

TEST(TrigramQuery, QuotesTheLongestLiteralRunOfThreeOrMoreCharacters) {
  const struct {
    std::string pattern;
    std::optional<std::string> query;
  } cases[] = {
      {"%abc%", "\"abc\""},
      {"%ab%", std::nullopt},
      {"%ab_cd%", std::nullopt},
      {"%x%yzw_q%", "\"yzw\""},
      {"%ab_cdef%gh%", "\"cdef\""},
      {"%émi%", "\"émi\""},           // three characters in five bytes
      {"%éé%", std::nullopt},           // four bytes, two characters
      {"%a\"b OR c*%", "\"a\"\"b OR c*\""},  // FTS5 syntax stays inside one string literal
      {"%\xff\xfe\xfd%", std::nullopt}, // not UTF-8
      {"%\xed\xa0\x80xyz%", std::nullopt},  // an encoded surrogate
      {std::string("%ab\0cdef%", 9), std::nullopt},  // LIKE reads up to the NUL
      {"%%%", std::nullopt},
      {"%___%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trigram_query(c.pattern), c.query) << c.pattern;
}

class ListSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
    ASSERT_TRUE(conn->exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'u', 'x', 'U')")
                    .ok());
    // Records written before the trigram tables exist are indexed by set-up's first filling.
    for (int i = 0; i < 40; ++i) write_random(*conn);
    ASSERT_TRUE(db::create_list_read_schema(*conn).ok());
    state_ = std::make_unique<DbState>(std::move(conn).value());
  }

  // Text from an alphabet of ASCII letters in both cases, letters whose case LIKE does not fold, LIKE
  // wildcards and FTS5 syntax.
  std::string random_text(std::size_t max_chars) {
    static const char* const pieces[] = {"a", "A", "b", "B", "c", "k", "K", " ", "é", "É", "ß", "ẞ", "İ", "ı", "ö",
                                         "Ö", "ж", "Ж", "🙂", "%", "_", "\"", "*", "-", "(", ":", "^", "OR", ".", "@"};
    std::string out;
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_chars)(rng_);
    for (std::size_t i = 0; i < n; ++i)
      out += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng_)];
    return out;
  }
  std::optional<std::string> maybe_text() {
    if (std::uniform_int_distribution<int>(0, 4)(rng_) == 0) return std::nullopt;
    return random_text(12);
  }

  static void run(db::Connection& conn, const std::string& sql, const std::vector<std::optional<std::string>>& texts) {
    auto stmt = db::Statement::prepare(conn, sql);
    ASSERT_TRUE(stmt.ok()) << stmt.error();
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_TRUE(stmt->bind_optional_text(static_cast<int>(i + 1), texts[i]).ok());
    auto done = stmt->run();
    ASSERT_TRUE(done.ok()) << done.error();
  }

  // A subquery naming one row of the table, chosen by the test's own generator (so a run repeats).
  std::string any_row(const char* table) {
    const std::string t = table;
    return "(SELECT rowid FROM " + t + " ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(rng_() % 100000) +
           " % max(1, (SELECT count(*) FROM " + t + ")))";
  }

  // One write as the sync engine's apply makes it: plain SQL on the record tables, no record command.
  void write_random(db::Connection& conn) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng_);
    const std::string n = std::to_string(next_id_++);
    if (kind < 5) {
      run(conn,
          "INSERT INTO contacts (id, first_name, last_name, email, phone, created_by) VALUES (?1, ?2, ?3, ?4, ?5, 'u')",
          {"c" + n, random_text(10), random_text(10), maybe_text(), maybe_text()});
      run(conn, "INSERT INTO companies (id, name, domain, industry, created_by) VALUES (?1, ?2, ?3, ?4, 'u')",
          {"m" + n, random_text(10), maybe_text(), maybe_text()});
    } else if (kind < 7) {
      run(conn,
          "UPDATE contacts SET last_name = ?1, email = ?2 WHERE rowid = " + any_row("contacts"),
          {random_text(10), maybe_text()});
      run(conn, "UPDATE companies SET domain = ?1 WHERE rowid = " + any_row("companies"),
          {maybe_text()});
    } else if (kind < 8) {
      // Columns the search does not read: the trigram rows stay as they are.
      run(conn, "UPDATE contacts SET city = ?1 WHERE rowid = " + any_row("contacts"),
          {maybe_text()});
    } else {
      run(conn, "DELETE FROM contacts WHERE rowid = " + any_row("contacts"), {});
      run(conn, "DELETE FROM companies WHERE rowid = " + any_row("companies"), {});
    }
  }

  // A pattern from a stored value (a piece of it, case flipped at random, a character replaced by `_`
  // or `%`) or random text.
  std::string random_search(db::Connection& conn) {
    auto stmt = db::Statement::prepare(conn, "SELECT coalesce(email, last_name) FROM contacts WHERE rowid = " +
                                                 any_row("contacts"));
    std::string base;
    if (stmt.ok() && stmt->step().ok() && stmt->column_type(0) != SQLITE_NULL) base = *stmt->text(0);
    if (base.empty() || std::uniform_int_distribution<int>(0, 3)(rng_) == 0) return random_text(6);
    // Cuts on byte positions may split a character: the command must then still answer as LIKE does.
    const std::size_t from = std::uniform_int_distribution<std::size_t>(0, base.size() - 1)(rng_);
    std::string piece = base.substr(from, std::uniform_int_distribution<std::size_t>(1, 9)(rng_));
    for (auto& c : piece) {
      const int roll = std::uniform_int_distribution<int>(0, 19)(rng_);
      if (roll < 5 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      else if (roll == 5) c = '_';
      else if (roll == 6 && static_cast<unsigned char>(c) < 0x80) c = '%';
    }
    return piece;
  }

  std::vector<std::string> like_ids(db::Connection& conn, const std::string& sql, const std::string& search,
                                    std::int64_t limit, std::int64_t offset) {
    std::vector<std::string> out;
    auto stmt = db::Statement::prepare(conn, sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    if (!stmt.ok()) return out;
    EXPECT_TRUE(stmt->bind_text(1, "%" + search + "%").ok());
    EXPECT_TRUE(stmt->bind_int64(2, limit).ok());
    EXPECT_TRUE(stmt->bind_int64(3, offset).ok());
    while (true) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      out.push_back(*stmt->text(0));
    }
    return out;
  }

  std::mt19937 rng_{424242};
  std::int64_t next_id_ = 0;
  std::unique_ptr<DbState> state_;
};

template <typename T>
std::vector<std::string> ids(const Result<std::vector<T>>& list) {
  EXPECT_TRUE(list.ok()) << list.error();
  std::vector<std::string> out;
  if (list.ok())
    for (const auto& r : *list) out.push_back(r.id);
  return out;
}

TEST_F(ListSearchTest, CandidateAnswersEqualThePlainLikeScanAcrossRandomWritesAndPatterns) {
  const char* const contacts_like =
      "SELECT id FROM contacts WHERE first_name LIKE ?1 OR last_name LIKE ?1 OR email LIKE ?1 OR phone LIKE ?1 "
      "ORDER BY last_name ASC, first_name ASC, rowid ASC LIMIT ?2 OFFSET ?3";
  const char* const companies_like =
      "SELECT id FROM companies WHERE name LIKE ?1 OR domain LIKE ?1 OR industry LIKE ?1 "
      "ORDER BY name ASC, rowid ASC LIMIT ?2 OFFSET ?3";
  // Whole lists (always from candidates) and small windows (from candidates or the scan, by the probe).
  const std::pair<std::int64_t, std::int64_t> windows[] = {{-1, 0}, {3, 1}, {500, 0}};
  int compared = 0;
  int found = 0;
  for (int round = 0; round < 60; ++round) {
    {
      auto guard = state_->conn.lock();
      ASSERT_TRUE(guard.ok());
      for (int w = 0; w < 8; ++w) write_random(**guard);
    }
    for (int probe = 0; probe < 12; ++probe) {
      std::string search;
      std::vector<std::vector<std::string>> expected;
      {
        auto guard = state_->conn.lock();
        ASSERT_TRUE(guard.ok());
        search = random_search(**guard);
        for (const auto& [limit, offset] : windows) {
          expected.push_back(like_ids(**guard, contacts_like, search, limit, offset));
          expected.push_back(like_ids(**guard, companies_like, search, limit, offset));
        }
      }
      std::size_t e = 0;
      for (const auto& [limit, offset] : windows) {
        const auto contacts = ids(list_contacts(*state_, search, "last_name", "asc", limit, offset));
        EXPECT_EQ(contacts, expected[e++]) << "contacts, search '" << search << "'";
        EXPECT_EQ(ids(list_companies(*state_, search, "name", "asc", limit, offset)), expected[e++])
            << "companies, search '" << search << "'";
        found += static_cast<int>(contacts.size());
        ++compared;
      }
    }
  }
  // The patterns mostly come from stored values, so most searches find something.
  EXPECT_GT(found, compared);

  auto guard = state_->conn.lock();
  ASSERT_TRUE(guard.ok());
  for (const char* table : {db::kContactTrigrams, db::kCompanyTrigrams}) {
    const std::string check = std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES ('integrity-check', 1)";
    auto checked = (**guard).exec(check.c_str());
    EXPECT_TRUE(checked.ok()) << table << ": " << checked.error();
  }
}

TEST_F(ListSearchTest, EveryPlanGivesThePlainLikeAnswer) {
  // The ways a search can read its list, whatever the probe would pick: from the candidates (the trigram
  // query's, or the covering scan's rowids), in list order testing rowids against them, and the plain
  // scan.
  const struct {
    const char* select;
    const char* trigrams;
    const char* like;
    const char* order;
  } lists[] = {
      {"SELECT id FROM contacts", db::kContactTrigrams,
       "(first_name LIKE ?1 OR last_name LIKE ?1 OR email LIKE ?1 OR phone LIKE ?1)",
       " ORDER BY last_name DESC, first_name DESC, rowid DESC LIMIT ?2 OFFSET ?3"},
      {"SELECT id FROM contacts", db::kContactTrigrams,
       "(first_name LIKE ?1 OR last_name LIKE ?1 OR email LIKE ?1 OR phone LIKE ?1)",
       " ORDER BY email ASC, rowid ASC LIMIT ?2 OFFSET ?3"},
      {"SELECT id FROM companies", db::kCompanyTrigrams, "(name LIKE ?1 OR domain LIKE ?1 OR industry LIKE ?1)",
       " ORDER BY name ASC, rowid ASC LIMIT ?2 OFFSET ?3"},
  };
  const std::pair<std::int64_t, std::int64_t> windows[] = {{-1, 0}, {2, 1}, {7, 0}};
  auto guard = state_->conn.lock();
  ASSERT_TRUE(guard.ok());
  db::Connection& conn = **guard;
  for (int round = 0; round < 200; ++round) {
    if (round % 10 == 0)
      for (int w = 0; w < 5; ++w) write_random(conn);
    const std::string search = random_search(conn);
    const auto query = trigram_query("%" + search + "%");
    for (const auto& list : lists) {
      for (const auto& [limit, offset] : windows) {
        const std::string plain = std::string(list.select) + " WHERE " + list.like + list.order;
        const auto expected = like_ids(conn, plain, search, limit, offset);
        for (const bool in_order : {false, true}) {
          CandidateMatch match{query.value_or(""), {}, false};
          if (query && in_order) {
            auto walk = walk_candidates(conn, list.trigrams, *query);
            ASSERT_TRUE(walk.ok()) << walk.error();
            match = std::move(walk).value();
          } else if (!query) {
            // Every match of the covering scan, read by rowid or looked up in list order.
            auto scanned = scan_candidates(conn, *db::searched_list(list.trigrams), "%" + search + "%", -1, 0);
            ASSERT_TRUE(scanned.ok()) << scanned.error();
            ASSERT_TRUE(scanned->has_value());
            match = std::move(**scanned);
            match.list_order = in_order;
          }
          const std::string sql = std::string(list.select) + " WHERE " + candidate_filter(match, list.trigrams, 4) +
                                  " AND " + list.like + list.order;
          auto stmt = db::Statement::prepare(conn, sql);
          ASSERT_TRUE(stmt.ok()) << stmt.error();
          ASSERT_TRUE(stmt->bind_text(1, "%" + search + "%").ok());
          ASSERT_TRUE(stmt->bind_int64(2, limit).ok());
          ASSERT_TRUE(stmt->bind_int64(3, offset).ok());
          ASSERT_TRUE(bind_candidates(*stmt, match, 4).ok());
          std::vector<std::string> got;
          while (true) {
            auto row = stmt->step();
            ASSERT_TRUE(row.ok()) << row.error();
            if (!*row) break;
            got.push_back(*stmt->text(0));
          }
          EXPECT_EQ(got, expected) << sql << " search '" << search << "'";
        }
      }
    }
  }
}

// A list big enough for the probe to pick each plan by how many candidates a pattern has.
// 3,000 contacts: every one has "example" in its e-mail address, one in four is a Walker (spread
// through the list), one in sixty a Zquist (last in the order). With the list indexes and trigram
// tables, or as a database set up without them (answered by the plain scan).
std::unique_ptr<DbState> plan_database(bool with_list_schema) {
  auto opened = db::Connection::open(":memory:");
  EXPECT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened->exec(db::kCrmSchema).ok());
  if (with_list_schema) {
    EXPECT_TRUE(db::create_list_read_schema(*opened).ok());
  }
  EXPECT_TRUE(
      opened
          ->exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'u', 'x', 'U');"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                 "INSERT INTO contacts (id, first_name, last_name, email, city, created_by, created_at) "
                 "SELECT 'c' || i, CASE i % 3 WHEN 0 THEN 'Ann' WHEN 1 THEN 'Bo' ELSE 'Cy' END, "
                 "CASE WHEN i % 60 = 7 THEN 'Zquist' WHEN i % 4 = 0 THEN 'Walker' ELSE 'M' || (i % 97) END, "
                 "'p' || i || '@example.com', CASE WHEN i % 5 = 0 THEN NULL ELSE 'C' || (i % 7) END, 'u', "
                 "'2026-01-0' || (1 + i % 9) FROM n")
          .ok());
  return std::make_unique<DbState>(std::move(opened).value());
}

TEST(ListSearchPlan, TheCandidateCountPicksThePlanAndEveryPlanAnswersAsTheScan) {
  const auto state = plan_database(true);
  const auto bare = plan_database(false);
  const struct {
    const char* search;
    std::optional<bool> in_list_order;  // none: the plain scan
  } cases[] = {{"quis", false}, {"walk", true}, {"example", std::nullopt}};
  for (const auto& c : cases) {
    {
      auto guard = state->conn.lock();
      ASSERT_TRUE(guard.ok());
      auto plan = candidate_match(**guard, "contacts", db::kContactTrigrams, std::string("%") + c.search + "%", 20, 0);
      ASSERT_TRUE(plan.ok()) << plan.error();
      EXPECT_EQ(plan->has_value(), c.in_list_order.has_value()) << c.search;
      if (*plan && c.in_list_order) {
        EXPECT_EQ((*plan)->in_list_order(), *c.in_list_order) << c.search;
      }
    }
    for (const char* sort : {"last_name", "first_name", "email", "city", "created_at"})
      for (const char* dir : {"asc", "desc"})
        for (const auto& [limit, offset] : {std::pair<std::int64_t, std::int64_t>{20, 3}, {-1, 0}}) {
          EXPECT_EQ(ids(list_contacts(*state, std::string(c.search), std::string(sort), std::string(dir), limit, offset)),
                    ids(list_contacts(*bare, std::string(c.search), std::string(sort), std::string(dir), limit, offset)))
              << c.search << " by " << sort << " " << dir << ", limit " << limit;
        }
  }
}

// The plan database with names in both cases, non-ASCII letters, and `%` and `_` as stored characters,
// and companies spread the same way, for patterns too short for trigrams.
std::unique_ptr<DbState> short_pattern_database(bool with_list_schema) {
  auto state = plan_database(with_list_schema);
  auto guard = state->conn.lock();
  EXPECT_TRUE(guard.ok());
  EXPECT_TRUE(
      (**guard)
          .exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
                "INSERT INTO contacts (id, first_name, last_name, email, phone, created_by, created_at) "
                "SELECT 'x' || i, CASE i % 4 WHEN 0 THEN 'Émile' WHEN 1 THEN 'émile' WHEN 2 THEN 'ZHANG' ELSE 'zhou' END, "
                "CASE i % 5 WHEN 0 THEN 'Çelik' WHEN 1 THEN 'Öz' WHEN 2 THEN 'Zhang' WHEN 3 THEN 'a_b' ELSE 'Ng' END, "
                "CASE WHEN i % 3 = 0 THEN NULL ELSE 'z' || i || '@exämple.com' END, "
                "CASE WHEN i % 7 = 0 THEN '100% ' || i ELSE NULL END, 'u', '2025-12-' || (10 + i % 20) FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1499) "
                "INSERT INTO companies (id, name, domain, industry, created_by, created_at) "
                "SELECT 'm' || i, CASE WHEN i % 50 = 3 THEN 'Zhang Ltd ' || i WHEN i % 9 = 0 THEN 'Ärzte ' || i "
                "ELSE 'Acme ' || i END, CASE WHEN i % 4 = 0 THEN NULL ELSE 'acme' || i || '.example' END, "
                "CASE i % 6 WHEN 0 THEN 'Zoo_logy' WHEN 1 THEN '50% off' ELSE NULL END, 'u', '2026-02-0' || (1 + i % 9) "
                "FROM n")
          .ok());
  return state;
}

TEST(ListSearchShortPatterns, AnswerAsThePlainLikeScanForEveryLengthCaseAndWildcard) {
  const auto state = short_pattern_database(true);
  const auto bare = short_pattern_database(false);
  // `%` and `_` typed into the box are wildcards, as they always were; LIKE folds ASCII case only.
  const char* const searches[] = {"", "z", "Z", "q", "x", "@", " ", "zh", "ZH", "Zh", "zH", "é", "É", "ém", "Öz",
                                  "öz", "ä", "ü", "%", "_", "%%", "__", "1%", "a_", "_b", "0%", "9", "Zq", "wa",
                                  "ZHA", "zhang", "Walker", "mile", "exämple", "100% 7"};
  const struct {
    const char* contacts;
    const char* companies;
    const char* dir;
  } sorts[] = {{"last_name", "name", "asc"}, {"email", "domain", "desc"}, {"created_at", "created_at", "asc"},
               {"first_name", "industry", "desc"}};
  const std::pair<std::int64_t, std::int64_t> windows[] = {{100, 0}, {20, 3}, {500, 0}, {-1, 0}};
  for (const char* search : searches) {
    for (const auto& sort : sorts) {
      for (const auto& [limit, offset] : windows) {
        const std::string text = search;
        const std::string where = text + " by " + sort.contacts + " " + sort.dir + ", window " +
                                  std::to_string(limit) + "+" + std::to_string(offset);
        EXPECT_EQ(ids(list_contacts(*state, text, std::string(sort.contacts), std::string(sort.dir), limit, offset)),
                  ids(list_contacts(*bare, text, std::string(sort.contacts), std::string(sort.dir), limit, offset)))
            << "contacts, search '" << where << "'";
        EXPECT_EQ(ids(list_companies(*state, text, std::string(sort.companies), std::string(sort.dir), limit, offset)),
                  ids(list_companies(*bare, text, std::string(sort.companies), std::string(sort.dir), limit, offset)))
            << "companies, search '" << where << "'";
      }
    }
  }
}

TEST(ListSearchShortPatterns, TheMatchesOfTheCoveringScanPickThePlan) {
  const auto state = short_pattern_database(true);
  // Window 100 of 3,300 contacts: under 273 matches are read by rowid, more are looked up in list order.
  // Every match is read, the matches that fill the window first included.
  const struct {
    const char* search;
    bool in_list_order;
  } cases[] = {
      {"zq", false},  // the 50 Zquists, last in the order
      {"ü", false},   // nothing matches: an empty answer at once
      {"wa", true},   // the 750 Walkers, spread through the list
      {"p", true},    // every e-mail address
  };
  auto guard = state->conn.lock();
  ASSERT_TRUE(guard.ok());
  for (const auto& c : cases) {
    const std::string pattern = std::string("%") + c.search + "%";
    auto plan = candidate_match(**guard, "contacts", db::kContactTrigrams, pattern, 100, 0);
    ASSERT_TRUE(plan.ok()) << plan.error();
    ASSERT_TRUE(plan->has_value()) << c.search;
    EXPECT_TRUE((*plan)->query.empty()) << c.search;
    EXPECT_EQ((*plan)->in_list_order(), c.in_list_order) << c.search;
    auto count = db::Statement::prepare(
        **guard, "SELECT rowid FROM contacts WHERE first_name LIKE ?1 OR last_name LIKE ?1 OR email LIKE ?1 OR "
                 "phone LIKE ?1 ORDER BY rowid");
    ASSERT_TRUE(count.ok());
    ASSERT_TRUE(count->bind_text(1, pattern).ok());
    std::vector<std::int64_t> expected;
    while (*count->step()) expected.push_back(*count->int64(0));
    EXPECT_EQ((*plan)->rowids, expected) << c.search;
  }
}

TEST_F(ListSearchTest, SearchesWorkOnADatabaseSetUpWithoutTheTrigramTables) {
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
  ASSERT_TRUE(conn->exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'u', 'x', 'U');"
                         "INSERT INTO contacts (id, first_name, last_name, created_by) VALUES ('c1', 'Ann', 'Smith', 'u');")
                  .ok());
  DbState bare(std::move(conn).value());
  EXPECT_EQ(ids(list_contacts(bare, std::string("smith"), std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
            std::vector<std::string>{"c1"});
}

}  // namespace
