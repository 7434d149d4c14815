/*
 * Builds whole sync devices and a restartable relay inside one test process, makes seeded random
 * record changes on them and checks that their tables end up equal. Changes pass through the
 * command dispatcher on one connection, while the sync manager works on a second pair of
 * connections to the same two files. The checks skip the commands and read the tables with plain
 * SQL. A device takes the relay's URL when it is built, so the relay must already be running by
 * then. The test clock is installed for the whole process and so is shared by all devices.
 */
#include "robustness/devices.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/register_commands.h"
#include "crypto/device.h"
#include "crypto/schema.h"
#include "crypto/secret_store.h"
#include "db/schema.h"
#include "ipc/json_input.h"
#include "sync/relay_client.h"
#include "util/timestamp.h"

namespace tovrell::robustness {
namespace {

// dump() returns its tables in this order and expect_converged() uses the same index to name the
// table that differs, so both must keep walking this one list.
constexpr const char* kTables[] = {"contacts", "companies", "deals", "tasks", "notes", "calendar_events"};

// Ties a table to its three commands and to a builder for their payload, so that the workload can
// treat all kinds alike.
struct Kind {
  const char* name;
  const char* table;
  const char* create;
  const char* update;
  const char* remove;
  // Puts the version into one text field, so each write leaves a value that can be told from the
  // others: "device-0-v7" becomes a contact's last_name or a note's body. The lambdas capture
  // nothing, which lets them convert to a plain function pointer.
  nlohmann::json (*data)(const std::string& version);
};

const Kind kKinds[] = {
    {"contact", "contacts", "create_contact", "update_contact", "delete_contact",
     [](const std::string& v) { return nlohmann::json{{"first_name", "Ann"}, {"last_name", v}, {"city", "Oslo"}}; }},
    {"company", "companies", "create_company", "update_company", "delete_company",
     [](const std::string& v) { return nlohmann::json{{"name", v}, {"size", "10"}}; }},
    {"deal", "deals", "create_deal", "update_deal", "delete_deal",
     [](const std::string& v) { return nlohmann::json{{"name", v}, {"amount", 12.5}, {"probability", 40}}; }},
    {"task", "tasks", "create_task", "update_task", "delete_task",
     [](const std::string& v) { return nlohmann::json{{"title", v}, {"priority", "high"}}; }},
    {"note", "notes", "create_note", "update_note", "delete_note",
     [](const std::string& v) { return nlohmann::json{{"title", "t"}, {"body", v}}; }},
    {"calendar_event", "calendar_events", "create_event", "update_event", "delete_event",
     [](const std::string& v) {
       return nlohmann::json{{"title", v}, {"start_time", "2030-01-02 10:00:00"}, {"end_time", "2030-01-02 11:00:00"}};
     }},
};

// There is no connection to hand back on failure, so the reason is recorded and the process ends.
db::Connection open_file(const std::filesystem::path& file) {
  auto conn = db::Connection::open(file.string());
  if (!conn.ok()) {
    ADD_FAILURE() << file << ": " << conn.error();
    std::abort();
  }
  return std::move(conn).value();
}

// Turns a value into text for comparison, with NULL kept apart from an empty string. The type is
// asked first because SQLite leaves it undefined once a value has been converted.
std::string cell(const db::Statement& row, int i) {
  if (sqlite3_column_type(row.raw(), i) == SQLITE_NULL) return "<null>";
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), i));
  // The byte count is read after the text, since the conversion can change it; using it also keeps
  // text with embedded zero bytes whole.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), i)));
}

}  // namespace

// A ROBUST_SEED that does not start with a number reads as 0. The line is flushed at once, so the
// seed is in the output even if the process aborts later.
std::uint64_t seed_for(const char* test_name) {
  const char* given = std::getenv("ROBUST_SEED");
  std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  std::cout << test_name << ": seed " << seed << " (replay with ROBUST_SEED=" << seed << ")" << std::endl;
  return seed;
}

