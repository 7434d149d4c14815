/*
 * Generates the benchmark databases and the helper values that go with them. ensure_dataset() and
 * ensure_bare_dataset() each use a folder per record count, load it through fill() and write a
 * marker file last; a folder with a marker is reused as it stands, one without is wiped and built
 * again. Rows are computed from their index and the record count, so equal counts give equal
 * content, and ids can be recomputed through record_id() instead of being looked up. A change to
 * the word lists or to fill() therefore reaches an existing set only after its folder is removed.
 */
#include "dataset.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "app/setup.h"
#include "db/connection.h"
#include "db/schema.h"

namespace tovrell::bench {
namespace {

// Order and length of these lists both matter, as entries are picked by index modulo the length:
// adding one name at the end shifts the names of the rows past the old length.
const char* const kFirstNames[] = {"Ann",   "Bob",   "Carla", "David", "Elena", "Frank", "Grace", "Hugo",
                                   "Ines",  "John",  "Karin", "Liam",  "Maria", "Nils",  "Olga",  "Paul",
                                   "Quinn", "Rosa",  "Sven",  "Tara",  "Uma",   "Victor", "Wanda", "Xavier",
                                   "Yara",  "Zoran", "Johan", "Joanna", "Jonas", "Mila"};
const char* const kLastNames[] = {"Smith",  "Meyer",   "Garcia",  "Novak",   "Rossi",   "Dubois",  "Jensen",
                                  "Kowalski", "Silva", "Ivanova", "Murphy",  "Berg",    "Costa",   "Fischer",
                                  "Horvat", "Lindqvist", "Moreau", "Nakamura", "Okafor", "Petrov",  "Quispe",
                                  "Romero", "Schulz",  "Tanaka",  "Varga",   "Weber",   "Yilmaz",  "Zhang",
                                  "Abbott", "Brennan", "Castillo", "Delgado", "Eriksen", "Fontaine", "Gallo",
                                  "Hoffmann", "Ibarra", "Jovanovic", "Keller", "Lambert"};
const char* const kWords[] = {"meeting",  "proposal", "renewal",  "budget",   "contract", "pricing",  "demo",
                              "follow",   "quarterly", "review",  "support",  "onboarding", "invoice", "discount",
                              "roadmap",  "security", "migration", "training", "workshop", "feedback", "launch",
                              "partner",  "pilot",    "license",  "upgrade",  "integration", "forecast", "call",
                              "email",    "lunch",    "visit",    "shipment", "warehouse", "logistics", "audit",
                              "compliance", "hiring", "expansion", "referral", "survey"};
const char* const kCities[] = {"Berlin", "Lisbon", "Oslo",   "Vienna", "Prague", "Dublin", "Madrid", "Turin",
                               "Lyon",   "Krakow", "Zagreb", "Tallinn", "Porto", "Ghent",  "Malmo",  "Bergen"};
const char* const kIndustries[] = {"Software", "Retail", "Logistics", "Finance", "Health", "Energy",
                                   "Media",    "Education", "Manufacturing", "Travel", "Food", "Legal"};
const char* const kStages[] = {"lead", "qualified", "proposal", "negotiation", "won", "lost"};
const char* const kStatuses[] = {"todo", "in_progress", "done"};
const char* const kPriorities[] = {"low", "medium", "high"};

template <typename T, std::size_t N>
const T& pick(const T (&list)[N], std::int64_t i) {
  return list[static_cast<std::size_t>(i) % N];
}

// A deterministic spread of words: `count` words starting at a position derived from `seed`.
std::string words(std::int64_t seed, int count) {
  std::string out;
  std::uint64_t x = static_cast<std::uint64_t>(seed) * 2654435761u + 12345u;
  for (int k = 0; k < count; ++k) {
    // Unsigned arithmetic wraps by definition, so a seed gives the same words on each platform.
    // The upper bits choose the word because the low bits of such a multiply-and-add sequence
    // repeat after short periods.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    if (!out.empty()) out.push_back(' ');
    out += kWords[(x >> 33) % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return out;
}

// "YYYY-MM-DD HH:MM:SS" for a Unix time.
std::string timestamp_at(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

constexpr std::int64_t kHistoryStart = 1451606400;  // 2016-01-01 00:00:00 UTC
constexpr std::int64_t kTenYears = 315532800;      // to 2026-01-01

// Accepts the success codes of prepare, bind and exec (OK) and of a step (DONE, ROW) in one place;
// anything else throws with SQLite's own message.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// One reusable INSERT whose parameters are all text or NULL (an empty optional is NULL).
class Inserter {
 public:
  Inserter(sqlite3* db, const char* sql) : db_(db) { check(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr), db, sql); }
  ~Inserter() { sqlite3_finalize(stmt_); }
  Inserter& text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a caller may pass a temporary such as
    // created(i).
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT), db_, "bind");
    return *this;
  }
  Inserter& real(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value), db_, "bind");
    return *this;
  }
  Inserter& integer(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value), db_, "bind");
    return *this;
  }
  void run() {
    // One step completes an INSERT. The reset allows the next bindings, and clearing them makes a
    // parameter that the next row leaves out NULL instead of a leftover.
    check(sqlite3_step(stmt_), db_, sqlite3_sql(stmt_));
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Writes n each of companies, contacts, deals, tasks, notes, events and activities. Companies come
// first and contacts second because the company links and the later records point at them. One
// transaction spares a commit per row, and a failure throws before COMMIT, so partial rows are not
// kept.
void fill(sqlite3* db, std::int64_t n) {
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  check(sqlite3_exec(db,
                     "INSERT OR IGNORE INTO users (id, username, password_hash, display_name) VALUES "
                     "('0b5e7c1a-2d3f-4a5b-8c6d-7e8f90a1b2c3', 'bench', "
                     "'$2b$12$abcdefghijklmnopqrstuuBenchBenchBenchBenchBenchBenchBenc', 'Bench User')",
                     nullptr, nullptr, nullptr),
        db, "user");
  const std::string user = kUserId;
  // Stays prepared through the blocks below. Companies, contacts, deals, tasks and notes get an
  // entry, events and activities none, so n = 10000 gives 50000 entries.
  Inserter search(db, "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES (?1, ?2, ?3, ?4)");
  // Spreads creation times evenly by a whole number of seconds. For n = 10000 the step is 31553 s,
  // so record 2 falls 17 h 31 min 46 s after the start. The division by n is reached only inside
  // loops that do not run for n = 0.
  auto created = [&](std::int64_t i) { return timestamp_at(kHistoryStart + (kTenYears / n) * i); };

  {
    Inserter ins(db,
                 "INSERT INTO companies (id, name, domain, industry, size, address, city, created_by, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
    for (std::int64_t i = 0; i < n; ++i) {
      const std::string id = record_id(kCompany, i);
      const std::string name = std::string(pick(kLastNames, i * 7)) + " " + pick(kIndustries, i) + " " + std::to_string(i);
      const std::string domain = "company" + std::to_string(i) + ".example";
      ins.text(1, id).text(2, name).text(3, domain).text(4, pick(kIndustries, i)).text(5, std::to_string(10 + i % 500))
          .text(6, std::to_string(i % 300) + " Main Street").text(7, pick(kCities, i * 3)).text(8, user)
          .text(9, created(i)).run();
      search.text(1, "company").text(2, id).text(3, name).text(4, domain).run();
    }
  }
  {
    Inserter ins(db,
                 "INSERT INTO contacts (id, first_name, last_name, email, phone, job_title, city, created_by, "
                 "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
    Inserter link(db, "INSERT INTO contact_company (contact_id, company_id, role, is_primary) VALUES (?1, ?2, ?3, 1)");
    for (std::int64_t i = 0; i < n; ++i) {
      const std::string id = record_id(kContact, i);
      const std::string first = pick(kFirstNames, i);
      const std::string last = contact_last_name(i);
      const std::string email = contact_email(i);
      ins.text(1, id).text(2, first).text(3, last).text(4, email).text(5, "+1 555 " + std::to_string(1000000 + i))
          .text(6, pick(kWords, i)).text(7, pick(kCities, i)).text(8, user).text(9, created(i)).run();
      // The multiplier scatters contacts over the companies: with n = 10000, contact 1 goes to
      // company 7919 and contact 2 to 5838. As 7919 is prime, each company gets exactly one
      // contact unless n is a multiple of it.
      link.text(1, id).text(2, record_id(kCompany, (i * 7919) % n)).text(3, "buyer").run();
      search.text(1, "contact").text(2, id).text(3, first + " " + last).text(4, email).run();
    }
  }
  {
    Inserter ins(db,
                 "INSERT INTO deals (id, name, stage, amount, currency, close_date, company_id, contact_id, "
                 "description, probability, created_by, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, 'USD', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)");
    for (std::int64_t i = 0; i < n; ++i) {
      const std::string id = record_id(kDeal, i);
      const std::string name = std::string(pick(kWords, i * 3)) + " deal " + std::to_string(i);
      const std::string description = words(i * 5 + 1, 8);
      // Amounts go up from 1000.0 in steps of 25.5 to at most 25888.0 and repeat after 977 deals.
      // The close date is 60 days after the creation time, cut to its first ten characters to
      // leave the date.
      ins.text(1, id).text(2, name).text(3, pick(kStages, i)).real(4, 1000.0 + static_cast<double>(i % 977) * 25.5)
          .text(5, timestamp_at(kHistoryStart + (kTenYears / n) * i + 86400 * 60).substr(0, 10))
          .text(6, record_id(kCompany, i % n)).text(7, record_id(kContact, (i * 31) % n)).text(8, description)
          .integer(9, (i * 10) % 100).text(10, user).text(11, created(i)).run();
      search.text(1, "deal").text(2, id).text(3, name).text(4, description).run();
    }
  }
  {
    Inserter ins(db,
                 "INSERT INTO tasks (id, title, description, status, priority, due_date, completed_at, entity_type, "
                 "entity_id, assignee_id, created_by, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, 'contact', ?7, ?8, ?8, ?9, ?9)");
    for (std::int64_t i = 0; i < n; ++i) {
      const std::string id = record_id(kTask, i);
      const std::string title = std::string("Call ") + pick(kFirstNames, i) + " about " + pick(kWords, i * 11);
      const std::string description = words(i * 7 + 2, 6);
      ins.text(1, id).text(2, title).text(3, description).text(4, pick(kStatuses, i)).text(5, pick(kPriorities, i * 5))
          .text(6, timestamp_at(kHistoryStart + (kTenYears / n) * i + 86400 * 14)).text(7, record_id(kContact, i))
          .text(8, user).text(9, created(i)).run();
      search.text(1, "task").text(2, id).text(3, title).text(4, description).run();
    }
  }
  {
    Inserter ins(db,
                 "INSERT INTO notes (id, title, body, entity_type, entity_id, created_by, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, 'contact', ?4, ?5, ?6, ?6)");
    for (std::int64_t i = 0; i < n; ++i) {
      const std::string id = record_id(kNote, i);
      const std::string title = std::string("Notes on ") + pick(kWords, i * 13);
      const std::string body = words(i * 3 + 3, 24);
      ins.text(1, id).text(2, title).text(3, body).text(4, record_id(kContact, i)).text(5, user).text(6, created(i)).run();
      search.text(1, "note").text(2, id).text(3, title).text(4, body).run();
    }
  }
  {
    Inserter ins(db,
                 "INSERT INTO calendar_events (id, title, description, start_time, end_time, all_day, location, "
                 "entity_type, entity_id, created_by, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, 'contact', ?7, ?8, ?9, ?9)");
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t start = kHistoryStart + (kTenYears / n) * i;
      ins.text(1, record_id(kEvent, i)).text(2, std::string(pick(kWords, i * 17)) + " with " + pick(kFirstNames, i))
          .text(3, words(i * 9 + 4, 5)).text(4, timestamp_at(start)).text(5, timestamp_at(start + 3600))
          .text(6, pick(kCities, i * 5)).text(7, record_id(kContact, i)).text(8, user).text(9, created(i)).run();
    }
  }
  {
    Inserter ins(db,
                 "INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id, "
                 "created_at) VALUES (?1, 'created', 'contact', ?2, ?3, NULL, ?4, ?5)");
    for (std::int64_t i = 0; i < n; ++i) {
      // The name is rebuilt with the same picks as in the contacts block, so the two have to
      // change together for entity_name to match the contact.
      ins.text(1, record_id(kActivity, i)).text(2, record_id(kContact, i))
          .text(3, std::string(pick(kFirstNames, i)) + " " + contact_last_name(i)).text(4, user).text(5, created(i)).run();
    }
  }
  // The checkpoint has to come after the commit, as SQLite cannot checkpoint while this connection
  // has a write transaction open.
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  // Leaves the WAL folded into the main file so every benchmark starts from the same layout.
  check(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "checkpoint");
}

}  // namespace

std::string record_id(int kind, std::int64_t i) {
  char buf[64];
  // The kind fills the first group and the index the last: kind 1, index 255 gives
  // 00000001-0000-4000-8000-0000000000ff. Fixed widths make text order follow the index within a
  // kind. Indexes are cut to 48 bits, so two that differ by 2^48 share an id.
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012llx", static_cast<unsigned>(kind) & 0xffffffffu,
                static_cast<unsigned long long>(i) & 0xffffffffffffull);
  return buf;
}

