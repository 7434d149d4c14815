#pragma once
// The search box of the contact and company lists: a LIKE '%text%' over a few columns, answered from
// candidates when that is cheaper than scanning the list in its order. The candidates come from a
// trigram index, or, for a pattern too short for trigrams, from a scan of a covering index of the
// searched columns (a small fraction of the rows' size). The LIKE expressions stay the final filter,
// so the rows and their order are those of the scan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/list_read_schema.h"

namespace tovrell::commands {

// The FTS5 query for the longest literal run of a LIKE pattern (the text between `%` and `_`): one
// string literal, quotes doubled, so nothing of the user's text is read as query syntax. None when the
// run has fewer than three characters (a trigram index cannot narrow it) or is not valid UTF-8 (the
// index and LIKE could read it differently). A NUL ends the pattern, as it ends it for LIKE.
std::optional<std::string> trigram_query(std::string_view like_pattern);

// How a list search reads its rows through candidates.
struct CandidateMatch {
  // The FTS5 query of the pattern's longest literal run; empty when the candidates were read by a scan
  // of the searched columns (they are then exactly the matching rows).
  std::string query;
  // The candidates' rowids in ascending order, when read: with `in_list_order()` the list is read in its
  // order and each entry's rowid is looked up here before its row is read (more candidates, spread
  // through the list); otherwise, with no query, the rows are read by these rowids and sorted.
  std::vector<std::int64_t> rowids;
  bool list_order = false;
  bool in_list_order() const { return list_order; }
};

// The plan for a search of `records` through `trigrams`, for the window `limit`/`offset`, from a capped
// count of the candidates of `query`. A scan in list order stops after about window x rows / matches
// rows. Read from the candidates, each costs about as much as a few steps of a walk in list order (c1),
// so they win while their number stays below the square root of window x rows / c1. Testing each rowid
// of the walk against the candidates saves about as much per step as putting a few candidates in the
// set costs (c2), so that walk beats the plain scan while the candidates number below the square root
// of window x rows x c2; above that the plain scan is taken (none). None as well when the trigram table
// is missing (a database set up without it answers by the scan, same rows).
Result<std::optional<CandidateMatch>> plan_candidates(db::Connection& conn, const char* records, const char* trigrams,
                                                      std::string query, std::int64_t limit, std::int64_t offset);

// The candidates of `query` in `trigrams` read for a walk in list order (`in_list_order()` is true
// unless there are none).
Result<CandidateMatch> walk_candidates(db::Connection& conn, const char* trigrams, std::string query);

// The matching rows of a pattern with no trigram query, read from `list`'s covering index of its searched
// columns, for the window `limit`/`offset`: their rowids, read by rowid and sorted when few, else looked
// up by a walk in list order that stops once the window is full. None when the index is missing.
Result<std::optional<CandidateMatch>> scan_candidates(db::Connection& conn, const db::SearchedList& list,
                                                      const std::string& like_pattern, std::int64_t limit,
                                                      std::int64_t offset);

// The candidates a list search should use: the trigram plan for the query of `like_pattern` when it has
// one, else the scan of the searched columns; none when the list is better scanned in order.
Result<std::optional<CandidateMatch>> candidate_match(db::Connection& conn, const char* records,
                                                      const char* trigrams, const std::string& like_pattern,
                                                      std::int64_t limit, std::int64_t offset);

// The WHERE term that keeps a list's rows to the candidates of `match`, bound to parameter `parameter`:
// `rowid IN (...)` that SQLite reads the candidates through (the trigram query's rowids, or the read
// rowids as a JSON array), or a lookup of each rowid in the candidates' rowids that SQLite runs while it
// reads the list's index in order, before it reads the row. `trigrams` is one of the fixed table names.
std::string candidate_filter(const CandidateMatch& match, const char* trigrams, int parameter);

// Binds what `candidate_filter` reads at `parameter`: the query, the rowids' JSON text, or the rowids
// (which must outlive the statement's steps).
Status bind_candidates(db::Statement& stmt, const CandidateMatch& match, int parameter);

}  // namespace tovrell::commands
