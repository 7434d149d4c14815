#pragma once
// The search entries of records written before replicated records had entries of their own (those
// that arrived from another device had none, or one that an edit there left stale): rebuilt once, in
// one pass, the first time set-up runs on a database, and remembered as done in the file itself.
#include "db/connection.h"
#include "util/result.h"

namespace tovrell {

// Rebuilds every entry in one transaction unless the file says it was done; marks it done in the same
// transaction. Returns whether the rebuild ran.
Result<bool> backfill_search_entries_once(db::Connection& conn);

}  // namespace tovrell
