#pragma once
// FTS5's built-in bm25() as SQLite 3.40 computes it, split so that each part is computed once per
// search instead of once per row. Every operation keeps the order of the library's own code, so that
// the scores are the same doubles and ties stay ties.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovrell::commands {

// The weight of one phrase: `hits` of the table's `rows` contain it; common phrases get a small
// positive floor instead of a negative weight.
double bm25_idf(std::int64_t rows, std::int64_t hits);

// The average row length in tokens, over every column.
double bm25_average_length(std::int64_t rows, std::int64_t tokens);

// The score of one row (lower is better): `counts[i]` instances of phrase i in a row of `tokens`
// tokens. `idf` and `counts` have one entry per phrase of the query.
double bm25_score(std::span<const double> idf, std::span<const std::uint32_t> counts, std::int64_t tokens,
                  double average_length);

// The row length in tokens stored in the table's document-size record (one varint per column, nothing
// after the last): the sum over `columns` columns, or nothing when the record is malformed.
std::optional<std::int64_t> document_tokens(std::string_view record, int columns);

}  // namespace tovrell::commands
