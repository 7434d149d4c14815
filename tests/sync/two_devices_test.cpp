// Two devices of one account, each a driver process with its own folders, syncing through the relay
// program: records of every kind made, changed and deleted on both end up identical on both.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "app/temp_dir.h"
#include "db/connection.h"
#include "two_devices_process.h"

namespace tovrell::sync::testing {
namespace {

using nlohmann::json;

constexpr const char* kPassword = "a long relay password";
// These tables are compared row by row once both devices have stopped, and each must hold at least
// one row by then.
constexpr const char* kTables[] = {"contacts", "companies", "deals", "tasks", "notes", "calendar_events"};

// Every row of a table, every column quoted by SQLite, in id order.
std::vector<std::string> dump(const std::filesystem::path& file, const std::string& table) {
  // The database file is opened directly, so callers stop the driver process that owns it first.
  auto conn = db::Connection::open(file.string());
  EXPECT_TRUE(conn.ok());
  auto columns = db::Statement::prepare(*conn, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(columns.ok());
  EXPECT_TRUE(columns->bind_text(1, table).ok());
  // Builds one expression per row: columns id and name give "quote(id) || '|' || quote(name)".
  // quote() turns NULL into the text NULL; a bare NULL would make the whole concatenation NULL. It
  // also keeps the number 1 distinct from the text '1'.
  std::string row_sql;
  while (*columns->step()) row_sql += (row_sql.empty() ? "" : " || '|' || ") + std::string("quote(") + *columns->text(0) + ")";
  // A table name cannot be bound here, so it is spliced into the SQL; callers pass only names from
  // kTables.
  auto rows = db::Statement::prepare(*conn, "SELECT " + row_sql + " FROM " + table + " ORDER BY id");
  EXPECT_TRUE(rows.ok()) << table;
  std::vector<std::string> out;
  while (*rows->step()) out.push_back(*rows->text(0));
  return out;
}

// The lines the sync engine writes in these runs.
bool is_known_sync_line(const std::string& line) {
  // Static, so the patterns are compiled once and not for each line checked. Counts and ids are
  // left open, the wording is not.
  static const std::regex known[] = {
      std::regex(R"(\[sync\] refreshed devices: \d+ found)"),
      std::regex(R"(\[sync\] push: \d+ entries, \d+ targets)"),
      std::regex(R"(\[sync\] push: no other devices — NOT marking as synced)"),
      std::regex(R"(\[sync\] push: stored \d+ messages on relay)"),
      std::regex(R"(\[sync\] pull: \d+ messages pending)"),
      std::regex(R"(\[sync\] applying batch with \d+ ops from [0-9a-f-]{36})"),
      std::regex(R"(\[sync\] applied (INSERT|UPDATE|DELETE) (contact|company|deal|task|note|calendar_event)/[0-9a-f-]{8})"),
      std::regex(R"(\[sync\] new device in the account: \d+ records queued)"),
  };
  // regex_match needs the whole line to fit, so a known line with extra text at its end counts as
  // unknown.
  for (const std::regex& r : known) {
    if (std::regex_match(line, r)) return true;
  }
  return false;
}

// Gives each test its own relay process and temporary folder, so no records or accounts carry over
// between tests. Devices are added with set_up_device, and the name given there is the key for the
// ids that the other helpers look up.
class TwoDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the real one is
    // known only from the relay's first output line.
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

  // Signs the local account up, creates the device identity, stores the credentials and enrols.
  std::unique_ptr<DriverDevice> set_up_device(const std::string& name) {
    // The name is also the device's folder under root_, so two devices in one test need different
    // names.
    auto device = std::make_unique<DriverDevice>(root_.path() / name, relay_url_);
    json session = device->value("signup", {{"username", "ann"}, {"password", kPassword}, {"displayName", "Ann"}});
    // Each device signs up locally for itself, so the user id is kept per device and commands must
    // pass the one belonging to the device they run on.
    user_ids_[name] = session["user_id"].get<std::string>();
    device_ids_[name] = device->value("initialize_device", {{"deviceName", name}})["device_id"].get<std::string>();
    // A command with nothing to return answers JSON null, which is what a default json() compares
    // equal to.
    EXPECT_EQ(device->value("sync_set_credentials", {{"username", "ann"}, {"password", kPassword}}), json());
    EXPECT_TRUE(device->value("sync_register_device", {{"username", "ann"}, {"password", kPassword}, {"deviceName", name}})
                    .is_string());
    return device;
  }

  // Ids of one device's records, by kind.
  struct Made {
    // `gone` is a contact and `dropped` an event that change_records deletes; the other records
    // outlive it, so their tables still have rows to compare.
    std::string company, contact, gone, deal, task, note, event, dropped;
  };

  // One record of each kind, and `extra_contacts` more contacts; `tag` keeps the devices' texts apart.
  Made create_records(DriverDevice& d, const std::string& tag, int extra_contacts) {
    // `tag` must be a name already given to set_up_device: operator[] on an unknown one would
    // quietly insert and use an empty user id.
    const std::string user = user_ids_[tag];
    auto id_of = [](const json& record) { return record["id"].get<std::string>(); };
    Made m;
    m.company = id_of(d.value("create_company", {{"data", {{"name", tag + " Corp"}, {"city", "Oslo"}}}, {"userId", user}}));
    m.contact = id_of(d.value("create_contact", {{"data", {{"first_name", tag + "-Ann"}, {"last_name", "Lee"}}}, {"userId", user}}));
    m.gone = id_of(d.value("create_contact", {{"data", {{"first_name", tag + "-Gone"}, {"last_name", "X"}}}, {"userId", user}}));
    d.value("link_contact_company", {{"contactId", m.contact}, {"companyId", m.company}, {"role", "CEO"}});
    // The deal names the company and contact, and the task below names the deal, so these are
    // created in that order.
    m.deal = id_of(d.value("create_deal", {{"data", {{"name", tag + " deal"}, {"amount", 5000}, {"company_id", m.company}, {"contact_id", m.contact}}}, {"userId", user}}));
    m.task = id_of(d.value("create_task", {{"data", {{"title", tag + " call"}, {"entity_type", "deal"}, {"entity_id", m.deal}}}, {"userId", user}}));
    m.note = id_of(d.value("create_note", {{"data", {{"title", tag + " note"}, {"body", "first"}}}, {"userId", user}}));
    m.event = id_of(d.value("create_event", {{"data", {{"title", tag + " meeting"}, {"start_time", "2030-01-01 10:00:00"}, {"end_time", "2030-01-01 11:00:00"}}}, {"userId", user}}));
    m.dropped = id_of(d.value("create_event", {{"data", {{"title", tag + " dropped"}, {"start_time", "2030-02-01 10:00:00"}, {"end_time", "2030-02-01 11:00:00"}}}, {"userId", user}}));
    // With 120 extras a device holds 122 contacts, a company, a deal, a task, a note and two
    // events: 128 records, besides the link.
    for (int i = 0; i < extra_contacts; ++i) {
      d.value("create_contact", {{"data", {{"first_name", tag + "-" + std::to_string(i)}, {"last_name", "Bulk"}}}, {"userId", user}});
    }
    return m;
  }

  // Changes and deletes of a device's own records.
  void change_records(DriverDevice& d, const std::string& tag, const Made& m) {
    // Only records this device made itself are touched here; edits across devices are made in the
    // test body.
    const std::string user = user_ids_[tag];
    d.value("update_deal_stage", {{"id", m.deal}, {"newStage", "proposal"}, {"userId", user}});
    d.value("complete_task", {{"id", m.task}, {"userId", user}});
    d.value("update_note", {{"id", m.note}, {"data", {{"title", tag + " note"}, {"body", "second"}}}, {"userId", user}});
    d.value("update_event", {{"id", m.event}, {"data", {{"title", tag + " meeting moved"}, {"start_time", "2030-01-02 10:00:00"}, {"end_time", "2030-01-02 11:00:00"}, {"all_day", false}}}, {"userId", user}});
    d.value("update_contact", {{"id", m.contact}, {"data", {{"first_name", tag + "-Ann"}, {"last_name", "Lee-Smith"}, {"email", "ann@example.com"}}}, {"userId", user}});
    d.value("delete_event", {{"id", m.dropped}});
    d.value("delete_contact", {{"id", m.gone}, {"userId", user}});
  }

  // Rounds of sync_now on both until everything is sent and nothing new arrives; the number of rounds.
  int sync_until_quiet(DriverDevice& a, DriverDevice& b) {
    // The bound turns an endless echo, where each device sends back what it has just received,
    // into a failure and not a hang.
    for (int round = 0; round < 8; ++round) {
      // A finishes before B starts, so B can receive A's changes in the same round, while B's own
      // changes reach A in the next round at the earliest.
      json ra = a.value("sync_now");
      json rb = b.value("sync_now");
      EXPECT_EQ(ra["errors"], json::array());
      EXPECT_EQ(rb["errors"], json::array());
      // The result is the index of the first round without traffic: work in rounds 0 and 1 and
      // silence in round 2 returns 2. Both counters of both devices must be zero, since one side
      // may be idle while the other still has work.
      if (ra["pulled"] == 0 && rb["pulled"] == 0 && ra["pushed"] == 0 && rb["pushed"] == 0) return round;
    }
    ADD_FAILURE() << "the devices kept exchanging changes";
    return 8;
  }

  // The conflict rule compares update times to the second: edits wait for the next second so that
  // each one is later than the write it follows.
  static void next_second() {
    // Waits for the clock to show another second, which takes at most about one second.
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Members are destroyed in reverse order, so the relay's process object goes before the folder
  // that holds its database.
  tovrell::testing::TempDir root_;
  std::unique_ptr<ChildProcess> relay_;
  std::string relay_url_;
  std::map<std::string, std::string> user_ids_;
  std::map<std::string, std::string> device_ids_;
};

TEST_F(TwoDevicesTest, EveryRecordKindConvergesOnBothDevices) {
  auto a = set_up_device("A");
  auto b = set_up_device("B");
  const Made on_a = create_records(*a, "A", 120);  // more than one batch of 100 rows
  const Made on_b = create_records(*b, "B", 10);
  // What B pushes in round 0 reaches A in round 1 at the earliest, so round 2 is the first that
  // can be quiet.
  EXPECT_GE(sync_until_quiet(*a, *b), 2) << "A's backlog needs two pushes";

  next_second();
  // No sync runs between here and the next sync_until_quiet, so each device makes its edits
  // without having seen the other's.
  change_records(*a, "A", on_a);
  change_records(*b, "B", on_b);
  // Each device also edits or deletes what the other made.
  a->value("update_company", {{"id", on_b.company}, {"data", {{"name", "B Corp renamed by A"}}}, {"userId", user_ids_["A"]}});
  // A has just changed the body of this note in change_records, so a delete on one device meets an
  // edit on the other. B's own note stays, which keeps the notes table from being empty.
  b->value("delete_note", {{"id", on_a.note}, {"userId", user_ids_["B"]}});
  // Both edit B's contact in the same round: one of the two versions wins on both devices.
  a->value("update_contact", {{"id", on_b.contact}, {"data", {{"first_name", "B-Ann"}, {"last_name", "Edited-on-A"}}}, {"userId", user_ids_["A"]}});
  // The round count does not matter here; the call still checks that neither device reports errors
  // and that the exchange ends.
  sync_until_quiet(*a, *b);

  for (DriverDevice* d : {a.get(), b.get()}) {
    json status = d->value("get_sync_manager_status");
    EXPECT_EQ(status["pending_outbound"], 0);
    // With two devices enrolled the expected size is 2, so the list includes the device that is
    // asking.
    EXPECT_EQ(status["other_devices"].size(), 2u);
    EXPECT_EQ(d->value("get_unsynced_ops"), json::array());
  }
  // Each device's `contact` remains and its `gone` is deleted, which leaves 2 + 120 + 10 = 132.
  // The limit of 500 lies well above that, so surplus rows would show.
  EXPECT_EQ(a->value("list_contacts", {{"limit", 500}}).size(), 2u + 120u + 10u);

  // Both processes must have exited before their database files are opened and their complete
  // stderr output is examined.
  EXPECT_EQ(a->stop(), 0);
  EXPECT_EQ(b->stop(), 0);
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    const auto on_a = dump(a->crm_file(), table);
    // Two empty dumps would be equal and prove nothing.
    EXPECT_FALSE(on_a.empty());
    EXPECT_EQ(on_a, dump(b->crm_file(), table));
  }

  // Every stderr line has to be accounted for: it is either a sync line of known form or the
  // notice about the Secret Service.
  for (DriverDevice* d : {a.get(), b.get()}) {
    std::vector<std::string> sync_lines;
    for (const std::string& line : d->stderr_lines()) {
      if (line.starts_with("[sync] ")) sync_lines.push_back(line);
      else EXPECT_TRUE(line.starts_with("Secret Service unavailable")) << line;
    }
    for (const std::string& line : sync_lines) EXPECT_TRUE(is_known_sync_line(line)) << line;
    auto has = [&](const std::string& wanted) {
      return std::find(sync_lines.begin(), sync_lines.end(), wanted) != sync_lines.end();
    };
    // Exact comparison, unlike the patterns above: both devices must have seen exactly two
    // devices, and each must have stored a single batch for its one peer at least once.
    EXPECT_TRUE(has("[sync] refreshed devices: 2 found"));
    EXPECT_TRUE(has("[sync] push: stored 1 messages on relay"));
  }
  const std::vector<std::string>& a_lines = a->stderr_lines();
  // A's backlog is longer than a batch, so one push is filled to 100 entries. There is 1 target
  // although 2 devices are found, because the sender is left out.
  EXPECT_NE(std::find(a_lines.begin(), a_lines.end(), "[sync] push: 100 entries, 1 targets"), a_lines.end());
  const std::string from_b = "[sync] applying batch with ";
  // The sender is logged with its full device id, so this shows that A applied a batch from B in
  // particular.
  EXPECT_TRUE(std::any_of(a_lines.begin(), a_lines.end(), [&](const std::string& l) {
    return l.starts_with(from_b) && l.ends_with(" from " + device_ids_["B"]);
  }));
  // The one contact B deletes is its own `gone`, so this line shows that the delete travelled to A
  // and was applied there.
  EXPECT_TRUE(std::any_of(a_lines.begin(), a_lines.end(),
                          [](const std::string& l) { return l.starts_with("[sync] applied DELETE contact/"); }));
}

// What global_search finds for `query`, as "type:id" texts.
std::vector<std::string> found(DriverDevice& d, const std::string& query) {
  // Hits keep the order of the reply. Tests compare the whole vector or its size, so a stale extra
  // hit fails just as a missing one does.
  std::vector<std::string> out;
  for (const json& hit : d.value("global_search", {{"query", query}}))
    out.push_back(hit["entity_type"].get<std::string>() + ":" + hit["entity_id"].get<std::string>());
  return out;
}

TEST_F(TwoDevicesTest, SearchOnTheOtherDeviceFollowsCreateRenameAndDelete) {
  auto a = set_up_device("A");
  auto b = set_up_device("B");
  const std::string user = user_ids_["A"];
  const std::string id =
      a->value("create_contact", {{"data", {{"first_name", "Ann"}, {"last_name", "Quillfeather"}}}, {"userId", user}})["id"];
  const std::string note = a->value("create_note", {{"data", {{"title", "Plans"}, {"body", "zeppelin route"}}}, {"userId", user}})["id"];
  sync_until_quiet(*a, *b);
  // B ran no create command itself, so a hit means that applying a synced change also updates what
  // its search reads.
  EXPECT_EQ(found(*b, "Quillfeather"), std::vector<std::string>{"contact:" + id});
  EXPECT_EQ(found(*b, "zeppelin"), std::vector<std::string>{"note:" + note});

  next_second();
  a->value("update_contact", {{"id", id}, {"data", {{"first_name", "Ann"}, {"last_name", "Ravenscroft"}}}, {"userId", user}});
  sync_until_quiet(*a, *b);
  EXPECT_EQ(found(*b, "Ravenscroft"), std::vector<std::string>{"contact:" + id});
  // Finding the new name is not enough: the text of the old one must also have left B's search.
  EXPECT_EQ(found(*b, "Quillfeather"), std::vector<std::string>{});

  // There is no wait before this delete, so it may share a second with the rename, and B must
  // still drop the contact.
  a->value("delete_contact", {{"id", id}, {"userId", user}});
  sync_until_quiet(*a, *b);
  EXPECT_EQ(found(*b, "Ravenscroft"), std::vector<std::string>{});
}

// One device renames a deal and changes its amount, the other moves its stage a second later: both
// end with the same whole deal, the later change's.
TEST_F(TwoDevicesTest, AStageMoveAndAnEditOfOneDealConverge) {
  auto a = set_up_device("A");
  auto b = set_up_device("B");
  const std::string id = a->value("create_deal", {{"data", {{"name", "Big"}, {"amount", 100}}}, {"userId", user_ids_["A"]}})["id"];
  sync_until_quiet(*a, *b);
  // Ensures that A's edit is later than the creation both devices now hold.
  next_second();
  a->value("update_deal", {{"id", id}, {"data", {{"name", "Big renamed"}, {"amount", 999}}}, {"userId", user_ids_["A"]}});
  // Makes B's move strictly later than A's edit; with equal stamps the test could not say in
  // advance which version wins.
  next_second();
  // B has not synced since A's edit, so its copy still says "Big" and 100, and those values go out
  // along with the new stage.
  b->value("update_deal_stage", {{"id", id}, {"newStage", "won"}, {"userId", user_ids_["B"]}});
  sync_until_quiet(*a, *b);
  json on_a = a->value("get_deal", {{"id", id}});
  json on_b = b->value("get_deal", {{"id", id}});
  // updated_at is compared too: the losing device must take over the winner's stamp along with its
  // values.
  for (const char* field : {"name", "stage", "amount", "currency", "description", "probability", "updated_at"})
    EXPECT_EQ(on_a[field], on_b[field]) << field;
  EXPECT_EQ(on_b["stage"], "won");
  EXPECT_EQ(on_b["name"], "Big") << "the stage move carried B's whole deal, and it is the later change";
}

// A thousand records reach the other device in one cycle on each side, again after a re-queue, and a
// device that joins afterwards gets all of them from one cycle of a device that has them.
TEST_F(TwoDevicesTest, ABacklogArrivesInOneCycleAndALateDeviceGetsEverything) {
  // A multiple of the batch size of 100, so that kRecords / 100 is the exact number of batches.
  constexpr int kRecords = 1000;
  auto a = set_up_device("A");
  auto b = set_up_device("B");
  for (int i = 0; i < kRecords; ++i)
    a->value("create_contact", {{"data", {{"first_name", "P" + std::to_string(i)}, {"last_name", "Bulk"}}}, {"userId", user_ids_["A"]}});
  // The limit is far above kRecords, so duplicates would raise the count and not be cut off.
  auto count_contacts = [](DriverDevice& d) { return d.value("list_contacts", {{"limit", 5000}}).size(); };

  json pushed = a->value("sync_now");
  // `pushed` counts batches and `pulled` counts records: the same thousand contacts are 10 on A's
  // side and 1000 on B's.
  EXPECT_EQ(pushed["pushed"], kRecords / 100);
  EXPECT_EQ(pushed["errors"], json::array());
  json pulled = b->value("sync_now");
  EXPECT_EQ(pulled["pulled"], kRecords);
  EXPECT_EQ(count_contacts(*b), static_cast<std::size_t>(kRecords));

  // Queues every record again and returns how many. B holds them all by now, yet its next pull
  // still counts 1000, and none may be left pending on A.
  EXPECT_EQ(a->value("sync_force_resync"), kRecords);
  EXPECT_EQ(a->value("sync_now")["pushed"], kRecords / 100);
  EXPECT_EQ(b->value("sync_now")["pulled"], kRecords);
  EXPECT_EQ(a->value("get_sync_manager_status")["pending_outbound"], 0);

  auto c = set_up_device("C");
  // A has to sync before C does: this is the cycle in which A notices the new device and queues
  // its records for it.
  EXPECT_EQ(a->value("sync_now")["errors"], json::array());
  json first = c->value("sync_now");
  EXPECT_EQ(first["errors"], json::array());
  EXPECT_EQ(count_contacts(*c), static_cast<std::size_t>(kRecords));
  // The last record made, so the tail of the backlog arrived as well and can be searched on C.
  EXPECT_EQ(found(*c, "P999").size(), 1u);
  EXPECT_EQ(a->stop(), 0);
  const auto& lines = a->stderr_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync] new device in the account: 1000 records queued"), lines.end());
}

TEST_F(TwoDevicesTest, CredentialsAreReadBackAfterARestartAndTheModeIsManual) {
  auto a = set_up_device("A");
  // The mode is switched to auto and confirmed here, so that "manual" after the restart shows the
  // setting is not carried over.
  EXPECT_EQ(a->value("sync_set_mode", {{"mode", "auto"}}), json());
  EXPECT_EQ(a->value("sync_get_mode"), "auto");
  a->value("create_contact", {{"data", {{"first_name", "Solo"}, {"last_name", "One"}}}, {"userId", user_ids_["A"]}});
  EXPECT_EQ(a->stop(), 0);

  // Starts the process again on the same folders, so anything it still knows comes from what it
  // stored.
  a->start();
  json status = a->value("get_sync_manager_status");
  EXPECT_EQ(status["mode"], "manual");
  EXPECT_EQ(status["registered"], true);
  EXPECT_EQ(status["device_id"], device_ids_["A"]);
  // Read before the first sync_now after the restart; at this point the relay's user id is still
  // unset.
  EXPECT_EQ(status["relay_user_id"], nullptr);
  // No credentials are passed after the restart, so a cycle without errors depends on the stored
  // ones being read back.
  json result = a->value("sync_now");
  EXPECT_EQ(result["errors"], json::array());
  EXPECT_EQ(result["pushed"], 0);
  EXPECT_EQ(a->value("get_sync_manager_status")["pending_outbound"], 1) << "no other device: nothing marked";
  EXPECT_EQ(a->stop(), 0);
  const auto& lines = a->stderr_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync] push: no other devices \u2014 NOT marking as synced"),
            lines.end());
}

}  // namespace
}  // namespace tovrell::sync::testing