bool soak_mode() {
  const char* soak = std::getenv("ROBUST_SOAK");
  return soak && std::string_view(soak) == "1";
}

// The order matters: schemas, user row and device identity are written first, then the sync
// manager's connections are opened on the finished files, and the dispatcher comes last, when app
// is filled.
Device::Device(const std::string& device_name, const std::string& relay_url, sync::RelayTimeouts timeouts)
    : name(device_name) {
  const auto crm_path = dir.path() / "tovrell.db";
  const auto crypto_path = dir.path() / "tovrell_crypto.db";
  db::Connection crm = open_file(crm_path);
  // WAL lets one connection read while the other writes. The mode is stored in the file, so the
  // connection opened later for the sync manager has it too.
  EXPECT_TRUE(crm.exec("PRAGMA journal_mode=WAL;").ok());
  EXPECT_TRUE(crm.exec(db::kCrmSchema).ok());
  EXPECT_TRUE(crm.exec((std::string("INSERT INTO users (id, username, password_hash, display_name) VALUES ('") +
                        kUserId + "', '" + kAccount + "', 'x', 'Ann')").c_str()).ok());
  app.db = std::make_unique<DbState>(std::move(crm));

  app.secrets = crypto::make_fixed_key_store(std::string(32, 'k'));
  db::Connection crypto_conn = open_file(crypto_path);
  EXPECT_TRUE(crypto::init_crypto_schema(crypto_conn).ok());
  auto info = crypto::create_device_identity(crypto_conn, *app.secrets, name, std::nullopt);
  // The expectation does not stop the constructor; on failure device_id stays empty.
  EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error());
  if (info.ok()) device_id = info->device_id;
  app.crypto_db = std::make_unique<CryptoDbState>(std::move(crypto_conn));

  crm_db = std::make_shared<Guarded<db::Connection>>(open_file(crm_path));
  crypto_db = std::make_shared<Guarded<db::Connection>>(open_file(crypto_path));
  sync::SyncManagerOptions options;
  options.relay_url = relay_url;
  options.timeouts = timeouts;
  // The same store that was used to create the identity above.
  options.secrets = app.secrets;
  options.data_dir = dir.path();
  options.log = [](std::string_view) {};
  sm = std::make_shared<sync::SyncManager>(crm_db, crypto_db, std::move(options));
  app.sm = sm;
  app.data_dir = dir.path();

  register_all_commands(registry_);
  dispatcher_ = std::make_unique<ipc::Dispatcher>(registry_, app);
}

// The dispatcher goes before the registry and app state it was built on.
Device::~Device() { dispatcher_.reset(); }

// The callback writes into a local by reference, so this suits only commands that reply before
// dispatch() returns. Without a reply the caller gets the "not answered" failure.
ipc::Reply Device::call(std::string_view command, const nlohmann::json& args) {
  ipc::Reply answer = ipc::Reply::failure("not answered");
  dispatcher_->dispatch(command, args, [&](ipc::Reply reply) { answer = std::move(reply); });
  return answer;
}

// For commands that must succeed: a failed one is recorded as a test failure and yields JSON null.
nlohmann::json Device::value(std::string_view command, const nlohmann::json& args) {
  ipc::Reply reply = call(command, args);
  EXPECT_TRUE(reply.ok) << name << " " << command << ": " << reply.error;
  if (!reply.ok) return nullptr;
  return *ipc::parse_json(reply.value);
}

// A failed assertion leaves only this function; the calling test runs on.
void Device::enrol() {
  auto user = sm->register_device(kAccount, kPassword, name);
  ASSERT_TRUE(user.ok()) << user.error();
}

