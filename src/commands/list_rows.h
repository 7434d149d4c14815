#pragma once
// Shared pieces of the list commands: the sort direction word, and the lenient reading of result rows
// (an unreadable row is left out, a failed step ends the list, neither is an error).
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace tovrell::commands {

inline constexpr std::int64_t kDefaultListLimit = 100;

// "DESC" only for the exact text "desc"; every other text, and none, sorts ascending.
inline const char* sort_direction(const std::optional<std::string>& sort_dir) {
  return sort_dir && *sort_dir == "desc" ? "DESC" : "ASC";
}

template <typename T, typename RowReader>
std::vector<T> read_rows(db::Statement& stmt, RowReader&& read_row) {
  std::vector<T> rows;
  while (true) {
    auto stepped = stmt.step();
    if (!stepped.ok() || !*stepped) break;
    auto row = read_row(stmt);
    if (row.ok()) rows.push_back(std::move(row).value());
  }
  return rows;
}

}  // namespace tovrell::commands
