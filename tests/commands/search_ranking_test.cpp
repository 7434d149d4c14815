// The ranked search against FTS5's own plan: same rows, same order, same scores, on a seeded data set
// full of ties, over a file with reader threads and over a database in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/temp_dir.h"
#include "commands/activities.h"
#include "commands/search_bm25.h"
#include "commands/search_query.h"
#include "commands/search_ranking.h"
#include "commands/search_readers.h"
#include "db/list_read_schema.h"
#include "db/schema.h"
#include "model/state.h"

using namespace tovrell;
using namespace tovrell::commands;

namespace {

// Fixed, so a failure can be repeated on the same data. The standard leaves the algorithm of the
// distributions open, so another standard library may produce different texts from the same seed.
constexpr std::uint32_t kSeed = 20261218;
constexpr int kEntries = 1500;

// The unary plus keeps SQLite from handing the sort to FTS5, and rowid then decides between equal
// scores, which makes the order exact. FTS5 gives better matches lower values, so ascending order
// puts the best first. A negative limit means no limit in SQLite.
constexpr const char* kPlainSql =
    "SELECT entity_type, entity_id, title, body, rank FROM search_index WHERE search_index MATCH ?1 "
    "ORDER BY +rank, rowid LIMIT ?2";

struct Hit {
  std::string entity_id;
  std::string title;
  double score = 0;
  // Compares scores with plain equality, so a difference in the last bit counts as a mismatch.
  bool operator==(const Hit&) const = default;
};

// Lets GoogleTest print hits in failure messages. Streams show six significant digits by default,
// so two hits that differ only slightly in score can print the same.
std::ostream& operator<<(std::ostream& out, const Hit& hit) {
  return out << hit.entity_id << " '" << hit.title << "' " << hit.score;
}

// FTS5's own plan, with its scores; `rejected` when the first step fails.
std::vector<Hit> plain_search(db::Connection& conn, const std::string& expression, std::int64_t limit,
                              bool* rejected = nullptr) {
  std::vector<Hit> hits;
  auto stmt = db::Statement::prepare(conn, kPlainSql);
  EXPECT_TRUE(stmt.ok());
  if (!stmt.ok()) return hits;
  EXPECT_TRUE(stmt->bind_text(1, expression).ok());
  EXPECT_TRUE(stmt->bind_int64(2, limit).ok());
  if (rejected) *rejected = false;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) {
      // The expression is a bound parameter, so FTS5 parses it at the first step and not at
      // prepare. An error after some rows have arrived does not count as a rejection, and the rows
      // read so far are returned.
      if (rejected) *rejected = hits.empty();
      break;
    }
    if (!*row) break;
    // Columns count from zero: 1 is the entity id, 2 the title and 4 the rank.
    hits.push_back({*stmt->text(1), *stmt->text(2), sqlite3_column_double(stmt->raw(), 4)});
  }
  return hits;
}

std::optional<std::vector<Hit>> fast_search(db::Connection& conn, const std::string& expression, std::int64_t limit) {
  std::vector<double> scores;
  auto found = ranked_search(conn, expression, limit, &scores);
  // No value means the ranked search declined the query. An empty list is a real answer, so the
  // two must stay distinct.
  if (!found) return std::nullopt;
  std::vector<Hit> hits;
  EXPECT_EQ(found->size(), scores.size());
  // scores runs parallel to the rows. Both sizes limit the loop because the check above does not
  // stop on a mismatch.
  for (std::size_t i = 0; i < found->size() && i < scores.size(); ++i)
    hits.push_back({(*found)[i].entity_id, (*found)[i].title, scores[i]});
  return hits;
}

// Few words, short texts: many entries share every count and length, so scores tie often.
const std::vector<std::string> kWords = {"meeting", "meetings", "meet", "call", "deal",  "report", "budget",
                                         "café",    "Zürich",   "naïve", "résumé", "plan", "review", "x"};
const std::vector<std::string> kKinds = {"contact", "company", "deal", "task", "note"};

// Draws between zero and max_words words, both included, so empty texts occur as well.
std::string random_text(std::mt19937& rng, int max_words) {
  std::uniform_int_distribution<int> count(0, max_words);
  std::uniform_int_distribution<std::size_t> word(0, kWords.size() - 1);
  std::string text;
  const int n = count(rng);
  for (int i = 0; i < n; ++i) {
    if (!text.empty()) text += ' ';
    text += kWords[word(rng)];
  }
  return text;
}

class SearchRankingTest : public ::testing::TestWithParam<bool> {
 protected:
  // true: a file with four readers; false: a database in memory, the command connection alone.
  bool on_file() const { return GetParam(); }

