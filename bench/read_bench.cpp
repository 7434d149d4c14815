// Reads: the list commands, the pipeline summary and the feed, each through the
// dispatcher against the same SELECT prepared once and stepped directly in one read transaction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench_app.h"
#include "command_pair.h"
#include "dataset.h"
#include "figures.h"
#include "floor_selects.h"
#include "suite.h"

namespace tovrell::bench {
namespace {

// One row of the read table: command and args go to the dispatcher, and statements are its floor.
// The two have to ask for the same data, or the comparison means nothing.
struct ReadCase {
  std::string name;
  std::string command;
  std::string args;  // JSON text
  // The statements the command runs, in order.
  struct Statement {
    // Uses numbered parameters, so one value can appear in several places, as ?1 does in the LIKE
    // expressions.
    std::string sql;
    // In parameter order: the first value is ?1, the second ?2.
    std::vector<Value> params;
  };
  std::vector<Statement> statements;
};


// Adds the quotes but escapes nothing, so the text must not hold a quote or a backslash. It serves
// both for JSON strings and for the phrase given to MATCH, where quoting lets a text such as
// "company9242." be taken literally, dot included.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A search of 100 rows whose text has few trigram candidates: the size, the capped probe, the candidates.
std::vector<ReadCase::Statement> candidate_statements(const char* records, const char* trigrams, const char* select,
                                                      const std::string& like, const std::string& order,
                                                      const std::string& text, std::int64_t rows) {
  // Held as a std::string because two char pointers cannot be joined with +.
  const std::string t = trigrams;
  // The cap grows with the square root of the table size: 10,000 rows give 408 and 100,000 give
  // 1,290. Below about 3,900 rows the formula falls under 256, and 256 is used.
  const auto cap = std::max<std::int64_t>(256, static_cast<std::int64_t>(std::sqrt(100.0 * static_cast<double>(rows) / 6.0)));
  // The inner LIMIT ends the count at the cap, so a common text does not make the probe read its
  // whole match list. In the last statement ?1 is the LIKE pattern, ?2 and ?3 the limit and
  // offset, and ?4 the phrase. MATCH narrows the rows and the LIKE filter still decides which of
  // them count.
  return {{std::string("SELECT max(rowid) FROM ") + records, {}},
          {"SELECT count(*) FROM (SELECT 1 FROM " + t + " WHERE " + t + " MATCH ?1 LIMIT ?2)", {quoted(text), cap}},
          {std::string(select) + " WHERE rowid IN (SELECT rowid FROM " + t + " WHERE " + t + " MATCH ?4) AND (" + like +
               ") ORDER BY " + order + " LIMIT ?2 OFFSET ?3",
           {"%" + text + "%", std::int64_t{100}, std::int64_t{0}, quoted(text)}}};
}

// A calendar range: the two capped counts, the events started before it (from the start index early
// in the history, from the end index late), the events starting in it.
std::vector<ReadCase::Statement> event_statements(const std::string& start, const std::string& end, bool early) {
  // The counts stop at 2,000, which bounds their cost on a long history. The unary plus in the
  // later statements keeps SQLite from using an index on that column, which forces the choice made
  // by early. The two selects split on start_time: an event from 28 February to 2 March falls in
  // the first for a March range, one starting on 5 March in the second, and none in both.
  return {{"SELECT count(*) FROM (SELECT 1 FROM calendar_events WHERE start_time < ?1 LIMIT ?2)", {start, std::int64_t{2000}}},
          {"SELECT count(*) FROM (SELECT 1 FROM calendar_events WHERE end_time >= ?1 LIMIT ?2)", {start, std::int64_t{2000}}},
          {std::string(kEventSelect) +
               (early ? " WHERE start_time < ?1 AND start_time <= ?2 AND +end_time >= ?1 ORDER BY +start_time ASC, rowid ASC"
                      : " WHERE end_time >= ?1 AND +start_time < ?1 AND +start_time <= ?2 ORDER BY +start_time ASC, rowid ASC"),
           {start, end}},
          {std::string(kEventSelect) +
               " WHERE start_time >= ?1 AND start_time <= ?2 AND end_time >= ?1 ORDER BY start_time ASC, rowid ASC",
           {start, end}}};
}

// Builds the list for one data set size. The size matters for the search texts, the candidate cap
// and the contact whose feed is read; the other cases are the same for each set.
std::vector<ReadCase> cases(std::int64_t records) {
  std::vector<ReadCase> out;
  // Gives 9242 for 10,000 records and 54242 for 100,000. The result is a number below records only
  // when there are more than 8,484 of them.
  const std::string sel_contact = std::to_string(records / 2 + 4242);  // in a few e-mail addresses only
  // Contacts: every sort column at 100, the default at 500, a descending sort, selective and no-match search.
  for (const char* sort : {"last_name", "first_name", "email", "city", "created_at"}) {
    // The rowid at the end settles ties, so the order is fully determined and the rows within the
    // limit cannot vary. Sorting by last name also uses the first name before that.
    out.push_back({std::string("list_contacts sort ") + sort + " limit 100", "list_contacts",
                   std::string("{\"sortBy\":\"") + sort + "\",\"limit\":100}",
                   {{std::string(kContactSelect) + " ORDER BY " + sort +
                         (std::string(sort) == "last_name" ? " ASC, first_name ASC, rowid ASC" : " ASC, rowid ASC") +
                         " LIMIT ?1 OFFSET ?2",
                     {std::int64_t{100}, std::int64_t{0}}}}});
  }
  // The arguments name no sort column, so this case relies on the command's default, and the floor
  // spells that order out.
  out.push_back({"list_contacts sort last_name limit 500", "list_contacts", "{\"limit\":500}",
                 {{std::string(kContactSelect) + " ORDER BY last_name ASC, first_name ASC, rowid ASC LIMIT ?1 OFFSET ?2",
                   {std::int64_t{500}, std::int64_t{0}}}}});
  // Only created_at is reversed; ties still go by ascending rowid.
  out.push_back({"list_contacts sort created_at desc limit 500", "list_contacts",
                 "{\"sortBy\":\"created_at\",\"sortDir\":\"desc\",\"limit\":500}",
                 {{std::string(kContactSelect) + " ORDER BY created_at DESC, rowid ASC LIMIT ?1 OFFSET ?2",
                   {std::int64_t{500}, std::int64_t{0}}}}});
  for (const auto& [label, text] : std::vector<std::pair<std::string, std::string>>{
           {"selective", sel_contact}, {"no-match", "zzqx"}}) {
    // The same text goes into the arguments and the floor's statements. For "no-match" the size
    // and probe statements still run, so that case measures the fixed cost of a search.
    out.push_back({"list_contacts search " + label, "list_contacts", "{\"search\":" + quoted(text) + ",\"limit\":100}",
                   candidate_statements("contacts", "contact_trigrams", kContactSelect,
                                        "first_name LIKE ?1 OR last_name LIKE ?1 OR email LIKE ?1 OR phone LIKE ?1",
                                        "last_name ASC, first_name ASC, rowid ASC", text, records)});
  }
  // Companies.
  for (const char* sort : {"name", "city", "industry", "created_at"}) {
    // The column name is pasted into the SQL because a bound parameter would be a constant value
    // there and would not sort by the column.
    out.push_back({std::string("list_companies sort ") + sort + " limit 100", "list_companies",
                   std::string("{\"sortBy\":\"") + sort + "\",\"limit\":100}",
                   {{std::string(kCompanySelect) + " ORDER BY " + sort + " ASC, rowid ASC LIMIT ?1 OFFSET ?2",
                     {std::int64_t{100}, std::int64_t{0}}}}});
  }
  out.push_back({"list_companies sort name limit 500", "list_companies", "{\"limit\":500}",
                 {{std::string(kCompanySelect) + " ORDER BY name ASC, rowid ASC LIMIT ?1 OFFSET ?2",
                   {std::int64_t{500}, std::int64_t{0}}}}});
  // The dot after the number keeps longer numbers out: "company9242." does not match a domain
  // starting with company92420.
  for (const auto& [label, text] : std::vector<std::pair<std::string, std::string>>{
           {"selective", "company" + std::to_string(records / 2 + 4242) + "."}, {"no-match", "zzqx"}}) {
    out.push_back({"list_companies search " + label, "list_companies", "{\"search\":" + quoted(text) + ",\"limit\":100}",
                   candidate_statements("companies", "company_trigrams", kCompanySelect,
                                        "name LIKE ?1 OR domain LIKE ?1 OR industry LIKE ?1", "name ASC, rowid ASC", text,
                                        records)});
  }
  // Deals, tasks, notes.
  out.push_back({"list_deals limit 100", "list_deals", "{\"limit\":100}",
                 {{std::string(kDealSelect) + " ORDER BY d.name ASC, d.rowid ASC LIMIT ?1 OFFSET ?2", {std::int64_t{100}, std::int64_t{0}}}}});
  // The stage takes ?1, which moves the limit and offset to ?2 and ?3.
  out.push_back({"list_deals stage negotiation limit 500", "list_deals", "{\"stage\":\"negotiation\",\"limit\":500}",
                 {{std::string(kDealSelect) + " WHERE d.stage = ?1 ORDER BY d.name ASC, d.rowid ASC LIMIT ?2 OFFSET ?3",
                   {std::string("negotiation"), std::int64_t{500}, std::int64_t{0}}}}});
  // SQLite puts NULL first in an ascending sort, so the CASE moves tasks without a due date to the
  // end. The text stops at "LIMIT ?" and each use adds the number: "1 OFFSET ?2" without a filter,
  // "2 OFFSET ?3" when the status takes ?1.
  const std::string task_order =
      " ORDER BY CASE WHEN due_date IS NULL THEN 1 ELSE 0 END, due_date ASC, created_at DESC, rowid ASC LIMIT ?";
  out.push_back({"list_tasks limit 100", "list_tasks", "{\"limit\":100}",
                 {{std::string(kTaskSelect) + " " + task_order + "1 OFFSET ?2", {std::int64_t{100}, std::int64_t{0}}}}});
  out.push_back({"list_tasks status todo limit 500", "list_tasks", "{\"status\":\"todo\",\"limit\":500}",
                 {{std::string(kTaskSelect) + " WHERE status = ?1" + task_order + "2 OFFSET ?3",
                   {std::string("todo"), std::int64_t{500}, std::int64_t{0}}}}});
  out.push_back({"list_notes limit 500", "list_notes", "{\"limit\":500}",
                 {{std::string(kNoteSelect) + " ORDER BY created_at DESC, rowid ASC LIMIT ?1 OFFSET ?2",
                   {std::int64_t{500}, std::int64_t{0}}}}});
  // Calendar: one month early and one late in the ten years.
  for (const auto& [label, start, end] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"early month", "2016-03-01 00:00:00", "2016-03-31 23:59:59"},
           {"late month", "2025-10-01 00:00:00", "2025-10-31 23:59:59"}}) {
    // Here the label picks the index instead of the two counts: the early month reads from the
    // start index, the late one from the end index. The counts still run, as part of the floor's
    // cost.
    out.push_back({"list_events " + label, "list_events", "{\"start\":" + quoted(start) + ",\"end\":" + quoted(end) + "}",
                   event_statements(start, end, label == "early month")});
  }
  // The statement reads the stage and amount of every deal and sums nothing, so any totalling the
  // command does shows up as distance from the floor.
  out.push_back({"get_pipeline_summary", "get_pipeline_summary", "{}",
                 {{"SELECT stage, amount FROM deals ORDER BY stage", {}}}});
  // The feed.
  out.push_back({"list_activities limit 100", "list_activities", "{\"limit\":100}",
                 {{std::string(kActivitySelect) + " ORDER BY created_at DESC, rowid ASC LIMIT ?1 OFFSET ?2",
                   {std::int64_t{100}, std::int64_t{0}}}}});
  // A third of the way into the set, 3333 for 10,000 records. The same id goes into the arguments
  // and the statement.
  const std::string contact = record_id(kContact, records / 3);
  out.push_back({"list_activities of one contact", "list_activities",
                 "{\"entityType\":\"contact\",\"entityId\":" + quoted(contact) + ",\"limit\":50}",
                 {{std::string(kActivitySelect) +
                       " WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY created_at DESC, rowid ASC LIMIT ?3 OFFSET ?4",
                   {std::string("contact"), contact, std::int64_t{50}, std::int64_t{0}}}}});
  return out;
}

}  // namespace

// Pairs each case's command with a floor that runs its statements in order.
void register_read_benchmarks(std::int64_t records, int iterations) {
  for (const auto& c : cases(records)) {
    // The case is captured by copy because the list from cases() is gone once this loop ends,
    // while the benchmarks run later from main.
    register_command_pair("read", c.name, records, iterations, c.command, c.args, [c](BenchApp& app) {
      for (const auto& s : c.statements) app.run(s.sql, s.params);
    });
  }
}

}  // namespace tovrell::bench
