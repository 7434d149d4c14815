// What a large record, a hostile sibling device or a busy cycle could do to sync, tried with driver
// programs and the relay program: each row of the table is one way sync used to stall or split, and
// shows the devices going on. The hostile sibling is a device enrolled with the account's credentials
// that writes its messages by hand. ROBUST_SOAK=1 (`make soak`) runs rows 4 and 6 at full size.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/temp_dir.h"
#include "db/connection.h"
#include "sync/batch.h"
#include "sync/relay_client.h"
#include "two_devices_process.h"
#include "util/base64.h"

namespace tovrell::sync::testing {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

constexpr const char* kPassword = "a long relay password";
constexpr const char* kSiblingId = "00000000-5151-4000-8000-000000000001";

// Built with AddressSanitizer: rows that move tens of megabytes take minutes there, and the manager
// tests run the same paths with the sanitizers on, at sizes set by their options.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool soak() {
  const char* soak = std::getenv("ROBUST_SOAK");
  return soak && std::string_view(soak) == "1";
}

// First column of every row of a query on a device's CRM file, read beside the running driver.
Lines column(const std::filesystem::path& file, const std::string& sql) {
  auto conn = db::Connection::open(file.string());
  EXPECT_TRUE(conn.ok());
  Lines out;
  auto stmt = db::Statement::prepare(*conn, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  while (stmt.ok()) {
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0));
    out.emplace_back(text ? text : "NULL");
  }
  return out;
}

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A contact insert as a sibling device would send it.
SyncOp contact_insert(const std::string& id) {
  const std::string stamp = "2025-01-01 00:00:00";
  SyncOp op;
  op.entity_type = "contact";
  op.entity_id = id;
  op.op_type = "INSERT";
  op.field_values = json{{"id", id},           {"first_name", "Sib"},   {"last_name", id},
                         {"created_by", "sib"}, {"created_at", stamp},   {"updated_at", stamp}};
  op.timestamp = stamp;
  return op;
}

// A device of the account, enrolled at the relay, that writes raw messages to the others.
class Sibling {
 public:
  explicit Sibling(const std::string& relay_url) : client_(RelayCredentials{"ann", kPassword, kSiblingId}, relay_url) {
    auto enrolled = client_.register_device(kSiblingId, "sibling", "ann", kPassword, "sibling identity key");
    EXPECT_TRUE(enrolled.ok()) << (enrolled.ok() ? "" : enrolled.error());
  }
  // One request carrying each payload to each of `to`; the number the relay stored.
  std::uint32_t send(const Lines& to, const Lines& payloads) {
    std::vector<PushTarget> targets;
    for (const std::string& device : to)
      for (const std::string& payload : payloads) targets.push_back(PushTarget{device, payload});
    auto stored = client_.push(targets);
    EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error());
    return stored.ok() ? *stored : 0;
  }
  std::uint32_t send(const Lines& to, const SyncBatch& batch) { return send(to, Lines{payload(batch)}); }

  static std::string payload(const SyncBatch& batch) {
    auto bytes = encode_batch(batch);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? base64_encode(*bytes) : std::string();
  }

 private:
  RelayClient client_;
};

// One relay program with a sibling device enrolled, and drivers A, B and C of the same account, each
// started when a row first needs it, shared by the rows; each row works on records of its own.
class SyncStallTest : public ::testing::Test {
 protected:
  struct Account {
    tovrell::testing::TempDir root;
    std::unique_ptr<ChildProcess> relay;
    std::string relay_url;
    std::map<std::string, std::unique_ptr<DriverDevice>> devices;
    std::map<std::string, std::string> user_ids;
    std::map<std::string, std::string> ids;
    std::unique_ptr<Sibling> sibling;
  };

