#include "commands/deals.h"

#include <string_view>
#include <utility>

#include "commands/activity_writer.h"
#include "commands/list_rows.h"
#include "commands/record_frame.h"
#include "commands/search_entries.h"
#include "sync/change_tracker.h"
#include "sync/field_values.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::commands {
namespace {

constexpr std::string_view kDealQuery =
    "SELECT d.id, d.name, d.stage, d.amount, d.currency, d.close_date, d.company_id, d.contact_id, "
    "d.description, d.probability, d.created_by, d.created_at, d.updated_at, c.name as company_name, "
    "(ct.first_name || ' ' || ct.last_name) as contact_name FROM deals d "
    "LEFT JOIN companies c ON d.company_id = c.id LEFT JOIN contacts ct ON d.contact_id = ct.id";
constexpr const char* kUpdateChangedFields =
    R"(["name","stage","amount","currency","close_date","company_id","contact_id","description","probability"])";

// Whitelist of list sort columns; everything else, case variants included, sorts by name. Rows that
// tie on the key come in the order they always did: in the sort's direction for the stage of a list of
// every stage, in insertion order for the rest.
std::string deal_order(const std::optional<std::string>& sort_by, const std::optional<std::string>& sort_dir,
                       bool one_stage) {
  const std::string dir = sort_direction(sort_dir);
  if (sort_by) {
    if (*sort_by == "stage") return "d.stage " + dir + ", d.rowid " + (one_stage ? "ASC" : dir);
    if (*sort_by == "amount") return "d.amount " + dir + ", d.rowid ASC";
    if (*sort_by == "close_date") return "d.close_date " + dir + ", d.rowid ASC";
    if (*sort_by == "created_at") return "d.created_at " + dir + ", d.rowid ASC";
  }
  return "d.name " + dir + ", d.rowid ASC";
}

// The stage and currency a create or an update stores.
struct StoredDefaults {
  std::string stage;
  std::string currency;
};

StoredDefaults stored_defaults(const DealInput& data) {
  return {data.stage.value_or(kDefaultDealStage), data.currency.value_or(kDefaultDealCurrency)};
}

// Binds the nine input values from `first` on, in input order, with the defaulted stage and currency.
Status bind_input(db::Statement& stmt, int first, const DealInput& data, const StoredDefaults& stored) {
  TOVRELL_TRY(stmt.bind_text(first, data.name));
  TOVRELL_TRY(stmt.bind_text(first + 1, stored.stage));
  TOVRELL_TRY(stmt.bind_optional_double(first + 2, data.amount));
  TOVRELL_TRY(stmt.bind_text(first + 3, stored.currency));
  TOVRELL_TRY(stmt.bind_optional_text(first + 4, data.close_date));
  TOVRELL_TRY(stmt.bind_optional_text(first + 5, data.company_id));
  TOVRELL_TRY(stmt.bind_optional_text(first + 6, data.contact_id));
  TOVRELL_TRY(stmt.bind_optional_text(first + 7, data.description));
  std::optional<std::int64_t> probability;
  if (data.probability) probability = *data.probability;
  return stmt.bind_optional_int64(first + 8, probability);
}

Status insert_deal(db::Connection& conn, const std::string& id, const DealInput& data,
                   const StoredDefaults& stored, const std::string& user_id, const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "INSERT INTO deals (id, name, stage, amount, currency, close_date, company_id, "
                                "contact_id, description, probability, created_by, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  TOVRELL_TRY(bind_input(stmt, 2, data, stored));
  TOVRELL_TRY(stmt.bind_text(11, user_id));
  TOVRELL_TRY(stmt.bind_text(12, now));
  return stmt.run();
}

Status overwrite_deal(db::Connection& conn, const std::string& id, const DealInput& data,
                      const StoredDefaults& stored, const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "UPDATE deals SET name=?1, stage=?2, amount=?3, currency=?4, close_date=?5, "
                                "company_id=?6, contact_id=?7, description=?8, probability=?9, updated_at=?10 "
                                "WHERE id=?11"));
  TOVRELL_TRY(bind_input(stmt, 1, data, stored));
  TOVRELL_TRY(stmt.bind_text(10, now));
  TOVRELL_TRY(stmt.bind_text(11, id));
  return stmt.run();
}

Status delete_deal_row(db::Connection& conn, const std::string& id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "DELETE FROM deals WHERE id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return stmt.run();
}

// The input fields shared by the create and update field values: `amount` as a real, `probability`
// as an integer, stage and currency as stored.
void put_input_fields(sync::FieldValues& fields, const DealInput& data, const StoredDefaults& stored) {
  fields.text("name", data.name)
      .text("stage", stored.stage)
      .optional_real("amount", data.amount)
      .text("currency", stored.currency)
      .optional_text("close_date", data.close_date)
      .optional_text("company_id", data.company_id)
      .optional_text("contact_id", data.contact_id)
      .optional_text("description", data.description)
      .optional_integer("probability", data.probability);
}

}  // namespace

