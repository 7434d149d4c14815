#include "storage/activity_writer.h"

#include "util/uuid.h"
#include "wire/json_writer.h"

namespace tovrell::commands {
namespace {

constexpr const char* kContactSql =
    "INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id) "
    "VALUES (?1, ?2, 'contact', ?3, ?4, ?5, ?6)";
constexpr const char* kCompanySql =
    "INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id) "
    "VALUES (?1, ?2, 'company', ?3, ?4, ?5, ?6)";
constexpr const char* kDealSql =
    "INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id) "
    "VALUES (?1, ?2, 'deal', ?3, ?4, ?5, ?6)";
constexpr const char* kTaskSql =
    "INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id) "
    "VALUES (?1, ?2, 'task', ?3, ?4, ?5, ?6)";
constexpr const char* kNoteSql =
    "INSERT INTO activities (id, action, entity_type, entity_id, entity_name, user_id) "
    "VALUES (?1, ?2, 'note', ?3, ?4, ?5)";

Status insert_with_details(db::Connection& conn, const char* sql, std::string_view action, std::string_view id,
                           std::string_view name, std::string_view user_id,
                           const std::optional<std::string>& details) {
  TOVRELL_ASSIGN(auto row_id, new_record_id());
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, row_id));
  TOVRELL_TRY(stmt.bind_text(2, action));
  TOVRELL_TRY(stmt.bind_text(3, id));
  TOVRELL_TRY(stmt.bind_text(4, name));
  TOVRELL_TRY(stmt.bind_optional_text(5, details));
  TOVRELL_TRY(stmt.bind_text(6, user_id));
  return stmt.run();
}

}  // namespace

Status log_contact_activity(db::Connection& conn, std::string_view action, std::string_view contact_id,
                            std::string_view entity_name, std::string_view user_id) {
  return insert_with_details(conn, kContactSql, action, contact_id, entity_name, user_id, std::nullopt);
}

Status log_company_activity(db::Connection& conn, std::string_view action, std::string_view company_id,
                            std::string_view entity_name, std::string_view user_id) {
  return insert_with_details(conn, kCompanySql, action, company_id, entity_name, user_id, std::nullopt);
}

Status log_deal_activity(db::Connection& conn, std::string_view action, std::string_view deal_id,
                         std::string_view entity_name, std::string_view user_id,
                         const std::optional<std::string>& details) {
  return insert_with_details(conn, kDealSql, action, deal_id, entity_name, user_id, details);
}

Status log_task_activity(db::Connection& conn, std::string_view action, std::string_view task_id,
                         std::string_view entity_name, std::string_view user_id) {
  return insert_with_details(conn, kTaskSql, action, task_id, entity_name, user_id, std::nullopt);
}

Status log_note_activity(db::Connection& conn, std::string_view action, std::string_view note_id,
                         std::string_view entity_name, std::string_view user_id) {
  TOVRELL_ASSIGN(auto row_id, new_record_id());
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kNoteSql));
  TOVRELL_TRY(stmt.bind_text(1, row_id));
  TOVRELL_TRY(stmt.bind_text(2, action));
  TOVRELL_TRY(stmt.bind_text(3, note_id));
  TOVRELL_TRY(stmt.bind_text(4, entity_name));
  TOVRELL_TRY(stmt.bind_text(5, user_id));
  return stmt.run();
}

std::string stage_change_details(std::string_view from_stage, std::string_view to_stage) {
  json::Writer w;
  w.begin_object().field("from", from_stage).field("to", to_stage).end_object();
  return w.take();
}

std::string contact_entity_name(std::string_view first_name, std::string_view last_name) {
  std::string name;
  name.reserve(first_name.size() + 1 + last_name.size());
  name.append(first_name).append(" ").append(last_name);
  return name;
}

}  // namespace tovrell::commands
