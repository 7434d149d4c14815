/*
 * Exercises the change log on a SQLite file: appending changes and deletes, listing and marking
 * unsent rows, queuing everything again, tombstones and the vector clock. The tests share a
 * fixture that gives each its own database and one connection; results are read back through the
 * library's readers or with plain SQL. Because each log starts empty, sequence ids can be written
 * as literals, the first row being 1. Failures are provoked inside SQLite, by dropped tables,
 * raising triggers or an authorizer. The JSON text of field values is tested on its own, without a
 * database.
 */
#include "storage/change_tracker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/transaction.h"
#include "model/record_json.h"
#include "util/timestamp.h"

using namespace tovrell;
using namespace tovrell::storage;
using namespace std::string_literals;

namespace {

// Holds one open database in a fresh temporary directory per test. The helpers report a failed
// query as a test failure and then return a value the caller can go on with.
class ChangeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/tovrell-change-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    auto opened = db::Connection::open(dir_ + "/tovrell.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    conn_ = std::move(opened).value();
    ASSERT_TRUE(conn_.exec("PRAGMA journal_mode=WAL;").ok());
    auto schema = conn_.exec(db::kCrmSchema);
    ASSERT_TRUE(schema.ok()) << schema.error();
    // The records inserted by the tests name u1 as their creator, so this user has to exist for
    // the foreign key to hold.
    exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1', 'ada', 'x', 'Ada')");
  }
  void TearDown() override {
    // Replacing the connection with an empty one closes the database before its files are
    // unlinked.
    conn_ = db::Connection();
    // The empty suffix stands for the database file itself. SQLite normally removes the -wal and
    // -shm files on the last close, so a failed unlink is ignored; rmdir needs all three gone.
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((dir_ + "/tovrell.db" + suffix).c_str());
    ::rmdir(dir_.c_str());
  }

