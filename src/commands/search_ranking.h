#pragma once
// The ranked search of the command palette, answered faster than by FTS5's own plan with the same
// rows in the same order: bm25's per-search parts (each phrase's weight, the average length) are
// computed once, document sizes are read in one forward pass instead of one lookup per match, and
// the rowid space is split over the reader connections, one thread each, the best rows merged by
// (score, rowid). Every reader reads the same snapshot: they begin while the command connection holds
// the write lock, so no commit can fall between them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "model/records.h"

namespace tovrell::commands {

// One entry as global_search answers it: the four stored columns as text, `body` as the snippet.
Result<model::SearchResult> search_result_from_row(const db::Statement& row);

// The entries of search_index that match the FTS5 `expression`, best first (bm25, then rowid), at most
// `limit` of them (limit > 0), read as global_search reads them. Nothing when this plan cannot vouch
// for the answer the library's own plan gives (a query FTS5 rejects, a failure of any step, a busy
// writer, a table set up with another ranking): the caller then runs that plan. `scores`, when given,
// receives the score of each entry read (also of one left out as unreadable).
std::optional<std::vector<model::SearchResult>> ranked_search(db::Connection& conn, const std::string& expression,
                                                             std::int64_t limit, std::vector<double>* scores = nullptr);

}  // namespace tovrell::commands
