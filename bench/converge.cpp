/*
 * Measures sync between simulated devices through a relay started in this process. A Device is a
 * folder with its own CRM and crypto databases and a SyncManager enrolled in one shared account;
 * make_changes() fills its change log, and sync_cycle() moves the operations to or from the relay.
 * measure_convergence() times two devices and then a third, against the same operations encoded,
 * decoded and applied locally. measure_backlog_memory() lets a peer leave messages at the relay
 * and compares the driver's peak memory while it pulls them with its idle peak plus the payload. A
 * failed step ends the process.
 */
#include "converge.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_app.h"
#include "crypto/device.h"
#include "crypto/schema.h"
#include "crypto/secret_store.h"
#include "dataset.h"
#include "db/schema.h"
#include "driver_probe.h"
#include "figures.h"
#include "relay/relay_server.h"
#include "storage/change_tracker.h"
#include "storage/field_values.h"
#include "sync/batch.h"
#include "sync/conflict_resolver.h"
#include "sync/manager.h"
#include "util/base64.h"

namespace tovrell::bench {
namespace {

// The account that both measurements enrol devices in. The driver's sign-up and enrolment spell
// the user name out as text, so a change here must be made there too, or the peer and the driver
// no longer share an account.
constexpr const char* kAccount = "bench";
constexpr const char* kPassword = "bench password for loopback";

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "convergence benchmark failed: %s\n", text.c_str());
  std::exit(1);
}

// Builds a device database straight from the schema, without the app's set-up. The user row is
// inserted with OR IGNORE so that opening a file that already has it also succeeds.
db::Connection open_crm(const std::filesystem::path& file) {
  auto conn = db::Connection::open(file.string());
  if (!conn.ok()) fail(conn.error());
  if (!conn->exec("PRAGMA journal_mode=WAL;").ok() || !conn->exec(db::kCrmSchema).ok()) fail("CRM schema");
  if (!conn->exec("INSERT OR IGNORE INTO users (id, username, password_hash, display_name) VALUES "
                  "('0b5e7c1a-2d3f-4a5b-8c6d-7e8f90a1b2c3', 'bench', 'x', 'Bench User')")
           .ok())
    fail("user row");
  return std::move(conn).value();
}

struct Device {
  std::filesystem::path dir;
  std::shared_ptr<Guarded<db::Connection>> crm;
  std::shared_ptr<Guarded<db::Connection>> crypto;
  std::shared_ptr<sync::SyncManager> sm;

  Device(const std::filesystem::path& folder, const std::string& name, const std::string& relay_url,
         const std::shared_ptr<crypto::SecretStore>& secrets)
      : dir(folder) {
    // Starting from an empty folder gives the device a new identity and an empty change log on
    // each run.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    crm = std::make_shared<Guarded<db::Connection>>(open_crm(dir / "tovrell.db"));
    auto crypto_conn = db::Connection::open((dir / "tovrell_crypto.db").string());
    if (!crypto_conn.ok() || !crypto::init_crypto_schema(*crypto_conn).ok()) fail("crypto database");
    auto identity = crypto::create_device_identity(*crypto_conn, *secrets, name, std::nullopt);
    if (!identity.ok()) fail(identity.error());
    crypto = std::make_shared<Guarded<db::Connection>>(std::move(crypto_conn).value());
    sync::SyncManagerOptions options;
    options.relay_url = relay_url;
    options.secrets = secrets;
    options.data_dir = dir;
    options.log = [](std::string_view) {};
    sm = std::make_shared<sync::SyncManager>(crm, crypto, std::move(options));
    auto enrolled = sm->register_device(kAccount, kPassword, name);
    if (!enrolled.ok()) fail(enrolled.error());
  }

  // The lock is taken for this one query and released on return, so sync_cycle() is free to use
  // the database between two counts.
  std::int64_t count(const char* sql) {
    auto conn = crm->lock();
    if (!conn.ok()) fail(conn.error());
    auto stmt = db::Statement::prepare(**conn, sql);
    if (!stmt.ok()) fail(stmt.error());
    auto n = db::query_one<std::int64_t>(*stmt, [](db::Statement& s) { return s.int64(0); });
    return n.ok() ? *n : -1;
  }
};