  void exec(const std::string& sql) {
    auto done = conn_.exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }
  std::int64_t count(const std::string& sql) {
    auto stmt = db::Statement::prepare(conn_, sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    auto n = db::query_one<std::int64_t>(*stmt, [](const db::Statement& r) { return r.int64(0); });
    EXPECT_TRUE(n.ok()) << sql << ": " << n.error();
    // No COUNT gives -1, so a failed query cannot pass for an expected number. ASSERT is not
    // usable here because it returns without a value.
    return n.ok() ? *n : -1;
  }
  std::string text(const std::string& sql) {
    auto stmt = db::Statement::prepare(conn_, sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    auto t = db::query_one<std::string>(*stmt, [](const db::Statement& r) { return r.text(0); });
    EXPECT_TRUE(t.ok()) << sql << ": " << t.error();
    return t.ok() ? *t : "";
  }
  std::vector<model::OplogEntry> all_unsynced() {
    // A negative limit means no limit, so this is the whole unsent part of the log, oldest row
    // first.
    auto entries = get_unsynced(conn_, -1);
    EXPECT_TRUE(entries.ok()) << entries.error();
    return entries.ok() ? *entries : std::vector<model::OplogEntry>{};
  }
  // Record ids start again at id0 on each call while sequence ids run on, so a second call with
  // the same type logs further rows for the same records.
  void log_rows(int n, std::string_view type = "contact") {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(record_change(conn_, type, "id" + std::to_string(i), kOpInsert, std::nullopt, "{}").ok());
  }

  std::string dir_;
  db::Connection conn_;
};

// Denies one action to the connection, to make a chosen statement fail at prepare.
struct Deny {
  int action;
  std::string name;
};
// SQLite calls this while it compiles a statement, once for each thing the statement wants to do.
// SQLITE_OK lets the action through; SQLITE_DENY makes the prepare fail with an error text.
int deny_authorizer(void* data, int action, const char* a, const char* b, const char*, const char*) {
  auto* deny = static_cast<Deny*>(data);
  if (action != deny->action) return SQLITE_OK;
  // SQLite passes a function's name as the second string and the table of a column read as the
  // first. Either can be null, so the pointer is tested before the comparison.
  const char* subject = action == SQLITE_FUNCTION ? b : a;
  return subject && deny->name == subject ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

TEST(FieldValuesText, KeysComeOutInByteOrderWithExactValueForms) {
  // The key "name" is set first and last, and must come out once with the later value. Byte order
  // puts capitals before the underscore, the underscore before small letters and the two-byte é
  // last: Zeta, _under, all_day, and so on to été.
  FieldValues v;
  v.text("name", "Line\n\"quoted\" back\\slash")
      .optional_text("city", std::nullopt)
      .text("Zeta", "Дмитрий 東京")
      .integer("probability", 50)
      .optional_integer("neg", std::optional<std::int32_t>(-5))
      .optional_integer("none64", std::optional<std::int64_t>())
      .real("amount", 1000)
      .real("big", 1e16)
      .real("nan", std::nan(""))
      .optional_real("no_amount", std::nullopt)
      .boolean("all_day", true)
      .optional_boolean("flag", std::nullopt)
      .boolean("_under", false)
      .text("\xc3\xa9t\xc3\xa9", std::string("a\0b\x01", 4))
      .text("name", "replaced");
  EXPECT_EQ(v.to_json(),
            R"({"Zeta":"Дмитрий 東京","_under":false,"all_day":true,"amount":1000.0,"big":1e16,"city":null,)"
            R"("flag":null,"name":"replaced","nan":null,"neg":-5,"no_amount":null,"none64":null,)"
            R"("probability":50,"été":"a\u0000b\u0001"})");
  EXPECT_EQ(FieldValues().to_json(), "{}");
  EXPECT_EQ(FieldValues().text("k", "a\"b\\c\nd").to_json(), R"({"k":"a\"b\\c\nd"})");
}

TEST_F(ChangeLog, ContactCreateAppendsTheWorkedExampleRow) {
  const std::string id = "5a0c7d1e-2b3f-4c5d-8e6f-708192a3b4c5";
  const std::string now = "2026-12-17 05:00:00";
  // Added in the order a create command writes its columns; the text comes out sorted.
  FieldValues values;
  values.text("id", id)
      .text("first_name", "Test")
      .text("last_name", "Person")
      .optional_text("email", std::nullopt)
      .optional_text("phone", std::nullopt)
      .optional_text("job_title", std::nullopt)
      .optional_text("city", std::nullopt)
      .text("created_by", "u1")
      .text("created_at", now)
      .text("updated_at", now);
  ASSERT_TRUE(record_change(conn_, "contact", id, kOpInsert, std::nullopt, values.to_json()).ok());

  auto rows = all_unsynced();
  ASSERT_EQ(rows.size(), 1u);
  const auto& e = rows[0];
  EXPECT_EQ(e.entity_type, "contact");
  EXPECT_EQ(e.entity_id, id);
  EXPECT_EQ(e.op_type, "INSERT");
  EXPECT_EQ(e.changed_fields, std::nullopt);
  EXPECT_EQ(e.device_id, std::nullopt);
  // The row's time is taken when it is logged and has nothing to do with updated_at in the values,
  // so only its form can be checked.
  EXPECT_TRUE(is_timestamp(e.timestamp)) << e.timestamp;
  EXPECT_EQ(e.field_values,
            R"({"city":null,"created_at":"2026-12-17 05:00:00","created_by":"u1","email":null,"first_name":"Test",)"
            R"("id":"5a0c7d1e-2b3f-4c5d-8e6f-708192a3b4c5","job_title":null,"last_name":"Person","phone":null,)"
            R"("updated_at":"2026-12-17 05:00:00"})");
  EXPECT_EQ(count("SELECT synced FROM sync_oplog"), 0);

  const std::string changed = R"(["first_name","last_name","email","phone","job_title","city"])";
  ASSERT_TRUE(record_change(conn_, "contact", id, kOpUpdate, changed, R"({"id":"x"})").ok());
  rows = all_unsynced();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].op_type, "UPDATE");
  EXPECT_EQ(rows[1].changed_fields, changed);
  EXPECT_GT(rows[1].sequence_id, rows[0].sequence_id);
  // The page gets both texts as strings, never as nested JSON.
  EXPECT_EQ(model::to_json(rows[1]), R"({"sequence_id":2,"entity_type":"contact","entity_id":")" + id +
                                       R"(","op_type":"UPDATE","changed_fields":"[\"first_name\",\"last_name\",)"
                                       R"(\"email\",\"phone\",\"job_title\",\"city\"]","field_values":"{\"id\":\"x\"}",)"
                                       R"("timestamp":")" + rows[1].timestamp + R"(","device_id":null})");
}

