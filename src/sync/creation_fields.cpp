/*
 * Completes an outgoing update with the record's stored creator and creation time. The checks that
 * need no query come first, and a case that does not apply returns success with the operation
 * unchanged; only database failures are errors.
 */
#include "sync/creation_fields.h"

#include "storage/change_tracker.h"
#include "sync/conflict_resolver_tables.h"

namespace tovrell::sync {

Status add_creation_fields(const db::Connection& conn, SyncOp& op) {
  if (op.op_type != storage::kOpUpdate || !op.field_values || !op.field_values->is_object()) return {};
  // One of the two being present is enough to leave both alone, so sent and stored values are
  // never mixed.
  if (op.field_values->contains("created_at") || op.field_values->contains("created_by")) return {};
  auto table = table_for_entity(op.entity_type);
  if (!table.ok() || !is_table_column(*table, "created_at") || !is_table_column(*table, "created_by")) return {};
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT created_at, created_by FROM " +
                                                             quote_identifier(*table) + " WHERE id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, op.entity_id));
  TOVRELL_ASSIGN(bool found, stmt.step());
  if (!found) return {};
  // Both columns are checked before either is written, so the operation gains both fields or
  // neither.
  if (stmt.column_type(0) != SQLITE_TEXT || stmt.column_type(1) != SQLITE_TEXT) return {};
  TOVRELL_ASSIGN(std::string created_at, stmt.text(0));
  TOVRELL_ASSIGN(std::string created_by, stmt.text(1));
  if (created_by.empty()) return {};
  (*op.field_values)["created_at"] = std::move(created_at);
  (*op.field_values)["created_by"] = std::move(created_by);
  return {};
}

}  // namespace tovrell::sync
