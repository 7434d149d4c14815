#pragma once
// Statements prepared once and run many times on one connection, keyed by their SQL text: for work
// that runs the same few statements over many rows (applying a received message), where preparing each
// statement again for every row would cost more than running it.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/connection.h"

namespace tovrell::db {

class StatementCache {
 public:
  explicit StatementCache(const Connection& conn) : conn_(conn) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for `sql`, prepared on first use, otherwise reset with its parameters cleared. The
  // pointer stays valid for the cache's life; it is the caller's until the next call for the same text.
  Result<Statement*> get(std::string_view sql);

  const Connection& connection() const { return conn_; }

 private:
  const Connection& conn_;
  // Held through pointers so that a statement stays put while the map grows.
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};

}  // namespace tovrell::db