  void SetUp() override {
    // Set before the state exists, so that its searches find four threads; expect_same_answers
    // checks for exactly four readers on a file.
    set_search_threads_for_testing(4u);
    const std::string path = on_file() ? (dir_.path() / "crm.db").string() : ":memory:";
    auto conn = db::Connection::open(path);
    ASSERT_TRUE(conn.ok()) << conn.error();
    // On a file, WAL lets readers work beside a writer. A database in memory keeps its own journal
    // mode and the statement still succeeds.
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL;").ok());
    ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
    ASSERT_TRUE(db::create_list_read_schema(*conn).ok());
    state_ = std::make_unique<DbState>(std::move(conn).value());
    seed();
  }
  void TearDown() override {
    // Closes the database before the thread setting is cleared for later tests.
    state_.reset();
    set_search_threads_for_testing(std::nullopt);
  }

  void seed() {
    std::mt19937 rng(kSeed);
    auto guard = state_->conn.lock();
    ASSERT_TRUE(guard.ok());
    db::Connection& conn = **guard;
    // A single transaction spares a commit for each of the 1500 inserts.
    ASSERT_TRUE(conn.exec("BEGIN").ok());
    for (int i = 0; i < kEntries; ++i) insert(conn, rng, i);
    ASSERT_TRUE(conn.exec("COMMIT").ok());
  }

  void insert(db::Connection& conn, std::mt19937& rng, int i) {
    auto stmt = db::Statement::prepare(
        conn, "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(stmt.ok());
    char id[40];
    // Each id follows from i alone: entry 5 becomes 00000005-0000-4000-8000-000000000023, since 5
    // * 7 is 35, or 23 in hex. With 36 characters and the terminator it fits the buffer. Ids
    // starting with 0000005 belong to entries 80 to 95, the ones the entity_id prefix expression
    // looks for.
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i * 7);
    // The kinds take turns: entry 7 gets index 2, a deal.
    ASSERT_TRUE(stmt->bind_text(1, kKinds[static_cast<std::size_t>(i) % kKinds.size()]).ok());
    ASSERT_TRUE(stmt->bind_text(2, id).ok());
    ASSERT_TRUE(stmt->bind_text(3, random_text(rng, 3)).ok());
    ASSERT_TRUE(stmt->bind_text(4, random_text(rng, 6)).ok());
    ASSERT_TRUE(stmt->run().ok());
  }

  // Every expression with every limit: the ranked search answers (no fallback) and agrees with the
  // library's plan, scores bit for bit.
  void expect_same_answers(const std::vector<std::string>& expressions) {
    // Held through the whole comparison, so no command can write between the two searches. Callers
    // must have released their own guard first.
    auto guard = state_->conn.lock();
    ASSERT_TRUE(guard.ok());
    db::Connection& conn = **guard;
    EXPECT_EQ(search_readers_for(conn).readers.size(), on_file() ? 4u : 0u);
    for (const auto& expression : expressions) {
      // Small limits cut through groups of equal scores, where a wrong tie order shows. 5000
      // exceeds the number of entries and compares the complete result.
      for (const std::int64_t limit : {1, 10, 20, 5000}) {
        const auto expected = plain_search(conn, expression, limit);
        const auto got = fast_search(conn, expression, limit);
        ASSERT_TRUE(got.has_value()) << expression << " limit " << limit;
        EXPECT_EQ(*got, expected) << expression << " limit " << limit << " seed " << kSeed;
      }
    }
  }

  // Returns entity ids in ranked order, despite the name. An absent limit is passed on so that
  // global_search applies its default.
  std::vector<std::string> titles(const std::string& query, std::optional<std::int64_t> limit) {
    auto hits = global_search(*state_, query, limit);
    EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error());
    std::vector<std::string> out;
    if (hits.ok()) {
      for (const auto& hit : *hits) out.push_back(hit.entity_id);
    }
    return out;
  }

  // What global_search answered before the ranked search: the plain plan, its retry, no limit when
  // negative.
  std::vector<std::string> expected_titles(const std::string& query, std::int64_t limit) {
    auto guard = state_->conn.lock();
    EXPECT_TRUE(guard.ok());
    db::Connection& conn = **guard;
    std::vector<std::string> out;
    auto take = [&](const std::vector<Hit>& hits) {
      for (const auto& hit : hits) out.push_back(hit.entity_id);
      return out;
    };
    // Without search syntax the words are turned into an expression first. If nothing is left of
    // them, the answer is empty and no statement runs.
    if (!has_search_syntax(query)) {
      const std::string typed = typed_words_query(query);
      return typed.empty() ? out : take(plain_search(conn, typed, limit));
    }
    bool rejected = false;
    // A query with syntax is tried as written. Only a rejection leads to the quoted retry; a valid
    // query without hits stays empty.
    auto first = plain_search(conn, query, limit, &rejected);
    if (!rejected) return take(first);
    const std::string quoted = quote_search_terms(query);
    return quoted.empty() ? out : take(plain_search(conn, quoted, limit));
  }

  // Declared before the state, so it is destroyed after it and the directory outlives the open
  // database.
  tovrell::testing::TempDir dir_;
  std::unique_ptr<DbState> state_;
};

