/*
 * Writes rows of the activity feed and builds the texts that go into them. log_activity makes one
 * insert and hands any failure to its caller, while the two helpers only build strings and touch
 * no database.
 */
#include "storage/activity_writer.h"

#include "util/uuid.h"
#include "wire/json_writer.h"

namespace tovrell::storage {
namespace {

constexpr const char* kInsertSql =
    "INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace

Status log_activity(db::Connection& conn, std::string_view entity_type, std::string_view action,
                    std::string_view entity_id, std::string_view entity_name, std::string_view user_id,
                    const std::optional<std::string>& details) {
  // Each step returns at its first error, and the insert runs last, so a failure before it leaves
  // no row.
  TOVRELL_ASSIGN(auto row_id, new_record_id());
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, kInsertSql));
  TOVRELL_TRY(stmt.bind_text(1, row_id));
  // Action comes before entity type here, the reverse of the parameter order; both are text, so a
  // swap would go unnoticed.
  TOVRELL_TRY(stmt.bind_text(2, action));
  TOVRELL_TRY(stmt.bind_text(3, entity_type));
  TOVRELL_TRY(stmt.bind_text(4, entity_id));
  TOVRELL_TRY(stmt.bind_text(5, entity_name));
  TOVRELL_TRY(stmt.bind_optional_text(6, details));
  TOVRELL_TRY(stmt.bind_text(7, user_id));
  return stmt.run();
}

std::string stage_change_details(std::string_view from_stage, std::string_view to_stage) {
  wire::Writer w;
  w.begin_object().field("from", from_stage).field("to", to_stage).end_object();
  return w.take();
}

std::string contact_entity_name(std::string_view first_name, std::string_view last_name) {
  std::string name;
  // The 1 is for the space: "Ada" and "Byrne" need 3 + 1 + 5 = 9. The space stays when a name is
  // empty.
  name.reserve(first_name.size() + 1 + last_name.size());
  name.append(first_name).append(" ").append(last_name);
  return name;
}

}  // namespace tovrell::storage
