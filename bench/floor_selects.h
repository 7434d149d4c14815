#pragma once
// The statements the read benchmarks run directly beside each command: the select lists the commands
// read, taken from the same column tables, so every floor reads the same columns.
#include "commands/record_columns.h"

namespace tovrell::bench {

inline const char* const kContactSelect = commands::select_sql<model::Contact>().c_str();
inline const char* const kCompanySelect = commands::select_sql<model::Company>().c_str();
inline const char* const kDealSelect = commands::select_sql<model::Deal>().c_str();
inline const char* const kTaskSelect = commands::select_sql<model::Task>().c_str();
inline const char* const kNoteSelect = commands::select_sql<model::Note>().c_str();
inline const char* const kEventSelect = commands::select_sql<model::CalendarEvent>().c_str();
inline constexpr const char* kActivitySelect =
    "SELECT id, action, entity_type, entity_id, entity_name, details, user_id, created_at FROM activities";

}  // namespace tovrell::bench
