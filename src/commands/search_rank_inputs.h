#pragma once
// An FTS5 auxiliary function that hands the inputs of bm25() to C++ instead of a score to SQL: for
// each matching row its rowid and the number of instances of each phrase of the query, and the number
// of rows of the whole table that contain each phrase. The first statement of a search to see a row
// counts the rows of every phrase there, in the same statement: a query with few matches then costs
// what the library's own plan costs (whose bm25 counts them too), however costly its set-up.
//
// Called as tovrell_rank_inputs(search_index, ?) with a pointer to a RankJob bound as the parameter
// (type kRankJobPointer). The jobs of one search share a RankShared.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace tovrell::commands {

inline constexpr const char* kRankJobPointer = "tovrell_rank_job";
// A search proves common once one statement has recorded this many rows, or once a phrase counted is
// found in this many rows of the table (its matches are likely many, and the other threads scan while
// the rest of the phrases are counted).
inline constexpr std::size_t kCommonMatchRows = 64;
inline constexpr std::int64_t kCommonPhraseRows = 1024;
inline constexpr std::size_t kDensityBuckets = 256;

// What every job of one search learns the same way, and the phrase counts each computes for the rest.
struct RankShared {
  std::mutex mutex;
  bool known = false;            // set (under the mutex) by the first row of any job
  int phrases = 0;               // phrases in the query
  std::int64_t rows = 0;         // rows in the table
  std::int64_t tokens = 0;       // tokens in the table, every column
  std::vector<std::int64_t> hits;  // per phrase: rows containing it, -1 until counted
  std::atomic<int> next_phrase{0};  // the next phrase no job has taken yet
  // Called once, when the search proves common: it starts its other threads there. A query with few
  // matches never pays for them.
  std::function<void()> when_common;
  bool common = false;  // under the mutex

  // Where the rows of the first phrase lie, in kDensityBuckets equal slices of the rowid span starting
  // at `span_first`: recorded while phrase 0 is counted, so that the span can be shared out by the
  // matches it holds rather than by its width. Empty: not recorded.
  std::int64_t span_first = 0;
  std::uint64_t bucket_width = 1;
  std::vector<std::uint32_t> density;
  bool density_ready = false;  // under the mutex
};

// A rowid range one thread scans. Another thread may take over its upper part while it runs: `last`
// only ever comes down, and a row past it stops the scan.
struct RankRange {
  RankRange(std::int64_t from, std::int64_t to) : first(from), last(to), reached(from - 1) {}
  const std::int64_t first;
  std::atomic<std::int64_t> last;     // included
  std::atomic<std::int64_t> reached;  // the last rowid recorded
  bool closed = false;                // no part can be taken any more
};

// What one thread collects, over every range it scans; also the parameter of one statement.
struct RankJob {
  RankShared* shared = nullptr;
  // The range of the running statement, or none for a job that only counts phrases.
  RankRange* range = nullptr;
  bool started = false;     // the statement has seen its first row
  std::size_t seen = 0;     // rows the statement recorded
  std::size_t phrases = 0;  // of the query, known once a statement of this job has seen a row
  bool past_range = false;  // the statement stopped at a row another thread took over
  int failure = SQLITE_OK;  // the first failure of an extension call
  std::vector<std::int64_t> rowids;
  std::vector<std::uint32_t> counts;  // `phrases` per row, in the order of `rowids`
  std::vector<std::int64_t> tokens;   // per row, filled from the document sizes after the statement

  // Empties the lists but keeps their memory for the next search.
  void reset(RankShared& owner) {
    shared = &owner;
    range = nullptr;
    started = false;
    seen = 0;
    phrases = 0;
    past_range = false;
    failure = SQLITE_OK;
    rowids.clear();
    counts.clear();
    tokens.clear();
  }
};

// Registers tovrell_rank_inputs on `conn`.
Status register_rank_inputs(db::Connection& conn);

}  // namespace tovrell::commands
