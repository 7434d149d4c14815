/*
 * Looks a statement up by its SQL text and prepares it on a miss; a failed prepare returns its
 * error and leaves the map unchanged, so the next call tries again.
 */
#include "db/statement_cache.h"

namespace tovrell::db {

Result<Statement*> StatementCache::get(std::string_view sql) {
  const std::string key(sql);
  if (auto found = statements_.find(key); found != statements_.end()) {
    found->second->reset();
    return found->second.get();
  }
  auto prepared = Statement::prepare(conn_, sql);
  if (!prepared) return prepared.take_error();
  auto owned = std::make_unique<Statement>(std::move(prepared).value());
  Statement* stmt = owned.get();
  statements_.emplace(key, std::move(owned));
  return stmt;
}

}  // namespace tovrell::db