// Three neighbours share a last name: contacts 0 to 2 are "Smith", 3 to 5 "Meyer"; the list of 40
// comes round again at contact 120.
std::string contact_last_name(std::int64_t i) { return pick(kLastNames, i / 3); }

std::string contact_email(std::int64_t i) {
  // For index 4 the part before the @ is elena.meyer4; the index at its end keeps addresses
  // distinct. The unsigned char cast is needed because tolower is undefined for negative values
  // other than EOF.
  std::string email = std::string(pick(kFirstNames, i)) + "." + contact_last_name(i) + std::to_string(i) + "@example.com";
  for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return email;
}

std::int64_t run_seed() {
  // Taken once per process. A clock value ending in 12345 gives 1234500000, and runs started a
  // second apart are 100000 numbers apart; the values come round after 100000 seconds.
  static const std::int64_t seed = static_cast<std::int64_t>(std::time(nullptr) % 100000) * 100000;
  return seed;
}

// Changes the environment of the whole process and overwrites earlier values, so the last call
// decides where a later set-up looks.
void use_data_home(const std::filesystem::path& data_home) {
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  // The data-protection key file of a machine without a Secret Service goes beside the data set, not
  // into the user's own configuration.
  ::setenv("XDG_CONFIG_HOME", (data_home / "config").c_str(), 1);
}

