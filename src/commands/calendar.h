#pragma once
// The dated records of the CRM: read, list, create, update and delete calendar events, optionally
// attached to another record. Events feed only the change log: no activity row, no search entry.
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "ipc/command_registry.h"
#include "model/input_records.h"
#include "model/records.h"
#include "model/state.h"
#include "util/result.h"

namespace tovrell::commands {

inline constexpr const char* kCalendarEventType = "calendar_event";

// The twelve event columns in record order; `all_day` is a 32-bit integer, true when not 0.
Result<model::CalendarEvent> event_from_row(const db::Statement& row);
// One event by id, or "Query returned no rows".
Result<model::CalendarEvent> fetch_event(db::Connection& conn, const std::string& id);

// With both bounds: every event whose span meets [start, end], ends included, by text comparison and
// without a limit. Otherwise the first 100 events. Either way by start time.
Result<std::vector<model::CalendarEvent>> list_events(DbState& state, const std::optional<std::string>& start,
                                                    const std::optional<std::string>& end);
Result<model::CalendarEvent> get_event(DbState& state, const std::string& id);
Result<model::CalendarEvent> create_event(DbState& state, CalendarEventInput data, const std::string& user_id);
// Takes no acting user: `created_by` keeps its creation value.
Result<model::CalendarEvent> update_event(DbState& state, const std::string& id, CalendarEventInput data);
Status delete_event(DbState& state, const std::string& id);

// Binds the five event commands (calendar_commands.cpp).
void register_calendar_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::commands