// Covers typed words as well as raw FTS5 syntax: prefixes, phrases, NEAR, column filters, boolean
// operators and the start-of-column mark. The last entry is meant to match nothing, where the
// ranked search still has to return an empty list rather than decline.
const std::vector<std::string> kExpressions = {
    typed_words_query("meeting"),
    typed_words_query("me"),
    typed_words_query("meeting cal"),
    typed_words_query("café"),
    typed_words_query("zurich"),  // diacritics folded
    "meeting",
    "meet*",
    "m*",
    "\"budget report\"",
    "\"plan review\" OR café",
    "NEAR(meeting budget, 2)",
    "NEAR(\"call\" plan)",
    "title:meeting",
    "{title body}: review",
    "- title : deal",
    "meeting NOT budget",
    "deal NOT title:deal",
    "meeting AND (call OR plan)",
    "report OR budget OR plan OR review OR call OR x",
    "^meeting",
    "contact",  // the entity type column is indexed too
    "entity_id:0000005*",
    "naïve résumé",
    "nothinglikethis",
};

TEST_P(SearchRankingTest, AnswersAsFts5RanksTiesAndScoresIncluded) { expect_same_answers(kExpressions); }

TEST_P(SearchRankingTest, LeavesWhatItCannotVouchForToTheLibrary) {
  auto guard = state_->conn.lock();
  ASSERT_TRUE(guard.ok());
  db::Connection& conn = **guard;
  // Syntax FTS5 rejects, and limits the plan does not take: answered by the plain statement.
  for (const std::string bad : {"ann@example.com", "\"open", "nosuchcolumn: x", "AND", "meeting)"})
    EXPECT_FALSE(ranked_search(conn, bad, 10).has_value()) << bad;
  // Zero and negative limits are declined even though the expression is valid.
  EXPECT_FALSE(ranked_search(conn, "meeting", 0).has_value());
  EXPECT_FALSE(ranked_search(conn, "meeting", -1).has_value());
  // Another ranking configured for the table.
  ASSERT_TRUE(conn.exec("INSERT INTO search_index(search_index, rank) VALUES('rank', 'bm25(10.0)')").ok());
  // The insert above is FTS5's way to set an option, and it stores no entry. It changes the
  // ranking of the table itself, so it has to come last in this test.
  EXPECT_FALSE(ranked_search(conn, "meeting", 10).has_value());
}

TEST_P(SearchRankingTest, GlobalSearchAnswersAsBefore) {
  // Mixes plain words, accents, valid syntax, broken syntax and blank input, so that each path of
  // expected_titles has queries to serve.
  const std::vector<std::string> queries = {"meeting", "me", "m", "Meeting call", "café", "ZÜRICH", "meet*",
                                            "title:review", "NEAR(meeting budget)", "budget NOT meeting",
                                            "ann@example.com", "\"open", "o'brien", "-deal", "", "  "};
  for (const auto& query : queries)
    for (const std::int64_t limit : {0, 1, 10, 20, -1})
      EXPECT_EQ(titles(query, limit), expected_titles(query, limit)) << query << " limit " << limit;
  // Leaving the limit out must equal passing kDefaultSearchLimit.
  EXPECT_EQ(titles("meeting", std::nullopt), expected_titles("meeting", kDefaultSearchLimit));
}