// `changes` contacts and their change-log rows as create_contact writes them, in one transaction.
void make_changes(Device& device, std::int64_t changes) {
  // Holds the lock for the whole job. On return the contacts are committed and each has one row in
  // sync_oplog that waits to be sent.
  auto guard = device.crm->lock();
  if (!guard.ok()) fail(guard.error());
  db::Connection& conn = **guard;
  if (!conn.exec("BEGIN IMMEDIATE").ok()) fail("begin");
  auto insert = db::Statement::prepare(conn,
                                       "INSERT INTO contacts (id, first_name, last_name, email, phone, job_title, city, "
                                       "created_by, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5, ?6, "
                                       "?7, ?7)");
  if (!insert.ok()) fail(insert.error());
  const std::string now = "2026-12-17 06:00:00";
  for (std::int64_t i = 0; i < changes; ++i) {
    // Ids count up from c00000000000 in the last group, e.g. i = 5 gives one ending in
    // c00000000005. The same i yields the same id on each run, so calling this for two devices
    // would create the same records on both.
    const std::string id = record_id(kContact, 0xC00000000000LL + i);
    const std::string first = "Sync", last = "Peer" + std::to_string(i), email = contact_email(i), city = "Porto";
    insert->reset();
    if (!insert->bind_text(1, id).ok() || !insert->bind_text(2, first).ok() || !insert->bind_text(3, last).ok() ||
        !insert->bind_text(4, email).ok() || !insert->bind_text(5, city).ok() || !insert->bind_text(6, kUserId).ok() ||
        !insert->bind_text(7, now).ok() || !insert->run().ok())
      fail("insert contact");
    // Must hold the same values as the row above, with phone and job_title as explicit nulls: the
    // receiving device gets this log entry and does not see the row itself.
    storage::FieldValues fields;
    fields.text("first_name", first)
        .text("last_name", last)
        .text("email", email)
        .null("phone")
        .null("job_title")
        .text("city", city)
        .text("id", id)
        .text("created_by", kUserId)
        .text("created_at", now)
        .text("updated_at", now);
    if (!storage::record_change(conn, "contact", id, storage::kOpInsert, std::nullopt, fields.to_json()).ok())
      fail("change log");
  }
  if (!conn.exec("COMMIT").ok()) fail("commit");
}

// Counts the requests that reach the relay's endpoints and lets each through untouched.
class RequestCounter final : public relay::RequestFilter {
 public:
  // The counter is atomic so that requests can be counted on one thread while count() is read on
  // another.
  relay::FilterDecision on_request(const std::string&, const std::string&, const std::string&) override {
    ++count_;
    return {};
  }
  std::size_t count() const { return count_.load(); }

 private:
  std::atomic<std::size_t> count_{0};
};

// Parses without exceptions, so an answer that is not JSON or not ok ends the run with its full
// text. An empty `key` asks only for that check and yields an empty string.
std::string field_of(const std::string& answer, const std::string& key) {
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.value("ok", false)) fail("driver answered: " + answer);
  const auto& value = parsed["value"];
  return key.empty() ? std::string() : value.at(key).get<std::string>();
}

}  // namespace

