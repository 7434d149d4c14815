// What a large record, a hostile sibling device or a busy cycle could do to sync, tried with driver
// programs and the relay program: each row of the table is one way sync used to stall or split, and
// shows the devices going on. The hostile sibling is a device enrolled with the account's credentials
// that writes its messages by hand. ROBUST_SOAK=1 runs the long-apply row at full size.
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
SyncOp contact_insert(const std::string& id, const std::string& stamp = "2025-01-01 00:00:00") {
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

class SyncStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(TOVRELL_BINARY_DIR) + "/tovrell-relay", "--listen", "127.0.0.1:0", "--db",
                                 (root_.path() / "relay.db").string()},
        std::map<std::string, std::string>{}, root_.path() / "relay-stderr.txt");
    ASSERT_TRUE(relay_->started());
    const std::string banner = relay_->read_line();
    const std::string prefix = "listening on ";
    ASSERT_TRUE(banner.starts_with(prefix)) << banner;
    relay_url_ = "http://" + banner.substr(prefix.size());
  }

  // A driver that has signed up, made its device identity and enrolled with the account.
  DriverDevice& device(const std::string& name) {
    devices_[name] = std::make_unique<DriverDevice>(root_.path() / name, relay_url_);
    DriverDevice& d = *devices_[name];
    user_ids_[name] =
        d.value("signup", {{"username", "ann"}, {"password", kPassword}, {"displayName", "Ann"}})["user_id"].get<std::string>();
    ids_[name] = d.value("initialize_device", {{"deviceName", name}})["device_id"].get<std::string>();
    d.value("sync_set_credentials", {{"username", "ann"}, {"password", kPassword}});
    d.value("sync_register_device", {{"username", "ann"}, {"password", kPassword}, {"deviceName", name}});
    return d;
  }

  // A cycle on `name` that must report no error.
  json sync(const std::string& name) {
    json result = devices_.at(name)->value("sync_now");
    EXPECT_EQ(result["errors"], json::array()) << name;
    return result;
  }

  json create(const std::string& name, const std::string& cmd, const json& data) {
    return devices_.at(name)->value(cmd, {{"data", data}, {"userId", user_ids_[name]}});
  }

  Lines crm(const std::string& name, const std::string& sql) { return column(devices_.at(name)->crm_file(), sql); }

  std::size_t quarantined_files(const std::string& name, std::uintmax_t* bytes = nullptr) {
    const auto folder = root_.path() / name / "data" / "com.tovrell.app" / "quarantine";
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

  tovrell::testing::TempDir root_;
  std::unique_ptr<ChildProcess> relay_;
  std::string relay_url_;
  std::map<std::string, std::unique_ptr<DriverDevice>> devices_;
  std::map<std::string, std::string> user_ids_;
  std::map<std::string, std::string> ids_;
};

// Row 1: a 13 MB note with three devices reaches both others, and so do the changes made after it.
TEST_F(SyncStallTest, ALargeNoteReachesEveryDeviceAndChangesAfterItFollow) {
  device("A");
  device("B");
  device("C");
  const std::size_t size = 13u << 20;
  const std::string note = create("A", "create_note", {{"title", "Large"}, {"body", std::string(size, 'n')}})["id"];
  create("A", "create_contact", {{"first_name", "After"}, {"last_name", "Note"}});
  EXPECT_EQ(sync("A")["pushed"], 2) << "one message to each other device, each in a request of its own";
  for (const char* other : {"B", "C"}) {
    EXPECT_EQ(sync(other)["pulled"], 2);
    EXPECT_EQ(crm(other, "SELECT length(body) FROM notes WHERE id = '" + note + "'"), Lines{std::to_string(size)});
    EXPECT_EQ(crm(other, "SELECT first_name FROM contacts"), Lines{"After"});
  }

  next_second();
  devices_["A"]->value("update_note", {{"id", note}, {"data", {{"title", "Large, edited"}, {"body", std::string(size, 'e')}}},
                                       {"userId", user_ids_["A"]}});
  EXPECT_EQ(sync("A")["pushed"], 2);
  for (const char* other : {"B", "C"}) {
    EXPECT_EQ(sync(other)["pulled"], 1);
    EXPECT_EQ(crm(other, "SELECT title || ' ' || length(body) || ' ' || substr(body, 1, 3) FROM notes"),
              Lines{"Large, edited " + std::to_string(size) + " eee"});
  }
}