TEST_F(ChangeLog, TextSurvivesTheLogByteForByte) {
  // The s suffix makes a std::string that keeps the NUL and what follows it; as a plain C string
  // the id would end after "id".
  const std::string id = "id\0with nul"s;
  const std::string values = FieldValues().text("body", "x\0y"s).to_json();
  ASSERT_TRUE(record_change(conn_, "note", id, kOpInsert, std::nullopt, values).ok());
  auto rows = all_unsynced();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entity_id, id);
  // The id holds the NUL as a raw byte, so it must be bound and read with its length. In the
  // values the NUL was already escaped by the JSON writer.
  EXPECT_EQ(rows[0].field_values, R"({"body":"x\u0000y"})");
}

TEST_F(ChangeLog, AppendsBelongToTheCallersTransaction) {
  {
    // Neither call below may commit by itself: the guard's destructor has to be able to take back
    // both log rows and the tombstone together with the caller's own changes.
    auto tx = db::Transaction::begin(conn_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(record_change(conn_, "deal", "d1", kOpInsert, std::nullopt, "{}").ok());
    ASSERT_TRUE(record_delete(conn_, "deal", "d1").ok());
  }  // not committed: rolled back
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);
  EXPECT_FALSE(is_tombstoned(conn_, "deal", "d1"));
}

TEST_F(ChangeLog, FailuresComeBackAsTheDatabaseText) {
  exec("DROP TABLE sync_oplog");
  EXPECT_EQ(record_change(conn_, "task", "t", kOpInsert, std::nullopt, "{}").error(), "no such table: sync_oplog");
  EXPECT_EQ(get_unsynced(conn_, 10).error(), "no such table: sync_oplog");
  EXPECT_EQ(mark_synced(conn_, 10).error(), "no such table: sync_oplog");
  // This overload marks exactly the listed ids, while the one above takes a single number and
  // marks everything up to it.
  EXPECT_EQ(mark_synced(conn_, std::vector<std::int64_t>{1}).error(), "no such table: sync_oplog");
  // The tombstone is still written when the log row fails; the log failure is what is reported.
  EXPECT_EQ(record_delete(conn_, "task", "t").error(), "no such table: sync_oplog");
  EXPECT_TRUE(is_tombstoned(conn_, "task", "t"));
  exec("DROP TABLE sync_tombstones");
  // The answer is a plain bool with no room for an error, so a table that cannot be read gives the
  // same answer as a record that was never deleted.
  EXPECT_FALSE(is_tombstoned(conn_, "task", "t"));
  exec("DROP TABLE sync_vector_clock");
  EXPECT_EQ(load_vector_clock(conn_).error(), "no such table: sync_vector_clock");
  EXPECT_EQ(store_clock_entry(conn_, "dev", 1).error(), "no such table: sync_vector_clock");
}

TEST_F(ChangeLog, DeletingTwiceGivesTwoDeleteRowsAndOneRenewedTombstone) {
  ASSERT_TRUE(record_delete(conn_, "company", "k1").ok());
  // Times have a resolution of one second and both deletes may fall into the same one. Setting the
  // first far back makes the renewal visible.
  exec("UPDATE sync_tombstones SET deleted_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(record_delete(conn_, "company", "k1").ok());

  auto rows = all_unsynced();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& e : rows) {
    EXPECT_EQ(e.op_type, "DELETE");
    EXPECT_EQ(e.entity_type, "company");
    EXPECT_EQ(e.entity_id, "k1");
    EXPECT_EQ(e.changed_fields, std::nullopt);
    EXPECT_EQ(e.field_values, std::nullopt);
    EXPECT_EQ(e.device_id, std::nullopt);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 1);
  const std::string deleted_at = text("SELECT deleted_at FROM sync_tombstones");
  EXPECT_NE(deleted_at, "2000-01-01 00:00:00");
  EXPECT_TRUE(is_timestamp(deleted_at)) << deleted_at;

  EXPECT_TRUE(is_tombstoned(conn_, "company", "k1"));
  EXPECT_FALSE(is_tombstoned(conn_, "contact", "k1"));
  EXPECT_FALSE(is_tombstoned(conn_, "company", "k2"));

  // The optional last argument names the device a delete came from and is stored in the log row;
  // without it the column stays null, as the rows above show.
  ASSERT_TRUE(record_delete(conn_, "contact", "c9", "peer-device").ok());
  EXPECT_EQ(all_unsynced().back().device_id, "peer-device");
}

