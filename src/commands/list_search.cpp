#include "commands/list_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tovrell::commands {
namespace {

// The least cap of the probe: below a few hundred candidates their rows are read faster than any scan.
constexpr std::int64_t kMinimumCap = 256;
// A candidate read out of order (fetched, filtered, sorted with the rest) costs about as much as this
// many steps of the walk in list order that looks each rowid up in the candidates' rowids. Measured on
// the benchmark's 100k records the ratio is nearer 16 (about 4 us against 0.25 us), but that walk
// assumes matches spread through the list: clustered in it (one last name, at the end of the order),
// the walk reads far more entries, so candidates are kept for a cluster of 2.5% of 100k rows.
constexpr double kCandidateCost = 4.0;
// A step of the plain ordered scan (the row read, the LIKE expressions run) costs about this many
// candidates read into the rowids the walk looks up (about 2.5 us against 0.2 us).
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


// The SQL function a walk in list order calls with the candidates' rowids (bound as a pointer) and a
// row's rowid: 1 when the rowid is a candidate. Registered on a connection the first time it is needed.
constexpr const char* kRowidLookup = "list_search_candidate";
constexpr const char* kRowidSetType = "tovrell.list_search.rowids";

void rowid_lookup(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* rowids = static_cast<const std::vector<std::int64_t>*>(sqlite3_value_pointer(args[0], kRowidSetType));
  if (!rowids) {
    sqlite3_result_error(context, "list_search_candidate: no candidate set bound", -1);
    return;
  }
  sqlite3_result_int(context, std::binary_search(rowids->begin(), rowids->end(), sqlite3_value_int64(args[1])) ? 1 : 0);
}

Status ensure_rowid_lookup(db::Connection& conn) {
  // Present already when a statement naming it prepares; registering again would expire every
  // prepared statement of the connection.
  if (db::Statement::prepare(conn, std::string("SELECT ") + kRowidLookup + "(NULL, 0) WHERE 0").ok()) return {};
  const int rc = sqlite3_create_function_v2(conn.raw(), kRowidLookup, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                            rowid_lookup, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return make_error(sqlite3_errmsg(conn.raw()));
  return {};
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

namespace {

// How much of the list a plain scan reads for this window (rows read times the window's reach), and
// below how many candidates reading them one by one beats walking the list in order. Empty for an
// empty table.
struct ListReach {
  double reach = 0;
  std::int64_t few = 0;
};

Result<std::optional<ListReach>> list_reach(db::Connection& conn, const char* records, std::int64_t limit,
                                            std::int64_t offset) {
  TOVRELL_ASSIGN(auto size, db::Statement::prepare(conn, std::string("SELECT max(rowid) FROM ") + records));
  TOVRELL_ASSIGN(const bool sized, size.step());
  const std::int64_t rows = sized && size.column_type(0) != SQLITE_NULL ? *size.int64(0) : 0;
  if (rows == 0) return std::optional<ListReach>();
  // A negative limit reads the whole list: the scan then reads every row.
  const double window = limit < 0 ? static_cast<double>(rows)
                                   : static_cast<double>(limit) + static_cast<double>(std::max<std::int64_t>(offset, 0));
  ListReach out;
  out.reach = std::min(window, static_cast<double>(rows)) * static_cast<double>(rows);
  out.few = std::max<std::int64_t>(kMinimumCap, static_cast<std::int64_t>(std::sqrt(out.reach / kCandidateCost)));
  return std::optional<ListReach>(out);
}

}  // namespace

Result<std::optional<CandidateMatch>> plan_candidates(db::Connection& conn, const char* records, const char* trigrams,
                                                      std::string query, std::int64_t limit, std::int64_t offset) {
  auto probe = db::Statement::prepare(conn, std::string("SELECT count(*) FROM (SELECT 1 FROM ") + trigrams +
                                                " WHERE " + trigrams + " MATCH ?1 LIMIT ?2)");
  if (!probe.ok()) return std::optional<CandidateMatch>();
  TOVRELL_ASSIGN(const std::optional<ListReach> sized, list_reach(conn, records, limit, offset));
  if (!sized) return std::optional<CandidateMatch>();
  const double reach = sized->reach;
  const std::int64_t few = sized->few;
  const std::int64_t many = std::max<std::int64_t>(few, static_cast<std::int64_t>(std::sqrt(reach * kScanStepPerCandidate)));

  TOVRELL_TRY(probe->bind_text(1, query));
  TOVRELL_TRY(probe->bind_int64(2, many));
  TOVRELL_ASSIGN(const std::int64_t candidates,
                 db::query_one<std::int64_t>(*probe, [](db::Statement& s) { return s.int64(0); }));
  if (candidates >= many) return std::optional<CandidateMatch>();
  if (candidates < few) return std::optional<CandidateMatch>(CandidateMatch{std::move(query), {}, false});
  TOVRELL_ASSIGN(CandidateMatch match, walk_candidates(conn, trigrams, std::move(query)));
  return std::optional<CandidateMatch>(std::move(match));
}

Result<CandidateMatch> walk_candidates(db::Connection& conn, const char* trigrams, std::string query) {
  TOVRELL_TRY(ensure_rowid_lookup(conn));
  TOVRELL_ASSIGN(auto read, db::Statement::prepare(conn, std::string("SELECT rowid FROM ") + trigrams + " WHERE " +
                                                             trigrams + " MATCH ?1"));
  TOVRELL_TRY(read.bind_text(1, query));
  CandidateMatch match{std::move(query), {}, false};
  while (true) {
    TOVRELL_ASSIGN(const bool row, read.step());
    if (!row) break;
    match.rowids.push_back(sqlite3_column_int64(read.raw(), 0));
  }
  if (!std::is_sorted(match.rowids.begin(), match.rowids.end())) std::sort(match.rowids.begin(), match.rowids.end());
  // No candidate left (rows deleted since the count): the candidates are read through the query.
  match.list_order = !match.rowids.empty();
  return match;
}

Result<std::optional<CandidateMatch>> scan_candidates(db::Connection& conn, const db::SearchedList& list,
                                                      const std::string& like_pattern, std::int64_t limit,
                                                      std::int64_t offset) {
  std::string condition;
  std::string_view columns = list.columns;
  while (!columns.empty()) {
    const std::size_t comma = columns.find(',');
    std::string_view column = columns.substr(0, comma);
    while (!column.empty() && column.front() == ' ') column.remove_prefix(1);
    condition += condition.empty() ? "(" : " OR ";
    condition.append(column).append(" LIKE ?1");
    columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
  }
  condition += ")";
  // Without the index (a database set up without the list schema) the plain scan answers.
  auto scan = db::Statement::prepare(conn, std::string("SELECT rowid FROM ") + list.records + " INDEXED BY " +
                                               list.covering_index + " WHERE " + condition);
  if (!scan.ok()) return std::optional<CandidateMatch>();
  TOVRELL_ASSIGN(const std::optional<ListReach> sized, list_reach(conn, list.records, limit, offset));
  if (!sized) return std::optional<CandidateMatch>();
  const std::int64_t few = sized->few;

  // Every match is read, however many: where they lie in the list's order is not known, and a plain
  // scan of matches clustered at its end (a last name at Z) reads nearly every row.
  TOVRELL_TRY(scan->bind_text(1, like_pattern));
  CandidateMatch match;
  while (true) {
    TOVRELL_ASSIGN(const bool row, scan->step());
    if (!row) break;
    match.rowids.push_back(sqlite3_column_int64(scan->raw(), 0));
  }
  std::sort(match.rowids.begin(), match.rowids.end());
  TOVRELL_TRY(ensure_rowid_lookup(conn));
  match.list_order = static_cast<std::int64_t>(match.rowids.size()) >= few;
  return std::optional<CandidateMatch>(std::move(match));
}

Result<std::optional<CandidateMatch>> candidate_match(db::Connection& conn, const char* records,
                                                      const char* trigrams, const std::string& like_pattern,
                                                      std::int64_t limit, std::int64_t offset) {
  std::optional<std::string> query = trigram_query(like_pattern);
  if (query) return plan_candidates(conn, records, trigrams, std::move(*query), limit, offset);
  const db::SearchedList* list = db::searched_list(trigrams);
  if (!list) return std::optional<CandidateMatch>();
  return scan_candidates(conn, *list, like_pattern, limit, offset);
}

std::string candidate_filter(const CandidateMatch& match, const char* trigrams, int parameter) {
  const std::string n = std::to_string(parameter);
  if (match.in_list_order()) return std::string(kRowidLookup) + "(?" + n + ", rowid)";
  if (match.query.empty()) return "rowid IN (SELECT value FROM json_each(?" + n + "))";
  const std::string t = trigrams;
  return "rowid IN (SELECT rowid FROM " + t + " WHERE " + t + " MATCH ?" + n + ")";
}

Status bind_candidates(db::Statement& stmt, const CandidateMatch& match, int parameter) {
  if (!match.in_list_order() && !match.query.empty()) return stmt.bind_text(parameter, match.query);
  if (!match.in_list_order()) {
    std::string json = "[";
    for (const std::int64_t rowid : match.rowids) {
      if (json.size() > 1) json += ',';
      json += std::to_string(rowid);
    }
    json += ']';
    return stmt.bind_text(parameter, json);
  }
  // The vector itself, under a type name the lookup checks: SQL text cannot make such a value.
  const int rc = sqlite3_bind_pointer(stmt.raw(), parameter, const_cast<std::vector<std::int64_t>*>(&match.rowids),
                                     kRowidSetType, nullptr);
  if (rc != SQLITE_OK) return make_error(sqlite3_errstr(rc));
  return {};
}

}  // namespace tovrell::commands
