#pragma once
// The writer of the activity feed, for every record kind that has one (calendar events have none). It
// inserts one row with a new id and reports its failure so the record frame can undo the savepoint
// around it; the frame then ignores it.
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace tovrell::storage {

// Actions of the feed.
inline constexpr const char* kActionCreated = "created";
inline constexpr const char* kActionUpdated = "updated";
inline constexpr const char* kActionDeleted = "deleted";
inline constexpr const char* kActionStageChanged = "stage_changed";
inline constexpr const char* kActionCompleted = "completed";

// Writes one row of the feed for a record of `entity_type` ("contact", "company", "deal", "task",
// "note"). `details` is given only with "stage_changed" (see stage_change_details); other rows hold
// NULL there.
Status log_activity(db::Connection& conn, std::string_view entity_type, std::string_view action,
                    std::string_view entity_id, std::string_view entity_name, std::string_view user_id,
                    const std::optional<std::string>& details = std::nullopt);

// The details text of a deal's stage move, {"from":...,"to":...}, written by the JSON writer so that a
// stage holding a quote or a backslash still gives valid JSON.
std::string stage_change_details(std::string_view from_stage, std::string_view to_stage);

// Entity names used by more than one writer's caller.
std::string contact_entity_name(std::string_view first_name, std::string_view last_name);
inline constexpr const char* kUntitledNoteName = "Untitled note";

}  // namespace tovrell::storage