// Returns the first column of each row, and holds the command connection until the rows are read.
std::vector<std::string> Device::column(const std::string& sql) {
  std::vector<std::string> out;
  auto conn = app.db->conn.lock();
  EXPECT_TRUE(conn.ok());
  auto stmt = db::Statement::prepare(**conn, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  while (stmt.ok()) {
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    out.push_back(cell(*stmt, 0));
  }
  return out;
}

// The query must give a number in its first row: no row, or a NULL, throws.
std::int64_t Device::count(const std::string& sql) { return std::stoll(column(sql).at(0)); }

// The lock keeps commands out until all tables are read, but the sync manager writes through
// another connection, so no sync should run meanwhile.
std::vector<TableDump> Device::dump() {
  std::vector<TableDump> out;
  auto conn = app.db->conn.lock();
  EXPECT_TRUE(conn.ok());
  for (const char* table : kTables) {
    TableDump rows;
    // Devices receive records in different orders; sorting by id makes equal contents compare
    // equal.
    auto stmt = db::Statement::prepare(**conn, std::string("SELECT * FROM ") + table + " ORDER BY id");
    EXPECT_TRUE(stmt.ok());
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      std::vector<std::string> cells;
      for (int i = 0; i < sqlite3_column_count(stmt->raw()); ++i) cells.push_back(cell(*stmt, i));
      rows.push_back(std::move(cells));
    }
    out.push_back(std::move(rows));
  }
  return out;
}

void Device::expect_sound() {
  EXPECT_EQ(column("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << name;
  // Locked only now, because column() above takes the same lock itself.
  auto conn = app.db->conn.lock();
  ASSERT_TRUE(conn.ok());
  EXPECT_FALSE((**conn).in_transaction()) << name;
}

TestRelay::TestRelay() { start(); }

// The first start passes port 0 and remembers the port it was given; later starts ask for that
// port and the same file, so URLs held by devices stay valid.
void TestRelay::start() {
  relay::FaultyRelayOptions options;
  options.db_path = (dir_.path() / "relay.db").string();
  options.port = port_;
  options.password_cost = relay::PasswordCost::minimum();
  options.keep_alive_seconds = 1;
  // The port of a stopped relay may take a moment to be free again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // 100 attempts with 50 ms between them give up after about 5 seconds.
    auto started = relay::FaultyRelay::start(options);
    if (started.ok()) {
      server_ = std::move(started).value();
      port_ = server_->port();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "the relay did not start again on port " << port_;
}

// Can be called twice, as when a test stops the relay and the destructor follows. Until the next
// start(), server() has nothing to return.
void TestRelay::stop() {
  if (server_) server_->stop();
  server_.reset();
}

// Asks the relay as the device itself. A failed pull counts as 0 but also fails the test.
std::size_t TestRelay::pending(const std::string& device_id) {
  sync::RelayClient client(sync::RelayCredentials{kAccount, kPassword, device_id}, url());
  auto messages = client.pull();
  EXPECT_TRUE(messages.ok()) << messages.error();
  return messages.ok() ? messages->size() : 0;
}

TestClock::TestClock() {
  seconds_ = std::chrono::duration_cast<std::chrono::seconds>(
                 parse_timestamp("2030-01-01 00:00:00")->time_since_epoch()).count();
  // The time is set before the clock is installed, as the lambda reads it through this object. The
  // destructor must therefore take the lambda out again.
  set_clock_for_testing([this] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_.load())); });
}
TestClock::~TestClock() { set_clock_for_testing({}); }

std::string Workload::update(Device& device, const std::string& kind_name, const std::string& id) {
  for (const Kind& kind : kKinds) {
    if (kind.name != kind_name) continue;
    // The counter is shared by all devices of the workload, so no two writes carry the same
    // version.
    const std::string version = device.name + "-v" + std::to_string(++counter_);
    device.value(kind.update, {{"id", id}, {"data", kind.data(version)}, {"userId", kUserId}});
    return std::string(kind.update) + " " + id + " on " + device.name;
  }
  return {};
}