std::filesystem::path ensure_bare_dataset(const std::filesystem::path& work, std::int64_t records) {
  const auto file = work / ("bare-" + std::to_string(records)) / "tovrell.db";
  const auto marker = file.parent_path() / "complete";
  if (std::filesystem::exists(marker)) return file;
  // Without a marker, whatever is here comes from a build that did not finish, and its rows would
  // have the same ids as the ones inserted next.
  std::filesystem::remove_all(file.parent_path());
  std::filesystem::create_directories(file.parent_path());
  auto conn = db::Connection::open(file.string());
  if (!conn.ok()) throw std::runtime_error("bare data set: " + conn.error());
  // The layout before the list indexes: the schema and the company-link index only.
  if (!conn->exec("PRAGMA journal_mode=WAL;").ok() || !conn->exec(db::kCrmSchema).ok() ||
      !conn->exec("CREATE INDEX IF NOT EXISTS idx_contact_company_company ON contact_company(company_id);").ok())
    throw std::runtime_error("bare data set: schema");
  fill(conn->raw(), records);
  std::ofstream(marker) << records << "\n";
  return file;
}

std::filesystem::path ensure_dataset(const std::filesystem::path& work, std::int64_t records, double* generated_seconds) {
  const auto home = work / ("set-" + std::to_string(records));
  const auto marker = home / "complete";
  // 0 tells the caller that nothing was generated, which app_for() uses to skip its message. When
  // the set is reused the environment is left alone; BenchApp calls use_data_home() itself.
  if (generated_seconds) *generated_seconds = 0;
  if (std::filesystem::exists(marker)) return home;
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  use_data_home(home);
  const auto started = std::chrono::steady_clock::now();
  {
    // The app's own set-up makes the file, the WAL journal and the schema.
    auto conn = init_db();
    if (!conn.ok()) throw std::runtime_error("data set set-up: " + conn.error());
    fill(conn->raw(), records);
  }
  if (generated_seconds)
    *generated_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The block above has closed the connection by now, so the data is complete before the marker
  // says so.
  std::ofstream(marker) << records << "\n";
  return home;
}

}  // namespace tovrell::bench
