/*
 * Reads and writes contact rows. Reads run inside with_db and share one select list and one row
 * reader, so a single fetch and a list yield the same record shape. Writes fill a RecordWrite with
 * lambdas for the row, the activity, the search entry and the change log, then hand it to
 * run_record_command. Those lambdas capture locals by reference, so they may run only while the
 * command function is active, and updates and deletes need prepare to run before the steps that
 * use its stamp.
 */
#include "commands/contacts.h"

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

using tovrell::storage::contact_entity_name;
using tovrell::storage::kActionCreated;
using tovrell::storage::kActionDeleted;
using tovrell::storage::kActionUpdated;
using tovrell::storage::kContactType;
using tovrell::storage::log_activity;
using tovrell::storage::reindex_record;
using tovrell::storage::remove_search_entry;

namespace tovrell::commands {
namespace {

// Whitelist of list sort columns; everything else sorts by last name. Rows that tie on the key come
// in the order they always did: by first name then insertion for the last name, in the sort's
// direction for the e-mail address, in insertion order for the rest.
std::string contact_order(const std::optional<std::string>& sort_by, const std::optional<std::string>& sort_dir) {
  // A column name cannot be a bound parameter, so the clause is built from fixed literals and the
  // caller's text is only compared. For example, "email" with "desc" gives "email DESC, rowid
  // DESC", while "Email" falls through to the last name.
  const std::string dir = sort_direction(sort_dir);
  if (sort_by) {
    if (*sort_by == "first_name") return "first_name " + dir + ", rowid ASC";
    if (*sort_by == "email") return "email " + dir + ", rowid " + dir;
    if (*sort_by == "city") return "city " + dir + ", rowid ASC";
    if (*sort_by == "created_at") return "created_at " + dir + ", rowid ASC";
  }
  // All three keys follow the direction and rowid is unique, so descending order is the exact
  // reverse of ascending.
  return "last_name " + dir + ", first_name " + dir + ", rowid " + dir;
}

}  // namespace

Result<model::Contact> contact_from_row(const db::Statement& row) { return record_from_row<model::Contact>(row); }

Result<model::Contact> fetch_contact(db::Connection& conn, const std::string& id) {
  std::string sql = select_sql<model::Contact>();
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<model::Contact>(stmt, [](db::Statement& s) { return contact_from_row(s); });
}

Result<model::Contact> get_contact(DbState& state, const std::string& id) {
  return with_db<model::Contact>(state, [&](db::Connection& conn) { return fetch_contact(conn, id); });
}

Result<std::vector<model::Contact>> list_contacts(DbState& state, const std::optional<std::string>& search,
                                                const std::optional<std::string>& sort_by,
                                                const std::optional<std::string>& sort_dir,
                                                std::optional<std::int64_t> limit,
                                                std::optional<std::int64_t> offset) {
  using List = std::vector<model::Contact>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    // No limit means 100 rows. A negative limit is passed on, and SQLite takes it as no limit.
    const std::int64_t rows = limit.value_or(kDefaultListLimit);
    const std::int64_t skipped = offset.value_or(0);
    // "ann" becomes "%ann%". A search that is present but empty still counts as a search and gives
    // "%%".
    const std::string pattern = search ? "%" + *search + "%" : std::string();
    std::optional<CandidateMatch> match;
    if (search) {
      // Three characters such as "ann" can use the trigram index, while "an" is too short and
      // tries the covering index. Limit and offset matter because they decide whether candidates
      // beat a plain scan. An empty match leaves the LIKE condition to do all the work.
      TOVRELL_ASSIGN(match, candidate_match(conn, "contacts", db::kContactTrigrams, pattern, rows, skipped));
    }
    std::string sql = select_sql<model::Contact>();
    // The candidates may be too many, so the LIKE condition still follows: for "%ann%smith%" the
    // trigram query holds just the longest run, "smith". The filter takes parameter 4 because
    // pattern, limit and offset hold 1 to 3.
    if (match) sql += " WHERE " + candidate_filter(*match, db::kContactTrigrams, 4) + " AND";
    else if (search) sql += " WHERE";
    if (search) sql += " " + search_condition<model::Contact>();
    sql += " ORDER BY ";
    sql += contact_order(sort_by, sort_dir);
    sql += search ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    // Binding order must follow the numbering in the SQL: with a search, limit and offset are 2
    // and 3; without one they are 1 and 2.
    int next = 1;
    if (search) TOVRELL_TRY(stmt.bind_text(next++, pattern));
    TOVRELL_TRY(stmt.bind_int64(next++, rows));
    TOVRELL_TRY(stmt.bind_int64(next, skipped));
    // This may bind a pointer to the rowids inside match rather than a copy, so match must stay
    // alive and unchanged until read_rows has finished stepping.
    if (match) TOVRELL_TRY(bind_candidates(stmt, *match, 4));
    return read_rows<model::Contact>(stmt, [](db::Statement& s) { return contact_from_row(s); });
  });
}

