// The calls the page makes on a screen load or a keystroke in a list's search box, with the arguments
// the page sends (web/src/lib/queries.ts, the screens, ActivityFeed, calendar.ts), each against the
// statements of its answer run directly in one read transaction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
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

// SQLite sorts NULL first when ascending, so the CASE is what puts tasks without a due date last.
// The leading space lets it follow a select or a WHERE clause directly.
const char* const kTaskOrder =
    " ORDER BY CASE WHEN due_date IS NULL THEN 1 ELSE 0 END, due_date ASC, created_at DESC, rowid ASC";

// Bounds the floor's statements and feeds the thresholds of the search floors. The JSON arguments
// below write 500 as text, so the two have to change together.
constexpr std::int64_t kListLimit = 500;  // LIST_LIMIT of the page

// Pairs what the page sends with the work needed to answer it. The floor is a function rather than
// a list of statements because the search and calendar floors choose their next statement from the
// counts they have just read.
struct ScreenCall {
  std::string name;
  std::string command;
  std::string args;
  std::function<void(BenchApp&)> floor;  // runs inside the read transaction
};

// Escapes nothing, so it suits only text without quotes or backslashes. The same form serves as a
// JSON string and as a MATCH phrase.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Runs a statement that gives one number and returns it, or 0 if there is no row. The maximum
// rowid of an empty table is NULL, which SQLite also reads as 0.
std::int64_t count_of(BenchApp& app, const std::string& sql, const std::vector<Value>& params) {
  // Text is bound as SQLITE_STATIC, so SQLite keeps a pointer to the caller's bytes: params must
  // stay alive through the step. The statement is shared by its SQL text, and a reset leaves
  // bindings in place, so each use binds every parameter again.
  sqlite3_stmt* stmt = app.statement(sql);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (const auto* s = std::get_if<std::string>(&params[i]))
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
    else
      sqlite3_bind_int64(stmt, static_cast<int>(i + 1), std::get<std::int64_t>(params[i]));
  }
  // The column has to be read before the reset, which discards the current row.
  std::int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_reset(stmt);
  return value;
}

// The walk's test of a rowid against the candidates' sorted rowids, registered once on the floor's
// connection.
constexpr const char* kRowidSet = "bench.rowids";

// SQL function of two arguments, the candidate list and a rowid, giving 1 if the rowid is in the
// list. The list must be in ascending order for the binary search; about 1,000 candidates take
// some ten comparisons per row. SQLite hands back a null pointer if the argument was not bound
// under the kRowidSet name, and the answer is then 0.
void candidate_lookup(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* rowids = static_cast<const std::vector<std::int64_t>*>(sqlite3_value_pointer(args[0], kRowidSet));
  sqlite3_result_int(context,
                     rowids && std::binary_search(rowids->begin(), rowids->end(), sqlite3_value_int64(args[1])) ? 1 : 0);
}

// Has to run before a statement using bench_candidate is prepared on that connection, or SQLite
// reports an unknown function.
void register_candidate_lookup(sqlite3* db) {
  static std::set<sqlite3*> registered;
  // insert tells whether the handle was new, so later rounds on the same connection return here
  // without registering again.
  if (!registered.insert(db).second) return;
  // SQLITE_DIRECTONLY limits the function to top-level SQL, so views and triggers cannot call it.
  sqlite3_create_function_v2(db, "bench_candidate", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, candidate_lookup,
                             nullptr, nullptr, nullptr);
}

