/*
 * Gathers, while an FTS5 query runs, the numbers that bm25 scores are later computed from.
 * register_rank_inputs installs rank_inputs on a connection, and SQLite calls it for the matching
 * rows with the job bound to the statement. A statement's first row fills the shared totals and
 * counts phrases not yet taken; unless that fails, record_row then appends the row to the job's
 * lists. The SQL result carries no data: it is null, or an error that ends the statement.
 */
#include "commands/search_rank_inputs.h"

namespace tovrell::commands {
namespace {

constexpr const char* kFunctionName = "tovrell_rank_inputs";

struct PhraseCount {
  sqlite3_int64 rows = 0;
  RankShared* density = nullptr;  // where to record the rows, for the first phrase
};

int count_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto& count = *static_cast<PhraseCount*>(data);
  ++count.rows;
  if (count.density != nullptr) {
    RankShared& shared = *count.density;
    const std::uint64_t offset =
        static_cast<std::uint64_t>(api->xRowid(fts)) - static_cast<std::uint64_t>(shared.span_first);
    // With span_first 100 and bucket_width 4, rowid 109 has offset 9 and falls in bucket 2. The
    // subtraction is unsigned because the distance between two rowids can exceed the signed range.
    const std::uint64_t bucket = offset / shared.bucket_width;
    if (bucket < shared.density.size()) ++shared.density[bucket];
  }
  return SQLITE_OK;
}

void become_common(RankShared& shared) {
  {
    std::lock_guard lock(shared.mutex);
    if (shared.common) return;
    shared.common = true;
  }
  // Runs after the lock is released: the callback set by ranked_search locks the same mutex, which
  // is not recursive.
  if (shared.when_common) shared.when_common();
}

// The table totals and the phrase count, once per search, from whichever job sees a row first.
int learn_totals(const Fts5ExtensionApi* api, Fts5Context* fts, RankShared& shared) {
  std::lock_guard lock(shared.mutex);
  if (shared.known) return SQLITE_OK;
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  shared.phrases = api->xPhraseCount(fts);
  shared.rows = rows;
  shared.tokens = tokens;
  shared.hits.assign(static_cast<std::size_t>(shared.phrases), -1);
  // Set last, so a failed call above leaves the totals unknown and a later job tries again.
  shared.known = true;
  return SQLITE_OK;
}

// Counts, over the whole table, the rows that contain each phrase nobody has taken yet.
int count_phrases(const Fts5ExtensionApi* api, Fts5Context* fts, RankJob& job) {
  RankShared& shared = *job.shared;
  while (true) {
    // The atomic step gives each phrase to one job, so jobs write different elements of `hits`
    // without a lock.
    const int phrase = shared.next_phrase.fetch_add(1);
    if (phrase >= shared.phrases) break;
    PhraseCount count;
    if (phrase == 0 && !shared.density.empty()) count.density = &shared;
    const int rc = api->xQueryPhrase(fts, phrase, &count, count_row);
    if (rc != SQLITE_OK) return rc;
    shared.hits[static_cast<std::size_t>(phrase)] = count.rows;
    if (count.density != nullptr) {
      // Must precede become_common below, whose callback reads this flag to choose between sharing
      // by density and by width.
      std::lock_guard lock(shared.mutex);
      shared.density_ready = true;
    }
    if (count.rows >= kCommonPhraseRows) become_common(shared);
  }
  return SQLITE_OK;
}

// SQLITE_DONE for a row past the job's range, which ends the statement.
int record_row(const Fts5ExtensionApi* api, Fts5Context* fts, RankJob& job) {
  const std::size_t phrases = job.phrases;
  const sqlite3_int64 rowid = api->xRowid(fts);
  // The statement's upper bound was fixed when it was bound. If it was 1000 and `last` has since
  // come down to 600, a match at 601 stops the scan here.
  if (job.range != nullptr && rowid > job.range->last.load(std::memory_order_acquire)) {
    job.past_range = true;
    return SQLITE_DONE;
  }
  job.rowids.push_back(rowid);
  const std::size_t base = job.counts.size();
  job.counts.resize(base + phrases, 0);
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) {
      if (phrase < 0 || static_cast<std::size_t>(phrase) >= phrases) return SQLITE_ERROR;
      // Counts lie flat, row after row: with 3 phrases, the fifth row starts at 12 and its phrase
      // 1 is at 13.
      ++job.counts[base + static_cast<std::size_t>(phrase)];
    }
  }
  // Stored before become_common, since share_out splits what lies after this rowid.
  if (job.range != nullptr) job.range->reached.store(rowid, std::memory_order_relaxed);
  if (++job.seen == kCommonMatchRows) become_common(*job.shared);
  return rc;
}

void rank_inputs(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                 sqlite3_value** argv) {
  auto* job = argc == 1 ? static_cast<RankJob*>(sqlite3_value_pointer(argv[0], kRankJobPointer)) : nullptr;
  if (job == nullptr) {
    sqlite3_result_error(ctx, "tovrell_rank_inputs needs its job", -1);
    return;
  }
  int rc = SQLITE_OK;
  if (!job->started) {
    job->started = true;
    rc = learn_totals(api, fts, *job->shared);
    if (rc == SQLITE_OK && api->xPhraseCount(fts) != job->shared->phrases) rc = SQLITE_ERROR;
    if (rc == SQLITE_OK) {
      job->phrases = static_cast<std::size_t>(job->shared->phrases);
      rc = count_phrases(api, fts, *job);
    }
  }
  if (rc == SQLITE_OK) rc = record_row(api, fts, *job);
  // An error is how the function ends its statement early. `failure` stays unset, so scan_range
  // takes this as a normal end.
  if (rc == SQLITE_DONE && job->past_range) {
    sqlite3_result_error(ctx, "the rest of the range was taken over", -1);
    return;
  }
  if (rc != SQLITE_OK) {
    if (job->failure == SQLITE_OK) job->failure = rc;
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_null(ctx);
}

}  // namespace

Status register_rank_inputs(db::Connection& conn) {
  fts5_api* api = nullptr;
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT fts5(?1)"));
  // FTS5 writes its interface pointer through the bound address during the step, so `api` is null
  // until then.
  if (sqlite3_bind_pointer(stmt.raw(), 1, &api, "fts5_api_ptr", nullptr) != SQLITE_OK)
    return make_error("cannot reach the FTS5 interface");
  TOVRELL_TRY(stmt.step());
  stmt.reset();
  if (api == nullptr || api->iVersion < 2) return make_error("no FTS5 interface on this connection");
  if (api->xCreateFunction(api, kFunctionName, nullptr, rank_inputs, nullptr) != SQLITE_OK)
    return make_error(conn.last_error());
  return Status{};
}

}  // namespace tovrell::commands