// Row 2: a sibling's batch with an 80,000-entry clock that names the receiver with -5 moves only the
// sibling's own entry, and the receiver's later pushes go through.
TEST_F(SyncStallTest, AHugeHostileClockMovesNothingButTheSendersEntry) {
  device("A");
  device("B");
  Sibling sibling(relay_url_);
  create("A", "create_contact", {{"first_name", "Ann"}, {"last_name", "Lee"}});
  EXPECT_EQ(sync("A")["pushed"], 2);
  const std::string own_entry = "SELECT sequence_number FROM sync_vector_clock WHERE device_id = '" + ids_["A"] + "'";
  const Lines own = crm("A", own_entry);
  ASSERT_EQ(own.size(), 1u);

  SyncBatch hostile{kSiblingId, {{ids_["A"], -5}, {kSiblingId, 12}}, {contact_insert("sib-1")}};
  for (int i = 0; i < 80000; ++i) hostile.vector_clock.push_back({"stranger-" + std::to_string(i), i});
  ASSERT_EQ(sibling.send({ids_["A"]}, hostile), 1u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sync("A")["pulled"], 1);
  std::cout << "a cycle pulling a message with an 80,000-entry clock: " << millis_since(started) << " ms" << std::endl;
  EXPECT_EQ(crm("A", own_entry), own) << "this device's own entry never moves";
  EXPECT_EQ(crm("A", "SELECT device_id || '=' || sequence_number FROM sync_vector_clock WHERE device_id <> '" +
                         ids_["A"] + "'"),
            Lines{std::string(kSiblingId) + "=12"});

  create("A", "create_contact", {{"first_name", "Later"}, {"last_name", "Lee"}});
  EXPECT_EQ(sync("A")["pushed"], 2);
  EXPECT_EQ(sync("B")["pulled"], 2);
  EXPECT_EQ(crm("B", "SELECT first_name FROM contacts ORDER BY first_name"), (Lines{"Ann", "Later"}));
}

// Row 3: a sibling's update stamped 9999-12-31 is kept in quarantine on both receivers and named in
// their results; their later edits of the record converge.
TEST_F(SyncStallTest, AFarFutureUpdateIsQuarantinedAndLaterEditsConverge) {
  device("A");
  device("C");
  Sibling sibling(relay_url_);
  const std::string id = create("A", "create_contact", {{"first_name", "Ann"}, {"last_name", "Lee"}})["id"];
  sync("A");
  EXPECT_EQ(sync("C")["pulled"], 1);

  // The record as A logged it, pinned far ahead.
  json record = json::parse(crm("A", "SELECT field_values FROM sync_oplog WHERE entity_id = '" + id + "'").at(0));
  record["last_name"] = "Pinned";
  record["updated_at"] = "9999-12-31 23:59:59";
  SyncOp pinned{"contact", id, "UPDATE", std::nullopt, record, "9999-12-31 23:59:59", kSiblingId, 1};
  ASSERT_EQ(sibling.send({ids_["A"], ids_["C"]}, SyncBatch{kSiblingId, {}, {pinned}}), 2u);
  for (const char* name : {"A", "C"}) {
    json result = devices_[name]->value("sync_now");
    EXPECT_EQ(result["errors"], json::array({std::string("Pull: batch from ") + kSiblingId +
                                             " has an operation stamped 9999-12-31 23:59:59, more than a day ahead "
                                             "of this device's clock; kept in quarantine"}))
        << name;
    EXPECT_EQ(quarantined_files(name), 1u) << name;
    EXPECT_EQ(crm(name, "SELECT last_name FROM contacts"), Lines{"Lee"}) << name;
  }

  next_second();
  devices_["A"]->value("update_contact", {{"id", id}, {"data", {{"first_name", "Ann"}, {"last_name", "Edited on A"}}},
                                          {"userId", user_ids_["A"]}});
  sync("A");
  sync("C");
  EXPECT_EQ(crm("C", "SELECT last_name FROM contacts"), Lines{"Edited on A"});
  next_second();
  devices_["C"]->value("update_contact", {{"id", id}, {"data", {{"first_name", "Ann"}, {"last_name", "Edited on C"}}},
                                          {"userId", user_ids_["C"]}});
  sync("C");
  sync("A");
  const std::string whole = "SELECT first_name || '|' || last_name || '|' || updated_at FROM contacts";
  EXPECT_EQ(crm("A", whole), crm("C", whole));
  EXPECT_EQ(crm("A", "SELECT last_name FROM contacts"), Lines{"Edited on C"});
}