TEST_F(ChangeLog, UnsentRowsHonourTheLimitOldestFirst) {
  log_rows(60);
  ASSERT_TRUE(mark_synced(conn_, 3).ok());  // ids 1..3 sent
  struct Case {
    std::int64_t limit;
    std::size_t expected;
  };
  // Of 60 rows, 3 are sent and 57 remain. Zero asks for nothing, any negative number down to the
  // smallest means no limit, and 100 simply yields the 57 there are.
  for (const Case& c : {Case{0, 0}, Case{-1, 57}, Case{std::numeric_limits<std::int64_t>::min(), 57},
                        Case{50, 50}, Case{100, 57}, Case{2, 2}}) {
    auto rows = get_unsynced(conn_, c.limit);
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->size(), c.expected) << "limit " << c.limit;
    // Rows 1 to 3 are sent, so index 0 must hold sequence id 4, index 1 holds 5, and so on without
    // a gap.
    for (std::size_t i = 0; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].sequence_id, static_cast<std::int64_t>(i + 4));
  }
}

TEST_F(ChangeLog, AnUnreadableRowIsLeftOutOfTheListButFailsASingleRead) {
  log_rows(1);
  // SQLite never converts a blob to text, not even in a text column, so this row cannot be read as
  // an entry. It gets sequence id 2 and the next one 3, between two good rows.
  exec("INSERT INTO sync_oplog (entity_type, entity_id, op_type) VALUES ('contact', X'6869', 'INSERT')");
  exec("INSERT INTO sync_oplog (entity_type, entity_id, op_type, timestamp) VALUES ('note', 'n', 'DELETE', X'00')");
  log_rows(1, "deal");

  auto rows = all_unsynced();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entity_type, "contact");
  EXPECT_EQ(rows[1].entity_type, "deal");

  struct Case {
    std::int64_t sequence_id;
    const char* error;
  };
  // The index in the message counts the selected columns from zero: entity_id is the third, hence
  // 2, and timestamp the seventh, hence 6. Changing the order of the SELECT below changes these
  // texts.
  for (const Case& c : {Case{2, "Invalid column type Blob at index: 2, name: entity_id"},
                        Case{3, "Invalid column type Blob at index: 6, name: timestamp"}}) {
    auto stmt = db::Statement::prepare(conn_,
                                       "SELECT sequence_id, entity_type, entity_id, op_type, changed_fields, "
                                       "field_values, timestamp, device_id FROM sync_oplog WHERE sequence_id = ?1");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->bind_int64(1, c.sequence_id).ok());
    auto entry = db::query_one<model::OplogEntry>(*stmt, oplog_entry_from_row);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), c.error);
  }
}

TEST_F(ChangeLog, MarkingUpToAnIdSendsOnlyUnsentRowsUpToIt) {
  log_rows(5);
  ASSERT_TRUE(mark_synced(conn_, 0).ok());  // below every row: nothing changes, still success
  EXPECT_EQ(all_unsynced().size(), 5u);
  ASSERT_TRUE(mark_synced(conn_, 3).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog WHERE synced = 1"), 3);
  ASSERT_TRUE(mark_synced(conn_, 3).ok());
  log_rows(1);  // appended after the pushed batch was read
  // The mark stops at the highest id that was pushed. Row 6 was logged after that batch was read,
  // so it has to stay unsent for the next push.
  ASSERT_TRUE(mark_synced(conn_, 5).ok());
  auto rows = all_unsynced();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sequence_id, 6);
}

