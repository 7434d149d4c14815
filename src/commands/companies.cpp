/*
 * Reads, lists and changes company records. Reads run through with_db on a connection, and rows
 * become records through one shared column mapping. Each change fills a RecordWrite with steps for
 * the row, the activity entry, the search entry and the change log, then hands it to
 * run_record_command. The steps capture locals by reference, so they share values such as the
 * record and its time stamp and must run before the function returns.
 */
#include "commands/companies.h"

#include <string_view>
#include <utility>

#include "commands/list_rows.h"
#include "commands/list_search.h"
#include "commands/record_columns.h"
#include "commands/record_frame.h"
#include "db/list_read_schema.h"
#include "storage/activity_writer.h"
#include "storage/causal_stamp.h"
#include "storage/change_tracker.h"
#include "storage/search_entries.h"
#include "util/timestamp.h"
#include "util/uuid.h"

using tovrell::storage::kActionCreated;
using tovrell::storage::kActionDeleted;
using tovrell::storage::kActionUpdated;
using tovrell::storage::kCompanyType;
using tovrell::storage::log_activity;
using tovrell::storage::reindex_record;
using tovrell::storage::remove_search_entry;

namespace tovrell::commands {
namespace {

// Whitelist of list sort columns; everything else sorts by name. Rows that tie on the key come in
// the order they always did: in the sort's direction for the name, in insertion order for the rest.
std::string company_order(const std::optional<std::string>& sort_by, const std::optional<std::string>& sort_dir) {
  const std::string dir = sort_direction(sort_dir);
  if (sort_by) {
    // The requested column is compared with fixed names and not pasted into the SQL. The rowid
    // tail makes the order total, so rows with the same city do not shift between pages of an
    // unchanged table.
    if (*sort_by == "city") return "city " + dir + ", rowid ASC";
    if (*sort_by == "industry") return "industry " + dir + ", rowid ASC";
    if (*sort_by == "created_at") return "created_at " + dir + ", rowid ASC";
  }
  return "name " + dir + ", rowid " + dir;
}

}  // namespace

Result<model::Company> company_from_row(const db::Statement& row) { return record_from_row<model::Company>(row); }

// Takes a connection instead of the state, so get_company can use it for a plain read and
// update_company for the read-back within its write.
Result<model::Company> fetch_company(db::Connection& conn, const std::string& id) {
  std::string sql = select_sql<model::Company>();
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<model::Company>(stmt, [](db::Statement& s) { return company_from_row(s); });
}

Result<model::Company> get_company(DbState& state, const std::string& id) {
  return with_db<model::Company>(state, [&](db::Connection& conn) { return fetch_company(conn, id); });
}

Result<std::vector<model::Company>> list_companies(DbState& state, const std::optional<std::string>& search,
                                                 const std::optional<std::string>& sort_by,
                                                 const std::optional<std::string>& sort_dir,
                                                 std::optional<std::int64_t> limit,
                                                 std::optional<std::int64_t> offset) {
  using List = std::vector<model::Company>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    const std::int64_t rows = limit.value_or(kDefaultListLimit);
    const std::int64_t skipped = offset.value_or(0);
    // A search that is present but empty still counts as a search, with the pattern "%%"; an
    // absent one adds no condition at all.
    const std::string pattern = search ? "%" + *search + "%" : std::string();
    std::optional<CandidateMatch> match;
    if (search) {
      // The match can stay empty, in which case the search condition alone picks the rows.
      TOVRELL_ASSIGN(match, candidate_match(conn, "companies", db::kCompanyTrigrams, pattern, rows, skipped));
    }
    std::string sql = select_sql<model::Company>();
    // The candidates are joined to the full search condition by AND, so they can narrow the result
    // but not add to it. Their parameters start at 4 because pattern, limit and offset take 1 to
    // 3; bind_candidates below must be given the same number.
    if (match) sql += " WHERE " + candidate_filter(*match, db::kCompanyTrigrams, 4) + " AND";
    else if (search) sql += " WHERE";
    if (search) sql += " " + search_condition<model::Company>();
    sql += " ORDER BY ";
    sql += company_order(sort_by, sort_dir);
    // Without a search there is no pattern to bind, so limit and offset move down to 1 and 2.
    sql += search ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    // Follows the same numbering: with a search it binds 1, 2 and 3, otherwise 1 and 2. A change
    // to the placeholders above must be matched here.
    int next = 1;
    if (search) TOVRELL_TRY(stmt.bind_text(next++, pattern));
    TOVRELL_TRY(stmt.bind_int64(next++, rows));
    TOVRELL_TRY(stmt.bind_int64(next, skipped));
    if (match) TOVRELL_TRY(bind_candidates(stmt, *match, 4));
    return read_rows<model::Company>(stmt, [](db::Statement& s) { return company_from_row(s); });
  });
}

// The whole record is built before any write step, and the row, the change log and the answer all
// come from that one object. A failure to make an id returns before anything is written.
Result<model::Company> create_company(DbState& state, CompanyInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  const model::Company company = stored_record<model::Company>(data, id, user_id, now);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_record(c, company); };
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kCompanyType, kActionCreated, id, data.name, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    // A company without a domain is indexed with empty text in its place.
    return reindex_record(c, kCompanyType, id, data.name, data.domain.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    return storage::record_change(c, kCompanyType, id, storage::kOpInsert, std::nullopt, created_field_values(company));
  };
  // Nothing is read back: the record that was inserted is the answer.
  return run_record_command<model::Company>(state, write, [&](db::Connection&) { return company; });
}

Result<model::Company> update_company(DbState& state, const std::string& id, CompanyInput data,
                                    const std::string& user_id) {
  const std::string now = now_timestamp();
  // Not const, because the prepare step replaces updated_at. The statement and the change log see
  // the new stamp through their references, so prepare has to run before them.
  model::Company stored = stored_record<model::Company>(data, id, user_id, now);

  RecordWrite write;
  // Strictly after the time it replaces, whatever this device's clock says.
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(stored.updated_at, storage::stamp_for_write(c, kCompanyType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return overwrite_record(c, stored); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kCompanyType, kActionUpdated, id, data.name, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kCompanyType, id, data.name, data.domain.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    // Logs the list of fields an update may change with their values, under the same stamp the row
    // receives, so row and log agree on the time.
    return storage::record_change(c, kCompanyType, id, storage::kOpUpdate, update_changed_fields<model::Company>(),
                               updated_field_values(stored), stored.updated_at);
  };
  // The stored object was built from this call's user and time, which need not be the row's
  // creation values, so the answer is read from the table.
  return run_record_command<model::Company>(state, write, [&](db::Connection& c) { return fetch_company(c, id); });
}

Status delete_company(DbState& state, const std::string& id, const std::string& user_id) {
  // Filled by the prepare step and read by later ones through references; both must therefore
  // outlive the run at the end.
  std::string name;
  std::string stamp;
  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    // The activity entry shows the company's name, which can no longer be looked up once the row
    // is gone.
    name = name_before_delete(c, "SELECT name FROM companies WHERE id = ?1", id);
    // After the last update it removes, so the log reads in causal order.
    TOVRELL_ASSIGN(stamp, storage::stamp_for_write(c, kCompanyType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_record_row<model::Company>(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kCompanyType, id); };
  write.activity = [&](db::Connection& c) { return log_activity(c, kCompanyType, kActionDeleted, id, name, user_id); };
  write.change_log = [&](db::Connection& c) { return storage::record_delete(c, kCompanyType, id, std::nullopt, stamp); };
  // A delete has no record to give back, so this form takes no reading step and returns just the
  // status.
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