// A search box keystroke: the capped count of the trigram candidates, then the candidates (few), the
// list's index walked in order with each rowid tested against them (more), or the ordered scan (most),
// with the LIKE expressions as the filter every time.
std::function<void(BenchApp&)> search_floor(const char* records, const char* trigrams, const std::string& select,
                                            const std::string& like, const std::string& order,
                                            const std::string& text) {
  // A percent sign or underscore in the text would act as a LIKE wildcard, so the texts used here
  // have neither.
  const std::string pattern = "%" + text + "%";
  const std::string match = quoted(text);
  const std::string t = trigrams;
  // The inner LIMIT ends the reading at ?2 matches, so the count costs no more for a very common
  // text.
  const std::string probe = "SELECT count(*) FROM (SELECT 1 FROM " + t + " WHERE " + t + " MATCH ?1 LIMIT ?2)";
  const std::string size = std::string("SELECT max(rowid) FROM ") + records;
  // The three variants share their numbering: ?1 is the pattern, ?2 and ?3 the limit and offset,
  // ?4 the phrase or the rowid list. The LIKE filter stays in each of them, so the way of finding
  // rows does not change the answer.
  const std::string candidates = " IN (SELECT rowid FROM " + t + " WHERE " + t + " MATCH ?4) AND (" + like + ")";
  const std::string tail = " ORDER BY " + order + " LIMIT ?2 OFFSET ?3";
  const std::string by_candidates = select + " WHERE rowid" + candidates + tail;
  const std::string by_walk = select + " WHERE bench_candidate(?4, rowid) AND (" + like + ")" + tail;
  const std::string candidate_rowids = "SELECT rowid FROM " + t + " WHERE " + t + " MATCH ?1";
  const std::string by_scan = select + " WHERE (" + like + ")" + tail;
  // Captures by value, since the function runs long after search_floor has returned. The SQL texts
  // are put together once, above, so a measured round does not pay for that.
  return [=](BenchApp& app) {
    // The highest rowid stands in for the row count. SQLite reads it from the end of the table,
    // without a scan; gaps in the rowids would make it too high.
    const std::int64_t rows = count_of(app, size, {});
    const double reach = static_cast<double>(std::min(kListLimit, rows)) * static_cast<double>(rows);
    // For 10,000 rows reach is 5,000,000, which gives a few of 1,118 and a many of 7,745; for
    // 100,000 rows they are 3,535 and 24,494. The lower bound of 256 covers small tables, where
    // the root comes out smaller.
    const auto few = std::max<std::int64_t>(256, static_cast<std::int64_t>(std::sqrt(reach / 4.0)));
    // Starting from few keeps the two thresholds in order, also on an empty table, where both are
    // 256.
    const auto many = std::max<std::int64_t>(few, static_cast<std::int64_t>(std::sqrt(reach * 12.0)));
    // The count is capped at many, so a result equal to many means that many or more, and it leads
    // to the scan.
    const std::int64_t found = count_of(app, probe, {match, many});
    // A text with 670 candidates among 10,000 rows is under 1,118 and is read by candidates; with
    // 6,700 among 100,000 it is over 3,535, so the index is walked. A count equal to few already
    // walks.
    if (found < few)
      app.run(by_candidates, {pattern, kListLimit, std::int64_t{0}, match});
    else if (found < many) {
      register_candidate_lookup(app.raw());
      std::vector<std::int64_t> rowids = app.run_ids(candidate_rowids, {match});
      // candidate_lookup does a binary search, so the order has to be in place before the walk
      // starts.
      std::sort(rowids.begin(), rowids.end());
      // The list goes in as a typed pointer at ?4, outside the ordinary parameters. No destructor
      // is given, so SQLite never frees it, and the local vector has to outlive this run.
      app.run(by_walk, {pattern, kListLimit, std::int64_t{0}}, [&rowids](sqlite3_stmt* stmt) {
        sqlite3_bind_pointer(stmt, 4, &rowids, kRowidSet, nullptr);
      });
    }
    else
      app.run(by_scan, {pattern, kListLimit, std::int64_t{0}});
  };
}