TEST_P(SearchRankingTest, SeesEveryWriteBeforeTheCall) {
  std::mt19937 rng(kSeed + 1);
  // Stays empty in memory, where a second connection would open a database of its own.
  std::optional<db::Connection> other;
  if (on_file()) {
    // The sync engine's connection to the same file.
    auto opened = db::Connection::open((dir_.path() / "crm.db").string());
    ASSERT_TRUE(opened.ok());
    other = std::move(opened).value();
  }
  for (int round = 0; round < 6; ++round) {
    {
      auto guard = state_->conn.lock();
      ASSERT_TRUE(guard.ok());
      // On a file, rounds 1, 3 and 5 write through the second connection and the even rounds
      // through the state's own. In memory all six use the state's.
      db::Connection& writer = (other && round % 2 == 1) ? *other : **guard;
      // An entry that ranks first written, and earlier entries deleted.
      auto stmt = db::Statement::prepare(
          writer, "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('note', ?1, 'meeting meeting meeting', '')");
      ASSERT_TRUE(stmt.ok());
      ASSERT_TRUE(stmt->bind_text(1, "new" + std::to_string(round)).ok());
      ASSERT_TRUE(stmt->run().ok());
      // Removes the one to five matching entries with the lowest rowids, so the set of matches
      // shrinks at one end while it grows at the other.
      const std::string remove =
          "DELETE FROM search_index WHERE rowid IN (SELECT rowid FROM search_index WHERE search_index MATCH 'meeting' "
          "ORDER BY rowid LIMIT " + std::to_string(1 + rng() % 5) + ")";
      ASSERT_TRUE(writer.exec(remove.c_str()).ok());
    }
    // Runs after the block has released the guard, because the helpers called here lock the state
    // themselves.
    const auto got = titles("meeting", 10);
    EXPECT_EQ(got, expected_titles("meeting", 10)) << "round " << round;
    EXPECT_NE(std::find(got.begin(), got.end(), "new" + std::to_string(round)), got.end()) << "round " << round;
    expect_same_answers({typed_words_query("meeting"), "meet* NOT budget"});
  }
}

TEST_P(SearchRankingTest, ReadsTheOpenTransactionOfTheCommandConnection) {
  auto guard = state_->conn.lock();
  ASSERT_TRUE(guard.ok());
  db::Connection& conn = **guard;
  ASSERT_TRUE(conn.exec("BEGIN").ok());
  ASSERT_TRUE(conn.exec("INSERT INTO search_index (entity_type, entity_id, title, body) "
                        "VALUES ('note', 'uncommitted', 'meeting meeting meeting', '')").ok());
  // An uncommitted row is visible only to the connection that wrote it, so separate readers would
  // miss it. The check that follows makes sure the row is in the expected list, without which the
  // comparison would prove little.
  const auto expected = plain_search(conn, "meeting", 20);
  EXPECT_NE(std::find_if(expected.begin(), expected.end(), [](const Hit& hit) { return hit.entity_id == "uncommitted"; }),
            expected.end());
  const auto got = fast_search(conn, "meeting", 20);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, expected);
  ASSERT_TRUE(conn.exec("ROLLBACK").ok());
}

TEST_P(SearchRankingTest, AnswersWhileAnotherConnectionWrites) {
  if (!on_file()) GTEST_SKIP() << "one connection to a database in memory";
  auto opened = db::Connection::open((dir_.path() / "crm.db").string());
  ASSERT_TRUE(opened.ok());
  db::Connection other = std::move(opened).value();
  // Holds the write lock during the first search. Under WAL that search neither waits nor sees the
  // pending entry, because it reads the last committed state.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(other.exec("INSERT INTO search_index (entity_type, entity_id, title, body) "
                         "VALUES ('note', 'pending', 'meeting meeting meeting', '')").ok());
  const auto during = titles("meeting", 10);
  EXPECT_EQ(std::find(during.begin(), during.end(), "pending"), during.end());
  EXPECT_EQ(during, expected_titles("meeting", 10));
  ASSERT_TRUE(other.exec("COMMIT").ok());
  // The same search has to pick up the entry as soon as it is committed.
  const auto after = titles("meeting", 10);
  EXPECT_NE(std::find(after.begin(), after.end(), "pending"), after.end());
}

// Bool() supplies false and true, so every test of the suite runs once in memory and once on a
// file, and the generator gives the runs readable names.
INSTANTIATE_TEST_SUITE_P(FileAndMemory, SearchRankingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnFileWithReaders" : "InMemory"; });

TEST(SearchBm25Test, ReadsTheDocumentSizeRecord) {
  struct Case {
    std::string record;
    int columns;
    std::optional<std::int64_t> tokens;
  };
  // A record holds one varint per column and the result is their sum: 1 + 5 + 0 + 2 gives 8. In
  // the second case 81 00 is a two-byte varint for 128, and the 1 after it makes 129. The lengths
  // are explicit because a zero byte would otherwise end the string early. No value is expected
  // unless the record holds exactly the given number of columns.
  const std::vector<Case> cases = {
      {std::string("\x01\x05\x00\x02", 4), 4, 8},
      {std::string("\x81\x00\x01", 3), 2, 129},  // a two-byte varint
      {std::string("\x01\x05", 2), 4, std::nullopt},  // too short
      {std::string("\x01\x05\x00\x02\x07", 5), 4, std::nullopt},  // something after the last column
      {std::string("\x81", 1), 1, std::nullopt},  // cut inside a varint
      {std::string("\xff\xff\xff\xff\x01", 5), 1, std::nullopt},  // past what four bytes hold
      {"", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(document_tokens(c.record, c.columns), c.tokens);
}

}  // namespace