  static void SetUpTestSuite() {
    account_ = new Account;
    Account& a = *account_;
    a.relay = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(TOVRELL_BINARY_DIR) + "/tovrell-relay", "--listen", "127.0.0.1:0", "--db",
                                 (a.root.path() / "relay.db").string()},
        std::map<std::string, std::string>{}, a.root.path() / "relay-stderr.txt");
    ASSERT_TRUE(a.relay->started());
    const std::string banner = a.relay->read_line();
    const std::string prefix = "listening on ";
    ASSERT_TRUE(banner.starts_with(prefix)) << banner;
    a.relay_url = "http://" + banner.substr(prefix.size());
    a.sibling = std::make_unique<Sibling>(a.relay_url);
  }
  static void TearDownTestSuite() {
    delete account_;
    account_ = nullptr;
  }

  // Each row starts with nothing unsent and nothing waiting at the relay for the devices started.
  void SetUp() override {
    ASSERT_NE(account_, nullptr);
    for (int round = 0; round < 2; ++round)
      for (const auto& [name, d] : account_->devices) sync(name);
  }

  // The driver `name`, signed up, with its device identity, enrolled with the account.
  DriverDevice& device(const std::string& name) {
    Account& a = *account_;
    if (auto found = a.devices.find(name); found != a.devices.end()) return *found->second;
    auto d = std::make_unique<DriverDevice>(a.root.path() / name, a.relay_url);
    a.user_ids[name] =
        d->value("signup", {{"username", "ann"}, {"password", kPassword}, {"displayName", "Ann"}})["user_id"].get<std::string>();
    a.ids[name] = d->value("initialize_device", {{"deviceName", name}})["device_id"].get<std::string>();
    d->value("sync_set_credentials", {{"username", "ann"}, {"password", kPassword}});
    d->value("sync_register_device", {{"username", "ann"}, {"password", kPassword}, {"deviceName", name}});
    return *(a.devices[name] = std::move(d));
  }
  // Every started driver and the sibling but `name`: where its cycle sends each message.
  static int targets() { return static_cast<int>(account_->devices.size()); }
  std::string id(const std::string& name) {
    device(name);
    return account_->ids.at(name);
  }
  std::string user(const std::string& name) {
    device(name);
    return account_->user_ids.at(name);
  }
  Sibling& sibling() { return *account_->sibling; }

  // A cycle on `name` that must report no error.
  json sync(const std::string& name) {
    json result = device(name).value("sync_now");
    EXPECT_EQ(result["errors"], json::array()) << name;
    return result;
  }

  json create(const std::string& name, const std::string& cmd, const json& data) {
    return device(name).value(cmd, {{"data", data}, {"userId", user(name)}});
  }

  Lines crm(const std::string& name, const std::string& sql) { return column(device(name).crm_file(), sql); }

  std::size_t quarantined_files(const std::string& name, std::uintmax_t* bytes = nullptr) {
    const auto folder = account_->root.path() / name / "data" / "com.tovrell.app" / "quarantine";
    std::size_t files = 0;
    if (bytes) *bytes = 0;
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      ++files;
      if (bytes) *bytes += entry.file_size();
    }
    return files;
  }

  // Edits compare update times to the second: an edit that must win waits for the next one.
  static void next_second() {
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  static Account* account_;
};

SyncStallTest::Account* SyncStallTest::account_ = nullptr;