// A keystroke too short for trigrams: the covering index of the searched columns scanned for every
// matching rowid, then the matches read by rowid (few) or the list's index walked in order testing each
// rowid (more).
std::function<void(BenchApp&)> short_search_floor(const char* records, const char* covering_index,
                                                  const std::string& select, const std::string& like,
                                                  const std::string& order, const std::string& text) {
  const std::string pattern = "%" + text + "%";
  const std::string size = std::string("SELECT max(rowid) FROM ") + records;
  // INDEXED BY makes the statement fail if that index cannot be used, so the floor cannot quietly
  // turn into a scan of the table.
  const std::string scan =
      std::string("SELECT rowid FROM ") + records + " INDEXED BY " + covering_index + " WHERE (" + like + ")";
  const std::string tail = " ORDER BY " + order + " LIMIT ?2 OFFSET ?3";
  // json_each turns one bound text into a list of rowids, so the same SQL serves any number of
  // matches.
  const std::string by_rowid = select + " WHERE rowid IN (SELECT value FROM json_each(?4)) AND (" + like + ")" + tail;
  const std::string by_walk = select + " WHERE bench_candidate(?4, rowid) AND (" + like + ")" + tail;
  // Unlike search_floor there is no capped probe: the index scan finds the full list of matches
  // first, and its length makes the choice.
  return [=](BenchApp& app) {
    const std::int64_t rows = count_of(app, size, {});
    const double reach = static_cast<double>(std::min(kListLimit, rows)) * static_cast<double>(rows);
    // The same threshold as few in search_floor: 1,118 matches for 10,000 rows. There is no upper
    // one, as the scan has already been paid for by then.
    const auto few = std::max<std::int64_t>(256, static_cast<std::int64_t>(std::sqrt(reach / 4.0)));
    std::vector<std::int64_t> rowids = app.run_ids(scan, {pattern});
    // Needed for the binary search on the walk; the JSON list would work in any order.
    std::sort(rowids.begin(), rowids.end());
    if (static_cast<std::int64_t>(rowids.size()) < few) {
      std::string json = "[";
      // The text is longer than the opening bracket once a number is in it, so the comma is left
      // out only before the first: 3 and 17 give [3,17]. Without matches the list is [], and the
      // statement returns no rows.
      for (const auto id : rowids) json += (json.size() > 1 ? "," : "") + std::to_string(id);
      app.run(by_rowid, {pattern, kListLimit, std::int64_t{0}, json + "]"});
      return;
    }
    // Reached only when the walk is chosen, and before its statement is run.
    register_candidate_lookup(app.raw());
    // As in search_floor, the vector is bound without a destructor and has to live until the run
    // ends.
    app.run(by_walk, {pattern, kListLimit, std::int64_t{0}},
            [&rowids](sqlite3_stmt* stmt) { sqlite3_bind_pointer(stmt, 4, &rowids, kRowidSet, nullptr); });
  };
}

// The floor of a call that needs a single statement with fixed parameters. Both are copied into
// the function, so the caller may pass temporaries.
std::function<void(BenchApp&)> statement(const std::string& sql, std::vector<Value> params) {
  return [=](BenchApp& app) { app.run(sql, params); };
}