TEST_F(ChangeLog, MarkingByIdsSendsExactlyThoseRows) {
  log_rows(6);
  // An empty list must mark nothing; it is not a shorthand for every row.
  ASSERT_TRUE(mark_synced(conn_, std::vector<std::int64_t>{}).ok());
  EXPECT_EQ(all_unsynced().size(), 6u);
  // Ids 99 and the largest integer belong to no row. They are passed over without an error and the
  // two real ones are still marked.
  ASSERT_TRUE(mark_synced(conn_, std::vector<std::int64_t>{2, 5, 99, std::numeric_limits<std::int64_t>::max()}).ok());
  std::vector<std::int64_t> left;
  for (const auto& e : all_unsynced()) left.push_back(e.sequence_id);
  EXPECT_EQ(left, (std::vector<std::int64_t>{1, 3, 4, 6}));
  // A re-queue between a cycle's read and its mark keeps rows that were not in the pushed batch unsent.
  auto requeued = force_resync(conn_);
  ASSERT_TRUE(requeued.ok()) << requeued.error();
  // The count covers all six rows of the log, not only the two that had been marked sent.
  EXPECT_EQ(*requeued, 6);
  // Marking up to 3 would also have marked row 2, which was not in this batch. Going by ids leaves
  // it unsent.
  ASSERT_TRUE(mark_synced(conn_, std::vector<std::int64_t>{1, 3}).ok());
  left.clear();
  for (const auto& e : all_unsynced()) left.push_back(e.sequence_id);
  EXPECT_EQ(left, (std::vector<std::int64_t>{2, 4, 5, 6}));
}