// The lines of a running driver that start with `prefix`.
std::size_t lines_starting(const DriverDevice& d, const std::string& prefix) {
  const Lines lines = d.current_stderr_lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Waits until the running driver has written a line starting with `prefix`, for at most a minute.
bool wait_for_line(const DriverDevice& d, const std::string& prefix) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (lines_starting(d, prefix) == 0) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Row 4: while a cycle applies one message of many operations, the status answers at once (20 calls,
// median under 100 ms) and a list reads beside it; a write waits for that message's one transaction.
// Then, with the same operations in messages of a hundred, as devices send them, a write gets its turn
// between two messages, long before the cycle ends.
TEST_F(SyncStallTest, TheStatusAndCommandsAnswerWhileACycleApplies) {
  DriverDevice& a = device("A");
  Sibling sibling(relay_url_);
  const int operations = soak() ? 80000 : 5000;
  SyncBatch one{kSiblingId, {}, {}};
  for (int i = 0; i < operations; ++i) one.operations.push_back(contact_insert("one-" + std::to_string(i)));
  ASSERT_EQ(sibling.send({ids_["A"]}, one), 1u);

  const auto cycle_started = std::chrono::steady_clock::now();
  const int cycle = a.send("sync_now");
  ASSERT_TRUE(wait_for_line(a, "[sync] applying batch with " + std::to_string(operations) + " ops"));
  std::vector<double> status_ms;
  for (int i = 0; i < 20; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.call("get_sync_manager_status").value("ok", false));
    status_ms.push_back(millis_since(started));
  }
  const bool status_inside = lines_starting(a, "[sync] applied ") == 0;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(a.value("list_contacts", {{"limit", 50}}), json::array()) << "the message is not committed yet";
  const double list_ms = millis_since(started);
  started = std::chrono::steady_clock::now();
  json written = a.call("create_contact", {{"data", {{"first_name", "Typed"}, {"last_name", "Meanwhile"}}}, {"userId", user_ids_["A"]}});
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

  // Messages of a hundred operations, as devices send them.
  const int parts_operations = soak() ? 80000 : 10000;
  const int messages = parts_operations / 100;
  for (int m = 0; m < messages; m += 64) {
    Lines payloads;
    for (int k = m; k < std::min(messages, m + 64); ++k) {
      SyncBatch part{kSiblingId, {}, {}};
      for (int i = 0; i < 100; ++i) part.operations.push_back(contact_insert("part-" + std::to_string(k * 100 + i)));
      payloads.push_back(Sibling::payload(part));
    }
    ASSERT_EQ(sibling.send({ids_["A"]}, payloads), payloads.size());
  }
  const int parts = a.send("sync_now");
  ASSERT_TRUE(wait_for_line(a, "[sync] applying batch with 100 ops"));
  std::vector<double> write_between_ms;
  bool answered_first = true;
  for (int i = 0; i < 3; ++i) {
    started = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.call("create_contact", {{"data", {{"first_name", "Between"}, {"last_name", std::to_string(i)}}},
                                          {"userId", user_ids_["A"]}})
                    .value("ok", false));
    write_between_ms.push_back(millis_since(started));
    answered_first = answered_first && lines_starting(a, "[sync] pull: 0 messages pending") == 1;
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
  Sibling sibling(relay_url_);
  create("A", "create_deal", {{"name", "Own"}, {"amount", 5000}});
  auto deal = [](const std::string& id, const json& amount) {
    SyncOp op;
    op.entity_type = "deal";
    op.entity_id = id;
    op.op_type = "INSERT";
    op.field_values = json{{"id", id},           {"name", id},         {"stage", "lead"},
                           {"amount", amount},   {"currency", "USD"},  {"close_date", nullptr},
                           {"company_id", nullptr}, {"contact_id", nullptr}, {"description", nullptr},
                           {"probability", 10},  {"created_by", "sib"}, {"created_at", "2025-01-01 00:00:00"},
                           {"updated_at", "2025-01-01 00:00:00"}};
    op.timestamp = "2025-01-01 00:00:00";
    return op;
  };
  ASSERT_EQ(sibling.send({ids_["A"]}, SyncBatch{kSiblingId, {}, {deal("bad-deal", "lots"), deal("fine-deal", 250.5)}}), 1u);
  EXPECT_EQ(sync("A")["pulled"], 1);

  EXPECT_EQ(crm("A", "SELECT name FROM deals ORDER BY name"), (Lines{"Own", "fine-deal"}));
  const json listed = a.value("list_deals");
  ASSERT_EQ(listed.size(), 2u);
  for (const json& d : listed) EXPECT_EQ(a.value("get_deal", {{"id", d["id"]}})["name"], d["name"]);
  const json pipeline = a.value("get_pipeline_summary");
  int counted = 0;
  for (const json& stage : pipeline) counted += stage.value("count", 0);
  EXPECT_EQ(counted, 2) << pipeline.dump();

  EXPECT_EQ(a.stop(), 0);
  const Lines& lines = a.stderr_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[sync] apply error deal/bad-deal: Insert failed: Invalid value for column amount: expected a number, got \"lots\""),
            lines.end())
      << ::testing::PrintToString(lines);
}