Result<ipc::Deal> deal_from_row(const db::Statement& row) {
  ipc::Deal d;
  TOVRELL_ASSIGN(d.id, row.text(0));
  TOVRELL_ASSIGN(d.name, row.text(1));
  TOVRELL_ASSIGN(d.stage, row.text(2));
  TOVRELL_ASSIGN(d.amount, row.optional_real(3));
  TOVRELL_ASSIGN(d.currency, row.text(4));
  TOVRELL_ASSIGN(d.close_date, row.optional_text(5));
  TOVRELL_ASSIGN(d.company_id, row.optional_text(6));
  TOVRELL_ASSIGN(d.contact_id, row.optional_text(7));
  TOVRELL_ASSIGN(d.description, row.optional_text(8));
  TOVRELL_ASSIGN(d.probability, row.optional_int32(9));
  TOVRELL_ASSIGN(d.created_by, row.text(10));
  TOVRELL_ASSIGN(d.created_at, row.text(11));
  TOVRELL_ASSIGN(d.updated_at, row.text(12));
  TOVRELL_ASSIGN(d.company_name, row.optional_text(13));
  TOVRELL_ASSIGN(d.contact_name, row.optional_text(14));
  return d;
}

Result<ipc::Deal> fetch_deal(db::Connection& conn, const std::string& id) {
  std::string sql(kDealQuery);
  sql += " WHERE d.id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<ipc::Deal>(stmt, [](db::Statement& s) { return deal_from_row(s); });
}

Result<std::vector<ipc::Deal>> list_deals(DbState& state, const std::optional<std::string>& stage,
                                          const std::optional<std::string>& sort_by,
                                          const std::optional<std::string>& sort_dir,
                                          std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  using List = std::vector<ipc::Deal>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    std::string sql(kDealQuery);
    if (stage) sql += " WHERE d.stage = ?1";
    sql += " ORDER BY ";
    sql += deal_order(sort_by, sort_dir, stage.has_value());
    sql += stage ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    int next = 1;
    if (stage) TOVRELL_TRY(stmt.bind_text(next++, *stage));
    TOVRELL_TRY(stmt.bind_int64(next++, limit.value_or(kDefaultListLimit)));
    TOVRELL_TRY(stmt.bind_int64(next, offset.value_or(0)));
    return read_rows<ipc::Deal>(stmt, [](db::Statement& s) { return deal_from_row(s); });
  });
}

Result<ipc::Deal> get_deal(DbState& state, const std::string& id) {
  return with_db<ipc::Deal>(state, [&](db::Connection& conn) { return fetch_deal(conn, id); });
}

Result<ipc::Deal> create_deal(DbState& state, DealInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  const StoredDefaults stored = stored_defaults(data);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_deal(c, id, data, stored, user_id, now); };
  write.activity = [&](db::Connection& c) {
    return log_deal_activity(c, kActionCreated, id, data.name, user_id, std::nullopt);
  };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kDealType, id, data.name, data.description.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data, stored);
    fields.text("id", id).text("created_by", user_id).text("created_at", now).text("updated_at", now);
    return sync::record_change(c, kDealType, id, sync::kOpInsert, std::nullopt, fields.to_json());
  };
  return run_record_command<ipc::Deal>(state, write, [&](db::Connection& c) { return fetch_deal(c, id); });
}

Result<ipc::Deal> update_deal(DbState& state, const std::string& id, DealInput data, const std::string& user_id) {
  const std::string now = now_timestamp();
  const StoredDefaults stored = stored_defaults(data);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return overwrite_deal(c, id, data, stored, now); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_deal_activity(c, kActionUpdated, id, data.name, user_id, std::nullopt);
  };
  write.search_entry = [&](db::Connection& c) {
    return reindex_record(c, kDealType, id, data.name, data.description.value_or(""));
  };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data, stored);
    fields.text("id", id).text("updated_at", now);
    return sync::record_change(c, kDealType, id, sync::kOpUpdate, std::string(kUpdateChangedFields),
                               fields.to_json());
  };
  return run_record_command<ipc::Deal>(state, write, [&](db::Connection& c) { return fetch_deal(c, id); });
}

Status delete_deal(DbState& state, const std::string& id, const std::string& user_id) {
  std::string name;
  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    name = name_before_delete(c, "SELECT name FROM deals WHERE id = ?1", id);
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_deal_row(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kDealType, id); };
  write.activity = [&](db::Connection& c) {
    return log_deal_activity(c, kActionDeleted, id, name, user_id, std::nullopt);
  };
  write.change_log = [&](db::Connection& c) { return sync::record_delete(c, kDealType, id, std::nullopt); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