// The lines of a running driver that start with `prefix`.
std::size_t lines_starting(const DriverDevice& d, const std::string& prefix) {
  const Lines lines = d.current_stderr_lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Waits until the running driver has written more than `seen` lines starting with `prefix`, for at
// most a minute.
bool wait_for_line(const DriverDevice& d, const std::string& prefix, std::size_t seen = 0) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (lines_starting(d, prefix) <= seen) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Row 1: a 13 MB note with three devices reaches both others, and so does a change made after it.
TEST_F(SyncStallTest, ALargeNoteReachesEveryDeviceAndChangesAfterItFollow) {
  if (kSanitized) GTEST_SKIP() << "13 MB through three drivers takes minutes under the sanitizers";
  for (const char* name : {"A", "B", "C"}) device(name);
  // Each has met the others (and sent its empty state), so only the changes below travel.
  for (const char* name : {"A", "B", "C"}) sync(name);
  const std::size_t size = 13u << 20;
  const std::string note = create("A", "create_note", {{"title", "Large"}, {"body", std::string(size, 'n')}})["id"];
  const std::string after = create("A", "create_contact", {{"first_name", "After"}, {"last_name", "Note"}})["id"];
  EXPECT_EQ(sync("A")["pushed"], targets()) << "one message to each other device, each in a request of its own";
  for (const char* other : {"B", "C"}) {
    EXPECT_EQ(sync(other)["pulled"], 2);
    EXPECT_EQ(crm(other, "SELECT length(body) FROM notes WHERE id = '" + note + "'"), Lines{std::to_string(size)});
    EXPECT_EQ(crm(other, "SELECT first_name FROM contacts WHERE id = '" + after + "'"), Lines{"After"});
  }

  const std::string next = create("A", "create_contact", {{"first_name", "Next"}, {"last_name", "Cycle"}})["id"];
  EXPECT_EQ(sync("A")["pushed"], targets());
  for (const char* other : {"B", "C"}) {
    EXPECT_EQ(sync(other)["pulled"], 1);
    EXPECT_EQ(crm(other, "SELECT first_name FROM contacts WHERE id = '" + next + "'"), Lines{"Next"});
  }
}

// Row 2: a sibling's batch with an 80,000-entry clock that names the receiver with -5 moves only the
// sibling's own entry, and the receiver's later pushes go through.
TEST_F(SyncStallTest, AHugeHostileClockMovesNothingButTheSendersEntry) {
  for (const char* name : {"A", "B"}) device(name);
  create("A", "create_contact", {{"first_name", "Before"}, {"last_name", "Clock"}});
  EXPECT_EQ(sync("A")["pushed"], targets());
  const std::string own_entry = "SELECT sequence_number FROM sync_vector_clock WHERE device_id = '" + id("A") + "'";
  const Lines own = crm("A", own_entry);
  ASSERT_EQ(own.size(), 1u);
  const Lines clock_rows = crm("A", "SELECT COUNT(*) FROM sync_vector_clock");

  SyncBatch hostile{kSiblingId, {{id("A"), -5}, {kSiblingId, 12}}, {contact_insert("sib-clock")}};
  for (int i = 0; i < 80000; ++i) hostile.vector_clock.push_back({"stranger-" + std::to_string(i), i});
  ASSERT_EQ(sibling().send({id("A")}, hostile), 1u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sync("A")["pulled"], 1);
  std::cout << "a cycle pulling a message with an 80,000-entry clock: " << millis_since(started) << " ms" << std::endl;
  EXPECT_EQ(crm("A", own_entry), own) << "this device's own entry never moves";
  EXPECT_EQ(crm("A", std::string("SELECT sequence_number FROM sync_vector_clock WHERE device_id = '") + kSiblingId + "'"),
            Lines{"12"});
  EXPECT_EQ(crm("A", "SELECT COUNT(*) FROM sync_vector_clock WHERE device_id LIKE 'stranger-%'"), Lines{"0"});
  EXPECT_LE(std::stoi(crm("A", "SELECT COUNT(*) FROM sync_vector_clock").at(0)), std::stoi(clock_rows.at(0)) + 1);

  const std::string later = create("A", "create_contact", {{"first_name", "Later"}, {"last_name", "Lee"}})["id"];
  EXPECT_EQ(sync("A")["pushed"], targets());
  EXPECT_EQ(sync("B")["pulled"], 2);
  EXPECT_EQ(crm("B", "SELECT first_name FROM contacts WHERE id = '" + later + "'"), Lines{"Later"});
}

// Row 3: a sibling's update stamped 9999-12-31 cannot pin the record: it waits on the relay for both
// receivers, unapplied and never quarantined, and every cycle names the wait; their later edits of the
// record converge meanwhile.
TEST_F(SyncStallTest, AFarFutureUpdateWaitsAndLaterEditsConverge) {
  for (const char* name : {"A", "C"}) device(name);
  const std::string contact = create("A", "create_contact", {{"first_name", "Ann"}, {"last_name", "Lee"}})["id"];
  sync("A");
  EXPECT_EQ(sync("C")["pulled"], 1);
  const std::string last_name = "SELECT last_name FROM contacts WHERE id = '" + contact + "'";

  // The record as A logged it, pinned far ahead.
  json record = json::parse(crm("A", "SELECT field_values FROM sync_oplog WHERE entity_id = '" + contact + "'").at(0));
  record["last_name"] = "Pinned";
  record["updated_at"] = "9999-12-31 23:59:59";
  SyncOp pinned{"contact", contact, "UPDATE", std::nullopt, record, "9999-12-31 23:59:59", std::nullopt, 1};
  ASSERT_EQ(sibling().send({id("A"), id("C")}, SyncBatch{kSiblingId, {}, {pinned}}), 2u);
  // Every cycle of either receiver names the wait, and only that.
  auto sync_waiting = [&](const std::string& name) {
    json result = device(name).value("sync_now");
    const json& errors = result["errors"];
    EXPECT_EQ(errors.size(), 1u) << name << ": " << errors.dump();
    const std::string text = errors.empty() ? "" : errors[0].get<std::string>();
    EXPECT_TRUE(text.starts_with("Pull: Device 'sibling' sends changes stamped ")) << name << ": " << text;
    EXPECT_TRUE(text.ends_with(" hours ahead of this device's clock; they wait until the clocks agree")) << text;
  };
  for (const char* name : {"A", "C"}) {
    const std::size_t kept = quarantined_files(name);
    sync_waiting(name);
    EXPECT_EQ(quarantined_files(name), kept) << name;
    EXPECT_EQ(crm(name, last_name), Lines{"Lee"}) << name;
  }

  next_second();
  device("A").value("update_contact", {{"id", contact}, {"data", {{"first_name", "Ann"}, {"last_name", "Edited on A"}}},
                                       {"userId", user("A")}});
  sync_waiting("A");
  sync_waiting("C");
  EXPECT_EQ(crm("C", last_name), Lines{"Edited on A"});
  next_second();
  device("C").value("update_contact", {{"id", contact}, {"data", {{"first_name", "Ann"}, {"last_name", "Edited on C"}}},
                                       {"userId", user("C")}});
  sync_waiting("C");
  sync_waiting("A");
  const std::string whole = "SELECT first_name || '|' || last_name || '|' || updated_at FROM contacts WHERE id = '" +
                            contact + "'";
  EXPECT_EQ(crm("A", whole), crm("C", whole));
  EXPECT_EQ(crm("A", last_name), Lines{"Edited on C"});

  // The pinned message would hold up the rows after this one too (the sibling's later messages queue
  // behind it): taken off the relay here, and A and C started again, forgetting that it waited.
  for (const char* name : {"A", "C"}) {
    RelayClient receiver(RelayCredentials{"ann", kPassword, id(name)}, account_->relay_url);
    auto pending = receiver.pull();
    ASSERT_TRUE(pending.ok()) << pending.error();
    Lines pinned_ids;
    for (const PendingMessage& message : *pending)
      if (message.sender_device_id == kSiblingId) pinned_ids.push_back(message.id);
    EXPECT_EQ(pinned_ids.size(), 1u) << name;
    ASSERT_TRUE(receiver.ack(pinned_ids).ok());
    EXPECT_EQ(device(name).stop(), 0) << name;
    device(name).start();
  }
}

// Row 4: while a cycle applies one message of many operations, the status answers at once (20 calls,
// median under 100 ms) and a list reads beside it; a write waits for that message's one transaction.
// Then, with messages of a hundred operations, as devices send them, writes get their turn between
// two messages, before the cycle ends.
TEST_F(SyncStallTest, TheStatusAndCommandsAnswerWhileACycleApplies) {
  DriverDevice& a = device("A");
  const int operations = soak() ? 80000 : 5000;
  SyncBatch one{kSiblingId, {}, {}};
  for (int i = 0; i < operations; ++i) one.operations.push_back(contact_insert("one-" + std::to_string(i)));
  ASSERT_EQ(sibling().send({id("A")}, one), 1u);
  const Lines contacts_before = crm("A", "SELECT COUNT(*) FROM contacts");

  const std::size_t cycles_ended = lines_starting(a, "[sync] pull: 0 messages pending");
  const auto cycle_started = std::chrono::steady_clock::now();
  const int cycle = a.send("sync_now");
  ASSERT_TRUE(wait_for_line(a, "[sync] applying batch with " + std::to_string(operations) + " ops"));
  const std::size_t applied_lines = lines_starting(a, "[sync] applied ");
  std::vector<double> status_ms;
  for (int i = 0; i < 20; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.call("get_sync_manager_status").value("ok", false));
    status_ms.push_back(millis_since(started));
  }
  const bool status_inside = lines_starting(a, "[sync] applied ") == applied_lines;
  auto started = std::chrono::steady_clock::now();
  const json listed = a.value("list_contacts", {{"limit", 100000}});
  const double list_ms = millis_since(started);
  EXPECT_EQ(std::to_string(listed.size()), contacts_before.at(0)) << "the message is not committed yet";
  started = std::chrono::steady_clock::now();
  json written = a.call("create_contact", {{"data", {{"first_name", "Typed"}, {"last_name", "Meanwhile"}}}, {"userId", user("A")}});
  const double write_ms = millis_since(started);
  json result = a.wait(cycle)["value"];
  const double cycle_ms = millis_since(cycle_started);
  EXPECT_EQ(result["errors"], json::array());
  EXPECT_EQ(result["pulled"], operations);
  EXPECT_TRUE(status_inside) << "the 20 calls were meant to fall inside the apply; it ended first";
  EXPECT_LT(median(status_ms), 100.0);
  std::cout << "one message of " << operations << " operations: cycle " << cycle_ms << " ms; status median "
            << median(status_ms) << " ms, slowest " << *std::max_element(status_ms.begin(), status_ms.end())
            << " ms; list_contacts " << list_ms << " ms; create_contact " << write_ms << " ms ("
            << (written.value("ok", false) ? std::string("ok") : written.value("error", std::string())) << ")" << std::endl;

  const int parts_operations = soak() ? 80000 : 5000;
  const int messages = parts_operations / 100;
  for (int m = 0; m < messages; m += 64) {
    Lines payloads;
    for (int k = m; k < std::min(messages, m + 64); ++k) {
      SyncBatch part{kSiblingId, {}, {}};
      for (int i = 0; i < 100; ++i) part.operations.push_back(contact_insert("part-" + std::to_string(k * 100 + i)));
      payloads.push_back(Sibling::payload(part));
    }
    ASSERT_EQ(sibling().send({id("A")}, payloads), payloads.size());
  }
  const std::size_t hundreds = lines_starting(a, "[sync] applying batch with 100 ops");
  const int parts = a.send("sync_now");
  ASSERT_TRUE(wait_for_line(a, "[sync] applying batch with 100 ops", hundreds));
  std::vector<double> write_between_ms;
  bool answered_first = true;
  for (int i = 0; i < 3; ++i) {
    started = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.call("create_contact", {{"data", {{"first_name", "Between"}, {"last_name", std::to_string(i)}}},
                                          {"userId", user("A")}})
                    .value("ok", false));
    write_between_ms.push_back(millis_since(started));
    answered_first = answered_first && lines_starting(a, "[sync] pull: 0 messages pending") == cycles_ended + 1;
  }
  EXPECT_EQ(a.wait(parts)["value"]["pulled"], parts_operations);
  EXPECT_TRUE(answered_first) << "each write answered before the cycle ended";
  std::cout << messages << " messages of 100 operations: create_contact median " << median(write_between_ms)
            << " ms, slowest " << *std::max_element(write_between_ms.begin(), write_between_ms.end()) << " ms"
            << std::endl;
}

