// Global search as the command palette sends it (limit 10): a common word, that word being typed at
// one, two and three letters, a name, an e-mail address and a prefix written as FTS5 syntax. The
// command ranks on reader threads (commands/search_ranking.h); its floor is the same plan called
// directly, without the dispatcher and the JSON answer. Each row first checks that the command answers
// exactly what FTS5's own plan answers: score every match (rank only, no column read), keep the best
// ten, then read the columns of those ten. Ranking needs the score of every match, so both grow with
// the number of matches.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench_app.h"
#include "commands/search_query.h"
#include "commands/search_ranking.h"
#include "dataset.h"
#include "figures.h"
#include "suite.h"

namespace tovrell::bench {
namespace {

constexpr std::int64_t kPaletteLimit = 10;

// FTS5's own plan at its best: the reference answer, and the floor of the single-statement rows.
const char* const kFloorSql =
    "SELECT s.entity_type, s.entity_id, s.title, s.body FROM (SELECT rowid AS id, rank AS score FROM search_index "
    "WHERE search_index MATCH ?1 ORDER BY +rank, rowid LIMIT ?2) AS top JOIN search_index AS s ON s.rowid = top.id "
    "ORDER BY top.score, top.id";

struct SearchCase {
  std::string name;
  std::string query;       // what the command receives
  std::string expression;  // the FTS5 expression it runs
};

std::vector<SearchCase> cases(std::int64_t records) {
  std::vector<SearchCase> out;
  out.push_back({"global_search common word \"meeting\"", "meeting", commands::typed_words_query("meeting")});
  const std::string word = "meeting";
  for (std::size_t letters = 1; letters <= 3; ++letters) {
    const std::string typed = word.substr(0, letters);
    const std::string name = "global_search " + std::to_string(letters) + "-letter prefix \"" + typed + "\"";
    if (letters >= commands::kMinTypedPrefix) {
      out.push_back({name, typed, commands::typed_words_query(typed)});
    } else {
      // Typed alone, a word this short matches whole words only; the row measures what its prefix
      // would cost by sending the same expression as FTS5 syntax.
      const std::string expression = commands::typed_words_query(typed, letters);
      out.push_back({name + " (sent as syntax)", expression, expression});
    }
  }
  out.push_back({"global_search 3-letter prefix of a name \"fon\"", "fon", commands::typed_words_query("fon")});
  // A word of a few records (part of one contact's e-mail address), and the whole address.
  const std::string email = contact_email(records / 2 + 7);
  const std::string token = email.substr(email.find('.') + 1, email.find('@') - email.find('.') - 1);
  out.push_back({"global_search selective word", token, commands::typed_words_query(token)});
  out.push_back({"global_search e-mail address", email, commands::typed_words_query(email)});
  out.push_back({"global_search prefix as syntax \"integ*\"", "integ*", "integ*"});
  return out;
}

std::string args_of(const SearchCase& c) {
  return nlohmann::json{{"query", c.query}, {"limit", kPaletteLimit}}.dump();
}

bool first_time(const std::string& key) {
  static std::set<std::string> seen;
  return seen.insert(key).second;
}

// The command must answer exactly what FTS5's own plan answers, in the same order.
void check_same_answer(BenchApp& app, const SearchCase& c) {
  std::vector<std::string> from_command;
  const auto answer = nlohmann::json::parse(app.call("global_search", args_of(c)));
  for (const auto& hit : answer.at("value")) from_command.push_back(hit.at("entity_id").get<std::string>());
  std::vector<std::string> from_floor;
  sqlite3_stmt* stmt = app.statement(kFloorSql);
  sqlite3_bind_text(stmt, 1, c.expression.data(), static_cast<int>(c.expression.size()), SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 2, kPaletteLimit);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    from_floor.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_reset(stmt);
  if (from_command != from_floor) {
    std::fprintf(stderr, "%s at %s: the command and FTS5's own plan answer differently\n", c.name.c_str(),
                 app.label().c_str());
    add_note("search", c.name, app.label(), "ANSWERS DIFFER");
  } else if (from_command.empty()) {
    add_note("search", c.name, app.label(), "no hits");
  }
}

// The single statement the command ran before it ranked on threads (and still runs where that plan
// cannot vouch for the answer).
const char* const kPlainSql =
    "SELECT entity_type, entity_id, title, body FROM search_index WHERE search_index MATCH ?1 "
    "ORDER BY +rank, rowid LIMIT ?2";

// The plan before that: FTS5 sorts every match by rank before the first row.
const char* const kSortAllSql =
    "SELECT entity_type, entity_id, title, body FROM search_index WHERE search_index MATCH ?1 ORDER BY rank LIMIT ?2";

}  // namespace

void register_search_benchmarks(std::int64_t records, int iterations) {
  for (const auto& c : cases(records)) {
    register_pair("search", c.name, set_label(records), iterations,
                  [c, records](benchmark::State& st) {
                    BenchApp& app = app_for(records);
                    if (first_time(c.name + " " + app.label())) check_same_answer(app, c);
                    const std::string args = args_of(c);
                    return timed_calls(st, [&] { benchmark::DoNotOptimize(app.call("global_search", args)); });
                  },
                  [c, records](benchmark::State& st) {
                    BenchApp& app = app_for(records);
                    return timed_calls(st, [&] {
                      // The sync engine's connection to the same file, with readers of its own.
                      auto hits = commands::ranked_search(app.sync_conn(), c.expression, kPaletteLimit);
                      if (!hits) std::fprintf(stderr, "%s: the ranked search left the query to FTS5\n", c.name.c_str());
                      benchmark::DoNotOptimize(hits);
                    });
                  });
  }
  // For comparison: the common word through the earlier plan, as SQL run directly.
  const SearchCase word = cases(records).front();
  auto direct = [word, records](const char* sql) {
    return [word, records, sql](benchmark::State& st) {
      BenchApp& app = app_for(records);
      return timed_calls(st, [&] {
        app.exec("BEGIN");
        app.run(sql, {word.expression, kPaletteLimit});
        app.exec("COMMIT");
      });
    };
  };
  register_pair("search", word.name + ", earlier plan (ORDER BY rank)", set_label(records), iterations,
                direct(kSortAllSql), direct(kFloorSql));
  register_pair("search", word.name + ", FTS5's own ranking (ORDER BY +rank, rowid)", set_label(records), iterations,
                direct(kPlainSql), direct(kFloorSql));
}

}  // namespace tovrell::bench
