#pragma once
// An FTS5 auxiliary function that hands the inputs of bm25() to C++ instead of a score to SQL: for
// each matching row its rowid and the number of instances of each phrase of the query, and for the
// phrases it is asked for, the number of rows of the whole table that contain each phrase.
//
// Called as tovrell_rank_inputs(search_index, ?) with a pointer to a RankJob bound as the parameter
// (type kRankJobPointer). The jobs of one search share a RankShared.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace tovrell::commands {

inline constexpr const char* kRankJobPointer = "tovrell_rank_job";

// What every job of one search learns the same way, and the phrase counts each computes for the rest.
struct RankShared {
  std::mutex mutex;
  bool known = false;            // set (under the mutex) by the first row of any job
  int phrases = 0;               // phrases in the query
  std::int64_t rows = 0;         // rows in the table
  std::int64_t tokens = 0;       // tokens in the table, every column
  std::vector<std::int64_t> hits;  // per phrase: rows containing it, -1 until counted
  std::atomic<int> next_phrase{0};  // the next phrase no job has taken yet
};

struct RankJob {
  RankShared* shared = nullptr;
  // Record every row seen (a range job), or only count phrases (a job run after the ranges).
  bool collect = true;
  // Phrases this job may take: a range job takes one at its first row, a later job all that are left.
  int phrase_quota = 1;
  bool started = false;
  int failure = SQLITE_OK;  // the first failure of an extension call
  std::vector<std::int64_t> rowids;
  std::vector<std::uint32_t> counts;  // `phrases` per row, in the order of `rowids`
  std::vector<std::int64_t> tokens;   // per row, filled from the document sizes after the statement

  // Empties the lists but keeps their memory for the next search.
  void reset(RankShared& owner, bool collecting, int quota) {
    shared = &owner;
    collect = collecting;
    phrase_quota = quota;
    started = false;
    failure = SQLITE_OK;
    rowids.clear();
    counts.clear();
    tokens.clear();
  }
};

// Registers tovrell_rank_inputs on `conn`.
Status register_rank_inputs(db::Connection& conn);

}  // namespace tovrell::commands
