// What the list indexes and the trigram tables cost each write: the record statement of every write
// (insert, update, delete, the stage move, the completion) with the feed row and change-log row of its
// command, each in its own committed transaction, on the data set as set-up lays it out (the "figure"
// column) and on the same records laid out without them (the "floor" column). This is the price of
// the indexes, not a floor for a write: the two sides end in different states (no index entries on
// the bare side). A write's floor, with the same rows and index entries, is the `write` group's. The
// search entry is left out (the same on both sides), so the ratio is the added cost at its largest.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_app.h"
#include "dataset.h"
#include "db/connection.h"
#include "figures.h"
#include "suite.h"

namespace tovrell::bench {
namespace {

// One statement run on a connection: prepared once, bound, stepped to the end.
class Runner {
 public:
  // The connection is borrowed, so it must stay open for as long as run() is called.
  explicit Runner(sqlite3* db) : db_(db) {}
  ~Runner() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  }
  // Statements are cached by their exact SQL text, so values that change from call to call must
  // come in as parameters; building them into the text would add a new statement each time. The
  // first run of a text also pays for its prepare, later runs do not.
  void run(const std::string& sql, const std::vector<Value>& params = {}) {
    // A text not seen before gets a null pointer here, which is what marks it as still to be
    // prepared.
    auto& stmt = statements_[sql];
    if (!stmt && sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(sql);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite counts parameters from 1, so params[0] fills ?1.
      const int n = static_cast<int>(i + 1);
      // SQLITE_STATIC hands over the pointer without a copy, so the strings in params must stay
      // alive and unchanged until stepping is done. A value that is neither text, integer nor
      // double is bound as NULL.
      if (const auto* s = std::get_if<std::string>(&params[i]))
        sqlite3_bind_text(stmt, n, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
      else if (const auto* v = std::get_if<std::int64_t>(&params[i]))
        sqlite3_bind_int64(stmt, n, *v);
      else if (const auto* d = std::get_if<double>(&params[i]))
        sqlite3_bind_double(stmt, n, *d);
      else
        sqlite3_bind_null(stmt, n);
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(sql);
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the next run
    // of this text depends on it.
    sqlite3_reset(stmt);
    // Drops the pointers to the caller's strings, which may be gone once run() returns.
    sqlite3_clear_bindings(stmt);
  }

 private:
  // Ends the whole process, so callers have no failure path of their own; a transaction open at
  // that moment is never committed.
  [[noreturn]] void fail(const std::string& sql) {
    std::fprintf(stderr, "index cost benchmark: %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
    std::exit(1);
  }
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// One entry of the map in bare_side(). The connection is kept next to the runner because the
// runner only borrows it. Inside this unnamed namespace the name hides the Side enum of figures.h.
struct Side {
  std::unique_ptr<Runner> runner;
  db::Connection bare;  // the floor side's own connection
};

// Runs on the app's own connection for this data set. The runner is kept for the rest of the
// process, so later rounds find their statements already prepared.
Runner& full_side(std::int64_t records) {
  static std::map<std::int64_t, std::unique_ptr<Runner>> runners;
  auto& slot = runners[records];
  if (!slot) slot = std::make_unique<Runner>(app_for(records).raw());
  return *slot;
}

// The first call for a record count generates the file if needed and opens it; a runner in the
// entry marks that as done.
Runner& bare_side(std::int64_t records) {
  static std::map<std::int64_t, Side> sides;
  auto& side = sides[records];
  if (!side.runner) {
    auto conn = db::Connection::open(ensure_bare_dataset(work_dir(), records).string());
    if (!conn.ok()) {
      std::fprintf(stderr, "bare data set: %s\n", conn.error().c_str());
      std::exit(1);
    }
    // The connection goes into the map entry before the runner is made, because the runner takes
    // its handle from there.
    side.bare = std::move(conn).value();
    side.runner = std::make_unique<Runner>(side.bare.raw());
  }
  return *side.runner;
}

// One kind of write as two steps that get the same i, so the second can work out the id the first
// one used. The record count lets a write pick an existing record.
struct WriteSpec {
  std::string name;
  // Untimed set-up before each timed write (the record a delete removes), then the write; `i` counts.
  std::function<void(Runner&, std::int64_t i, std::int64_t records)> prepare;
  std::function<void(Runner&, std::int64_t i, std::int64_t records)> write;
};

// A fixed time, so both sides store the same text in their records.
const std::string kNow = "2026-12-17 06:00:00";
// One counter serves all kinds and both sides, and feed rows draw on it too: if a new contact
// takes N, its feed row takes N+1 and the next contact N+2.
std::int64_t g_fresh = run_seed() + 500000;
// The large base keeps these ids far above the indexes of generated records. The records made for
// deletion start at 0xA00000000000, so the two ranges stay apart while the counter is below
// 0x100000000000.
std::string fresh(Kind kind) { return record_id(kind, 0x900000000000LL + g_fresh++); }

// The write, the feed row and the change-log row of its command, committed.
void committed(Runner& r, const char* kind, const std::string& id, const std::string& sql,
               const std::vector<Value>& params) {
  // Takes the write lock at the start, so a conflict with another writer shows up here and not
  // halfway through the rows.
  r.run("BEGIN IMMEDIATE");
  r.run(sql, params);
  // The action is the fixed text 'updated' for inserts and deletes as well; what counts here is
  // that each write adds one feed row. The feed row needs an id of its own on every call.
  r.run("INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id) "
        "VALUES (?1, 'updated', ?2, ?3, 'name', NULL, ?4)",
        {fresh(kActivity), std::string(kind), id, std::string(kUserId)});
  r.run("INSERT INTO sync_oplog (entity_type, entity_id, op_type, changed_fields, field_values, device_id) "
        "VALUES (?1, ?2, 'UPDATE', NULL, '{}', NULL)",
        {std::string(kind), id});
  // The commit is inside the timed call, so its cost is part of every sample.
  r.run("COMMIT");
}

// Used by create_contact and by the set-up of delete_contact, so both must pass their six values
// in this order. ?6 fills created_at and updated_at from one value.
const char* const kContactInsert =
    "INSERT INTO contacts (id, first_name, last_name, email, phone, job_title, city, created_by, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, '+1 555 0100', 'buyer', 'Oslo', ?5, ?6, ?6)";
// Shared by create_deal and the set-up of delete_deal; four values, with ?4 filling both
// timestamps.
const char* const kDealInsert =
    "INSERT INTO deals (id, name, stage, amount, currency, close_date, description, probability, created_by, "
    "created_at, updated_at) VALUES (?1, ?2, 'proposal', 12500.5, 'EUR', '2027-03-31', 'renewal', 40, ?3, ?4, ?4)";

// The lambdas hold their own copy of the user id, as they are called after this function has
// returned. The names become row names in the result table.
std::vector<WriteSpec> specs() {
  const std::string user = kUserId;
  auto none = [](Runner&, std::int64_t, std::int64_t) {};
  std::vector<WriteSpec> out;
  out.push_back({"create_contact", none, [user](Runner& r, std::int64_t i, std::int64_t) {
                   const std::string id = fresh(kContact);
                   committed(r, "contact", id, kContactInsert,
                             {id, std::string("Bench"), "Writer" + std::to_string(i),
                              "bench" + std::to_string(i) + "@example.com", user, kNow});
                 }});
  out.push_back({"update_contact", none, [](Runner& r, std::int64_t i, std::int64_t records) {
                   // Stepping by 7919 spreads the updates over the set instead of touching
                   // neighbours in turn, and the remainder keeps the index below records: with
                   // 10000 records, i = 0, 1, 2 gives 0, 7919, 5838.
                   const std::string id = record_id(kContact, (i * 7919) % records);
                   committed(r, "contact", id,
                             "UPDATE contacts SET first_name=?1, last_name=?2, email=?3, phone='+1 555 0100', "
                             "job_title='buyer', city='Oslo', updated_at=?4 WHERE id=?5",
                             {std::string("Bench"), "Writer" + std::to_string(i),
                              "bench" + std::to_string(i) + "@example.com", kNow, id});
                 }});
  out.push_back({"delete_contact",
                 [user](Runner& r, std::int64_t i, std::int64_t) {
                   // The row is inserted in a committed transaction of its own, untimed, so the
                   // sample holds the delete alone.
                   const std::string id = record_id(kContact, 0xA00000000000LL + run_seed() + i);
                   committed(r, "contact", id, kContactInsert,
                             {id, std::string("Victim"),
                              std::string("Row"), std::string("victim@example.com"), user, kNow});
                 },
                 [](Runner& r, std::int64_t i, std::int64_t) {
                   // Works out the id again instead of passing it on, so this expression must
                   // match the one in the set-up, and run_seed() must give the same number
                   // throughout a run.
                   const std::string id = record_id(kContact, 0xA00000000000LL + run_seed() + i);
                   committed(r, "contact", id, "DELETE FROM contacts WHERE id = ?1", {id});
                 }});
  out.push_back({"create_company", none, [user](Runner& r, std::int64_t i, std::int64_t) {
                   const std::string id = fresh(kCompany);
                   committed(r, "company", id,
                             "INSERT INTO companies (id, name, domain, industry, size, address, city, created_by, "
                             "created_at, updated_at) VALUES (?1, ?2, ?3, 'Software', '50', '1 Main Street', 'Oslo', "
                             "?4, ?5, ?5)",
                             {id, "Bench Works " + std::to_string(i),
                              "bench" + std::to_string(i) + ".example", user, kNow});
                 }});
  out.push_back({"update_company", none, [](Runner& r, std::int64_t i, std::int64_t records) {
                   const std::string id = record_id(kCompany, (i * 7919) % records);
                   committed(r, "company", id,
                             "UPDATE companies SET name=?1, domain=?2, industry='Software', size='50', "
                             "address='1 Main Street', city='Oslo', updated_at=?3 WHERE id=?4",
                             {"Bench Works " + std::to_string(i), "bench" + std::to_string(i) + ".example", kNow, id});
                 }});
  out.push_back({"create_deal", none, [user](Runner& r, std::int64_t i, std::int64_t) {
                   const std::string id = fresh(kDeal);
                   committed(r, "deal", id, kDealInsert, {id, "Bench deal " + std::to_string(i), user, kNow});
                 }});
  out.push_back({"update_deal", none, [](Runner& r, std::int64_t i, std::int64_t records) {
                   const std::string id = record_id(kDeal, (i * 7919) % records);
                   // The amount changes with i, so i = 3 writes 1003.0, while the stage is the
                   // same on every call; moving between stages is measured by update_deal_stage.
                   committed(r, "deal", id,
                             "UPDATE deals SET name=?1, stage='proposal', amount=?2, currency='EUR', "
                             "close_date='2027-03-31', description='renewal', probability=40, updated_at=?3 "
                             "WHERE id=?4",
                             {"Bench deal " + std::to_string(i), 1000.0 + static_cast<double>(i), kNow, id});
                 }});
  out.push_back({"delete_deal",
                 [user](Runner& r, std::int64_t i, std::int64_t) {
                   // May use the same numbers as delete_contact, since the kind is part of what
                   // makes the id and the rows go to another table.
                   const std::string id = record_id(kDeal, 0xA00000000000LL + run_seed() + i);
                   committed(r, "deal", id, kDealInsert, {id, std::string("Victim"), user, kNow});
                 },
                 [](Runner& r, std::int64_t i, std::int64_t) {
                   const std::string id = record_id(kDeal, 0xA00000000000LL + run_seed() + i);
                   committed(r, "deal", id, "DELETE FROM deals WHERE id = ?1", {id});
                 }});
  out.push_back({"update_deal_stage", none, [](Runner& r, std::int64_t i, std::int64_t records) {
                   static const char* const stages[] = {"qualified", "proposal", "negotiation", "won"};
                   // A different step from the other updates: with 10000 records, i = 1, 2, 3
                   // gives 4729, 9458, 4187.
                   const std::string id = record_id(kDeal, (i * 104729) % records);
                   // The stage follows i in turn, so i = 5 writes "proposal".
                   committed(r, "deal", id, "UPDATE deals SET stage=?1, updated_at=?2 WHERE id=?3",
                             {std::string(stages[i % 4]), kNow, id});
                 }});
  out.push_back({"create_task", none, [user](Runner& r, std::int64_t i, std::int64_t) {
                   const std::string id = fresh(kTask);
                   // ?3 makes the user both assignee and creator, and the task is linked to no
                   // other record.
                   committed(r, "task", id,
                             "INSERT INTO tasks (id, title, description, status, priority, due_date, entity_type, "
                             "entity_id, assignee_id, created_by, created_at, updated_at) VALUES (?1, ?2, 'send it', "
                             "'todo', 'high', '2027-01-15 09:00:00', NULL, NULL, ?3, ?3, ?4, ?4)",
                             {id, "Bench task " + std::to_string(i), user, kNow});
                 }});
  out.push_back({"complete_task", none, [](Runner& r, std::int64_t i, std::int64_t records) {
                   const std::string id = record_id(kTask, (i * 104729) % records);
                   // ?1 sets the completion time and the update time from one value, so the two
                   // are equal.
                   committed(r, "task", id, "UPDATE tasks SET status='done', completed_at=?1, updated_at=?1 WHERE id=?2",
                             {kNow, id});
                 }});
  out.push_back({"create_note", none, [user](Runner& r, std::int64_t i, std::int64_t) {
                   const std::string id = fresh(kNote);
                   committed(r, "note", id,
                             "INSERT INTO notes (id, title, body, entity_type, entity_id, created_by, created_at, "
                             "updated_at) VALUES (?1, ?2, 'met at the workshop', NULL, NULL, ?3, ?4, ?4)",
                             {id, "Bench note " + std::to_string(i), user, kNow});
                 }});
  out.push_back({"create_event", none, [user](Runner& r, std::int64_t i, std::int64_t) {
                   const std::string id = fresh(kEvent);
                   committed(r, "calendar_event", id,
                             "INSERT INTO calendar_events (id, title, description, start_time, end_time, all_day, "
                             "location, entity_type, entity_id, created_by, created_at, updated_at) VALUES (?1, ?2, "
                             "NULL, '2027-02-01 10:00:00', '2027-02-01 11:00:00', 0, 'Oslo', NULL, NULL, ?3, ?4, ?4)",
                             {id, "Bench event " + std::to_string(i), user, kNow});
                 }});
  return out;
}

}  // namespace

// Registers one pair per write, with the indexed file as the figure and the bare file as the
// floor. A ratio of 1.50 then means the indexes and trigram tables add half again to that write.
void register_index_cost_benchmarks(std::int64_t records, int iterations) {
  for (const auto& spec : specs()) {
    // Builds the benchmark body for one side. The spec and the function that picks the side are
    // copied into it, so it stays valid after the loop has moved on.
    auto side = [spec, records](Runner& (*pick)(std::int64_t)) {
      return [spec, records, pick](benchmark::State& st) {
        // Fetched before the timing loop, so generating or opening a data set never enters a
        // sample.
        Runner& r = pick(records);
        // Each side keeps its own count, so a delete always removes the record its own set-up made.
        static std::map<std::string, std::int64_t> counters;
        // The count carries on over repeated rounds, so updates move on to further records instead
        // of starting again at the first. The reference stays good because a std::map does not
        // move its entries.
        std::int64_t& i = counters[spec.name + (pick == &full_side ? "/full/" : "/bare/") + std::to_string(records)];
        // The first lambda runs untimed, the second is timed. The count goes up only after the
        // write, so both see the same i.
        return timed_calls(
            st, [&] { spec.prepare(r, i, records); },
            [&] {
              spec.write(r, i, records);
              ++i;
            });
      };
    };
    register_pair("index cost", spec.name, set_label(records), iterations, side(&full_side), side(&bare_side));
  }
}

}  // namespace tovrell::bench

namespace tovrell::bench {

// Generates either data set if it is not there yet. Sizes are read at the time of the call, so
// rows that benchmarks have already written count too; call it before them to get the size as
// generated.
std::string describe_file_growth(std::int64_t records) {
  const auto full = ensure_dataset(work_dir(), records) / "com.tovrell.app" / "tovrell.db";
  const auto bare = ensure_bare_dataset(work_dir(), records);
  // Gives 0 for a file whose size cannot be read, instead of throwing. Only the database file
  // itself is measured, not a -wal file beside it.
  auto mib = [](const std::filesystem::path& p) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(p, ec);
    return ec ? 0.0 : static_cast<double>(bytes) / (1024.0 * 1024.0);
  };
  char text[256];
  // Growth is relative to the bare file: 60 MiB against 40 MiB prints +20.0 MiB and +50%. A bare
  // size of 0 prints +0% and avoids the division.
  std::snprintf(text, sizeof text,
                "file of the %s data set as generated: %.1f MiB with the list indexes and trigram tables, %.1f MiB "
                "without (+%.1f MiB, +%.0f%%)",
                set_label(records).c_str(), mib(full), mib(bare), mib(full) - mib(bare),
                mib(bare) > 0 ? 100.0 * (mib(full) - mib(bare)) / mib(bare) : 0.0);
  return text;
}

}  // namespace tovrell::bench