// Of the draws, 45% create, 40% update and 15% delete, so tables tend to grow. An empty table
// always gets a create, since there is nothing to update or delete.
std::string Workload::random_change(Device& device) {
  const Kind& kind = kKinds[rng_() % std::size(kKinds)];
  const auto ids = device.column(std::string("SELECT id FROM ") + kind.table);
  const double choice = std::uniform_real_distribution<double>(0, 1)(rng_);
  if (ids.empty() || choice < 0.45) {
    const std::string version = device.name + "-v" + std::to_string(++counter_);
    device.value(kind.create, {{"data", kind.data(version)}, {"userId", kUserId}});
    return std::string(kind.create) + " on " + device.name;
  }
  const std::string& id = ids[rng_() % ids.size()];
  if (choice < 0.85) return update(device, kind.name, id);
  nlohmann::json args = {{"id", id}};
  if (std::string_view(kind.name) != "calendar_event") args["userId"] = kUserId;
  device.value(kind.remove, args);
  return std::string(kind.remove) + " " + id + " on " + device.name;
}

// Picks among the ids present on both devices. If there are none it returns false with the clock
// unmoved.
bool Workload::concurrent_update(Device& a, Device& b, TestClock& clock) {
  const Kind& kind = kKinds[rng_() % std::size(kKinds)];
  const auto on_a = a.column(std::string("SELECT id FROM ") + kind.table);
  const auto on_b = b.column(std::string("SELECT id FROM ") + kind.table);
  std::vector<std::string> both;
  for (const auto& id : on_a)
    if (std::find(on_b.begin(), on_b.end(), id) != on_b.end()) both.push_back(id);
  if (both.empty()) return false;
  const std::string id = both[rng_() % both.size()];
  update(a, kind.name, id);
  update(b, kind.name, id);  // the same second: the greater device id must win on both
  // Moves on so that the next change cannot fall into the second just used.
  clock.advance();
  return true;
}

// One round is seldom enough: with devices 0, 1 and 2, a change sent by 2 at the end of round one
// reaches 0 and 1 in round two.
bool sync_until_quiet(std::vector<std::unique_ptr<Device>>& devices, TestRelay& relay, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (auto& device : devices) {
      sync::SyncResult result = device->sm->sync_cycle();
      for (const auto& error : result.errors) ADD_FAILURE() << device->name << ": " << error;
    }
    bool quiet = true;
    // The local count comes first, and after the first device that is not quiet the relay is not
    // asked again in this round.
    for (auto& device : devices) quiet = quiet && device->unsent() == 0 && relay.pending(device->device_id) == 0;
    if (quiet) return true;
  }
  return false;
}

// Comparing each device with the first is enough, as equality carries over. The list must not be
// empty.
void expect_converged(std::vector<std::unique_ptr<Device>>& devices) {
  const auto reference = devices.front()->dump();
  for (std::size_t d = 1; d < devices.size(); ++d) {
    const auto other = devices[d]->dump();
    for (std::size_t t = 0; t < std::size(kTables); ++t) {
      if (reference[t] == other[t]) continue;
      std::string first_difference;
      // Rows are matched by position, up to the longer table. With ids a, b, c against a, c the
      // report shows b vs c; with a, b against a it shows b vs (none).
      for (std::size_t r = 0; r < std::max(reference[t].size(), other[t].size()); ++r) {
        std::string left = r < reference[t].size() ? nlohmann::json(reference[t][r]).dump() : "(none)";
        std::string right = r < other[t].size() ? nlohmann::json(other[t][r]).dump() : "(none)";
        if (left != right) {
          first_difference = left + " vs " + right;
          break;
        }
      }
      ADD_FAILURE() << kTables[t] << " differ between " << devices.front()->name << " (" << reference[t].size()
                    << " rows) and " << devices[d]->name << " (" << other[t].size()
                    << " rows); first difference: " << first_difference;
    }
  }
}

}  // namespace tovrell::robustness