Result<model::Contact> create_contact(DbState& state, ContactInput data, const std::string& user_id) {
  // The id is made before any database work because the row, activity, search entry and change log
  // all refer to it.
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  const model::Contact contact = stored_record<model::Contact>(data, id, user_id, now);
  const std::string name = contact_entity_name(data.first_name, data.last_name);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_record(c, contact); };
  write.activity = [&](db::Connection& c) { return log_activity(c, kContactType, kActionCreated, id, name, user_id); };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kContactType, id, name, data.email.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    return storage::record_change(c, kContactType, id, storage::kOpInsert, std::nullopt, created_field_values(contact));
  };
  // The answer is the record built above, with no second read, since a contact has no joined
  // columns to fetch.
  return run_record_command<model::Contact>(state, write, [&](db::Connection&) { return contact; });
}

Result<model::Contact> update_contact(DbState& state, const std::string& id, ContactInput data,
                                    const std::string& user_id) {
  const std::string now = now_timestamp();
  const std::string name = contact_entity_name(data.first_name, data.last_name);
  // Not const, because the time set here is provisional: prepare replaces updated_at before the
  // row and the change log use it.
  model::Contact stored = stored_record<model::Contact>(data, id, user_id, now);

  RecordWrite write;
  // Strictly after the time it replaces, whatever this device's clock says.
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(stored.updated_at, storage::stamp_for_write(c, kContactType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return overwrite_record(c, stored); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) { return log_activity(c, kContactType, kActionUpdated, id, name, user_id); };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kContactType, id, name, data.email.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    // The field list is derived from the record type alone, not from comparing old and new values.
    // Passing stored.updated_at gives the log entry the same time as the row.
    return storage::record_change(c, kContactType, id, storage::kOpUpdate, update_changed_fields<model::Contact>(),
                               updated_field_values(stored), stored.updated_at);
  };
  return run_record_command<model::Contact>(state, write, [&](db::Connection& c) { return fetch_contact(c, id); });
}

Status delete_contact(DbState& state, const std::string& id, const std::string& user_id) {
  // Both are declared outside the lambdas because prepare fills them and the activity and
  // change-log steps read them later.
  std::string name;
  std::string stamp;
  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    // The name has to be read while the row still exists, as the activity entry needs it after the
    // delete.
    name = name_before_delete(c, "SELECT first_name || ' ' || last_name FROM contacts WHERE id = ?1", id);
    // After the last update it removes, so the log reads in causal order.
    TOVRELL_ASSIGN(stamp, storage::stamp_for_write(c, kContactType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_record_row<model::Contact>(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kContactType, id); };
  write.activity = [&](db::Connection& c) { return log_activity(c, kContactType, kActionDeleted, id, name, user_id); };
  write.change_log = [&](db::Connection& c) { return storage::record_delete(c, kContactType, id, std::nullopt, stamp); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
