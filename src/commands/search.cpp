#include <sqlite3.h>

#include "commands/activities.h"
#include "commands/list_rows.h"
#include "commands/record_frame.h"
#include "commands/search_query.h"
#include "commands/search_ranking.h"

namespace tovrell::commands {
namespace {

// "+rank" keeps FTS5 from sorting every match before the first row: SQLite scores each match and
// keeps only the best `limit` of them. Entries that score the same come in rowid (writing) order.
constexpr const char* kSearchSql =
    "SELECT entity_type, entity_id, title, body FROM search_index WHERE search_index MATCH ?1 "
    "ORDER BY +rank, rowid LIMIT ?2";

// The outcome of one query: its hits, or that FTS5 rejected the expression before the first row.
struct Attempt {
  std::vector<model::SearchResult> hits;
  bool query_rejected = false;
};

Result<Attempt> run_query(db::Connection& conn, const std::string& query, std::int64_t limit) {
  // The same answer by a faster plan where that plan can vouch for it.
  if (auto ranked = ranked_search(conn, query, limit)) return Attempt{std::move(*ranked), false};
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kSearchSql));
  TOVRELL_TRY(stmt.bind_text(1, query));
  TOVRELL_TRY(stmt.bind_int64(2, limit));
  Attempt attempt;
  bool first = true;
  while (true) {
    auto stepped = stmt.step();
    if (!stepped.ok()) {
      // FTS5 parses the expression on the first step and reports a bad one as a plain SQL error; a
      // busy or failing database has codes of its own and just ends the list.
      attempt.query_rejected = first && (conn.last_error_code() & 0xFF) == SQLITE_ERROR;
      break;
    }
    if (!*stepped) break;
    first = false;
    auto hit = search_result_from_row(stmt);
    if (hit.ok()) attempt.hits.push_back(std::move(hit).value());
  }
  return attempt;
}

}  // namespace

Result<std::vector<model::SearchResult>> global_search(DbState& state, const std::string& query,
                                                     std::optional<std::int64_t> limit) {
  using List = std::vector<model::SearchResult>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    const std::int64_t bound = limit.value_or(kDefaultSearchLimit);
    if (!has_search_syntax(query)) {
      const std::string typed = typed_words_query(query);
      if (typed.empty()) return List{};
      TOVRELL_ASSIGN(Attempt words, run_query(conn, typed, bound));
      return std::move(words.hits);
    }
    TOVRELL_ASSIGN(Attempt first, run_query(conn, query, bound));
    if (!first.query_rejected) return std::move(first.hits);
    const std::string quoted = quote_search_terms(query);
    if (quoted.empty()) return List{};
    TOVRELL_ASSIGN(Attempt retry, run_query(conn, quoted, bound));
    return std::move(retry.hits);
  });
}

}  // namespace tovrell::commands