// Row 5: a sibling's deal with amount "lots" is refused with an error naming the column; the deal
// beside it applies, and the list, each deal and the pipeline show every deal stored.
TEST_F(SyncStallTest, ABadlyTypedDealIsRefusedAndTheListShowsEveryStoredDeal) {
  DriverDevice& a = device("A");
  create("A", "create_deal", {{"name", "Own"}, {"amount", 5000}});
  auto deal = [](const std::string& deal_id, const json& amount) {
    SyncOp op;
    op.entity_type = "deal";
    op.entity_id = deal_id;
    op.op_type = "INSERT";
    op.field_values = json{{"id", deal_id},         {"name", deal_id},       {"stage", "lead"},
                           {"amount", amount},      {"currency", "USD"},     {"close_date", nullptr},
                           {"company_id", nullptr}, {"contact_id", nullptr}, {"description", nullptr},
                           {"probability", 10},     {"created_by", "sib"},   {"created_at", "2025-01-01 00:00:00"},
                           {"updated_at", "2025-01-01 00:00:00"}};
    op.timestamp = "2025-01-01 00:00:00";
    return op;
  };
  ASSERT_EQ(sibling().send({id("A")}, SyncBatch{kSiblingId, {}, {deal("bad-deal", "lots"), deal("fine-deal", 250.5)}}),
            1u);
  EXPECT_EQ(sync("A")["pulled"], 1);
  EXPECT_TRUE(wait_for_line(a, "[sync] apply error deal/bad-deal: Insert failed: Invalid value for column amount: "
                               "expected a number, got \"lots\""));

  const Lines stored = crm("A", "SELECT name FROM deals ORDER BY name");
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "bad-deal"), 0);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), "fine-deal"), 1);
  const json listed = a.value("list_deals", {{"limit", 1000}});
  Lines names;
  for (const json& d : listed) {
    names.push_back(d["name"]);
    EXPECT_EQ(a.value("get_deal", {{"id", d["id"]}})["name"], d["name"]);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, stored);
  std::size_t counted = 0;
  for (const json& stage : a.value("get_pipeline_summary")) counted += stage.value("count", std::size_t{0});
  EXPECT_EQ(counted, stored.size());
}

