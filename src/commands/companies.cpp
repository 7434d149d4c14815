#include "commands/companies.h"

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
    "SELECT id, name, domain, industry, size, address, city, created_by, created_at, updated_at FROM companies";
constexpr const char* kUpdateChangedFields = R"(["name","domain","industry","size","address","city"])";

// Whitelist of list sort columns; everything else sorts by name. Rows that tie on the key come in
// the order they always did: in the sort's direction for the name, in insertion order for the rest.
std::string company_order(const std::optional<std::string>& sort_by, const std::optional<std::string>& sort_dir) {
  const std::string dir = sort_direction(sort_dir);
  if (sort_by) {
    if (*sort_by == "city") return "city " + dir + ", rowid ASC";
    if (*sort_by == "industry") return "industry " + dir + ", rowid ASC";
    if (*sort_by == "created_at") return "created_at " + dir + ", rowid ASC";
  }
  return "name " + dir + ", rowid " + dir;
}

Status insert_company(db::Connection& conn, const ipc::Company& c) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "INSERT INTO companies (id, name, domain, industry, size, address, city, "
                                "created_by, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)"));
  TOVRELL_TRY(stmt.bind_text(1, c.id));
  TOVRELL_TRY(stmt.bind_text(2, c.name));
  TOVRELL_TRY(stmt.bind_optional_text(3, c.domain));
  TOVRELL_TRY(stmt.bind_optional_text(4, c.industry));
  TOVRELL_TRY(stmt.bind_optional_text(5, c.size));
  TOVRELL_TRY(stmt.bind_optional_text(6, c.address));
  TOVRELL_TRY(stmt.bind_optional_text(7, c.city));
  TOVRELL_TRY(stmt.bind_text(8, c.created_by));
  TOVRELL_TRY(stmt.bind_text(9, c.created_at));
  return stmt.run();
}

Status overwrite_company(db::Connection& conn, const std::string& id, const CompanyInput& data,
                         const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn,
                                                   "UPDATE companies SET name=?1, domain=?2, industry=?3, size=?4, "
                                                   "address=?5, city=?6, updated_at=?7 WHERE id=?8"));
  TOVRELL_TRY(stmt.bind_text(1, data.name));
  TOVRELL_TRY(stmt.bind_optional_text(2, data.domain));
  TOVRELL_TRY(stmt.bind_optional_text(3, data.industry));
  TOVRELL_TRY(stmt.bind_optional_text(4, data.size));
  TOVRELL_TRY(stmt.bind_optional_text(5, data.address));
  TOVRELL_TRY(stmt.bind_optional_text(6, data.city));
  TOVRELL_TRY(stmt.bind_text(7, now));
  TOVRELL_TRY(stmt.bind_text(8, id));
  return stmt.run();
}

Status delete_company_row(db::Connection& conn, const std::string& id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "DELETE FROM companies WHERE id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return stmt.run();
}

void put_input_fields(sync::FieldValues& fields, const CompanyInput& data) {
  fields.text("name", data.name)
      .optional_text("domain", data.domain)
      .optional_text("industry", data.industry)
      .optional_text("size", data.size)
      .optional_text("address", data.address)
      .optional_text("city", data.city);
}

}  // namespace

Result<ipc::Company> company_from_row(const db::Statement& row) {
  ipc::Company c;
  TOVRELL_ASSIGN(c.id, row.text(0));
  TOVRELL_ASSIGN(c.name, row.text(1));
  TOVRELL_ASSIGN(c.domain, row.optional_text(2));
  TOVRELL_ASSIGN(c.industry, row.optional_text(3));
  TOVRELL_ASSIGN(c.size, row.optional_text(4));
  TOVRELL_ASSIGN(c.address, row.optional_text(5));
  TOVRELL_ASSIGN(c.city, row.optional_text(6));
  TOVRELL_ASSIGN(c.created_by, row.text(7));
  TOVRELL_ASSIGN(c.created_at, row.text(8));
  TOVRELL_ASSIGN(c.updated_at, row.text(9));
  return c;
}

