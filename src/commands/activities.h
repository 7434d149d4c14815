#pragma once
// The activity feed and the global full-text search over the records' search entries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "ipc/command_registry.h"
#include "model/records.h"
#include "model/state.h"
#include "util/result.h"

namespace tovrell::commands {

inline constexpr std::int64_t kDefaultActivityLimit = 50;
inline constexpr std::int64_t kDefaultSearchLimit = 20;

Result<model::Activity> activity_from_row(const db::Statement& row);

// Newest first. Both filters apply only together (the empty text counts as given); one alone is ignored.
Result<std::vector<model::Activity>> list_activities(DbState& state, const std::optional<std::string>& entity_type,
                                                   const std::optional<std::string>& entity_id,
                                                   std::optional<std::int64_t> limit,
                                                   std::optional<std::int64_t> offset);

// Best match first, ties in the order the entries were written. A query with FTS5 syntax of its own is
// read as an FTS5 expression; one that breaks its syntax is retried with every whitespace-separated
// term quoted, and answers the empty list if that fails too. A query without syntax matches its words
// and stems, the last word also as a prefix (search as you type).
Result<std::vector<model::SearchResult>> global_search(DbState& state, const std::string& query,
                                                     std::optional<std::int64_t> limit);

// Binds list_activities and global_search.
void register_activities_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::commands