TEST_F(ChangeLog, ResyncOfAFullLogMakesEveryRowUnsentAndAppendsNothing) {
  log_rows(4);
  ASSERT_TRUE(mark_synced(conn_, 3).ok());
  // This contact has no log row. As the log is not empty, the call only resets the sent marks and
  // does not look for such records, so the result is 4 and not 5.
  exec("INSERT INTO contacts (id, first_name, last_name, created_by) VALUES ('c1', 'A', 'B', 'u1')");
  auto n = force_resync(conn_);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog WHERE synced = 0"), 4);
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(ChangeLog, ResyncOfAnEmptyLogQueuesEveryRecordAsItIsStored) {
  exec("INSERT INTO contacts (id, first_name, last_name, email, created_by, created_at, updated_at) "
       "VALUES ('c1', 'Ada', 'Lovelace', NULL, 'u1', 't0', 't1')");
  exec("INSERT INTO contacts (id, first_name, last_name, city, created_by) VALUES ('c2', 'Bo', 'Q\"', 'Kyiv', 'u1')");
  exec("INSERT INTO contacts (id, first_name, last_name, created_by) VALUES (X'00', 'Blob', 'Id', 'u1')");
  exec("INSERT INTO deals (id, name, amount, probability, created_by, created_at, updated_at) "
       "VALUES ('d1', 'Big', 1000, 50, 'u1', 't0', 't1')");
  exec("INSERT INTO deals (id, name, created_by, created_at, updated_at) VALUES ('d2', 'Small', 'u1', 't0', 't1')");
  exec("INSERT INTO calendar_events (id, title, start_time, end_time, all_day, created_by, created_at, updated_at) "
       "VALUES ('e1', 'Fair', 's', 'e', 1, 'u1', 't0', 't1')");

  auto n = force_resync(conn_);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 5);  // the contact whose id is not text is left out
  auto rows = all_unsynced();
  ASSERT_EQ(rows.size(), 5u);
  // Rows are queued one table after another, contacts before deals before calendar events, and
  // here by id within a table.
  const std::vector<std::pair<std::string, std::string>> order = {
      {"contact", "c1"}, {"contact", "c2"}, {"deal", "d1"}, {"deal", "d2"}, {"calendar_event", "e1"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].entity_type, order[i].first);
    EXPECT_EQ(rows[i].entity_id, order[i].second);
    EXPECT_EQ(rows[i].op_type, "INSERT");
    EXPECT_EQ(rows[i].changed_fields, std::nullopt);
    EXPECT_EQ(rows[i].device_id, std::nullopt);
  }
  EXPECT_EQ(rows[0].field_values,
            R"({"city":null,"created_at":"t0","created_by":"u1","email":null,"first_name":"Ada","id":"c1",)"
            R"("job_title":null,"last_name":"Lovelace","phone":null,"updated_at":"t1"})");
  EXPECT_NE(rows[1].field_values->find(R"("city":"Kyiv")"), std::string::npos);
  EXPECT_NE(rows[1].field_values->find(R"("last_name":"Q\"")"), std::string::npos);
  // Numbers read back from a table are written as reals, so probability is 50.0 here, while a
  // value added as an integer gives 50. Currency and stage were not inserted; they hold the
  // defaults of the schema.
  EXPECT_EQ(rows[2].field_values,
            R"({"amount":1000.0,"close_date":null,"company_id":null,"contact_id":null,"created_at":"t0",)"
            R"("created_by":"u1","currency":"USD","description":null,"id":"d1","name":"Big","probability":50.0,)"
            R"("stage":"lead","updated_at":"t1"})");
  EXPECT_NE(rows[3].field_values->find(R"("amount":null)"), std::string::npos);
  EXPECT_EQ(rows[4].field_values,
            R"({"all_day":1.0,"created_at":"t0","created_by":"u1","description":null,"end_time":"e",)"
            R"("entity_id":null,"entity_type":null,"id":"e1","location":null,"start_time":"s","title":"Fair",)"
            R"("updated_at":"t1"})");

  // The log is no longer empty: a second re-queue only resets it.
  ASSERT_TRUE(mark_synced(conn_, 100).ok());
  auto again = force_resync(conn_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog WHERE synced = 0"), 5);
}

TEST_F(ChangeLog, ResyncWritesANonFiniteRealAsZero) {
  auto stmt = db::Statement::prepare(
      conn_, "INSERT INTO deals (id, name, amount, created_by, created_at, updated_at) VALUES ('d', 'n', ?1, 'u1', 't', 't')");
  ASSERT_TRUE(stmt.ok());
  // Infinity is bound as a parameter because SQLite stores it as a real, whereas a bound NaN would
  // be stored as NULL and test something else.
  ASSERT_TRUE(stmt->bind_double(1, std::numeric_limits<double>::infinity()).ok());
  ASSERT_TRUE(stmt->run().ok());
  ASSERT_TRUE(force_resync(conn_).ok());
  auto rows = all_unsynced();
  ASSERT_EQ(rows.size(), 1u);
  // Keys are sorted, so amount comes first and these 11 characters end at the first digit of its
  // value. The result differs from the NaN given to FieldValues, which is written as null.
  EXPECT_EQ(rows[0].field_values->substr(0, 11), R"({"amount":0)");
}

TEST_F(ChangeLog, ResyncOfAnEmptyDatabaseGivesZeroTwice) {
  // After the first call the log is still empty, so the second one searches the tables again and
  // must find just as little.
  for (int i = 0; i < 2; ++i) {
    auto n = force_resync(conn_);
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, 0);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);
}

