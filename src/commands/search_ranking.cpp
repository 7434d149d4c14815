#include "commands/search_ranking.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <exception>
#include <limits>
#include <string_view>
#include <thread>

#include "commands/search_bm25.h"
#include "commands/search_rank_inputs.h"
#include "commands/search_readers.h"

namespace tovrell::commands {
namespace {

constexpr const char* kRangeSql =
    "SELECT tovrell_rank_inputs(search_index, ?2) FROM search_index WHERE search_index MATCH ?1 "
    "AND rowid >= ?3 AND rowid <= ?4";
constexpr const char* kSizesSql = "SELECT id, sz FROM search_index_docsize WHERE id >= ?1 ORDER BY id";
constexpr const char* kSpanSql =
    "SELECT (SELECT min(id) FROM search_index_docsize), (SELECT max(id) FROM search_index_docsize)";
// bm25() with no weights is FTS5's rank unless the table was configured with another.
constexpr const char* kRankSettingSql = "SELECT count(*) FROM search_index_config WHERE k = 'rank'";
constexpr const char* kEntrySql = "SELECT entity_type, entity_id, title, body FROM search_index WHERE rowid = ?1";

constexpr int kIndexedColumns = 4;
// Beyond this gap between two matches, seeking the next document size costs less than stepping to it.
constexpr std::uint64_t kSeekGap = 16;
// Job memory kept between searches, in rows (about 20 bytes each); a search past it gives the memory
// back. A common word's buffers run to megabytes per thread, and the window keeps the process long.
constexpr std::size_t kKeptRows = std::size_t{1} << 14;

// Read transactions this search opened, ended when it is done whatever happened.
class ReadTransactions {
 public:
  ReadTransactions() = default;
  ReadTransactions(const ReadTransactions&) = delete;
  ReadTransactions& operator=(const ReadTransactions&) = delete;
  ~ReadTransactions() {
    for (auto* conn : open_) (void)conn->exec("ROLLBACK");
  }
  bool begin(db::Connection& conn) {
    if (!conn.exec("BEGIN").ok()) return false;
    open_.push_back(&conn);
    return true;
  }

 private:
  std::vector<db::Connection*> open_;
};

// Also the first read of a transaction, which fixes its snapshot.
bool ranks_by_plain_bm25(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, kRankSettingSql);
  if (!stmt.ok()) return false;
  auto row = stmt->step();
  if (!row.ok() || !*row) return false;
  auto settings = stmt->int64(0);
  return settings.ok() && *settings == 0;
}

int busy_timeout(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, "PRAGMA busy_timeout");
  if (!stmt.ok()) return db::kBusyTimeoutMs;
  auto row = stmt->step();
  if (!row.ok() || !*row) return db::kBusyTimeoutMs;
  return static_cast<int>(sqlite3_column_int64(stmt->raw(), 0));
}

// Starts a read transaction on every reader while the command connection holds the write lock, so
// that all of them read the last commit. A writer that holds the lock already makes this fail at once
// (the single statement plan does not wait for writers either).
bool begin_shared_snapshot(db::Connection& conn, std::vector<db::Connection>& readers, ReadTransactions& open) {
  if (conn.in_transaction()) return false;
  const int patience = busy_timeout(conn);
  sqlite3_busy_timeout(conn.raw(), 0);
  const bool locked = conn.exec("BEGIN IMMEDIATE").ok();
  sqlite3_busy_timeout(conn.raw(), patience);
  if (!locked) return false;
  bool all = true;
  for (auto& reader : readers) {
    if (!open.begin(reader) || !ranks_by_plain_bm25(reader)) {
      all = false;
      break;
    }
  }
  (void)conn.exec("ROLLBACK");
  return all;
}

struct RowidSpan {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

std::optional<RowidSpan> rowid_span(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, kSpanSql);
  if (!stmt.ok()) return std::nullopt;
  auto row = stmt->step();
  if (!row.ok() || !*row || stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_INTEGER)
    return std::nullopt;
  return RowidSpan{sqlite3_column_int64(stmt->raw(), 0), sqlite3_column_int64(stmt->raw(), 1)};
}

