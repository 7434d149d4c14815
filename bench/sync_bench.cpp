// The sync codec, the application of received operations and the one-time search back-fill. The
// codec's floor is the same content through nlohmann's MessagePack and libsodium's Base64; apply's
// floor is the statements the same answer needs (records, tombstones, row writers, search entries)
// prepared once, bound directly on the same database, one transaction per message, the search entries
// written after the records as one full-text segment; the back-fill's floor is filling an
// empty search table from the records with one INSERT ... SELECT per kind.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <string>
#include <vector>

#include "app/search_backfill.h"
#include "bench_app.h"
#include "dataset.h"
#include "figures.h"
#include "suite.h"
#include "sync/batch.h"
#include "sync/conflict_resolver.h"
#include "sync/manager.h"
#include "util/base64.h"

namespace tovrell::bench {
namespace {

// make_batch must produce exactly this many operations (40 + 20 + 20 + 20), because the throughput
// figures multiply samples by it. It is also the stride between rounds for new ids and sequence
// numbers, so the per-round loops must stay below it.
constexpr int kOps = 100;
// Every operation names this device as its origin, and floor_apply stores it as the writer of each
// row it changes.
const std::string kSender = "d2c1b0a9-8877-4665-9443-322110ffeedd";
const std::string kLocal = "11111111-2222-4333-8444-555566667777";

// Formats UTC as fixed-width text running from year to second, so comparing two stamps as strings
// also compares them as times. stamp(161) gives "2030-01-01 00:02:41".
std::string stamp(std::int64_t offset_seconds) {
  std::time_t t = static_cast<std::time_t>(1893456000 + offset_seconds);  // 2030-01-01
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The field values of one contact operation. An insert passes `full` to add the two creation
// columns. An update leaves them out, so code handling updates must not read created_by or
// created_at from its values.
nlohmann::json contact_values(const std::string& id, std::int64_t i, const std::string& updated_at, bool full) {
  nlohmann::json v = {{"first_name", "Remote"},
                      {"last_name", "Peer" + std::to_string(i)},
                      {"email", "remote" + std::to_string(i) + "@example.com"},
                      {"phone", "+1 555 0199"},
                      {"job_title", "buyer"},
                      {"city", "Lisbon"},
                      {"id", id},
                      {"updated_at", updated_at}};
  if (full) {
    v["created_by"] = kUserId;
    v["created_at"] = updated_at;
  }
  return v;
}

// The columns an update declares as changed. They must all be keys that contact_values fills in;
// id and updated_at travel with the values but are not listed here.
const std::vector<std::string> kUpdateFields = {"first_name", "last_name", "email", "phone", "job_title", "city"};

// The 100 operations of one received message: 40 inserts of new contacts, 20 updates that win, 20
// that lose to the local row, 20 deletes of rows that exist. `round` keeps ids and times fresh; the
// figure (side 0) and the floor (side 1) update records of their own, and every winning update
// changes the searched names, so that neither side finds the other's values already there (an update
// that leaves the searched columns as they are fires no trigram work).
sync::SyncBatch make_batch(std::int64_t round, std::int64_t records, const std::vector<std::string>& victims,
                           int side) {
  sync::SyncBatch batch;
  batch.sender_device_id = kSender;
  // The sender's clock entry rises with the round, while the local device's entry stays fixed.
  batch.vector_clock = {{kSender, 1000 + round}, {kLocal, 500}};
  // The counter is raised before each use, so round 3 numbers its operations 301 to 400 and round
  // 4 goes on at 401, without a gap or an overlap.
  std::int64_t seq = round * kOps;
  auto op = [&](std::string type, std::string id, std::optional<std::vector<std::string>> fields,
                std::optional<nlohmann::json> values, std::string ts) {
    batch.operations.push_back(sync::SyncOp{"contact", std::move(id), std::move(type), std::move(fields),
                                            std::move(values), std::move(ts), kSender, ++seq});
  };
  // Inserts count up from a base of their own, 100 apart per round, of which 40 are used.
  // make_victims counts from a different base, so a message never inserts a contact that it also
  // deletes.
  for (int i = 0; i < 40; ++i) {
    const std::string id = record_id(kContact, 0x900000000000LL + round * kOps + i);
    op("INSERT", id, std::nullopt, contact_values(id, i, stamp(round), true), stamp(round));
  }
  // Each round and side takes a block of 40 record numbers, the first 20 for winning updates and
  // the other 20 for losing ones. In round 3, side 0 wins on 240 to 259 and loses on 260 to 279,
  // and side 1 starts at 280. The modulo keeps the number inside the data set.
  for (int i = 0; i < 20; ++i) {
    const std::string id = record_id(kContact, ((round * 2 + side) * 40 + i) % records);
    // Times step by 100 seconds per round and only 20 are used, so any update of a later round is
    // newer than all those of an earlier one. The last name changes as well: round 3 writes
    // Peer300 to Peer319.
    op("UPDATE", id, kUpdateFields, contact_values(id, round * kOps + i, stamp(round * 100 + i), false),
       stamp(round * 100 + i));
  }
  for (int i = 0; i < 20; ++i) {
    const std::string id = record_id(kContact, ((round * 2 + side) * 40 + 20 + i) % records);
    // The 2001 time is what makes these lose, since it sorts before the row's own updated_at. The
    // floor then pays only for the read that finds this out.
    op("UPDATE", id, kUpdateFields, contact_values(id, i, "2001-01-01 00:00:00", false), "2001-01-01 00:00:00");
  }
  // A non-empty `victims` must hold at least 20 ids. The codec rows pass an empty list, as they
  // never apply the batch, and all 20 deletes then name record 0. The 2030 stamp is later than the
  // 2020 time the victims are stored with.
  for (int i = 0; i < 20; ++i) op("DELETE", victims.empty() ? record_id(kContact, 0) : victims[i], std::nullopt, std::nullopt, stamp(round));
  return batch;
}

nlohmann::json batch_tree(const sync::SyncBatch& b) {
  // Created as an array explicitly, so an empty clock would still encode as an empty list and not
  // as null.
  nlohmann::json clock = nlohmann::json::array();
  for (const auto& c : b.vector_clock) clock.push_back({c.device_id, c.sequence_number});
  nlohmann::json ops = nlohmann::json::array();
  for (const auto& o : b.operations) {
    // Operations are positional arrays without key names. Absent optional parts become null, which
    // keeps all eight positions in place.
    ops.push_back({o.entity_type, o.entity_id, o.op_type,
                   o.changed_fields ? nlohmann::json(*o.changed_fields) : nlohmann::json(nullptr),
                   o.field_values ? *o.field_values : nlohmann::json(nullptr), o.timestamp,
                   o.origin_device_id ? nlohmann::json(*o.origin_device_id) : nlohmann::json(nullptr), o.sequence_id});
  }
  return {b.sender_device_id, clock, ops};
}

std::string sodium_base64(const std::vector<std::uint8_t>& bytes) {
  // The length macro counts the terminating zero byte that libsodium writes. Three input bytes
  // give a length of 5: four characters and the zero, which pop_back takes off again.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::vector<std::uint8_t> sodium_unbase64(const std::string& text) {
  // Base64 turns four characters into at most three bytes, so the text's own length is a large
  // enough buffer. The real length is only known after decoding, and the vector is cut down to it.
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// Rows for the deletes of one round, made untimed with their search entries on the connection the side
// then applies on (a write from another connection would empty that connection's page cache).
std::vector<std::string> make_victims(sqlite3* db, std::int64_t round) {
  auto exec = [db](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "victims: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  };
  // Runs one INSERT with one or two text parameters. The strings are bound without a copy, which
  // holds because they outlive both the step and the finalize.
  auto run = [db](const char* sql, const std::string& a, const std::string& b) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::exit(1);
    sqlite3_bind_text(stmt, 1, a.data(), static_cast<int>(a.size()), SQLITE_STATIC);
    // An empty `b` means that the statement has no second parameter; the search entry below uses
    // only ?1.
    if (!b.empty()) sqlite3_bind_text(stmt, 2, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      std::fprintf(stderr, "victims: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  };
  std::vector<std::string> ids;
  // One transaction covers all 40 inserts, so there is a single commit, and the write lock is
  // taken at the start and not at the first insert.
  exec("BEGIN IMMEDIATE");
  for (int i = 0; i < 20; ++i) {
    // The round is part of the number, so each round gets 20 contacts that no earlier round has
    // deleted.
    const std::string id = record_id(kContact, 0xA00000000000LL + round * kOps + i);
    run("INSERT INTO contacts (id, first_name, last_name, email, created_by, created_at, updated_at) "
        "VALUES (?1, 'Gone', 'Soon', 'gone@example.com', ?2, '2020-01-01 00:00:00', '2020-01-01 00:00:00')",
        id, std::string(kUserId));
    // The delete has to find and remove a search entry too, so each victim needs one, with the
    // title and body its contact row would give.
    run("INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('contact', ?1, 'Gone Soon', "
        "'gone@example.com')",
        id, "");
    ids.push_back(id);
  }
  exec("COMMIT");
  return ids;
}

// The table apply keeps the writer of each row in; it appears with the first applied operation.
constexpr const char* kRowWritersTable =
    "CREATE TABLE IF NOT EXISTS sync_row_writers (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, "
    "device_id TEXT NOT NULL, updated_at TEXT NOT NULL, local_sequence_id INTEGER NOT NULL, "
    "PRIMARY KEY (entity_type, entity_id))";

// What one operation needs written for apply's answer, bound directly inside the message's transaction:
// the record, the tombstone or the row's writer, and the reads the rules decide on. The records whose
// search entries go or come are noted, to be written after the message's records, as apply does.
struct EntryWork {
  // Contacts whose existing entry must go: the deleted ones and those a winning update changed.
  std::vector<std::string> removals;
  // Contacts that need an entry built from their stored row: the inserted ones and, again, those a
  // winning update changed, which are therefore in both lists.
  std::vector<std::string> entries;
};

void floor_apply(BenchApp& app, const sync::SyncOp& op, EntryWork& work) {
  const std::string& id = op.entity_id;
  // The primary key on type and id makes this replace any earlier writer of the row, so one writer
  // is kept per record. The stored sequence is the highest local oplog number for the record, or 0
  // when the oplog has none.
  auto remember_writer = [&](const std::string& updated_at) {
    app.run("INSERT OR REPLACE INTO sync_row_writers (entity_type, entity_id, device_id, updated_at, local_sequence_id) "
            "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(sequence_id), 0) FROM sync_oplog WHERE entity_type = ?1 "
            "AND entity_id = ?2))",
            {op.entity_type, id, kSender, updated_at});
  };
  if (op.op_type == "DELETE") {
    // Both callers switch foreign keys off around the transaction, so SQLite cascades nothing. The
    // company links are removed and the deals detached by hand; the deals themselves stay.
    app.run("DELETE FROM \"contacts\" WHERE id = ?1", {id});
    app.run("DELETE FROM contact_company WHERE contact_id = ?1", {id});
    app.run("UPDATE deals SET contact_id = NULL WHERE contact_id = ?1", {id});
    app.run("INSERT OR REPLACE INTO sync_tombstones (entity_type, entity_id) VALUES (?1, ?2)", {op.entity_type, id});
    work.removals.push_back(id);
    return;
  }
  // Deletes carry no values and have returned by now, so the optional is filled for what
  // make_batch builds. Indexing a const json object with an absent key is undefined in nlohmann's
  // library, so every key read below must come from contact_values.
  const auto& v = *op.field_values;
  if (op.op_type == "INSERT") {
    // The results of these two reads are dropped. make_batch gives inserts fresh ids, so the
    // decision is already known and only the cost of reading counts.
    app.run("SELECT updated_at FROM \"contacts\" WHERE id = ?1", {id});
    app.run("SELECT 1 FROM sync_tombstones WHERE entity_type = ?1 AND entity_id = ?2", {op.entity_type, id});
    // If the id were already present, OR IGNORE would keep the old row, yet the writer and the
    // search entry would still be recorded. This relies on the ids being fresh.
    app.run("INSERT OR IGNORE INTO \"contacts\" (\"city\", \"created_at\", \"created_by\", \"email\", \"first_name\", "
            "\"id\", \"job_title\", \"last_name\", \"phone\", \"updated_at\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            {v["city"].get<std::string>(), v["created_at"].get<std::string>(), v["created_by"].get<std::string>(),
             v["email"].get<std::string>(), v["first_name"].get<std::string>(), id, v["job_title"].get<std::string>(),
             v["last_name"].get<std::string>(), v["phone"].get<std::string>(), v["updated_at"].get<std::string>()});
    remember_writer(v["updated_at"].get<std::string>());
    work.entries.push_back(id);
    return;
  }
  sqlite3_stmt* probe = app.statement("SELECT updated_at FROM \"contacts\" WHERE id = ?1");
  sqlite3_bind_text(probe, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  // The time is copied out because the column's text is no longer valid after the reset. With no
  // such row it stays empty, and every incoming time then compares as newer.
  std::string local;
  if (sqlite3_step(probe) == SQLITE_ROW)
    local.assign(reinterpret_cast<const char*>(sqlite3_column_text(probe, 0)),
                 static_cast<std::size_t>(sqlite3_column_bytes(probe, 0)));
  sqlite3_reset(probe);
  const std::string incoming = v["updated_at"].get<std::string>();
  // A plain string comparison is enough because the times share one fixed-width format. It is
  // strict, so on equal times the local row stays: "2030-01-01 00:02:41" replaces "2020-01-01
  // 00:00:00" but not itself.
  if (incoming > local) {
    app.run("UPDATE \"contacts\" SET \"city\" = ?1, \"email\" = ?2, \"first_name\" = ?3, \"job_title\" = ?4, "
            "\"last_name\" = ?5, \"phone\" = ?6, \"updated_at\" = ?7 WHERE id = ?8",
            {v["city"].get<std::string>(), v["email"].get<std::string>(), v["first_name"].get<std::string>(),
             v["job_title"].get<std::string>(), v["last_name"].get<std::string>(), v["phone"].get<std::string>(),
             incoming, id});
    remember_writer(incoming);
    work.removals.push_back(id);
    work.entries.push_back(id);
  }
}

// The search entries of a message, once its records are written: the old entries go (found through the
// full-text index on the id), then the new ones are inserted from the rows as stored.
void floor_entries(BenchApp& app, const EntryWork& work) {
  // Removals must come first. An updated contact is in both lists, and its new entry would
  // otherwise be found by the same search and deleted with the old one.
  for (const std::string& id : work.removals) {
    // Only the part after the last hyphen is searched for, quoted so that FTS5 reads it as a
    // string and not as syntax. For an id ending in "-555566667777" that is "555566667777". The
    // comparison with the full id then rules out other records sharing that part.
    for (auto rowid : app.run_ids("SELECT rowid FROM search_index WHERE search_index MATCH ?1 AND entity_type = ?2 AND "
                                  "entity_id = ?3",
                                  {"entity_id : \"" + id.substr(id.rfind('-') + 1) + "\"", "contact", id}))
      app.run("DELETE FROM search_index WHERE rowid = ?1", {rowid});
  }
  sqlite3_stmt* read = app.statement("SELECT first_name || ' ' || last_name, COALESCE(email, '') FROM contacts WHERE id = ?1");
  sqlite3_stmt* insert =
      app.statement("INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('contact', ?1, ?2, ?3)");
  for (const std::string& id : work.entries) {
    sqlite3_bind_text(read, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    if (sqlite3_step(read) == SQLITE_ROW) {
      sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      // The values are handed from one statement to the other without a string in between. They
      // belong to the current row of `read`, so `read` may only be reset after the insert has been
      // stepped.
      sqlite3_bind_value(insert, 2, sqlite3_column_value(read, 0));
      sqlite3_bind_value(insert, 3, sqlite3_column_value(read, 1));
      if (sqlite3_step(insert) != SQLITE_DONE) std::exit(1);
      sqlite3_reset(insert);
    }
    // Needed whether or not a row was found, since SQLite refuses new bindings on a statement that
    // has been stepped and not reset.
    sqlite3_reset(read);
  }
}

// A copy of the data set's CRM file as an earlier version left it: every entry there (the back-fill
// replaces them all) and the back-fill not done, or, for the floor, no entry at all.
std::filesystem::path backfill_copy(BenchApp& app, bool empty_search) {
  const auto file = work_dir() / (empty_search ? "backfill-floor.db" : "backfill.db");
  // VACUUM INTO fails when its target already exists with content, so the copy left by the
  // previous call has to go first.
  std::filesystem::remove(file);
  const std::string sql = "VACUUM INTO '" + file.string() + "'";
  app.exec(sql.c_str());
  auto conn = db::Connection::open(file.string());
  // After the DELETE, the VACUUM gives back the pages the old entries held, so the floor fills a
  // compact file. The other copy keeps its entries and loses only the table of finished set-up
  // steps.
  const char* reset = empty_search ? "DELETE FROM search_index; VACUUM;" : "DROP TABLE IF EXISTS setup_steps;";
  if (!conn.ok() || !conn->exec(reset).ok()) std::exit(1);
  return file;
}

}  // namespace

// Registers five pairs: two for the codec, two for applying messages and one for the back-fill.
// Whatever a call uses up, such as rows to delete or a file to fill, is made anew in the untimed
// step before it, while the codec rows reuse one input for all their calls.
void register_sync_benchmarks(std::int64_t records, int iterations) {
  register_pair("sync", "encode + Base64, 100-operation batch", "-", iterations * 10,
                [](benchmark::State& st) {
                  const auto batch = make_batch(1, 1000, {}, 0);
                  return timed_calls(st, [&] {
                    auto bytes = sync::encode_batch(batch);
                    benchmark::DoNotOptimize(base64_encode(*bytes));
                  });
                },
                [](benchmark::State& st) {
                  // The tree is built before timing starts, so the floor measures only the
                  // MessagePack encoding and the Base64 step.
                  const auto tree = batch_tree(make_batch(1, 1000, {}, 0));
                  return timed_calls(st, [&] { benchmark::DoNotOptimize(sodium_base64(nlohmann::json::to_msgpack(tree))); });
                },
                Unit::kThroughput, kOps);
  register_pair("sync", "Base64 + decode, 100-operation batch", "-", iterations * 10,
                [](benchmark::State& st) {
                  const std::string text = base64_encode(*sync::encode_batch(make_batch(1, 1000, {}, 0)));
                  return timed_calls(st, [&] {
                    auto bytes = base64_decode(text);
                    benchmark::DoNotOptimize(sync::decode_batch(*bytes));
                  });
                },
                [](benchmark::State& st) {
                  // Each side decodes text from its own encoder, so this one goes through nlohmann
                  // and libsodium both ways.
                  const std::string text = sodium_base64(nlohmann::json::to_msgpack(batch_tree(make_batch(1, 1000, {}, 0))));
                  return timed_calls(st, [&] { benchmark::DoNotOptimize(nlohmann::json::from_msgpack(sodium_unbase64(text))); });
                },
                Unit::kThroughput, kOps);
  register_pair("sync", "apply 100 operations (40 insert, 20+20 update, 20 delete)", set_label(records), iterations,
                [records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  // Static because register_pair runs this body once per round of its alternation,
                  // four times in all. A plain local would start again at the same ids, and the
                  // inserts would meet rows that are already there.
                  static std::int64_t round = run_seed() / 1000 + 1;  // ids and times stay fresh across rounds and runs
                  sync::SyncBatch batch;
                  // The victims and the batch must use the same round number, which moves on only
                  // after both are made. The deletes consume their rows, so this has to run before
                  // every call.
                  return timed_calls(
                      st, [&] { batch = make_batch(round, records, make_victims(app.sync_conn().raw(), round), 0); ++round; },
                      [&] {
                        auto outcome = sync::apply_remote_ops(app.sync_conn(), batch.operations, kLocal, kSender);
                        // Failures are reported per operation, so each outcome is looked at. The
                        // program ends on the first error, and no figure is taken from a partly
                        // applied message.
                        for (const auto& op : outcome.outcomes) {
                          if (op.is_error()) {
                            std::fprintf(stderr, "apply failed: %s\n", op.error.c_str());
                            std::exit(1);
                          }
                        }
                      });
                },
                [records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  // The four apply bodies start at offsets 1, 2000, 5000 and 7000 from the same
                  // seed, which keeps their new ids apart in one database. The closest two are
                  // 1999 rounds apart, so a much larger iteration count would need wider gaps.
                  static std::int64_t round = run_seed() / 1000 + 5000;
                  sync::SyncBatch batch;
                  // The floor writes to this table directly and cannot count on an apply having
                  // run on this database before it.
                  app.exec(kRowWritersTable);
                  return timed_calls(
                      st, [&] { batch = make_batch(round, records, make_victims(app.raw(), round), 1); ++round; },
                      [&] {
                        app.exec("PRAGMA foreign_keys=OFF;");
                        app.exec("BEGIN IMMEDIATE");
                        EntryWork work;
                        for (const auto& op : batch.operations) floor_apply(app, op, work);
                        floor_entries(app, work);
                        app.exec("COMMIT");
                        app.exec("PRAGMA foreign_keys=ON;");
                      });
                },
                Unit::kThroughput, kOps);
  // A backlog as a pull brings it: the messages a cycle applies in one transaction, each in a
  // savepoint of its own; the floor runs its statements the same way.
  const int group = static_cast<int>(sync::kMessagesPerCommit);
  // One sample here is a whole group of messages, so the count is divided by the group size, with
  // a minimum of 3. register_pair divides again by its four rounds and runs at least one call in
  // each: 40 iterations in groups of 8 give 5, then one call per round.
  register_pair("sync", "apply a pull of " + std::to_string(group) + " such messages, one commit", set_label(records),
                std::max(3, iterations / group),
                [records, group](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  static std::int64_t round = run_seed() / 1000 + 2000;
                  std::vector<sync::SyncBatch> batches;
                  return timed_calls(
                      st,
                      [&] {
                        batches.clear();
                        // The round advances with every message, not once per group, so all
                        // messages in the transaction have ids, times and victims of their own.
                        // All victims are committed before the timed part begins.
                        for (int i = 0; i < group; ++i, ++round)
                          batches.push_back(make_batch(round, records, make_victims(app.sync_conn().raw(), round), 0));
                      },
                      [&] {
                        sync::MessageGroup applying(app.sync_conn());
                        for (const auto& batch : batches) {
                          auto outcome = applying.apply(batch.operations, kLocal, kSender);
                          for (const auto& op : outcome.outcomes) {
                            if (op.is_error()) {
                              std::fprintf(stderr, "apply failed: %s\n", op.error.c_str());
                              std::exit(1);
                            }
                          }
                        }
                        // The commit is inside the timed part, and its result is checked
                        // separately because the outcomes above only cover the single operations.
                        if (auto committed = applying.commit(); !committed.ok()) {
                          std::fprintf(stderr, "commit failed: %s\n", committed.error().c_str());
                          std::exit(1);
                        }
                      });
                },
                [records, group](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  static std::int64_t round = run_seed() / 1000 + 7000;
                  std::vector<sync::SyncBatch> batches;
                  app.exec(kRowWritersTable);
                  return timed_calls(
                      st,
                      [&] {
                        batches.clear();
                        for (int i = 0; i < group; ++i, ++round)
                          batches.push_back(make_batch(round, records, make_victims(app.raw(), round), 1));
                      },
                      [&] {
                        app.exec("PRAGMA foreign_keys=OFF;");
                        app.exec("BEGIN IMMEDIATE");
                        for (const auto& batch : batches) {
                          // Releasing a savepoint inside a transaction only merges it into that
                          // transaction; nothing is durable before the COMMIT. The entry lists are
                          // per message too, so a message's search entries are written within its
                          // own savepoint.
                          app.exec("SAVEPOINT remote_message");
                          EntryWork work;
                          for (const auto& op : batch.operations) floor_apply(app, op, work);
                          floor_entries(app, work);
                          app.exec("RELEASE remote_message");
                        }
                        app.exec("COMMIT");
                        app.exec("PRAGMA foreign_keys=ON;");
                      });
                },
                Unit::kThroughput, kOps * group);
  // With a count of 3, register_pair still runs one call in each of its four rounds, so each side
  // is measured four times.
  register_pair("sync", "search back-fill of every record, once at set-up", set_label(records), 3,
                [records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::filesystem::path file;
                  // The back-fill runs only once per file, so each call needs a new copy; on a
                  // used one it would have nothing to do.
                  return timed_calls(
                      st, [&] { file = backfill_copy(app, false); },
                      [&] {
                        auto conn = db::Connection::open(file.string());
                        auto done = conn.ok() ? backfill_search_entries_once(*conn) : Result<bool>(conn.take_error());
                        // A false result means that the back-fill was skipped. That counts as a
                        // failure here, since the figure would otherwise time a call that did no
                        // work. The value is read only when the result is ok.
                        if (!done.ok() || !*done) {
                          std::fprintf(stderr, "back-fill failed: %s\n", done.ok() ? "not run" : done.error().c_str());
                          std::exit(1);
                        }
                      });
                },
                [records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::filesystem::path file;
                  return timed_calls(
                      st, [&] { file = backfill_copy(app, true); },
                      [&] {
                        auto conn = db::Connection::open(file.string());
                        // All five kinds are filled in one transaction. Opening the connection is
                        // timed on both sides, so it does not tilt the ratio.
                        if (!conn.ok() || !conn->exec("BEGIN IMMEDIATE").ok()) std::exit(1);
                        for (const char* sql :
                             {"INSERT INTO search_index (entity_type, entity_id, title, body) SELECT 'contact', id, "
                              "first_name || ' ' || last_name, COALESCE(email, '') FROM contacts",
                              "INSERT INTO search_index (entity_type, entity_id, title, body) SELECT 'company', id, "
                              "name, COALESCE(domain, '') FROM companies",
                              "INSERT INTO search_index (entity_type, entity_id, title, body) SELECT 'deal', id, name, "
                              "COALESCE(description, '') FROM deals",
                              "INSERT INTO search_index (entity_type, entity_id, title, body) SELECT 'task', id, title, "
                              "COALESCE(description, '') FROM tasks",
                              "INSERT INTO search_index (entity_type, entity_id, title, body) SELECT 'note', id, "
                              "COALESCE(title, 'Untitled note'), body FROM notes"})
                          if (!conn->exec(sql).ok()) std::exit(1);
                        if (!conn->exec("COMMIT").ok()) std::exit(1);
                      });
                });
}

}  // namespace tovrell::bench
