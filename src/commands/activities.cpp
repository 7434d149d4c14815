/*
 * Reads pages of the activity feed from the `activities` table. The query text is chosen by
 * whether both filters are given, the values are bound in matching order, and each row is turned
 * into a model object by position.
 */
#include "commands/activities.h"

#include "commands/list_rows.h"
#include "commands/record_frame.h"

namespace tovrell::commands {

// Columns are read by index, so both SELECT lists below must keep this order. Only the entity name
// and the details may be NULL.
Result<model::Activity> activity_from_row(const db::Statement& row) {
  model::Activity a;
  TOVRELL_ASSIGN(a.id, row.text(0));
  TOVRELL_ASSIGN(a.action, row.text(1));
  TOVRELL_ASSIGN(a.entity_type, row.text(2));
  TOVRELL_ASSIGN(a.entity_id, row.text(3));
  TOVRELL_ASSIGN(a.entity_name, row.optional_text(4));
  TOVRELL_ASSIGN(a.details, row.optional_text(5));
  TOVRELL_ASSIGN(a.user_id, row.text(6));
  TOVRELL_ASSIGN(a.created_at, row.text(7));
  return a;
}

Result<std::vector<model::Activity>> list_activities(DbState& state, const std::optional<std::string>& entity_type,
                                                   const std::optional<std::string>& entity_id,
                                                   std::optional<std::int64_t> limit,
                                                   std::optional<std::int64_t> offset) {
  using List = std::vector<model::Activity>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    const bool filtered = entity_type && entity_id;
    // Rows with the same created_at are ordered by rowid, which keeps their order fixed from one
    // page to the next.
    const char* sql =
        filtered ? "SELECT id, action, entity_type, entity_id, entity_name, details, user_id, created_at "
                   "FROM activities WHERE entity_type = ?1 AND entity_id = ?2 "
                   "ORDER BY created_at DESC, rowid ASC LIMIT ?3 OFFSET ?4"
                 : "SELECT id, action, entity_type, entity_id, entity_name, details, user_id, created_at "
                   "FROM activities ORDER BY created_at DESC, rowid ASC LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    // `next` follows the numbering of the chosen query: limit and offset are ?3 and ?4 after the
    // two filters, but ?1 and ?2 without them.
    int next = 1;
    if (filtered) {
      TOVRELL_TRY(stmt.bind_text(next++, *entity_type));
      TOVRELL_TRY(stmt.bind_text(next++, *entity_id));
    }
    TOVRELL_TRY(stmt.bind_int64(next++, limit.value_or(kDefaultActivityLimit)));
    TOVRELL_TRY(stmt.bind_int64(next, offset.value_or(0)));
    return read_rows<model::Activity>(stmt, [](db::Statement& s) { return activity_from_row(s); });
  });
}

}  // namespace tovrell::commands