// The row lengths of the job's rows, read forward through the document sizes in rowid order.
bool read_sizes(db::Connection& conn, RankJob& job) {
  job.tokens.resize(job.rowids.size());
  if (job.rowids.empty()) return true;
  auto prepared = db::Statement::prepare(conn, kSizesSql);
  if (!prepared.ok()) return false;
  sqlite3_stmt* stmt = prepared->raw();
  bool have = false;
  std::int64_t current = 0;
  auto step = [&] {
    const int rc = sqlite3_step(stmt);
    have = rc == SQLITE_ROW;
    if (have) current = sqlite3_column_int64(stmt, 0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  };
  for (std::size_t i = 0; i < job.rowids.size(); ++i) {
    const std::int64_t wanted = job.rowids[i];
    const bool far = !have || wanted < current ||
                     static_cast<std::uint64_t>(wanted) - static_cast<std::uint64_t>(current) > kSeekGap;
    if (far) {
      sqlite3_reset(stmt);
      if (sqlite3_bind_int64(stmt, 1, wanted) != SQLITE_OK || !step()) return false;
    }
    while (have && current < wanted)
      if (!step()) return false;
    if (!have || current != wanted) return false;
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
    const int bytes = sqlite3_column_bytes(stmt, 1);
    auto tokens = document_tokens(std::string_view(blob == nullptr ? "" : blob, static_cast<std::size_t>(bytes)),
                                  kIndexedColumns);
    if (!tokens) return false;
    job.tokens[i] = *tokens;
  }
  sqlite3_reset(stmt);
  return true;
}

// Runs the range statement for `job` over the rowids of its range; a row past the range's end, once
// another thread took that part over, stops it early.
bool scan_range(db::Connection& conn, const std::string& expression, RankJob& job) {
  auto stmt = db::Statement::prepare(conn, kRangeSql);
  if (!stmt.ok() || !stmt->bind_text(1, expression).ok()) return false;
  if (sqlite3_bind_pointer(stmt->raw(), 2, &job, kRankJobPointer, nullptr) != SQLITE_OK) return false;
  if (!stmt->bind_int64(3, job.range->first).ok() ||
      !stmt->bind_int64(4, job.range->last.load(std::memory_order_acquire)).ok())
    return false;
  job.started = false;
  job.seen = 0;
  job.past_range = false;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) {
      if (!job.past_range) return false;
      break;
    }
    if (!*row) break;
  }
  stmt->reset();
  return job.failure == SQLITE_OK;
}

// The rowid ranges of one search: the whole span, scanned by the calling thread, and the parts the other
// threads take over from the range with the most left whenever they run out of work.
class RangeBoard {
 public:
  // Each part taken costs a statement, which sets up the whole expression again (a prefix merges the
  // lists of every word it begins), so parts taken stay an eighth of the span or more.
  RangeBoard(const RowidSpan& span, std::uint64_t width)
      : smallest_part_(std::max<std::uint64_t>(256, width / 8)) {
    ranges_.emplace_back(span.first, span.last);
  }