// Row 6: junk from a sibling fills the quarantine no further than its bounds, the oldest files going
// first with a line each: 64 MB and, in the long form, 1,000 files.
TEST_F(SyncStallTest, TheQuarantineStaysUnderItsBounds) {
  if (kSanitized) GTEST_SKIP() << "66 MB of junk takes minutes under the sanitizers";
  DriverDevice& a = device("A");
  const std::string dropped = "[sync] quarantine over its limit: dropped ";
  std::size_t dropped_before = lines_starting(a, dropped);
  // Three messages of 22 MB, each under the relay's request limit, together over the bound.
  for (char fill : {'a', 'b', 'c'})
    ASSERT_EQ(sibling().send({id("A")}, Lines{std::string(22u << 20, fill) + "!"}), 1u);
  EXPECT_EQ(sync("A")["pulled"], 0);
  std::uintmax_t bytes = 0;
  quarantined_files("A", &bytes);
  EXPECT_LE(bytes, 64u << 20);
  EXPECT_GT(bytes, 44u << 20) << "the two newest messages stay";
  EXPECT_GE(lines_starting(a, dropped), dropped_before + 1);
  std::cout << "quarantine after 66 MB of junk: " << bytes << " bytes" << std::endl;

  if (!soak()) return;
  dropped_before = lines_starting(a, dropped);
  const std::size_t kept = quarantined_files("A");
  const int junk = 1010;
  for (int m = 0; m < junk; m += 64) {
    Lines payloads;
    for (int k = m; k < std::min(junk, m + 64); ++k) payloads.push_back("junk " + std::to_string(k) + "!");
    ASSERT_EQ(sibling().send({id("A")}, payloads), payloads.size());
  }
  EXPECT_EQ(sync("A")["pulled"], 0);
  EXPECT_EQ(quarantined_files("A"), 1000u);
  EXPECT_EQ(lines_starting(a, dropped), dropped_before + kept + junk - 1000);
}

}  // namespace
}  // namespace tovrell::sync::testing