void measure_backlog_memory(const std::string& driver, int messages) {
  const auto root = work_dir() / "backlog";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  relay::RelayOptions options;
  options.db_path = (root / "relay.db").string();
  // Port 0 leaves the choice of a free port to the system, so the URL is known only after the
  // relay has started.
  options.port = 0;
  options.password_cost = relay::PasswordCost::minimum();
  auto started = relay::RelayServer::start(options);
  if (!started.ok()) fail(started.error());
  auto relay = std::move(started).value();
  const std::string url = relay->base_url();
  const auto home = root / "driver";

  // The receiving device, enrolled through the driver's own commands.
  auto signup = probe_driver(driver, home,
                             {std::string(R"({"id":1,"cmd":"signup","args":{"username":"bench","password":")") +
                              kPassword + R"(","displayName":"Bench"}})"},
                             url);
  if (!signup.ok) fail("driver signup: " + signup.error);
  // initialize_device needs the user id from this answer, which is why sign-up and enrolment are
  // two separate probes.
  const std::string user = field_of(signup.answers.at(0), "user_id");
  auto enrol = probe_driver(
      driver, home,
      {R"({"id":2,"cmd":"initialize_device","args":{"deviceName":"bench-driver","userId":")" + user + R"("}})",
       std::string(R"({"id":3,"cmd":"sync_register_device","args":{"username":"bench","password":")") + kPassword +
           R"(","deviceName":"bench-driver"}})"},
      url);
  if (!enrol.ok) fail("driver enrolment: " + enrol.error);
  for (const auto& a : enrol.answers) field_of(a, "");

  // The peer leaves the backlog.
  int cycles = 0;
  auto secrets = crypto::make_fixed_key_store(std::string(32, 'p'));
  Device peer(root / "peer", "bench-peer", url, secrets);
  // 100 operations per message, e.g. 50 messages mean 5000 contacts.
  make_changes(peer, static_cast<std::int64_t>(messages) * 100);
  // Repeats until no log row is left unsynced. The cap stops a peer that makes no progress: with
  // 50 messages, a 61st cycle ends the run.
  while (peer.count("SELECT COUNT(*) FROM sync_oplog WHERE synced = 0") > 0) {
    auto result = peer.sm->sync_cycle();
    if (!result.errors.empty()) fail("peer: " + result.errors.front());
    if (++cycles > messages + 10) fail("the peer does not empty its change log");
  }

  // The idle probe comes before sync_now, so its peak is taken before the backlog has been pulled.
  // The relay can stop only after the second probe.
  auto idle = probe_driver(driver, home, {R"({"id":4,"cmd":"get_pipeline_summary","args":{}})"}, url);
  auto applying = probe_driver(driver, home, {R"({"id":5,"cmd":"sync_now","args":{}})"}, url);
  relay->stop();
  if (!idle.ok || !applying.ok) fail("driver probe: " + idle.error + applying.error);
  auto parsed = nlohmann::json::parse(applying.answers.at(0), nullptr, false);
  if (parsed.is_discarded() || !parsed.value("ok", false)) fail("sync_now answered: " + applying.answers.at(0));
  const auto pulled = parsed["value"].value("pulled", 0);
  // The floor holds the pulled payload once beside the idle program: the Base64 text of every message.
  std::uintmax_t payload = 0;
  {
    // Encodes one sample batch of 100 and multiplies its Base64 length by the number of messages,
    // so the result is an estimate. With 120000 characters per batch and 50 messages it is 6000000
    // bytes, about 5.7 MiB.
    sync::SyncBatch batch;
    batch.sender_device_id = "x";
    for (int i = 0; i < 100; ++i) {
      sync::SyncOp op;
      op.entity_type = "contact";
      op.entity_id = record_id(kContact, i);
      op.op_type = "INSERT";
      op.field_values = nlohmann::json{{"first_name", "Sync"}, {"last_name", "Peer"}, {"email", contact_email(i)}};
      op.timestamp = "2026-12-17 06:00:00";
      batch.operations.push_back(op);
    }
    payload = base64_encode(*sync::encode_batch(batch)).size() * static_cast<std::uintmax_t>(messages);
  }
  const double payload_mib = static_cast<double>(payload) / (1024.0 * 1024.0);
  char note[200];
  std::snprintf(note, sizeof note,
                "%d messages, %d operations applied; floor = idle driver %.1f MiB + the messages' Base64 once (about %.1f MiB)",
                messages, static_cast<int>(pulled), idle.peak_mib, payload_mib);
  record_memory("memory", "driver peak RSS, sync_now applying a backlog", applying.peak_mib,
                idle.peak_mib + payload_mib, note);
}

