#pragma once
// The search box of the contact and company lists: a LIKE '%text%' over a few columns, answered from
// the candidates of a trigram index when that is cheaper than scanning the list in its order. The LIKE
// expressions stay the final filter, so the rows and their order are those of the scan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace tovrell::commands {

// The FTS5 query for the longest literal run of a LIKE pattern (the text between `%` and `_`): one
// string literal, quotes doubled, so nothing of the user's text is read as query syntax. None when the
// run has fewer than three characters (a trigram index cannot narrow it) or is not valid UTF-8 (the
// index and LIKE could read it differently). A NUL ends the pattern, as it ends it for LIKE.
std::optional<std::string> trigram_query(std::string_view like_pattern);

// Whether a list of `records` read in order for the window `limit`/`offset` is better answered from
// the trigram candidates of `match`: a scan in list order stops after about window x rows / matches
// rows, each candidate costs about as much as a few scanned rows (c), so candidates win while their
// number stays below the square root of window x rows / c; the count is probed up to that cap. False
// when the trigram table is missing (a database set up without it answers by the scan, same rows).
Result<bool> candidates_pay_off(db::Connection& conn, const char* records, const char* trigrams,
                                const std::string& match, std::int64_t limit, std::int64_t offset);

// The trigram query a list search should take its candidates from: the query of `like_pattern` when
// it has one and its candidates pay off for this window, else none (the list is scanned in order).
Result<std::optional<std::string>> candidate_match(db::Connection& conn, const char* records, const char* trigrams,
                                                   const std::string& like_pattern, std::int64_t limit,
                                                   std::int64_t offset);

}  // namespace tovrell::commands
