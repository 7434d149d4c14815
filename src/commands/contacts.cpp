#include "commands/contacts.h"

#include <string_view>
#include <utility>

#include "commands/activity_writer.h"
#include "commands/list_rows.h"
#include "commands/list_search.h"
#include "commands/record_frame.h"
#include "commands/search_entries.h"
#include "db/list_read_schema.h"
#include "sync/change_tracker.h"
#include "sync/field_values.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::commands {
namespace {

constexpr std::string_view kSelectColumns =
    "SELECT id, first_name, last_name, email, phone, job_title, city, created_by, created_at, updated_at "
    "FROM contacts";
constexpr const char* kUpdateChangedFields = R"(["first_name","last_name","email","phone","job_title","city"])";

// Whitelist of list sort columns; everything else sorts by last name. Rows that tie on the key come
// in the order they always did: by first name then insertion for the last name, in the sort's
// direction for the e-mail address, in insertion order for the rest.
std::string contact_order(const std::optional<std::string>& sort_by, const std::optional<std::string>& sort_dir) {
  const std::string dir = sort_direction(sort_dir);
  if (sort_by) {
    if (*sort_by == "first_name") return "first_name " + dir + ", rowid ASC";
    if (*sort_by == "email") return "email " + dir + ", rowid " + dir;
    if (*sort_by == "city") return "city " + dir + ", rowid ASC";
    if (*sort_by == "created_at") return "created_at " + dir + ", rowid ASC";
  }
  return "last_name " + dir + ", first_name " + dir + ", rowid " + dir;
}

Status insert_contact(db::Connection& conn, const ipc::Contact& c) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "INSERT INTO contacts (id, first_name, last_name, email, phone, job_title, city, "
                                "created_by, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)"));
  TOVRELL_TRY(stmt.bind_text(1, c.id));
  TOVRELL_TRY(stmt.bind_text(2, c.first_name));
  TOVRELL_TRY(stmt.bind_text(3, c.last_name));
  TOVRELL_TRY(stmt.bind_optional_text(4, c.email));
  TOVRELL_TRY(stmt.bind_optional_text(5, c.phone));
  TOVRELL_TRY(stmt.bind_optional_text(6, c.job_title));
  TOVRELL_TRY(stmt.bind_optional_text(7, c.city));
  TOVRELL_TRY(stmt.bind_text(8, c.created_by));
  TOVRELL_TRY(stmt.bind_text(9, c.created_at));
  return stmt.run();
}

Status overwrite_contact(db::Connection& conn, const std::string& id, const ContactInput& data,
                         const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn,
                                                   "UPDATE contacts SET first_name=?1, last_name=?2, email=?3, "
                                                   "phone=?4, job_title=?5, city=?6, updated_at=?7 WHERE id=?8"));
  TOVRELL_TRY(stmt.bind_text(1, data.first_name));
  TOVRELL_TRY(stmt.bind_text(2, data.last_name));
  TOVRELL_TRY(stmt.bind_optional_text(3, data.email));
  TOVRELL_TRY(stmt.bind_optional_text(4, data.phone));
  TOVRELL_TRY(stmt.bind_optional_text(5, data.job_title));
  TOVRELL_TRY(stmt.bind_optional_text(6, data.city));
  TOVRELL_TRY(stmt.bind_text(7, now));
  TOVRELL_TRY(stmt.bind_text(8, id));
  return stmt.run();
}

Status delete_contact_row(db::Connection& conn, const std::string& id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "DELETE FROM contacts WHERE id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return stmt.run();
}

// The six input fields shared by the create and update field values.
void put_input_fields(sync::FieldValues& fields, const ContactInput& data) {
  fields.text("first_name", data.first_name)
      .text("last_name", data.last_name)
      .optional_text("email", data.email)
      .optional_text("phone", data.phone)
      .optional_text("job_title", data.job_title)
      .optional_text("city", data.city);
}

}  // namespace

Result<ipc::Contact> contact_from_row(const db::Statement& row) {
  ipc::Contact c;
  TOVRELL_ASSIGN(c.id, row.text(0));
  TOVRELL_ASSIGN(c.first_name, row.text(1));
  TOVRELL_ASSIGN(c.last_name, row.text(2));
  TOVRELL_ASSIGN(c.email, row.optional_text(3));
  TOVRELL_ASSIGN(c.phone, row.optional_text(4));
  TOVRELL_ASSIGN(c.job_title, row.optional_text(5));
  TOVRELL_ASSIGN(c.city, row.optional_text(6));
  TOVRELL_ASSIGN(c.created_by, row.text(7));
  TOVRELL_ASSIGN(c.created_at, row.text(8));
  TOVRELL_ASSIGN(c.updated_at, row.text(9));
  return c;
}

