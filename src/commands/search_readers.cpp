#include "commands/search_readers.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "commands/search_rank_inputs.h"

namespace tovrell::commands {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<sqlite3*, SearchReaders*> by_connection;
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives every connection, closed at exit or not
  return *instance;
}

// Registered on the command connection with the readers as its data: SQLite calls the destructor when
// the connection closes, so a later connection at the same address never finds stale readers.
constexpr const char* kLifetimeFunction = "tovrell_search_readers";

void unused_function(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_null(ctx); }

void forget_readers(void* data) {
  auto* readers = static_cast<SearchReaders*>(data);
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto it = reg.by_connection.begin(); it != reg.by_connection.end(); ++it) {
      if (it->second == readers) {
        reg.by_connection.erase(it);
        break;
      }
    }
  }
  delete readers;
}

std::atomic<unsigned> threads_for_testing{0};

unsigned thread_count() {
  if (const unsigned set = threads_for_testing.load(); set != 0) return set;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(kMaxSearchThreads, cores / 2);
}

std::vector<db::Connection> open_readers(db::Connection& conn) {
  std::vector<db::Connection> readers;
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  const unsigned count = thread_count();
  if (file == nullptr || *file == '\0' || count < 2) return readers;
  for (unsigned i = 0; i < count; ++i) {
    auto reader = db::Connection::open(file);
    // A small page cache each: the file's pages are in the system's cache anyway, and four readers
    // with the default cache held 8 MiB more in the window's process after a few searches.
    if (!reader.ok() || !reader->exec("PRAGMA query_only=ON").ok() || !reader->exec("PRAGMA cache_size=-256").ok() ||
        !register_rank_inputs(*reader).ok())
      return {};
    readers.push_back(std::move(reader).value());
  }
  return readers;
}

}  // namespace

void set_search_threads_for_testing(std::optional<unsigned> threads) {
  threads_for_testing.store(threads ? std::max(1u, *threads) : 0);
}

SearchReaders& search_readers_for(db::Connection& conn) {
  static SearchReaders unusable;
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    auto found = reg.by_connection.find(conn.raw());
    if (found != reg.by_connection.end()) return *found->second;
  }
  auto* readers = new SearchReaders;
  // On failure SQLite has already called the destructor, which freed `readers`.
  if (sqlite3_create_function_v2(conn.raw(), kLifetimeFunction, 0, SQLITE_UTF8, readers, unused_function, nullptr,
                                 nullptr, forget_readers) != SQLITE_OK)
    return unusable;
  readers->ready = register_rank_inputs(conn).ok();
  if (readers->ready) readers->readers = open_readers(conn);
  std::lock_guard lock(reg.mutex);
  reg.by_connection[conn.raw()] = readers;
  return *readers;
}

}  // namespace tovrell::commands
