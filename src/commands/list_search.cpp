#include "commands/list_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tovrell::commands {
namespace {

// The least cap of the probe: below a few hundred candidates their rows are read faster than any scan.
constexpr std::int64_t kMinimumCap = 256;
// A candidate read out of order (fetched, filtered, sorted with the rest) costs about as much as this
// many steps of the walk in list order that tests rowids against the candidate set (measured on the
// benchmark's 100k records: about 1.7 us against 0.4 us).
constexpr double kCandidateCost = 4.0;
// A step of the plain ordered scan (the row read, the LIKE expressions run) costs about this many
// candidates put in the set the walk tests against (about 2.3 us more than a walk step, against 0.18 us).
constexpr double kScanStepPerCandidate = 12.0;

// Characters of a UTF-8 text, or none when it is not well-formed UTF-8 (overlong forms, surrogates and
// values above U+10FFFF included).
std::optional<std::size_t> utf8_length(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++chars) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      value = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + extra >= text.size()) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (next & 0x3F);
    }
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return std::nullopt;
    i += extra + 1;
  }
  return chars;
}

}  // namespace

std::optional<std::string> trigram_query(std::string_view like_pattern) {
  like_pattern = like_pattern.substr(0, like_pattern.find('\0'));
  std::string_view longest;
  std::size_t longest_chars = 0;
  std::size_t begin = 0;
  while (begin <= like_pattern.size()) {
    std::size_t end = like_pattern.find_first_of("%_", begin);
    if (end == std::string_view::npos) end = like_pattern.size();
    const std::string_view run = like_pattern.substr(begin, end - begin);
    const auto chars = utf8_length(run);
    if (!chars) return std::nullopt;
    if (*chars > longest_chars) {
      longest = run;
      longest_chars = *chars;
    }
    begin = end + 1;
  }
  if (longest_chars < 3) return std::nullopt;
  std::string query = "\"";
  for (char c : longest) {
    if (c == '"') query += '"';
    query += c;
  }
  query += '"';
  return query;
}

Result<std::optional<CandidateMatch>> plan_candidates(db::Connection& conn, const char* records, const char* trigrams,
                                                      std::string query, std::int64_t limit, std::int64_t offset) {
  auto probe = db::Statement::prepare(conn, std::string("SELECT count(*) FROM (SELECT 1 FROM ") + trigrams +
                                                " WHERE " + trigrams + " MATCH ?1 LIMIT ?2)");
  if (!probe.ok()) return std::optional<CandidateMatch>();
  TOVRELL_ASSIGN(auto size, db::Statement::prepare(conn, std::string("SELECT max(rowid) FROM ") + records));
  TOVRELL_ASSIGN(const bool sized, size.step());
  const std::int64_t rows = sized && size.column_type(0) != SQLITE_NULL ? *size.int64(0) : 0;
  if (rows == 0) return std::optional<CandidateMatch>();

  // A negative limit reads the whole list: the scan then reads every row.
  const double window = limit < 0 ? static_cast<double>(rows)
                                   : static_cast<double>(limit) + static_cast<double>(std::max<std::int64_t>(offset, 0));
  const double reach = std::min(window, static_cast<double>(rows)) * static_cast<double>(rows);
  const std::int64_t few = std::max<std::int64_t>(kMinimumCap, static_cast<std::int64_t>(std::sqrt(reach / kCandidateCost)));
  const std::int64_t many = std::max<std::int64_t>(few, static_cast<std::int64_t>(std::sqrt(reach * kScanStepPerCandidate)));

  TOVRELL_TRY(probe->bind_text(1, query));
  TOVRELL_TRY(probe->bind_int64(2, many));
  TOVRELL_ASSIGN(const std::int64_t candidates,
                 db::query_one<std::int64_t>(*probe, [](db::Statement& s) { return s.int64(0); }));
  if (candidates >= many) return std::optional<CandidateMatch>();
  return std::optional<CandidateMatch>(CandidateMatch{std::move(query), candidates >= few});
}

Result<std::optional<CandidateMatch>> candidate_match(db::Connection& conn, const char* records,
                                                      const char* trigrams, const std::string& like_pattern,
                                                      std::int64_t limit, std::int64_t offset) {
  std::optional<std::string> query = trigram_query(like_pattern);
  if (!query) return std::optional<CandidateMatch>();
  return plan_candidates(conn, records, trigrams, std::move(*query), limit, offset);
}

std::string candidate_filter(const CandidateMatch& match, const char* trigrams, int parameter) {
  const std::string t = trigrams;
  return std::string(match.in_list_order ? "+rowid" : "rowid") + " IN (SELECT rowid FROM " + t + " WHERE " + t +
         " MATCH ?" + std::to_string(parameter) + ")";
}

}  // namespace tovrell::commands