Result<ipc::Contact> fetch_contact(db::Connection& conn, const std::string& id) {
  std::string sql(kSelectColumns);
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<ipc::Contact>(stmt, [](db::Statement& s) { return contact_from_row(s); });
}

Result<ipc::Contact> get_contact(DbState& state, const std::string& id) {
  return with_db<ipc::Contact>(state, [&](db::Connection& conn) { return fetch_contact(conn, id); });
}

Result<std::vector<ipc::Contact>> list_contacts(DbState& state, const std::optional<std::string>& search,
                                                const std::optional<std::string>& sort_by,
                                                const std::optional<std::string>& sort_dir,
                                                std::optional<std::int64_t> limit,
                                                std::optional<std::int64_t> offset) {
  using List = std::vector<ipc::Contact>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    const std::int64_t rows = limit.value_or(kDefaultListLimit);
    const std::int64_t skipped = offset.value_or(0);
    const std::string pattern = search ? "%" + *search + "%" : std::string();
    std::optional<CandidateMatch> match;
    if (search) {
      TOVRELL_ASSIGN(match, candidate_match(conn, "contacts", db::kContactTrigrams, pattern, rows, skipped));
    }
    std::string sql(kSelectColumns);
    if (match) sql += " WHERE " + candidate_filter(*match, db::kContactTrigrams, 4) + " AND";
    else if (search) sql += " WHERE";
    if (search) sql += " (first_name LIKE ?1 OR last_name LIKE ?1 OR email LIKE ?1 OR phone LIKE ?1)";
    sql += " ORDER BY ";
    sql += contact_order(sort_by, sort_dir);
    sql += search ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    int next = 1;
    if (search) TOVRELL_TRY(stmt.bind_text(next++, pattern));
    TOVRELL_TRY(stmt.bind_int64(next++, rows));
    TOVRELL_TRY(stmt.bind_int64(next, skipped));
    if (match) TOVRELL_TRY(bind_candidates(stmt, *match, 4));
    return read_rows<ipc::Contact>(stmt, [](db::Statement& s) { return contact_from_row(s); });
  });
}

Result<ipc::Contact> create_contact(DbState& state, ContactInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  ipc::Contact contact{id,        data.first_name, data.last_name, data.email, data.phone, data.job_title,
                       data.city, user_id,         now,            now};
  const std::string name = contact_entity_name(data.first_name, data.last_name);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_contact(c, contact); };
  write.activity = [&](db::Connection& c) { return log_contact_activity(c, kActionCreated, id, name, user_id); };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kContactType, id, name, data.email.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data);
    fields.text("id", id).text("created_by", user_id).text("created_at", now).text("updated_at", now);
    return sync::record_change(c, kContactType, id, sync::kOpInsert, std::nullopt, fields.to_json());
  };
  return run_record_command<ipc::Contact>(state, write, [&](db::Connection&) { return contact; });
}

Result<ipc::Contact> update_contact(DbState& state, const std::string& id, ContactInput data,
                                    const std::string& user_id) {
  const std::string now = now_timestamp();
  const std::string name = contact_entity_name(data.first_name, data.last_name);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return overwrite_contact(c, id, data, now); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) { return log_contact_activity(c, kActionUpdated, id, name, user_id); };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kContactType, id, name, data.email.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data);
    fields.text("id", id).text("updated_at", now);
    return sync::record_change(c, kContactType, id, sync::kOpUpdate, std::string(kUpdateChangedFields),
                               fields.to_json());
  };
  return run_record_command<ipc::Contact>(state, write, [&](db::Connection& c) { return fetch_contact(c, id); });
}

Status delete_contact(DbState& state, const std::string& id, const std::string& user_id) {
  std::string name;
  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    name = name_before_delete(c, "SELECT first_name || ' ' || last_name FROM contacts WHERE id = ?1", id);
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_contact_row(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kContactType, id); };
  write.activity = [&](db::Connection& c) { return log_contact_activity(c, kActionDeleted, id, name, user_id); };
  write.change_log = [&](db::Connection& c) { return sync::record_delete(c, kContactType, id, std::nullopt); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