// Row 6: junk from a sibling fills the quarantine no further than its bound of 1,000 files (and, in
// the long form, of 64 MB), the oldest files going first with a line each.
TEST_F(SyncStallTest, TheQuarantineStaysUnderItsBounds) {
  DriverDevice& a = device("A");
  Sibling sibling(relay_url_);
  const int junk = 1010;
  for (int m = 0; m < junk; m += 64) {
    Lines payloads;
    for (int k = m; k < std::min(junk, m + 64); ++k) payloads.push_back("junk " + std::to_string(k) + "!");
    ASSERT_EQ(sibling.send({ids_["A"]}, payloads), payloads.size());
  }
  EXPECT_EQ(sync("A")["pulled"], 0);
  EXPECT_EQ(quarantined_files("A"), 1000u);
  EXPECT_EQ(lines_starting(a, "[sync] quarantine over its limit: dropped "), 10u);

  if (soak()) {
    // Four messages of 20 MB: 80 MB sent, the folder keeps under 64 MB.
    for (char fill : {'a', 'b', 'c', 'd'}) ASSERT_EQ(sibling.send({ids_["A"]}, Lines{std::string(20u << 20, fill) + "!"}), 1u);
    EXPECT_EQ(sync("A")["pulled"], 0);
    std::uintmax_t bytes = 0;
    quarantined_files("A", &bytes);
    EXPECT_LE(bytes, 64u << 20);
    std::cout << "quarantine after 80 MB of junk: " << bytes << " bytes" << std::endl;
  }
}

}  // namespace
}  // namespace tovrell::sync::testing
