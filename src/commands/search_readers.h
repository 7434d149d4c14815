#pragma once
// The read connections a command connection's ranked search runs on, opened on its first search and
// closed with it. Each reader (and the command connection itself) has the search's auxiliary function
// registered.
#include <optional>
#include <vector>

#include "commands/search_rank_inputs.h"
#include "db/connection.h"

namespace tovrell::commands {

struct SearchReaders {
  // False when the auxiliary function could not be registered on the command connection: the ranked
  // search is then left to the library's own plan.
  bool ready = false;
  // Empty for a database without a file of its own (in memory, temporary), on a machine with fewer
  // than four cores, or when opening a reader failed: the ranked search then runs on the command
  // connection alone.
  std::vector<db::Connection> readers;
  // The rows each thread collected in the last search, kept so that the next one reuses the memory.
  std::vector<RankJob> jobs;
};

// Readers for at most this many threads: the search shares the machine with the window and the sync
// engine.
inline constexpr unsigned kMaxSearchThreads = 4;

// Tests set how many readers a connection opened afterwards gets (one: none); nullopt restores the
// machine's own count.
void set_search_threads_for_testing(std::optional<unsigned> threads);

// The readers of `conn`, opened on first use. The caller holds the lock of `conn` for as long as it
// uses them.
SearchReaders& search_readers_for(db::Connection& conn);

}  // namespace tovrell::commands
