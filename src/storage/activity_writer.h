#pragma once
// Writers of the activity feed, one per record kind that has one (calendar events have none). Each
// inserts one row with a new id; the record kind is a constant of its statement. They report their
// failure so the record frame can undo the savepoint around them; the frame then ignores it.
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace tovrell::commands {

// Actions of the feed.
inline constexpr const char* kActionCreated = "created";
inline constexpr const char* kActionUpdated = "updated";
inline constexpr const char* kActionDeleted = "deleted";
inline constexpr const char* kActionStageChanged = "stage_changed";
inline constexpr const char* kActionCompleted = "completed";

Status log_contact_activity(db::Connection& conn, std::string_view action, std::string_view contact_id,
                            std::string_view entity_name, std::string_view user_id);
Status log_company_activity(db::Connection& conn, std::string_view action, std::string_view company_id,
                            std::string_view entity_name, std::string_view user_id);
// `details` is given only with "stage_changed" (see stage_change_details).
Status log_deal_activity(db::Connection& conn, std::string_view action, std::string_view deal_id,
                         std::string_view entity_name, std::string_view user_id,
                         const std::optional<std::string>& details);
Status log_task_activity(db::Connection& conn, std::string_view action, std::string_view task_id,
                         std::string_view entity_name, std::string_view user_id);
// Notes never carry details: their statement leaves the column out.
Status log_note_activity(db::Connection& conn, std::string_view action, std::string_view note_id,
                         std::string_view entity_name, std::string_view user_id);

// The details text of a deal's stage move, {"from":...,"to":...}, written by the JSON writer so that a
// stage holding a quote or a backslash still gives valid JSON.
std::string stage_change_details(std::string_view from_stage, std::string_view to_stage);

// Entity names used by more than one writer's caller.
std::string contact_entity_name(std::string_view first_name, std::string_view last_name);
inline constexpr const char* kUntitledNoteName = "Untitled note";

}  // namespace tovrell::commands