void measure_convergence(std::int64_t changes) {
  const auto root = work_dir() / "converge";
  std::filesystem::create_directories(root);
  relay::RelayOptions options;
  options.db_path = (root / "relay.db").string();
  std::filesystem::remove(options.db_path);
  options.port = 0;
  // The account's password is checked on every request; the interactive cost would make the figure
  // mostly Argon2 time, which is the relay's own choice and is reported apart in the doc.
  options.password_cost = relay::PasswordCost::minimum();
  // Declared before the relay, which is given a pointer to it, so that it is destroyed after the
  // relay.
  RequestCounter requests;
  auto started = relay::RelayServer::start(options, &requests);
  if (!started.ok()) fail(started.error());
  auto relay = std::move(started).value();

  auto secrets = crypto::make_fixed_key_store(std::string(32, 'b'));
  // Both are enrolled before the sync clock starts and before requests_before is read, so
  // enrolment is in neither the figure nor the round trips.
  Device a(root / "a", "bench-a", relay->base_url(), secrets);
  Device b(root / "b", "bench-b", relay->base_url(), secrets);
  make_changes(a, changes);

  // The floor: the same operations encoded, Base64'd, decoded and applied on a third database, with
  // no relay, no HTTP and no cycle bookkeeping.
  std::vector<sync::SyncOp> ops;
  {
    // Read now, because the sync cycles below mark these rows as synced and get_unsynced() would
    // no longer return them. The block ends the lock before the cycles need the database.
    auto guard = a.crm->lock();
    auto entries = storage::get_unsynced(**guard, -1);
    if (!entries.ok()) fail(entries.error());
    for (const auto& e : *entries) ops.push_back(sync::sync_op_from_entry(e));
  }
  db::Connection floor_db = open_crm(root / "floor.db");
  const auto floor_started = std::chrono::steady_clock::now();
  // Applied as a cycle applies a pull: a group of messages to a commit.
  sync::MessageGroup group(floor_db);
  // Slices of 100, the last one shorter: 250 operations give 0-99, 100-199 and 200-249. std::min
  // keeps the end inside the vector.
  for (std::size_t first = 0; first < ops.size(); first += 100) {
    sync::SyncBatch batch;
    batch.sender_device_id = "floor-sender";
    batch.operations.assign(ops.begin() + static_cast<std::ptrdiff_t>(first),
                            ops.begin() + static_cast<std::ptrdiff_t>(std::min(ops.size(), first + 100)));
    auto text = base64_encode(*sync::encode_batch(batch));
    auto decoded = sync::decode_batch(*base64_decode(text));
    if (!decoded.ok()) fail(decoded.error());
    auto outcome = group.apply(decoded->operations, "floor-local", "floor-sender");
    for (const auto& op : outcome.outcomes)
      if (op.is_error()) fail(op.error);
    // Commits when the group is full and also after the last slice; otherwise the remaining
    // messages would stay uncommitted and their commit would be missing from the timing.
    if (group.kept() >= sync::kMessagesPerCommit || first + 100 >= ops.size()) {
      if (auto committed = group.commit(); !committed.ok()) fail(committed.error());
    }
  }
  const double floor_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - floor_started).count();

  const std::size_t requests_before = requests.count();
  const auto started_at = std::chrono::steady_clock::now();
  // One cycle on each side is meant to do it; further cycles would show in the note.
  int sending_cycles = 0, receiving_cycles = 0;
  // The first test makes at least one cycle run even when there is nothing to send; after that the
  // change log decides. An eleventh cycle ends the run.
  while (sending_cycles == 0 || a.count("SELECT COUNT(*) FROM sync_oplog WHERE synced = 0") > 0) {
    auto result = a.sm->sync_cycle();
    ++sending_cycles;
    if (!result.errors.empty()) fail("sending device: " + result.errors.front());
    if (sending_cycles > 10) fail("the sending device does not empty its change log");
  }
  // b starts without contacts, so a count of `changes` means that every creation has arrived.
  while (receiving_cycles == 0 || b.count("SELECT COUNT(*) FROM contacts") < changes) {
    auto result = b.sm->sync_cycle();
    ++receiving_cycles;
    if (!result.errors.empty()) fail("receiving device: " + result.errors.front());
    if (receiving_cycles > 10) fail("the receiving device does not converge");
  }
  const double figure_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started_at).count();
  const std::size_t round_trips = requests.count() - requests_before;

  // A third device joins: one cycle of a device that holds the records queues and sends them all, and
  // the new device's first cycle applies them. What the join costs is what that cycle sent to it.
  const std::int64_t logged_before = a.count("SELECT COALESCE(MAX(sequence_id), 0) FROM sync_oplog");
  // Enrolled after logged_before was read and before the join clock starts: rows above that
  // sequence number are what a queues for c, and enrolment time stays out.
  Device c(root / "c", "bench-c", relay->base_url(), secrets);
  const auto join_started = std::chrono::steady_clock::now();
  // The sender has to go first, since c can pull only what already lies at the relay. Each side
  // gets exactly one cycle, and the count below checks that it was enough.
  auto sent = a.sm->sync_cycle();
  if (!sent.errors.empty()) fail("joining, sending device: " + sent.errors.front());
  auto joined = c.sm->sync_cycle();
  if (!joined.errors.empty()) fail("joining device: " + joined.errors.front());
  const double join_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - join_started).count();
  if (c.count("SELECT COUNT(*) FROM contacts") < changes) fail("the joining device did not get every record");
  std::size_t join_messages = 0, join_bytes = 0;
  {
    auto guard = a.crm->lock();
    auto stmt = db::Statement::prepare(
        **guard,
        "SELECT sequence_id, entity_type, entity_id, op_type, changed_fields, field_values, timestamp, device_id "
        "FROM sync_oplog WHERE sequence_id > ?1 ORDER BY sequence_id");
    if (!stmt.ok() || !stmt->bind_int64(1, logged_before).ok()) fail("join rows");
    std::vector<sync::SyncOp> queued;
    while (*stmt->step()) queued.push_back(sync::sync_op_from_entry(*storage::oplog_entry_from_row(*stmt)));
    auto clock = storage::load_vector_clock(**guard);
    // Packs the queued rows again, 100 to a message, to learn how many messages and how much
    // Base64 the join took; the sizes are worked out here, not read from the relay.
    for (std::size_t first = 0; first < queued.size(); first += 100) {
      sync::SyncBatch batch;
      batch.sender_device_id = "bench-a";
      batch.vector_clock = clock.ok() ? *clock : std::vector<storage::ClockEntry>{};
      batch.operations.assign(queued.begin() + static_cast<std::ptrdiff_t>(first),
                              queued.begin() + static_cast<std::ptrdiff_t>(std::min(queued.size(), first + 100)));
      join_bytes += base64_encode(*sync::encode_batch(batch)).size();
      ++join_messages;
    }
  }
  relay->stop();
  const std::string join_name = "a third device joins, " + set_label(changes) + " records reach it";
  record("sync", join_name, "-", Side::kFigure, Unit::kLatency, {join_us});
  // The same local floor serves both figures, since each delivers the same `changes` creations to
  // one device.
  record("sync", join_name, "-", Side::kFloor, Unit::kLatency, {floor_us});
  char join_note[240];
  std::snprintf(join_note, sizeof join_note,
                "one cycle on a device that has them, then the new device's first; cost: %zu messages, %.1f MiB of "
                "Base64 to the new device and the same again to each device already there; floor as above",
                join_messages, static_cast<double>(join_bytes) / (1024.0 * 1024.0));
  add_note("sync", join_name, "-", join_note);

  const std::string name = "two devices converge, " + set_label(changes) + " creations through the relay";
  record("sync", name, "-", Side::kFigure, Unit::kLatency, {figure_us});
  record("sync", name, "-", Side::kFloor, Unit::kLatency, {floor_us});
  char note[200];
  std::snprintf(note, sizeof note,
                "%zu relay round trips; %d cycle(s) sending, %d receiving; floor = same ops encoded, decoded, applied "
                "locally",
                round_trips, sending_cycles, receiving_cycles);
  add_note("sync", name, "-", note);
}

}  // namespace tovrell::bench
