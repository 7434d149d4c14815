#include "commands/search_query.h"

#include <array>
#include <vector>

namespace tovrell::commands {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_terms(std::string_view query) {
  std::vector<std::string_view> terms;
  std::size_t i = 0;
  while (i < query.size()) {
    while (i < query.size() && is_space(query[i])) ++i;
    const std::size_t start = i;
    while (i < query.size() && !is_space(query[i])) ++i;
    if (i > start) terms.push_back(query.substr(start, i - start));
  }
  return terms;
}

void append_string(std::string& out, std::string_view term) {
  out.push_back('"');
  for (char c : term) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Characters (not bytes) in the run of letters and digits that ends the term: the part of the last
// word typed so far. Any byte of a multi-byte character counts as a word character here, as FTS5's
// own barewords do.
std::size_t trailing_word_length(std::string_view term) {
  std::size_t chars = 0;
  for (std::size_t i = term.size(); i > 0; --i) {
    const auto c = static_cast<unsigned char>(term[i - 1]);
    const bool ascii_word = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (c < 0x80 && !ascii_word) break;
    if ((c & 0xC0) != 0x80) ++chars;  // not a continuation byte
  }
  return chars;
}

}  // namespace

bool has_search_syntax(std::string_view query) {
  for (char c : query) {
    switch (c) {
      case '"': case '*': case '(': case ')': case ':': case '^': case '+': case '{': case '}':
        return true;
      default:
        break;
    }
  }
  constexpr std::array<std::string_view, 4> kOperators = {"AND", "OR", "NOT", "NEAR"};
  for (auto term : split_terms(query))
    for (auto op : kOperators)
      if (term == op) return true;
  return false;
}

std::string typed_words_query(std::string_view query, std::size_t min_prefix) {
  const auto terms = split_terms(query);
  if (terms.empty()) return {};
  auto phrases = [&](bool last_as_prefix) {
    std::string out;
    for (auto term : terms) {
      if (!out.empty()) out.push_back(' ');
      append_string(out, term);
    }
    if (last_as_prefix) out.push_back('*');
    return out;
  };
  // Phrases side by side are an implicit AND, which (unlike AND) skips a term with no token, such as
  // "&"; FTS5 3.40 parses no implicit AND beside parentheses, hence two whole groups. A row with the
  // whole word matches both groups, scores on both and ranks first.
  if (trailing_word_length(terms.back()) < min_prefix) return phrases(false);
  return "(" + phrases(false) + ") OR (" + phrases(true) + ")";
}

std::string quote_search_terms(std::string_view query) {
  std::string out;
  for (auto term : split_terms(query)) {
    if (!out.empty()) out.push_back(' ');
    append_string(out, term);
  }
  return out;
}

}  // namespace tovrell::commands
