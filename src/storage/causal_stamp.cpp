/*
 * Picks the update time for a local write so that it sorts after the time the record already
 * carries. stamp_for_write reads the stored time, and next_stamp compares it with the clock.
 */
#include "storage/causal_stamp.h"

#include <array>
#include <chrono>
#include <utility>

#include "util/timestamp.h"

namespace tovrell::storage {
namespace {

// Fixed statements, one per replicated table.
constexpr std::array<std::pair<std::string_view, const char*>, 6> kStoredStampSql{{
    {"contact", "SELECT updated_at FROM contacts WHERE id = ?1"},
    {"company", "SELECT updated_at FROM companies WHERE id = ?1"},
    {"deal", "SELECT updated_at FROM deals WHERE id = ?1"},
    {"task", "SELECT updated_at FROM tasks WHERE id = ?1"},
    {"note", "SELECT updated_at FROM notes WHERE id = ?1"},
    {"calendar_event", "SELECT updated_at FROM calendar_events WHERE id = ?1"},
}};

}  // namespace

std::string next_stamp(const std::string& now, const std::optional<std::string>& stored) {
  if (!stored) return now;
  auto previous = parse_timestamp(*stored);
  if (!previous) return now;
  // With the clock at 10:00:03, a stored 10:00:05 gives 10:00:06; a stored 10:00:01 gives
  // 10:00:02, which loses to the clock.
  std::string after = format_timestamp(*previous + std::chrono::seconds{1});
  // Both are fixed-width UTC texts: byte order is time order.
  return after > now ? after : now;
}

Result<std::string> stamp_for_write(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  const std::string now = now_timestamp();
  const char* sql = nullptr;
  for (const auto& [type, statement] : kStoredStampSql)
    if (type == entity_type) sql = statement;
  // The table name is part of each statement's text, so a type without an entry has nothing to
  // run.
  if (sql == nullptr) return make_error("Unknown entity type: " + std::string(entity_type));
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, entity_id));
  TOVRELL_ASSIGN(bool found, stmt.step());
  // A missing record, or a NULL or numeric time, leaves nothing to sort after.
  if (!found || stmt.column_type(0) != SQLITE_TEXT) return now;
  TOVRELL_ASSIGN(std::string stored, stmt.text(0));
  return next_stamp(now, stored);
}

}  // namespace tovrell::storage