  // Shares what is left of the whole span out into `parts` ranges holding about as many matches each
  // (by `density`, when the first phrase's rows were recorded; else by width): the first stays the
  // calling thread's, the others are returned for the threads that start now (fewer when little is left).
  std::vector<RankRange*> share_out(std::size_t parts, const RankShared& shared, bool by_density) {
    std::lock_guard lock(mutex_);
    RankRange& whole = ranges_.front();
    const std::int64_t from = std::max(whole.reached.load(std::memory_order_relaxed) + 1, whole.first);
    const std::int64_t to = whole.last.load(std::memory_order_acquire);
    std::vector<RankRange*> shares;
    if (parts < 2 || to < from || static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) < parts) return shares;
    std::vector<std::int64_t> cuts = by_density ? cuts_by_density(from, to, parts, shared) : std::vector<std::int64_t>{};
    if (cuts.empty()) {
      const std::uint64_t step = (static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) + 1) / parts;
      for (std::size_t k = 1; k < parts; ++k)
        cuts.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + step * k));
    }
    whole.last.store(cuts.front() - 1, std::memory_order_release);
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      ranges_.emplace_back(cuts[k], k + 1 < cuts.size() ? cuts[k + 1] - 1 : to);
      shares.push_back(&ranges_.back());
    }
    return shares;
  }

  // The whole span, for the thread that starts the search.
  RankRange& whole() { return ranges_.front(); }

  // The upper half of what is left of the busiest open range, as a range of its own; none when no
  // range has enough left to be worth a statement of its own.
  RankRange* take_over() {
    std::lock_guard lock(mutex_);
    RankRange* busiest = nullptr;
    std::uint64_t most = 0;
    for (auto& range : ranges_) {
      if (range.closed) continue;
      const std::int64_t last = range.last.load(std::memory_order_acquire);
      const std::int64_t reached = std::max(range.reached.load(std::memory_order_relaxed), range.first - 1);
      if (last <= reached) continue;
      const std::uint64_t left = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(reached);
      if (left > most) {
        most = left;
        busiest = &range;
      }
    }
    if (busiest == nullptr || most < smallest_part_) return nullptr;
    const std::int64_t last = busiest->last.load(std::memory_order_acquire);
    const auto middle = static_cast<std::int64_t>(static_cast<std::uint64_t>(last) - most / 2);
    busiest->last.store(middle, std::memory_order_release);
    ranges_.emplace_back(middle + 1, last);
    return &ranges_.back();
  }

  // The first rowids of parts 2..parts of [from, to], each after about 1/parts of the recorded rows of
  // the first phrase; none when those rows give no clear cut.
  static std::vector<std::int64_t> cuts_by_density(std::int64_t from, std::int64_t to, std::size_t parts,
                                                   const RankShared& shared) {
    const auto bucket_of = [&](std::int64_t rowid) {
      return static_cast<std::size_t>((static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(shared.span_first)) /
                                      shared.bucket_width);
    };
    const auto bucket_start = [&](std::size_t bucket) {
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(shared.span_first) + bucket * shared.bucket_width);
    };
    const std::size_t first = bucket_of(from);
    const std::size_t last = std::min(bucket_of(to), shared.density.size() - 1);
    std::uint64_t total = 0;
    for (std::size_t b = first; b <= last; ++b) total += shared.density[b];
    std::vector<std::int64_t> cuts;
    if (total < parts) return cuts;
    std::uint64_t running = 0;
    for (std::size_t b = first; b <= last && cuts.size() + 1 < parts; ++b) {
      running += shared.density[b];
      const std::int64_t next = b + 1 <= last ? bucket_start(b + 1) : to + 1;
      if (running * parts >= total * (cuts.size() + 1) && next > (cuts.empty() ? from : cuts.back()) && next <= to)
        cuts.push_back(next);
    }
    if (cuts.size() + 1 != parts) cuts.clear();
    return cuts;
  }

  // No part of `range` can be taken any more; its final last rowid.
  std::int64_t close(RankRange& range) {
    std::lock_guard lock(mutex_);
    range.closed = true;
    return range.last.load(std::memory_order_acquire);
  }

 private:
  std::mutex mutex_;
  std::deque<RankRange> ranges_;  // a deque keeps every range in place while parts are added
  const std::uint64_t smallest_part_;
};

// Scans `first` (none for a thread that starts by taking over), then parts of other ranges while any is
// worth taking, then reads the sizes of every row the thread recorded.
bool scan_ranges(db::Connection& conn, const std::string& expression, RangeBoard& board, RankRange* first,
                 RankJob& job) {
  for (RankRange* range = first != nullptr ? first : board.take_over(); range != nullptr; range = board.take_over()) {
    const std::size_t start = job.rowids.size();
    job.range = range;
    const bool ran = scan_range(conn, expression, job);
    const std::int64_t last = board.close(*range);
    job.range = nullptr;
    if (!ran) return false;
    // Rows recorded before the end of the range came down belong to the thread that took them over.
    while (job.rowids.size() > start && job.rowids.back() > last) job.rowids.pop_back();
    job.counts.resize(job.rowids.size() * job.phrases);
  }
  return read_sizes(conn, job);
}