// A month of the calendar as calendar.ts asks for it: from the first day to the last day's 23:59.
ScreenCall month(const std::string& label, const std::string& first, const std::string& last) {
  // A bare date such as 2016-03-01. Times are compared as text, and a longer text with the same
  // start sorts after it, so an event at midnight on the first day counts as starting in the
  // month.
  const std::string start = first;
  // The T sorts after a space, so a stored "2016-03-31 23:59:59" still falls within the end of the
  // range.
  const std::string end = last + "T23:59";
  const std::string table = kEventSelect;
  // The label gets the year and month from the first seven characters: "list_events early
  // (2016-03)".
  return {"list_events " + label + " (" + first.substr(0, 7) + ")", "list_events",
          "{\"start\":" + quoted(start) + ",\"end\":" + quoted(end) + "}", [=](BenchApp& app) {
            // Compares the dates alone, the first ten characters, so it holds for an event that
            // ends on another day than it starts.
            const char* const long_event = " AND substr(start_time, 1, 10) <> substr(end_time, 1, 10)";
            // Counts, up to 2,000, the multi-day events that a read from the start index would
            // have to go through.
            const std::int64_t before = count_of(
                app, std::string("SELECT count(*) FROM (SELECT 1 FROM calendar_events WHERE start_time < ?1") +
                         long_event + " LIMIT ?2)",
                {start, std::int64_t{2000}});
            // The same for a read from the end index: multi-day events that end at or after the
            // start of the range.
            const std::int64_t after = count_of(
                app, std::string("SELECT count(*) FROM (SELECT 1 FROM calendar_events WHERE end_time >= ?1") +
                         long_event + " LIMIT ?2)",
                {start, std::int64_t{2000}});
            // Events within one day that are already under way at the start. With a bare date,
            // substr(?1, 1, 10) equals ?1 and no row can be both at or after it and before it, so
            // this part is empty for these months. It would find rows for a start at 12:00 and an
            // event from 11:00 to 13:00.
            const std::string same_day =
                "SELECT rowid FROM calendar_events WHERE start_time >= substr(?1, 1, 10) AND start_time < ?1 AND "
                "start_time <= ?2 AND +end_time >= ?1 AND substr(start_time, 1, 10) = substr(end_time, 1, 10)";
            // Reads from the side with the smaller count, and from the start index on a tie, such
            // as both being capped at 2,000. The unary plus keeps SQLite from using an index on
            // the column that was not chosen.
            const std::string crossing =
                before <= after
                    ? std::string("SELECT rowid FROM calendar_events WHERE start_time < ?1 AND start_time <= ?2 AND "
                                  "+end_time >= ?1") + long_event
                    : std::string("SELECT rowid FROM calendar_events WHERE end_time >= ?1 AND +start_time < ?1 AND "
                                  "+start_time <= ?2") + long_event;
            // One part wants equal dates and the other different ones, so UNION ALL cannot list an
            // event twice.
            app.run(table + " WHERE rowid IN (" + same_day + " UNION ALL " + crossing +
                        ") ORDER BY +start_time ASC, rowid ASC",
                    {start, end});
            // The previous statement took the events that started before the range, this one those
            // that start in it. Run in this order, the two together come out sorted by start time.
            app.run(table + " WHERE start_time >= ?1 AND start_time <= ?2 AND end_time >= ?1 ORDER BY start_time "
                            "ASC, rowid ASC",
                    {start, end});
          }};
}