Result<ipc::Company> fetch_company(db::Connection& conn, const std::string& id) {
  std::string sql(kSelectColumns);
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<ipc::Company>(stmt, [](db::Statement& s) { return company_from_row(s); });
}

Result<ipc::Company> get_company(DbState& state, const std::string& id) {
  return with_db<ipc::Company>(state, [&](db::Connection& conn) { return fetch_company(conn, id); });
}

Result<std::vector<ipc::Company>> list_companies(DbState& state, const std::optional<std::string>& search,
                                                 const std::optional<std::string>& sort_by,
                                                 const std::optional<std::string>& sort_dir,
                                                 std::optional<std::int64_t> limit,
                                                 std::optional<std::int64_t> offset) {
  using List = std::vector<ipc::Company>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    const std::int64_t rows = limit.value_or(kDefaultListLimit);
    const std::int64_t skipped = offset.value_or(0);
    const std::string pattern = search ? "%" + *search + "%" : std::string();
    std::optional<CandidateMatch> match;
    if (search) {
      TOVRELL_ASSIGN(match, candidate_match(conn, "companies", db::kCompanyTrigrams, pattern, rows, skipped));
    }
    std::string sql(kSelectColumns);
    if (match) sql += " WHERE " + candidate_filter(*match, db::kCompanyTrigrams, 4) + " AND";
    else if (search) sql += " WHERE";
    if (search) sql += " (name LIKE ?1 OR domain LIKE ?1 OR industry LIKE ?1)";
    sql += " ORDER BY ";
    sql += company_order(sort_by, sort_dir);
    sql += search ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    int next = 1;
    if (search) TOVRELL_TRY(stmt.bind_text(next++, pattern));
    TOVRELL_TRY(stmt.bind_int64(next++, rows));
    TOVRELL_TRY(stmt.bind_int64(next, skipped));
    if (match) TOVRELL_TRY(bind_candidates(stmt, *match, 4));
    return read_rows<ipc::Company>(stmt, [](db::Statement& s) { return company_from_row(s); });
  });
}

Result<ipc::Company> create_company(DbState& state, CompanyInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  ipc::Company company{id,        data.name, data.domain, data.industry, data.size, data.address,
                       data.city, user_id,   now,         now};

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_company(c, company); };
  write.activity = [&](db::Connection& c) {
    return log_company_activity(c, kActionCreated, id, data.name, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kCompanyType, id, data.name, data.domain.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data);
    fields.text("id", id).text("created_by", user_id).text("created_at", now).text("updated_at", now);
    return sync::record_change(c, kCompanyType, id, sync::kOpInsert, std::nullopt, fields.to_json());
  };
  return run_record_command<ipc::Company>(state, write, [&](db::Connection&) { return company; });
}

Result<ipc::Company> update_company(DbState& state, const std::string& id, CompanyInput data,
                                    const std::string& user_id) {
  const std::string now = now_timestamp();

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return overwrite_company(c, id, data, now); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_company_activity(c, kActionUpdated, id, data.name, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kCompanyType, id, data.name, data.domain.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data);
    fields.text("id", id).text("updated_at", now);
    return sync::record_change(c, kCompanyType, id, sync::kOpUpdate, std::string(kUpdateChangedFields),
                               fields.to_json());
  };
  return run_record_command<ipc::Company>(state, write, [&](db::Connection& c) { return fetch_company(c, id); });
}

Status delete_company(DbState& state, const std::string& id, const std::string& user_id) {
  std::string name;
  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    name = name_before_delete(c, "SELECT name FROM companies WHERE id = ?1", id);
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_company_row(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kCompanyType, id); };
  write.activity = [&](db::Connection& c) { return log_company_activity(c, kActionDeleted, id, name, user_id); };
  write.change_log = [&](db::Connection& c) { return sync::record_delete(c, kCompanyType, id, std::nullopt); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