// The other threads of one search, started once it has proved common (see kCommonMatchRows).
class Helpers {
 public:
  Helpers() = default;
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  ~Helpers() { join(); }

  // Starts work(k) for k in [1, n). Work that throws counts as failed, and so does a thread that cannot
  // start (its share would be scanned by nobody).
  template <typename Work>
  void start(std::size_t n, Work work) {
    ok_.assign(n, 1);
    try {
      for (std::size_t k = 1; k < n; ++k) {
        threads_.emplace_back([this, k, work] {
          try {
            ok_[k] = work(k) ? 1 : 0;
          } catch (const std::exception&) {
            ok_[k] = 0;
          }
        });
      }
    } catch (const std::exception&) {
      std::fill(ok_.begin() + static_cast<std::ptrdiff_t>(threads_.size()) + 1, ok_.end(), 0);
    }
  }

  // Waits for every thread; whether all did their work.
  bool join() {
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
    return std::all_of(ok_.begin(), ok_.end(), [](char ok) { return ok != 0; });
  }

 private:
  std::vector<std::thread> threads_;
  std::vector<char> ok_;
};

struct Ranked {
  double score;
  std::int64_t rowid;
};

bool ranks_before(const Ranked& a, const Ranked& b) {
  return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
}

// The best `limit` rows of every job, best first; nothing if a score is not a number (which SQL
// would have read as NULL and ordered first).
std::optional<std::vector<Ranked>> best_rows(const RankShared& shared, const std::vector<RankJob>& jobs,
                                             std::size_t n, std::int64_t limit) {
  std::vector<double> idf;
  for (const auto hits : shared.hits) idf.push_back(bm25_idf(shared.rows, hits));
  const double average = bm25_average_length(shared.rows, shared.tokens);
  const auto phrases = static_cast<std::size_t>(shared.phrases);
  std::size_t total = 0;
  for (std::size_t k = 0; k < n; ++k) total += jobs[k].rowids.size();
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(limit), total));
  std::vector<Ranked> heap;  // the worst kept row on top
  heap.reserve(keep);
  for (std::size_t k = 0; k < n; ++k) {
    const RankJob& job = jobs[k];
    for (std::size_t i = 0; i < job.rowids.size(); ++i) {
      const std::span<const std::uint32_t> counts(job.counts.data() + i * phrases, phrases);
      const Ranked row{bm25_score(idf, counts, job.tokens[i], average), job.rowids[i]};
      if (std::isnan(row.score)) return std::nullopt;
      if (heap.size() < keep) {
        heap.push_back(row);
        std::push_heap(heap.begin(), heap.end(), ranks_before);
      } else if (keep > 0 && ranks_before(row, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), ranks_before);
        heap.back() = row;
        std::push_heap(heap.begin(), heap.end(), ranks_before);
      }
    }
  }
  std::sort_heap(heap.begin(), heap.end(), ranks_before);
  return heap;
}

// Frees the buffers of a common word's search. Buffers this large have mappings of their own in the
// window (its allocator's fixed mmap threshold), so freeing them hands them back to the system.
void give_back_memory(std::vector<RankJob>& jobs) {
  for (auto& job : jobs) {
    if (job.rowids.capacity() > kKeptRows) {
      std::vector<std::int64_t>().swap(job.rowids);
      std::vector<std::int64_t>().swap(job.tokens);
    }
    if (job.counts.capacity() > kKeptRows) std::vector<std::uint32_t>().swap(job.counts);
  }
}

}  // namespace