TEST_F(ChangeLog, ResyncFailuresRollEverythingBack) {
  exec("INSERT INTO contacts (id, first_name, last_name, created_by) VALUES ('c1', 'A', 'B', 'u1')");
  exec("INSERT INTO deals (id, name, created_by) VALUES ('d1', 'Big', 'u1')");

  // A count that cannot be read is an error, not an empty log that would queue every record again.
  Deny deny_count{SQLITE_FUNCTION, "count"};
  // SQLite keeps the pointer to the Deny object, so the object has to live until the authorizer is
  // taken off again.
  sqlite3_set_authorizer(conn_.raw(), deny_authorizer, &deny_count);
  EXPECT_EQ(force_resync(conn_).error(), "not authorized to use function: COUNT");
  // This has to come before the check below, whose own query uses COUNT and would be refused too.
  sqlite3_set_authorizer(conn_.raw(), nullptr, nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);

  // A table that cannot be read fails the call, and the rows of earlier tables are not left behind.
  Deny deny_tasks{SQLITE_READ, "tasks"};
  sqlite3_set_authorizer(conn_.raw(), deny_authorizer, &deny_tasks);
  // The contact and the deal can be read, and tasks is where the call fails. An empty log
  // afterwards shows that the whole call runs in one transaction.
  EXPECT_EQ(force_resync(conn_).error(), "access to tasks.id is prohibited");
  sqlite3_set_authorizer(conn_.raw(), nullptr, nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);

  // A log row that cannot be written fails the call instead of being counted as queued.
  exec("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON sync_oplog WHEN NEW.entity_type = 'deal' "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  // The contact's row goes in first, then the trigger stops the deal's row. RAISE(ABORT) undoes
  // only the failing statement, so the contact's row disappears only if the call rolls back its
  // transaction.
  EXPECT_EQ(force_resync(conn_).error(), "database or disk is full");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);
  EXPECT_FALSE(conn_.in_transaction());
  exec("DROP TRIGGER full_disk");

  // Sent rows stay sent when the reset itself cannot run.
  log_rows(2);
  // The rows must be marked before the next trigger exists, since marking is itself an UPDATE of
  // the log and would be refused.
  ASSERT_TRUE(mark_synced(conn_, 2).ok());
  exec("CREATE TEMP TRIGGER no_reset BEFORE UPDATE ON sync_oplog BEGIN SELECT RAISE(ABORT, 'reset refused'); END");
  EXPECT_EQ(force_resync(conn_).error(), "reset refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog WHERE synced = 1"), 2);
}

TEST_F(ChangeLog, VectorClockIsAPlainOverwrite) {
  auto empty = load_vector_clock(conn_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(store_clock_entry(conn_, "dev-a", 40).ok());
  ASSERT_TRUE(store_clock_entry(conn_, "dev-b", 7).ok());
  ASSERT_TRUE(store_clock_entry(conn_, "dev-a", 12).ok());  // smaller replaces larger
  // SQLite keeps text that does not look like a number as text, even in an integer column. Loading
  // the whole clock leaves this row out, while reading it alone below gives an error.
  exec("INSERT INTO sync_vector_clock (device_id, sequence_number) VALUES ('dev-c', 'many')");
  auto clock = load_vector_clock(conn_);
  ASSERT_TRUE(clock.ok()) << clock.error();
  // The order is the table's scan order, which no reader relies on.
  std::sort(clock->begin(), clock->end(), [](const auto& a, const auto& b) { return a.device_id < b.device_id; });
  std::vector<ClockEntry> expected = {{"dev-a", 12}, {"dev-b", 7}};
  EXPECT_EQ(*clock, expected);

  auto stmt = db::Statement::prepare(conn_, "SELECT device_id, sequence_number FROM sync_vector_clock WHERE device_id = 'dev-c'");
  ASSERT_TRUE(stmt.ok());
  auto bad = db::query_one<ClockEntry>(*stmt, clock_entry_from_row);
  EXPECT_EQ(bad.error(), "Invalid column type Text at index: 1, name: sequence_number");
}

// When only the log append fails, a delete still writes its tombstone. Here that would be wrong:
// the transaction is already gone, so a further statement would run by itself and commit at once,
// leaving a tombstone for a delete that never took place.
TEST_F(ChangeLog, NoTombstoneCommitsAloneAfterTheCallersTransactionWasRolledBack) {
  // RAISE(ROLLBACK) ends the whole transaction from inside the log append, as a full disk can.
  exec("CREATE TEMP TRIGGER lost BEFORE INSERT ON sync_oplog BEGIN SELECT RAISE(ROLLBACK, 'disk I/O error'); END");
  auto tx = db::Transaction::begin(conn_);
  ASSERT_TRUE(tx.ok());
  exec("INSERT INTO notes (id, body, created_by) VALUES ('n1', 'b', 'u1')");
  EXPECT_EQ(record_delete(conn_, "note", "n1").error(), "disk I/O error");
  EXPECT_FALSE(conn_.in_transaction());
  // The guard still exists but its transaction has ended, so the commit has to report a failure
  // instead of a success with nothing stored.
  EXPECT_FALSE(tx->commit().ok());
  EXPECT_FALSE(is_tombstoned(conn_, "note", "n1"));
  // The note was inserted before the failure in the same transaction, so it is lost as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
}