// Lists the calls for one data set size. Each entry states its request twice, as JSON for the
// command and as SQL for the floor, so a change to a limit, order or filter belongs in both.
std::vector<ScreenCall> calls(std::int64_t records) {
  std::vector<ScreenCall> out;
  const std::string contact_like = "first_name LIKE ?1 OR last_name LIKE ?1 OR email LIKE ?1 OR phone LIKE ?1";
  const std::string contact_order = "last_name ASC, first_name ASC, rowid ASC";
  const std::string company_like = "name LIKE ?1 OR domain LIKE ?1 OR industry LIKE ?1";
  const std::string company_order = "name ASC, rowid ASC";
  // An empty search is sent as null, as opposed to an empty string. Apart from the column and the
  // text, the arguments are the same for each list call.
  auto list_args = [](const char* sort, const std::string& search) {
    return std::string("{\"search\":") + (search.empty() ? "null" : quoted(search)) + ",\"sortBy\":\"" + sort +
           "\",\"sortDir\":\"asc\",\"limit\":500,\"offset\":0}";
  };

  // Contacts, companies (and the dashboard's counts): the list, then keystrokes of a search.
  out.push_back({"list_contacts (contacts screen, dashboard)", "list_contacts", list_args("last_name", ""),
                 statement(std::string(kContactSelect) + " ORDER BY " + contact_order + " LIMIT ?1 OFFSET ?2",
                           {kListLimit, std::int64_t{0}})});
  // 9242 for 10,000 records, 54242 for 100,000.
  const std::string selective = std::to_string(records / 2 + 4242);
  for (const auto& [label, text] : std::vector<std::pair<std::string, std::string>>{
           {"'Joh' (first name typed)", "Joh"},  // John, Johan: 6.7% of the contacts
           {"'zha' (last name typed)", "zha"},   // Zhang: 2.5%, at the end of the last-name order
           {"a number", selective},              // in one phone number and one e-mail address
           {"'zzqx' (no match)", "zzqx"}}) {
    // The text decides which way the floor takes, and as the thresholds depend on the table size,
    // the same text can take different ways on the two sets.
    out.push_back({"list_contacts search " + label, "list_contacts", list_args("last_name", text),
                   search_floor("contacts", "contact_trigrams", kContactSelect, contact_like, contact_order, text)});
  }
  // "Zhang" typed a key at a time: one and two characters are too short for trigrams.
  for (const std::string typed : {"Z", "Zh"}) {
    // The index named here has to hold the searched columns, since INDEXED BY ties the scan to it.
    out.push_back({"list_contacts search '" + typed + "' (typed)", "list_contacts", list_args("last_name", typed),
                   short_search_floor("contacts", "idx_contacts_searched", kContactSelect, contact_like, contact_order,
                                      typed)});
  }
  // From three characters on there is at least one trigram to look up, so these use the candidate
  // floor.
  for (const std::string typed : {"Zha", "Zhan", "Zhang"}) {
    out.push_back({"list_contacts search '" + typed + "' (typed)", "list_contacts", list_args("last_name", typed),
                   search_floor("contacts", "contact_trigrams", kContactSelect, contact_like, contact_order, typed)});
  }
  out.push_back({"list_companies (companies screen, dashboard)", "list_companies", list_args("name", ""),
                 statement(std::string(kCompanySelect) + " ORDER BY " + company_order + " LIMIT ?1 OFFSET ?2",
                           {kListLimit, std::int64_t{0}})});
  for (const auto& [label, text] : std::vector<std::pair<std::string, std::string>>{
           {"'Log' (industry typed)", "Log"},  // Logistics: one company in twelve
           {"a domain", "company" + selective + "."},
           {"'zzqx' (no match)", "zzqx"}}) {
    // The domain text ends in a dot, which keeps out longer numbers that begin with the same
    // digits.
    out.push_back({"list_companies search " + label, "list_companies", list_args("name", text),
                   search_floor("companies", "company_trigrams", kCompanySelect, company_like, company_order, text)});
  }

  // One and two characters again, so these go through the index scan.
  for (const std::string typed : {"L", "Lo", "q"}) {
    out.push_back({"list_companies search '" + typed + "' (typed)", "list_companies", list_args("name", typed),
                   short_search_floor("companies", "idx_companies_searched", kCompanySelect, company_like,
                                      company_order, typed)});
  }

  // Deals (deals screen and dashboard), tasks (its tabs; the dashboard's open tasks), notes.
  out.push_back({"list_deals created_at desc (deals screen, dashboard)", "list_deals",
                 "{\"stage\":null,\"sortBy\":\"created_at\",\"sortDir\":\"desc\",\"limit\":500,\"offset\":0}",
                 statement(std::string(kDealSelect) + " ORDER BY d.created_at DESC, d.rowid ASC LIMIT ?1 OFFSET ?2",
                           {kListLimit, std::int64_t{0}})});
  // A null status means no filter, so the floor has no WHERE clause and the limit is ?1.
  out.push_back({"list_tasks all (tasks screen)", "list_tasks",
                 "{\"status\":null,\"entityType\":null,\"entityId\":null,\"limit\":500,\"offset\":0}",
                 statement(std::string(kTaskSelect) + kTaskOrder + " LIMIT ?1 OFFSET ?2", {kListLimit, std::int64_t{0}})});
  // With a filter the status is ?1, and the limit and offset move to ?2 and ?3.
  for (const char* status : {"todo", "in_progress", "done"}) {
    out.push_back({std::string("list_tasks ") + status + (std::string(status) == "todo" ? " (tab, dashboard)" : " (tab)"),
                   "list_tasks",
                   std::string("{\"status\":\"") + status +
                       "\",\"entityType\":null,\"entityId\":null,\"limit\":500,\"offset\":0}",
                   statement(std::string(kTaskSelect) + " WHERE status = ?1" + kTaskOrder + " LIMIT ?2 OFFSET ?3",
                             {std::string(status), kListLimit, std::int64_t{0}})});
  }
  out.push_back({"list_notes (notes screen)", "list_notes",
                 "{\"entityType\":null,\"entityId\":null,\"limit\":500,\"offset\":0}",
                 statement(std::string(kNoteSelect) + " ORDER BY created_at DESC, rowid ASC LIMIT ?1 OFFSET ?2",
                           {kListLimit, std::int64_t{0}})});

  // The dashboard's summary and feed.
  out.push_back({"get_pipeline_summary (dashboard)", "get_pipeline_summary", "{}", [](BenchApp& app) {
                   app.run("SELECT stage, amount FROM deals ORDER BY stage", {});
                 }});
  // Takes just the ten newest entries, with the rowid settling equal times.
  out.push_back({"list_activities 10 (dashboard feed)", "list_activities",
                 "{\"entityType\":null,\"entityId\":null,\"limit\":10,\"offset\":0}",
                 statement(std::string(kActivitySelect) + " ORDER BY created_at DESC, rowid ASC LIMIT ?1 OFFSET ?2",
                           {std::int64_t{10}, std::int64_t{0}})});

  // The calendar: a month early, in the middle and late in the ten years of history.
  out.push_back(month("early", "2016-03-01", "2016-03-31"));
  // In the middle of the history neither index is clearly shorter, so the counts in month() decide
  // between them.
  out.push_back(month("middle", "2021-01-01", "2021-01-31"));
  out.push_back(month("late", "2025-10-01", "2025-10-31"));

  // The detail screens: the record and its feed.
  const std::int64_t n = records / 3;
  // The three ids share one index, 3333 for 10,000 records, and each goes into both the arguments
  // and the floor.
  const std::string contact = record_id(kContact, n), company = record_id(kCompany, n), deal = record_id(kDeal, n);
  out.push_back({"get_contact (contact screen)", "get_contact", "{\"id\":" + quoted(contact) + "}",
                 statement(std::string(kContactSelect) + " WHERE id = ?1", {contact})});
  out.push_back({"get_company (company screen)", "get_company", "{\"id\":" + quoted(company) + "}",
                 statement(std::string(kCompanySelect) + " WHERE id = ?1", {company})});
  // The deal select names its table d, so the id needs that prefix here, as the sort columns do
  // above.
  out.push_back({"get_deal (deal screen)", "get_deal", "{\"id\":" + quoted(deal) + "}",
                 statement(std::string(kDealSelect) + " WHERE d.id = ?1", {deal})});
  // Filters on type and id together, then takes the 50 newest entries.
  out.push_back({"list_activities 50 of a contact (detail feed)", "list_activities",
                 "{\"entityType\":\"contact\",\"entityId\":" + quoted(contact) + ",\"limit\":50,\"offset\":0}",
                 statement(std::string(kActivitySelect) +
                               " WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY created_at DESC, rowid ASC "
                               "LIMIT ?3 OFFSET ?4",
                           {std::string("contact"), contact, std::int64_t{50}, std::int64_t{0}})});
  return out;
}

}  // namespace

// Each floor holds copies of its texts and parameters, so it does not depend on the list from
// calls(), which ends with this loop.
void register_screen_benchmarks(std::int64_t records, int iterations) {
  for (const auto& c : calls(records)) register_command_pair("screen", c.name, records, iterations, c.command, c.args, c.floor);
}

}  // namespace tovrell::bench
