#pragma once
// The FTS5 expressions global_search runs. User text becomes FTS5 syntax only when the user wrote
// syntax; plain words are always quoted as FTS5 strings.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovrell::commands {

// The shortest word being typed that also matches as a prefix. One letter matches nearly every
// entry; two already narrow the candidates enough for an answer at typing speed (see the search
// rows of the performance notes).
inline constexpr std::size_t kMinTypedPrefix = 2;

// True when the query holds FTS5 syntax of its own: a double quote, `*`, parentheses, `:`, `^`, `+`,
// braces, or one of the operators AND, OR, NOT and NEAR as a whole term. Other punctuation (as in
// "ann@example.com", "o'brien", "jean-pierre") is text.
bool has_search_syntax(std::string_view query);

// The expression of a query without syntax: every whitespace-separated term as an FTS5 string,
// all required; the last term also matches as a prefix when it ends in a run of at least
// `min_prefix` letters or digits (the word being typed). Without that prefix it is the same
// expression as quote_search_terms. Empty when the query has no term.
std::string typed_words_query(std::string_view query, std::size_t min_prefix = kMinTypedPrefix);

// The query of the retry after FTS5 rejects a query with syntax: each term as an FTS5 string, inner
// double quotes doubled; empty when the query has no term.
std::string quote_search_terms(std::string_view query);

}  // namespace tovrell::commands