Result<model::SearchResult> search_result_from_row(const db::Statement& row) {
  model::SearchResult r;
  TOVRELL_ASSIGN(r.entity_type, row.text(0));
  TOVRELL_ASSIGN(r.entity_id, row.text(1));
  TOVRELL_ASSIGN(r.title, row.text(2));
  TOVRELL_ASSIGN(r.snippet, row.text(3));
  return r;
}

std::optional<std::vector<model::SearchResult>> ranked_search(db::Connection& conn, const std::string& expression,
                                                             std::int64_t limit, std::vector<double>* scores) {
  if (limit <= 0) return std::nullopt;
  SearchReaders& readers = search_readers_for(conn);
  if (!readers.ready) return std::nullopt;

  ReadTransactions open;
  std::vector<db::Connection*> conns;
  if (!readers.readers.empty() && begin_shared_snapshot(conn, readers.readers, open)) {
    for (auto& reader : readers.readers) conns.push_back(&reader);
  } else {
    // Alone, the command connection reads what the single statement would: its own transaction if
    // one is open, else one of its own for every step of this search.
    if (!conn.in_transaction() && !open.begin(conn)) return std::nullopt;
    if (!ranks_by_plain_bm25(conn)) return std::nullopt;
    conns.push_back(&conn);
  }

  const auto span = rowid_span(*conns.front());
  // (The lowest rowid has no rowid before it to stand for "nothing reached yet".)
  if (!span || span->last < span->first || span->first == std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  const std::uint64_t width = static_cast<std::uint64_t>(span->last) - static_cast<std::uint64_t>(span->first) + 1;
  // A span of every possible rowid wraps to zero.
  if (width == 0) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(conns.size(), width));

  RankShared shared;
  RangeBoard board(*span, width);
  auto& jobs = readers.jobs;
  if (jobs.size() < n) jobs.resize(n);
  for (std::size_t k = 0; k < n; ++k) jobs[k].reset(shared);
  shared.span_first = span->first;
  shared.bucket_width = width / kDensityBuckets + 1;
  if (n > 1) shared.density.assign(kDensityBuckets, 0);
  Helpers helpers;
  shared.when_common = [&] {
    // Called under no lock by the calling thread, the only one scanning so far.
    bool by_density = false;
    {
      std::lock_guard lock(shared.mutex);
      by_density = shared.density_ready;
    }
    const std::vector<RankRange*> shares = board.share_out(n, shared, by_density);
    helpers.start(n, [&, shares](std::size_t k) {
      return scan_ranges(*conns[k], expression, board, k - 1 < shares.size() ? shares[k - 1] : nullptr, jobs[k]);
    });
  };
  const bool scanned = scan_ranges(*conns.front(), expression, board, &board.whole(), jobs.front());
  if (!helpers.join() || !scanned) return std::nullopt;
  if (!shared.known) return std::vector<model::SearchResult>{};

  // The first row of any statement took every phrase left, so all are counted.
  if (std::any_of(shared.hits.begin(), shared.hits.end(), [](std::int64_t hits) { return hits < 0; }))
    return std::nullopt;

  // A statement error that ended a transaction would leave the readers on different snapshots.
  if (!std::all_of(conns.begin(), conns.end(), [](db::Connection* c) { return c->in_transaction(); }))
    return std::nullopt;

  auto best = best_rows(shared, jobs, n, limit);
  give_back_memory(jobs);
  if (!best) return std::nullopt;

  std::vector<model::SearchResult> hits;
  auto entry = db::Statement::prepare(*conns.front(), kEntrySql);
  if (!entry.ok()) return std::nullopt;
  for (const auto& ranked : *best) {
    entry->reset();
    if (!entry->bind_int64(1, ranked.rowid).ok()) return std::nullopt;
    auto row = entry->step();
    if (!row.ok() || !*row) return std::nullopt;
    auto hit = search_result_from_row(*entry);
    if (hit.ok()) hits.push_back(std::move(hit).value());
    if (scores != nullptr) scores->push_back(ranked.score);
  }
  return hits;
}

}  // namespace tovrell::commands
