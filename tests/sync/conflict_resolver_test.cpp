/*
 * Checks what becomes of changes from another device when they are applied to the local database:
 * which one wins, what is written beside the row, and what is undone on failure. Operations built
 * by small helpers go in singly, as one message in one transaction, or as a group of messages
 * sharing a transaction, and the tests then read the result back with plain SQL. Beside the record
 * tables they watch the search entries, tombstones, vector clock and foreign key setting, which
 * have to stay in step with the rows. Ties in update time are settled by comparing device ids, so
 * the three ids used here are ordered around the local one. Most tests use a fresh in-memory
 * database; those that need a second connection use a file.
 */
#include "sync/conflict_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/temp_dir.h"
#include "storage/search_entries.h"
#include "sync/conflict_resolver_tables.h"
#include "util/uuid.h"


using tovrell::storage::ClockEntry;
namespace tovrell::sync {
namespace {

using nlohmann::json;
using Kind = ApplyOutcome::Kind;

// The three ids differ in their last letter, so as strings "device-a" < "device-m" < "device-z". A
// change with the same update time as a row this device wrote wins from device-z and loses from
// device-a; renaming one of them without keeping that order turns the expectations of the tie
// cases around.
constexpr std::string_view kLocalDevice = "device-m";
constexpr std::string_view kHigherDevice = "device-z";
constexpr std::string_view kLowerDevice = "device-a";
constexpr const char* kContactId = "c0000000-0000-4000-8000-000000000001";

// Each ":memory:" connection is a database of its own, so a test that needs a second connection to
// the same data has to pass a file path. The schema is executed on every open, also on a file that
// already has its tables and rows, as with the reader in MessageGroupTest; it therefore has to
// accept being run twice.
db::Connection open_crm(const std::string& path = ":memory:") {
  auto conn = db::Connection::open(path);
  EXPECT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(conn->exec(db::kCrmSchema).ok());
  return std::move(conn).value();
}

// Passing std::nullopt as values means the operation carries none at all, which is what deletes
// do; that differs from an empty object or a JSON null. The origin device is left unset, so the
// sender counts as the writer unless a test fills it in. The timestamp is the log time, which
// decides only when the values hold no updated_at.
SyncOp make_op(std::string type, std::string id, std::string op_type, std::optional<json> values,
               std::string timestamp = "2024-05-01 10:00:00") {
  SyncOp op;
  op.entity_type = std::move(type);
  op.entity_id = std::move(id);
  op.op_type = std::move(op_type);
  op.field_values = std::move(values);
  op.timestamp = std::move(timestamp);
  return op;
}

// Sets created_at to the same time as updated_at, so a test that needs the two apart has to
// overwrite one of them. With a null email the search entry of such a contact has an empty body:
// first name "Ann" gives "Ann Person" as title and nothing after it.
json contact_values(const std::string& id, const std::string& first_name, const std::string& updated_at) {
  return json{{"id", id},           {"first_name", first_name}, {"last_name", "Person"}, {"email", nullptr},
              {"created_by", "u1"}, {"created_at", updated_at}, {"updated_at", updated_at}};
}

// Fixture for the tests that need a single connection. GoogleTest builds a new object per test, so
// each one starts from an empty in-memory schema with one user, and rows, tombstones or a lowered
// page limit do not carry over to the next.
class ConflictResolverTest : public ::testing::Test {
 protected:
  // The rows in these tests name 'u1' as their creator. Some are inserted with plain SQL while
  // foreign keys are on, such as company 'co-here', and those inserts would be refused without
  // this user.
  void SetUp() override {
    ASSERT_TRUE(conn_.exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1','u','h','U')").ok());
  }

  // The default sender has an id greater than the local one, so an operation equal in time to a
  // change made here wins unless the test names the lower device.
  ApplyOutcome apply(const SyncOp& op, std::string_view sender = kHigherDevice) {
    return apply_remote_op(conn_, op, kLocalDevice, sender);
  }

  // A contact as this device holds it, last updated at `updated_at`.
  void seed_contact(const std::string& id, const std::string& updated_at, std::string_view sender = kHigherDevice) {
    // The row is made through the same path as any remote change rather than with plain SQL. That
    // way it is remembered as written by `sender`, gets its search entry and leaves the change log
    // empty, which the tie cases and the entry tests rely on. An id that has a tombstone would be
    // skipped and fail the assertion; being in a helper, the assertion ends only this function,
    // not the calling test.
    auto outcome = apply(make_op("contact", id, "INSERT", contact_values(id, "Local", updated_at)), sender);
    ASSERT_EQ(outcome.kind, Kind::Applied) << outcome.error;
  }

  std::int64_t count(const std::string& sql) {
    auto stmt = db::Statement::prepare(conn_, sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    EXPECT_TRUE(*stmt->step());
    return *stmt->int64(0);
  }

  // Keeps a query without rows, "(no row)", apart from a NULL value, "(null)". In SQL, joining
  // with || gives NULL as soon as one part is NULL, so a query that joins columns returns "(null)"
  // as a whole if one of them is unset; tests that want to see the single parts wrap them in
  // COALESCE.
  std::string text(const std::string& sql) {
    auto stmt = db::Statement::prepare(conn_, sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    if (!*stmt->step()) return "(no row)";
    auto value = stmt->optional_text(0);
    return value.ok() && *value ? **value : "(null)";
  }

  std::string first_name(const std::string& id) {
    return text("SELECT first_name FROM contacts WHERE id = '" + id + "'");
  }

  bool foreign_keys_on() { return count("PRAGMA foreign_keys") == 1; }

  db::Connection conn_ = open_crm();
};

TEST(ConflictResolverTables, EntityTypesMapToTables) {
  const std::pair<const char*, const char*> known[] = {
      {"contact", "contacts"}, {"company", "companies"},           {"deal", "deals"},
      {"task", "tasks"},       {"note", "notes"},                  {"calendar_event", "calendar_events"},
      {"contact_company", "contact_company"},
  };
  for (const auto& [type, table] : known) {
    auto found = table_for_entity(type);
    ASSERT_TRUE(found.ok()) << type;
    EXPECT_EQ(*found, table);
  }
  // The match is exact: case, plural and trailing space count. "users" is a real table but not one
  // that is synchronised, so it is refused like any other unknown name, and the empty string gives
  // the message with nothing after the colon.
  for (const char* unknown : {"Contact", "contacts", "users", "", "contact "}) {
    auto found = table_for_entity(unknown);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), std::string("Unknown entity type: ") + unknown);
  }
}

// Compares names and order with what SQLite reports for the created table. Adding, renaming or
// moving a column in the schema without changing the list in the resolver fails here; otherwise
// values for that column would be dropped as unknown names.
TEST(ConflictResolverTables, ColumnListsMatchTheSchema) {
  db::Connection conn = open_crm();
  for (const char* table : {"contacts", "companies", "deals", "tasks", "notes", "calendar_events", "contact_company"}) {
    SCOPED_TRACE(table);
    auto stmt = db::Statement::prepare(conn, std::string("SELECT name FROM pragma_table_info('") + table + "')");
    ASSERT_TRUE(stmt.ok());
    std::vector<std::string> from_schema;
    while (*stmt->step()) from_schema.push_back(*stmt->text(0));
    auto listed = table_columns(table);
    EXPECT_EQ(from_schema, std::vector<std::string>(listed.begin(), listed.end()));
  }
  EXPECT_TRUE(table_columns("users").empty());
}

TEST(ConflictResolverTables, JsonValuesBecomeSqlParameters) {
  struct Case {
    const char* json_text;
    SqlValue expected;
  };
  // The limits of the conversion: 9223372036854775807 is the largest 64-bit signed integer and
  // stays one, while one more no longer fits and becomes a double. Objects and arrays become
  // compact JSON text with sorted keys, so "b" before "a" in the input comes out as "a" before
  // "b"; inside that text 18446744073709551615 keeps all its digits because it is not converted to
  // a column value.
  const Case cases[] = {
      {"null", std::monostate{}},
      {"false", std::int64_t{0}},
      {"true", std::int64_t{1}},
      {"-9223372036854775808", std::int64_t{INT64_MIN}},
      {"9223372036854775807", std::int64_t{INT64_MAX}},
      {"9223372036854775808", 9223372036854775808.0},
      {"12.5", 12.5},
      {"5000.0", 5000.0},
      {R"("text")", std::string("text")},
      {R"({"b":1,"a":[true,null,2.0,"q\"\n"]})", std::string(R"({"a":[true,null,2.0,"q\"\n"],"b":1})")},
      {"[18446744073709551615,-1]", std::string("[18446744073709551615,-1]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_text);
    // Variants are equal only when they hold the same alternative, so this checks the type as well
    // as the value: 5000.0 has to stay a double and true has to become the integer 1, not a
    // double.
    EXPECT_EQ(sql_value_from_json(json::parse(c.json_text)), c.expected);
  }
}

TEST_F(ConflictResolverTest, RemoteInsertWritesTheRowAndNothingElse) {
  json values = contact_values(kContactId, "Ann", "2024-05-01 10:00:00");
  values["created_by"] = "user-of-another-device";  // no such user here: foreign keys are off for it
  values["not_a_column"] = "ignored";
  auto outcome = apply(make_op("contact", kContactId, "INSERT", values));
  ASSERT_EQ(outcome.kind, Kind::Applied) << outcome.error;
  EXPECT_EQ(first_name(kContactId), "Ann");
  EXPECT_EQ(text("SELECT created_by FROM contacts"), "user-of-another-device");
  // An applied change must not look like one made here. A row in sync_oplog would mark this device
  // as the writer, which changes how ties are settled, and would count as a change of its own;
  // activities are likewise left to the commands that users run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);
  EXPECT_EQ(text("SELECT title || '|' || body FROM search_index"), "Ann Person|") << "the entry the command writes";
  EXPECT_TRUE(foreign_keys_on());
}

// Each kind's entry follows the rules of its own command: written by a remote insert, replaced by a
// remote update (also one that carries only some fields), removed by a remote delete.
TEST_F(ConflictResolverTest, RemoteWritesKeepEachKindsSearchEntry) {
  const std::string t1 = "2024-05-01 10:00:00";
  const std::string t2 = "2024-05-01 10:00:05";
  struct Case {
    const char* type;
    json inserted;
    std::string entry;  // title|body
    json update;
    std::string updated_entry;
  };
  const Case cases[] = {
      {"contact", {{"first_name", "Ann"}, {"last_name", "Lee"}, {"email", "ann@x.org"}}, "Ann Lee|ann@x.org",
       {{"last_name", "Smith"}}, "Ann Smith|ann@x.org"},
      {"company", {{"name", "Acme"}}, "Acme|", {{"domain", "acme.io"}}, "Acme|acme.io"},
      {"deal", {{"name", "Big"}, {"description", "renewal"}}, "Big|renewal", {{"name", "Bigger"}}, "Bigger|renewal"},
      {"task", {{"title", "Call"}}, "Call|", {{"description", "about the deal"}}, "Call|about the deal"},
      {"note", {{"body", "text"}}, "Untitled note|text", {{"title", "Minutes"}}, "Minutes|text"},
  };
  // The cases share one database and run the whole life of a record: insert at t1, update at t2
  // five seconds later, a losing change at t1 again, then the delete. The values hold no id; the
  // row takes it from the operation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string id = std::string(c.type) + "-1";
    const std::string entry_sql = "SELECT title || '|' || body FROM search_index WHERE entity_id = '" + id + "'";
    json values = c.inserted;
    values["created_by"] = "u1";
    values["updated_at"] = t1;
    auto inserted = apply(make_op(c.type, id, "INSERT", values));
    ASSERT_EQ(inserted.kind, Kind::Applied) << inserted.error;
    EXPECT_EQ(text(entry_sql), c.entry);

    json update = c.update;
    update["updated_at"] = t2;
    auto updated = apply(make_op(c.type, id, "UPDATE", update));
    ASSERT_EQ(updated.kind, Kind::Updated) << updated.error;
    EXPECT_EQ(text(entry_sql), c.updated_entry);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_id = '" + id + "'"), 1);

    // A change that loses leaves the entry as it was.
    json older = c.inserted;
    older["updated_at"] = t1;
    EXPECT_EQ(apply(make_op(c.type, id, "UPDATE", older)).kind, Kind::Skipped);
    EXPECT_EQ(text(entry_sql), c.updated_entry);

    ASSERT_EQ(apply(make_op(c.type, id, "DELETE", std::nullopt)).kind, Kind::Applied);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_index WHERE entity_id = '" + id + "'"), 0);
  }
  // Calendar events have no entries.
  json event = {{"title", "Meet"}, {"start_time", t1}, {"end_time", t2}, {"created_by", "u1"}, {"updated_at", t1}};
  ASSERT_EQ(apply(make_op("calendar_event", "e-1", "INSERT", event)).kind, Kind::Applied);
  // Every earlier case ended by deleting its own record and entry, so the count over the whole
  // table can be zero here, and an entry left behind by one of them would show as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index"), 0);
}

// One message, one transaction: an operation that can never apply is undone alone, the rest commit;
// a passing failure (here the file reaching its size limit) undoes the whole message.
TEST_F(ConflictResolverTest, AMessageCommitsAsAWholeWithEachOperationInASavepoint) {
  const std::string t1 = "2024-05-01 10:00:00";
  std::vector<SyncOp> ops = {
      make_op("contact", "p-1", "INSERT", contact_values("p-1", "Ann", t1)),
      // No last name: the NOT NULL constraint refuses it.
      make_op("contact", "p-2", "INSERT", json{{"first_name", "Half"}, {"created_by", "u1"}, {"updated_at", t1}}),
      make_op("contact", "p-1", "UPDATE", json{{"first_name", "Anna"}, {"updated_at", "2024-05-01 10:00:01"}}),
      make_op("contact", "p-3", "INSERT", contact_values("p-3", "Cy", t1)),
  };
  // Outcomes come back in the order of the operations, which lets each be checked by index. The
  // refused p-2 stands between the insert of p-1 and its update one second later: the update still
  // finds its row, so undoing p-2 must not touch what was applied before it.
  BatchApplyOutcome outcome = apply_remote_ops(conn_, ops, kLocalDevice, kHigherDevice);
  EXPECT_TRUE(outcome.committed);
  ASSERT_EQ(outcome.outcomes.size(), 4u);
  EXPECT_EQ(outcome.outcomes[0].kind, Kind::Applied);
  EXPECT_EQ(outcome.outcomes[1].kind, Kind::Error);
  EXPECT_FALSE(outcome.outcomes[1].transient);
  EXPECT_EQ(outcome.outcomes[2].kind, Kind::Updated);
  EXPECT_EQ(outcome.outcomes[3].kind, Kind::Applied);
  EXPECT_EQ(text("SELECT group_concat(first_name, ',') FROM (SELECT first_name FROM contacts ORDER BY id)"), "Anna,Cy");
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index"), 2);
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_TRUE(foreign_keys_on());

  // Room for little more than what is there: a large note cannot be written.
  const std::int64_t pages = count("PRAGMA page_count");
  // Two more pages are allowed than the file has now. At SQLite's default page size of 4096 bytes
  // the 64 KiB note needs about 16, so it hits the limit, while the small contact before it still
  // fits. The limit belongs to this connection and stays in force for the rest of the test.
  ASSERT_TRUE(conn_.exec(("PRAGMA max_page_count = " + std::to_string(pages + 2)).c_str()).ok());
  std::vector<SyncOp> second = {
      make_op("contact", "p-4", "INSERT", contact_values("p-4", "Di", t1)),
      make_op("note", "n-1", "INSERT",
              json{{"body", std::string(64 * 1024, 'x')}, {"created_by", "u1"}, {"updated_at", t1}}),
      make_op("contact", "p-5", "INSERT", contact_values("p-5", "Ed", t1)),
  };
  // The contact p-4 is reported as applied because it was, at the time; `committed` is what tells
  // whether it stayed. A caller that looked only at the single outcomes would take a rolled back
  // operation for a stored one. p-5 is never tried, so it has no outcome at all.
  outcome = apply_remote_ops(conn_, second, kLocalDevice, kHigherDevice);
  EXPECT_FALSE(outcome.committed);
  ASSERT_EQ(outcome.outcomes.size(), 2u) << "the message ends at the passing failure";
  EXPECT_EQ(outcome.outcomes[0].kind, Kind::Applied);
  EXPECT_TRUE(outcome.outcomes[1].transient) << outcome.outcomes[1].error;
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts WHERE id IN ('p-4', 'p-5')"), 0) << "nothing of it stays";
  // Still the two entries of Anna and Cy: the entry of p-4 went with its row, since both are
  // written in the same transaction.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index"), 2);
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_TRUE(foreign_keys_on());
}

// A group of messages shares one transaction: each message is kept whole or undone alone (an
// operation that can never apply, alone; a passing failure, the whole message), others see nothing
// until the commit, and a group that is never committed leaves nothing, clocks included.
TEST(MessageGroupTest, EachMessageIsKeptWholeOrNotAtAllAndTheGroupCommitsAsOne) {
  // Needs a database file, because a second connection checks what others see. In WAL mode that
  // reader can go on reading the last committed state while the group holds its write transaction
  // open; with a rollback journal the two could block each other.
  test_support::TempDir dir;
  const std::string path = dir.file("crm.db");
  db::Connection conn = open_crm(path);
  ASSERT_TRUE(conn.exec("PRAGMA journal_mode=WAL").ok());
  ASSERT_TRUE(conn.exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1','u','h','U')").ok());
  db::Connection reader = open_crm(path);
  auto count = [](db::Connection& c, const std::string& sql) {
    auto stmt = db::Statement::prepare(c, sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    EXPECT_TRUE(*stmt->step());
    return *stmt->int64(0);
  };
  const std::string t1 = "2024-05-01 10:00:00";
  const std::string contacts = "SELECT COUNT(*) FROM contacts";
  // SUM over no rows is NULL, which COALESCE turns into 0. The sum covers one stored number per
  // device, so a wrong or missing entry of either device changes it.
  const std::string clocks = "SELECT COALESCE(SUM(sequence_number), 0) FROM sync_vector_clock";
  auto insert = [&](const std::string& id) { return make_op("contact", id, "INSERT", contact_values(id, "Ann", t1)); };
  // The first and third entries are for the same device, so 9 has to replace 5 rather than be
  // added as a second row. After the commit the clock table therefore sums to 9 + 7 = 16, not 21.
  const ClockEntry first_clock{std::string(kHigherDevice), 5};
  const ClockEntry second_clock{std::string(kLowerDevice), 7};
  const ClockEntry third_clock{std::string(kHigherDevice), 9};

  {
    // The group lives in a block of its own because its destructor is part of what is tested:
    // leaving the block ends whatever transaction is still open and turns foreign keys back on.
    MessageGroup group(conn);
    std::vector<SyncOp> first = {insert("g-1")};
    EXPECT_TRUE(group.apply(first, kLocalDevice, kHigherDevice, &first_clock).committed);
    // One operation refused for good: undone alone, the rest of its message kept.
    std::vector<SyncOp> second = {
        insert("g-2"), make_op("contact", "g-x", "INSERT", json{{"first_name", "Half"}, {"created_by", "u1"}})};
    BatchApplyOutcome kept = group.apply(second, kLocalDevice, kLowerDevice, &second_clock);
    EXPECT_TRUE(kept.committed);
    ASSERT_EQ(kept.outcomes.size(), 2u);
    EXPECT_FALSE(kept.outcomes[1].transient);

    std::vector<SyncOp> fourth = {insert("g-4")};
    EXPECT_TRUE(group.apply(fourth, kLocalDevice, kHigherDevice, &third_clock).committed);
    // Three messages were kept, and their operations add up to 1 + 2 + 1 = 4. The refused g-x is
    // included in that number, so it counts what the kept messages contained, not the rows
    // written.
    EXPECT_EQ(group.kept(), 3u);
    EXPECT_EQ(group.kept_operations(), 4u);
    EXPECT_EQ(count(reader, contacts), 0) << "nothing is seen before the commit";
    // Enforcement stays off for as long as the group is open, across all its messages, since
    // SQLite cannot switch it inside the transaction. The commit has to restore it, which is
    // checked below.
    EXPECT_EQ(count(conn, "PRAGMA foreign_keys"), 0);

    ASSERT_TRUE(group.commit().ok());
    EXPECT_EQ(group.kept(), 0u);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count(conn, "PRAGMA foreign_keys"), 1);
  }
  auto ids = db::Statement::prepare(reader, "SELECT group_concat(id, ',') FROM (SELECT id FROM contacts ORDER BY id)");
  ASSERT_TRUE(ids.ok());
  ASSERT_TRUE(*ids->step());
  EXPECT_EQ(*ids->text(0), "g-1,g-2,g-4");
  EXPECT_EQ(count(reader, "SELECT COUNT(*) FROM search_index"), 3);
  EXPECT_EQ(count(reader, clocks), 9 + 7);

  {
    // A passing failure that ends the transaction (the file at its size limit) takes the messages
    // kept before it along: the commit says so and none of them stays.
    MessageGroup group(conn);
    // The failing message carries the same clock entry as the kept one, so neither outcome of the
    // failure can leave a number from a message that was not stored.
    const ClockEntry clock{std::string(kHigherDevice), 15};
    std::vector<SyncOp> kept = {insert("g-5")};
    EXPECT_TRUE(group.apply(kept, kLocalDevice, kHigherDevice, &clock).committed);
    // Read inside the open transaction, so the page count already includes what g-5 added and the
    // limit leaves room only for g-6, not for the note.
    const std::int64_t pages = count(conn, "PRAGMA page_count");
    ASSERT_TRUE(conn.exec(("PRAGMA max_page_count = " + std::to_string(pages + 2)).c_str()).ok());
    std::vector<SyncOp> too_large = {
        insert("g-6"), make_op("note", "n-1", "INSERT",
                               json{{"body", std::string(64 * 1024, 'x')}, {"created_by", "u1"}, {"updated_at", t1}})};
    BatchApplyOutcome lost = group.apply(too_large, kLocalDevice, kHigherDevice, &clock);
    EXPECT_FALSE(lost.committed);
    ASSERT_FALSE(lost.outcomes.empty());
    EXPECT_TRUE(lost.outcomes.back().transient) << lost.outcomes.back().error;
    ASSERT_TRUE(conn.exec("PRAGMA max_page_count = 1073741823").ok());
    // When the file is full SQLite may roll back the whole transaction by itself instead of just
    // the statement. Which of the two happens is not fixed here, so the test asks the connection
    // and requires the group to agree: it is lost exactly when its transaction is gone.
    EXPECT_EQ(group.lost(), !conn.in_transaction());
    if (!conn.in_transaction()) {
      // Once the transaction has ended, a further write would run outside it and be stored on its
      // own. The group therefore has to refuse g-7 and report the commit as failed, so that the
      // caller does not take g-5 as stored. The reader still sees the three contacts of the first
      // group.
      std::vector<SyncOp> after = {insert("g-7")};
      EXPECT_FALSE(group.apply(after, kLocalDevice, kHigherDevice).committed) << "nothing more goes in";
      EXPECT_FALSE(group.commit().ok());
      EXPECT_EQ(count(reader, contacts), 3);
    } else {
      // The transaction survived: only the failed message went.
      ASSERT_TRUE(group.commit().ok());
      EXPECT_EQ(count(reader, contacts), 4);
    }
    EXPECT_EQ(count(reader, "SELECT COUNT(*) FROM notes"), 0);
    EXPECT_EQ(count(conn, "PRAGMA foreign_keys"), 1);
  }
  // Taken now because the block before has two valid endings: three contacts if the transaction
  // was lost, four if g-5 survived. The next block is compared with whichever it was.
  const std::int64_t stored = count(reader, contacts);
  const std::int64_t clocks_stored = count(reader, clocks);

  {
    MessageGroup group(conn);
    // Depending on how the previous block ended, g-5 may already exist, which is fine for the
    // message as a whole. The delete of g-1 is there so that the rollback has to bring a row back
    // and take a tombstone away, not just drop new rows.
    std::vector<SyncOp> fifth = {insert("g-5"), make_op("contact", "g-1", "DELETE", std::nullopt)};
    const ClockEntry clock{std::string(kHigherDevice), 20};
    EXPECT_TRUE(group.apply(fifth, kLocalDevice, kHigherDevice, &clock).committed);
    std::vector<SyncOp> sixth = {insert("g-6")};
    // The clock argument is optional; without it a message is kept but no sender's number is
    // stored for it.
    EXPECT_TRUE(group.apply(sixth, kLocalDevice, kHigherDevice).committed);
  }  // never committed, as when the program stops here
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count(conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(reader, contacts), stored);
  EXPECT_EQ(count(reader, "SELECT COUNT(*) FROM sync_tombstones"), 0);
  EXPECT_EQ(count(reader, clocks), clocks_stored);
}

// Within one message a record may be touched more than once; its entry ends as the record does,
// whether the message applies in one go or, after an operation that can never apply, with a savepoint
// per operation.
TEST_F(ConflictResolverTest, EntriesFollowEveryRecordAMessageTouches) {
  const std::string t1 = "2024-05-01 10:00:00";
  const std::string t2 = "2024-05-01 10:00:05";
  const std::string t3 = "2024-05-01 10:00:09";
  seed_contact("old-1", t1);
  seed_contact("old-2", t1);
  // Traced through: new-1 is inserted, renamed and given an email, so it ends as Anna with that
  // address; new-2 is made and deleted and leaves no entry; old-1 becomes Olga at t2, and "Lost"
  // at t1 is older and skipped; old-2 is deleted; the note without a title gets "Untitled note";
  // the calendar event has no entry.
  const std::vector<SyncOp> touches = {
      make_op("contact", "new-1", "INSERT", contact_values("new-1", "Ann", t1)),
      make_op("contact", "new-1", "UPDATE", json{{"first_name", "Anna"}, {"updated_at", t2}}),
      make_op("contact", "new-1", "UPDATE", json{{"email", "anna@x.org"}, {"updated_at", t3}}),
      make_op("contact", "new-2", "INSERT", contact_values("new-2", "Bo", t1)),
      make_op("contact", "new-2", "DELETE", std::nullopt),
      make_op("contact", "old-1", "UPDATE", json{{"first_name", "Olga"}, {"updated_at", t2}}),
      make_op("contact", "old-1", "UPDATE", json{{"first_name", "Lost"}, {"updated_at", t1}}),
      make_op("contact", "old-2", "DELETE", std::nullopt),
      make_op("note", "n-1", "INSERT", json{{"body", "text"}, {"created_by", "u1"}, {"updated_at", t1}}),
      make_op("calendar_event", "e-1", "INSERT",
              json{{"title", "Meet"}, {"start_time", t1}, {"end_time", t2}, {"created_by", "u1"}, {"updated_at", t1}}),
  };
  const std::string expected = "contact:new-1:Anna Person|anna@x.org,contact:old-1:Olga Person|,note:n-1:Untitled note|text";
  const std::string entries_sql =
      "SELECT group_concat(e, ',') FROM (SELECT entity_type || ':' || entity_id || ':' || title || '|' || body AS e "
      "FROM search_index ORDER BY e)";

  for (bool with_a_refused_operation : {false, true}) {
    SCOPED_TRACE(with_a_refused_operation ? "savepoint per operation" : "in one go");
    // The operation that cannot apply goes in third place, after new-1 has already been inserted
    // and renamed once. The work of the first attempt has to be undone before the message runs
    // again, or the second run would meet rows, writers or entries it made itself.
    std::vector<SyncOp> ops = touches;
    // No last name: the NOT NULL constraint refuses it, and the message runs again with savepoints.
    if (with_a_refused_operation)
      ops.insert(ops.begin() + 2, make_op("contact", "half", "INSERT",
                                          json{{"first_name", "Half"}, {"created_by", "u1"}, {"updated_at", t1}}));
    BatchApplyOutcome outcome = apply_remote_ops(conn_, ops, kLocalDevice, kHigherDevice);
    ASSERT_TRUE(outcome.committed);
    ASSERT_EQ(outcome.outcomes.size(), ops.size());
    // Only the operation for "half" may report an error. The update of old-1 that loses on time is
    // skipped, and a skip does not count as an error.
    for (std::size_t i = 0; i < ops.size(); ++i)
      EXPECT_EQ(outcome.outcomes[i].is_error(), ops[i].entity_id == "half") << i << ": " << outcome.outcomes[i].error;
    EXPECT_EQ(text(entries_sql), expected);
    EXPECT_EQ(text("SELECT email FROM contacts WHERE id = 'new-1'"), "anna@x.org");

    // Start again from the two seeded contacts.
    ASSERT_TRUE(conn_.exec("DELETE FROM contacts; DELETE FROM notes; DELETE FROM calendar_events; "
                           "DELETE FROM search_index; DELETE FROM sync_tombstones; DELETE FROM sync_row_writers;")
                    .ok());
    // Seeding works only because the tombstones were emptied: old-2 was deleted by the message,
    // and its tombstone would keep the new insert out. The recorded row writers are emptied too,
    // so that the second run starts with the same owners as the first.
    seed_contact("old-1", t1);
    seed_contact("old-2", t1);
  }
}

// The sender's clock entry is stored in the message's transaction: it moves when the message is kept
// (also with no operation in it, or one refused for good) and stays when the message is rolled back.
TEST_F(ConflictResolverTest, TheSendersClockEntryMovesWithTheMessage) {
  const std::string t1 = "2024-05-01 10:00:00";
  const std::string clock_sql = "SELECT COALESCE(MAX(sequence_number), 0) FROM sync_vector_clock WHERE device_id = '" +
                                std::string(kHigherDevice) + "'";
  struct Case {
    const char* what;
    std::vector<SyncOp> ops;
    bool committed;
    std::int64_t clock_after;
  };
  // The cases run in this order on one database and send the sequence numbers 10, 11, 12 and 13.
  // The first three are stored, also for the message with no operations and the one whose only
  // operation is refused. The last rolls back, so the clock stays at 12; if it moved to 13 the
  // sender's changes would count as received although none were kept.
  const Case cases[] = {
      {"kept", {make_op("contact", "k-1", "INSERT", contact_values("k-1", "Ann", t1))}, true, 10},
      {"empty", {}, true, 11},
      {"one refused for good",
       {make_op("contact", "k-2", "INSERT", json{{"first_name", "Half"}, {"created_by", "u1"}, {"updated_at", t1}})},
       true, 12},
      // Room for little more than what is there: the note cannot be written, the message rolls back.
      {"rolled back",
       {make_op("note", "k-3", "INSERT",
                json{{"body", std::string(64 * 1024, 'x')}, {"created_by", "u1"}, {"updated_at", t1}})},
       false, 12},
  };
  std::int64_t sequence = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.committed) {
      const std::int64_t pages = count("PRAGMA page_count");
      ASSERT_TRUE(conn_.exec(("PRAGMA max_page_count = " + std::to_string(pages + 2)).c_str()).ok());
    }
    const ClockEntry clock{std::string(kHigherDevice), sequence++};
    BatchApplyOutcome outcome = apply_remote_ops(conn_, c.ops, kLocalDevice, kHigherDevice, &clock);
    EXPECT_EQ(outcome.committed, c.committed);
    EXPECT_EQ(count(clock_sql), c.clock_after);
    EXPECT_FALSE(conn_.in_transaction());
  }
}

TEST_F(ConflictResolverTest, ValuesKeepTheirSqlTypes) {
  json values = {{"id", "d1"},         {"name", "Deal"},      {"amount", 12.5}, {"probability", 40.0},
                 {"created_by", "u1"}, {"description", "x"}, {"updated_at", "2024-05-01 10:00:00"}};
  // The probability is sent as the JSON number 40.0 and ends as an integer, while 12.5 stays a
  // real, so each value takes the type of its column. Stage and currency are not in the values and
  // come out as the schema's defaults, which works only if the insert leaves absent columns out
  // instead of writing NULL.
  ASSERT_EQ(apply(make_op("deal", "d1", "INSERT", values)).kind, Kind::Applied);
  EXPECT_EQ(text("SELECT typeof(amount) || ' ' || amount FROM deals"), "real 12.5");
  EXPECT_EQ(text("SELECT typeof(probability) || ' ' || probability FROM deals"), "integer 40");
  EXPECT_EQ(text("SELECT stage || ' ' || currency FROM deals"), "lead USD");

  json event = {{"id", "e1"},       {"title", "T"},       {"start_time", "s"}, {"end_time", "e"},
                {"all_day", true},  {"created_by", "u1"}, {"updated_at", "2024-05-01 10:00:00"}};
  ASSERT_EQ(apply(make_op("calendar_event", "e1", "INSERT", event)).kind, Kind::Applied);
  EXPECT_EQ(text("SELECT typeof(all_day) || ' ' || all_day FROM calendar_events"), "integer 1");
}

// A value of the wrong kind for its column is refused with the column's name, on insert and update,
// and nothing of the operation is written.
TEST_F(ConflictResolverTest, ValuesOfTheWrongKindAreRefusedNamingTheColumn) {
  struct Case {
    const char* type;
    json values;
    std::string error;
  };
  // A number with a fraction is refused for an integer column, whereas a whole number written as
  // 40.0 is accepted in the test above. SQLite by itself would store text in a numeric column, so
  // without this check "lots" could end up as the amount of a deal.
  const Case cases[] = {
      {"deal", {{"name", "Big"}, {"amount", "lots"}}, R"(Invalid value for column amount: expected a number, got "lots")"},
      {"deal", {{"name", "Big"}, {"probability", 0.5}}, "Invalid value for column probability: expected an integer, got 0.5"},
      {"deal", {{"name", json::array({"a"})}}, R"(Invalid value for column name: expected text, got ["a"])"},
      {"contact", {{"first_name", 7}, {"last_name", "Lee"}}, "Invalid value for column first_name: expected text, got 7"},
      {"calendar_event", {{"title", "T"}, {"start_time", "s"}, {"end_time", "e"}, {"all_day", "yes"}},
       R"(Invalid value for column all_day: expected an integer, got "yes")"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string id = "typed-" + std::to_string(n++);
    json values = c.values;
    values["created_by"] = "u1";
    values["updated_at"] = "2024-05-01 10:00:00";
    auto inserted = apply(make_op(c.type, id, "INSERT", values));
    EXPECT_EQ(inserted.kind, Kind::Error);
    EXPECT_FALSE(inserted.transient);
    EXPECT_EQ(inserted.error, "Insert failed: " + c.error);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM deals") + count("SELECT COUNT(*) FROM contacts"), 0);

  seed_contact(kContactId, "2024-05-01 10:00:00");
  // The update is a day newer than the row, so it passes the time comparison and fails on the
  // value alone. The stored time has to stay as it was: if it moved to May 2 without the rest, a
  // correct change made in between would be skipped as older.
  auto updated = apply(make_op("contact", kContactId, "UPDATE", json{{"email", 12}, {"updated_at", "2024-05-02 00:00:00"}}));
  EXPECT_EQ(updated.error, "Update failed: Invalid value for column email: expected text, got 12");
  EXPECT_EQ(text("SELECT updated_at FROM contacts"), "2024-05-01 10:00:00");
}

// The order of the decision: the record's updated_at if the values have one, else the operation's
// log time; the later one wins. At equal times the writers' ids are compared, where the incoming
// writer is the named origin or else the sender, and the local writer is this device or the peer
// that last wrote the row. The greater id wins, and the same writer may overwrite itself.
TEST_F(ConflictResolverTest, LastWriterWinsOnTheRecordsUpdateTime) {
  const std::string local_time = "2024-05-01 10:00:00";
  struct Case {
    const char* name;
    const char* op_type;
    std::string updated_at;  // in the values; empty: left out, so the op's timestamp counts
    std::string op_timestamp;
    std::string_view sender;
    Kind expected;
    bool written_here = true;  // the local row's state came from this device's own change
    std::string_view seeded_by = kHigherDevice;  // the peer whose insert made the row
    std::string_view origin = {};                // the writer the operation names, when it passes values on
  };
  // Two traced examples. At equal times on a row written here, device-z beats device-m and
  // updates, while device-a does not. In "record time decides over the log time" the operation was
  // logged in June but its record dates from April, which is older than the row of May 1, so it is
  // skipped even though the sender's id is greater.
  const Case cases[] = {
      {"newer update", "UPDATE", "2024-05-01 10:00:01", "2024-05-01 10:00:01", kLowerDevice, Kind::Updated},
      {"older update", "UPDATE", "2024-05-01 09:59:59", "2024-05-01 11:00:00", kHigherDevice, Kind::Skipped},
      {"equal, sender id greater", "UPDATE", local_time, local_time, kHigherDevice, Kind::Updated},
      {"equal, sender id smaller", "UPDATE", local_time, local_time, kLowerDevice, Kind::Skipped},
      // A peer wrote the row in this second and now sends its next change of the same second.
      {"equal, written by a peer", "UPDATE", local_time, local_time, kLowerDevice, Kind::Updated, false, kLowerDevice},
      // Another peer's change of the same second: the greater writer keeps it, as on the two peers.
      {"equal, written by a greater peer", "UPDATE", local_time, local_time, kLowerDevice, Kind::Skipped, false},
      {"equal, written by a lesser peer", "UPDATE", local_time, local_time, kHigherDevice, Kind::Updated, false,
       kLowerDevice},
      {"record time decides over the log time", "UPDATE", "2024-04-01 00:00:00", "2024-06-01 00:00:00",
       kHigherDevice, Kind::Skipped},
      {"no record time: the log time", "UPDATE", "", "2024-05-01 10:00:01", kLowerDevice, Kind::Updated},
      {"no record time, older log time", "UPDATE", "", "2024-05-01 09:00:00", kHigherDevice, Kind::Skipped},
      {"insert of an existing row, newer", "INSERT", "2024-05-02 00:00:00", local_time, kLowerDevice, Kind::Updated},
      {"insert of an existing row, equal", "INSERT", local_time, local_time, kLowerDevice, Kind::Skipped},
      {"insert of an existing row, older", "INSERT", "2024-04-30 23:59:59", local_time, kHigherDevice, Kind::Skipped},
      // A device's state sent on by another: the writer it names settles the tie, not the sender.
      {"equal, passed on from a greater writer", "INSERT", local_time, local_time, kLowerDevice, Kind::Updated, true,
       kHigherDevice, kHigherDevice},
      {"equal, passed on from a lesser writer", "INSERT", local_time, local_time, kHigherDevice, Kind::Skipped, true,
       kHigherDevice, kLowerDevice},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "lww-" + std::to_string(n++);
    // Each case gets an id of its own, so no outcome depends on the case before it. The seeding
    // peer becomes the row's writer, which matters for the cases where `written_here` is false.
    seed_contact(id, local_time, c.seeded_by);
    if (c.written_here) {
      // A log row with the same update time is what makes the stored state count as this device's
      // own change. Without it the row would belong to the peer that seeded it, and the tie cases
      // would compare with device-z or device-a instead of device-m.
      ASSERT_TRUE(conn_.exec(("INSERT INTO sync_oplog (entity_type, entity_id, op_type, field_values) VALUES "
                              "('contact', '" + id + "', 'INSERT', '{\"updated_at\":\"" + local_time + "\"}')")
                                 .c_str())
                      .ok());
    }
    json values = {{"id", id}, {"first_name", "Remote"}};
    if (!c.updated_at.empty()) values["updated_at"] = c.updated_at;
    SyncOp op = make_op("contact", id, c.op_type, values, c.op_timestamp);
    // Set only for state passed on by another device. With origin device-z and sender device-a the
    // change wins against device-m; judged by its sender it would lose, and devices that got it by
    // different routes could end with different rows.
    if (!c.origin.empty()) op.origin_device_id = std::string(c.origin);
    auto outcome = apply(op, c.sender);
    EXPECT_EQ(outcome.kind, c.expected) << outcome.error;
    // An insert of a row that exists behaves as an update here: the values hold a first name but
    // no last name, so a real insert would be refused, while this one changes the column it names
    // and leaves the others.
    EXPECT_EQ(first_name(id), c.expected == Kind::Updated ? "Remote" : "Local");
  }
}

TEST_F(ConflictResolverTest, UpdateWritesTheColumnsInByteOrder) {
  seed_contact(kContactId, "2024-05-01 10:00:00");
  json values = {{"updated_at", "2024-05-02 08:00:00"}, {"first_name", "Bo"}, {"id", kContactId},
                 {"email", "bo@example.com"}, {"created_at_typo", 1}};
  auto outcome = apply(make_op("contact", kContactId, "UPDATE", values));
  ASSERT_EQ(outcome.kind, Kind::Updated) << outcome.error;
  // The list names what was written: "id" is left out because it is the key and does not change,
  // and "created_at_typo" because the table has no such column. The order follows the sorted
  // names, not the order in which the values were given.
  EXPECT_EQ(outcome.columns, (std::vector<std::string>{"email", "first_name", "updated_at"}));
  EXPECT_EQ(text("SELECT email || ' ' || first_name || ' ' || updated_at FROM contacts"),
            "bo@example.com Bo 2024-05-02 08:00:00");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);
}

TEST_F(ConflictResolverTest, OutcomesWithoutAWrite) {
  seed_contact(kContactId, "2024-05-01 10:00:00");
  const std::string newer = "2024-06-01 00:00:00";
  const std::string older = "2024-01-01 00:00:00";
  struct Case {
    const char* name;
    SyncOp op;
    Kind kind;
    std::string error;
  };
  // The seeded row dates from May 1, so `newer` gets an operation past the time comparison and
  // `older` does not. That makes the order of the checks visible: an array as values is skipped
  // without complaint when it is stale, because time is compared first, and is an error only when
  // it would have to be written.
  const Case cases[] = {
      {"update of a missing row without the whole record",
       make_op("contact", "missing", "UPDATE", json{{"first_name", "X"}}, newer), Kind::Error,
       "Update failed: the row was not written (a NOT NULL, CHECK or uniqueness constraint refused it)"},
      {"update holding only the id", make_op("contact", kContactId, "UPDATE", json{{"id", kContactId}}, newer),
       Kind::Skipped, ""},
      {"update with no column of the table", make_op("contact", kContactId, "UPDATE", json{{"nope", 1}}, newer),
       Kind::Skipped, ""},
      {"stale update holding an array", make_op("contact", kContactId, "UPDATE", json::array({1}), older),
       Kind::Skipped, ""},
      {"newer update holding an array", make_op("contact", kContactId, "UPDATE", json::array({1}), newer),
       Kind::Error, "field_values not an object"},
      {"insert holding a number", make_op("contact", "new-id", "INSERT", json(5), newer), Kind::Error,
       "field_values not an object"},
      {"insert without values", make_op("contact", kContactId, "INSERT", std::nullopt), Kind::Error,
       "INSERT missing field_values"},
      {"update without values", make_op("contact", kContactId, "UPDATE", std::nullopt), Kind::Error,
       "UPDATE missing field_values"},
      {"lower-case op type", make_op("contact", kContactId, "insert", json::object()), Kind::Error,
       "Unknown op_type: insert"},
      {"unknown entity type", make_op("person", kContactId, "INSERT", json::object()), Kind::Error,
       "Unknown entity type: person"},
      {"unknown entity type in a delete", make_op("person", kContactId, "DELETE", std::nullopt), Kind::Error,
       "Unknown entity type: person"},
      {"malformed log time", make_op("contact", kContactId, "UPDATE", json{{"first_name", "X"}}, "2024-06-01T00:00:00"),
       Kind::Error, "Invalid timestamp: 2024-06-01T00:00:00"},
      {"malformed record time", make_op("contact", kContactId, "UPDATE", json{{"updated_at", "9999"}}, newer),
       Kind::Error, "Invalid timestamp: 9999"},
      {"record time not a text", make_op("contact", kContactId, "UPDATE", json{{"updated_at", 5}}, newer),
       Kind::Error, "Invalid timestamp: integer `5`"},
      {"impossible date", make_op("contact", kContactId, "UPDATE", json{{"first_name", "X"}}, "2024-02-30 00:00:00"),
       Kind::Error, "Invalid timestamp: 2024-02-30 00:00:00"},
  };
  // All cases run against the same seeded row, so each one relies on the earlier ones having
  // written nothing. The checks inside the loop cover the early ways out as well: an operation
  // refused before any SQL must still leave foreign keys on and no transaction open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = apply(c.op);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_FALSE(outcome.transient);
    EXPECT_TRUE(foreign_keys_on());
    EXPECT_FALSE(conn_.in_transaction());
  }
  EXPECT_EQ(first_name(kContactId), "Local");
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts"), 1);
}

TEST_F(ConflictResolverTest, RecordIdIsTheOperationsEntityId) {
  // Values naming another id are refused, also when that id is tombstoned: no comeback under a new id.
  ASSERT_EQ(apply(make_op("contact", "gone", "DELETE", std::nullopt)).kind, Kind::Applied);
  // If the row took its key from the values, a deleted record could be written again while the
  // tombstone was looked up under another id. The mismatch is therefore an error, not something to
  // be corrected silently.
  auto outcome = apply(make_op("contact", "fresh-id", "INSERT", contact_values("gone", "X", "2024-05-01 10:00:00")));
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(outcome.error, "field_values id does not match entity_id fresh-id");
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts"), 0);

  seed_contact(kContactId, "2024-05-01 10:00:00");
  outcome = apply(make_op("contact", kContactId, "UPDATE", json{{"id", 7}, {"updated_at", "2024-06-01 00:00:00"}}));
  EXPECT_EQ(outcome.kind, Kind::Error);

  // Values without an id still give the row the operation's id.
  json values = contact_values("", "NoId", "2024-05-01 10:00:00");
  // The key is removed rather than left as an empty string, since an id that is present has to
  // equal the operation's.
  values.erase("id");
  ASSERT_EQ(apply(make_op("contact", "no-id-in-values", "INSERT", values)).kind, Kind::Applied);
  EXPECT_EQ(first_name("no-id-in-values"), "NoId");
}

TEST_F(ConflictResolverTest, HostileFieldNamesAreNeverColumns) {
  json values = contact_values(kContactId, "Ann", "2024-05-01 10:00:00");
  values["x\"; DROP TABLE contacts; --"] = "boom";
  values["first_name\" = 'x', \"last_name"] = "boom";
  ASSERT_EQ(apply(make_op("contact", kContactId, "INSERT", values)).kind, Kind::Applied);
  values["updated_at"] = "2024-06-01 00:00:00";
  values["first_name"] = "Bea";
  auto outcome = apply(make_op("contact", kContactId, "UPDATE", values));
  ASSERT_EQ(outcome.kind, Kind::Updated) << outcome.error;
  // The columns are picked from the table's own list, so the two keys with quotes and SQL in them
  // drop out along with "id". The creation columns are in the list because these values carry
  // them.
  EXPECT_EQ(outcome.columns, (std::vector<std::string>{"created_at", "created_by", "email", "first_name", "last_name",
                                                       "updated_at"}));
  EXPECT_EQ(first_name(kContactId), "Bea");
  EXPECT_EQ(text("SELECT last_name FROM contacts"), "Person");
}

TEST_F(ConflictResolverTest, ConstraintFailuresAreErrorsNotApplied) {
  json values = contact_values(kContactId, "Ann", "2024-05-01 10:00:00");
  values["first_name"] = nullptr;
  auto outcome = apply(make_op("contact", kContactId, "INSERT", values));
  EXPECT_EQ(outcome.kind, Kind::Error);
  // An insert that breaks a constraint is reported with this general message, whereas the update
  // further down passes on SQLite's own text with the column's name. Both count as lasting
  // failures, not passing ones.
  EXPECT_EQ(outcome.error,
            "Insert failed: the row was not written (a NOT NULL, CHECK or uniqueness constraint refused it)");
  EXPECT_FALSE(outcome.transient);

  outcome = apply(make_op("contact", kContactId, "INSERT", json::object()));
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts"), 0);

  // A missing NOT NULL time is refused the same way.
  values = contact_values(kContactId, "Ann", "2024-05-01 10:00:00");
  values["updated_at"] = nullptr;
  EXPECT_EQ(apply(make_op("contact", kContactId, "INSERT", values)).kind, Kind::Error);

  seed_contact(kContactId, "2024-05-01 10:00:00");
  outcome = apply(make_op("contact", kContactId, "UPDATE",
                          json{{"first_name", nullptr}, {"updated_at", "2024-06-01 00:00:00"}}));
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(outcome.error, "Update failed: NOT NULL constraint failed: contacts.first_name");
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(first_name(kContactId), "Local");
  // The update time stays with the old values. Had it been written without the refused name, the
  // row would claim to be from June and win against real changes from May.
  EXPECT_EQ(text("SELECT updated_at FROM contacts"), "2024-05-01 10:00:00");
}

TEST_F(ConflictResolverTest, DeleteLeavesATombstoneThatKeepsTheRecordOut) {
  seed_contact(kContactId, "2024-05-01 10:00:00");
  // seed_contact has already written an entry for this contact. The delete has to leave none for
  // its id, whatever was there, and must not touch the entry of another record of the same type.
  ASSERT_TRUE(storage::insert_search_entry(conn_, "contact", kContactId, "Local Person", "").ok());
  ASSERT_TRUE(storage::insert_search_entry(conn_, "contact", "other", "Other", "").ok());

  EXPECT_EQ(apply(make_op("contact", kContactId, "DELETE", std::nullopt)).kind, Kind::Applied);
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'contact'"), 1);
  EXPECT_EQ(text("SELECT group_concat(entity_id) FROM search_index"), "other");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);

  // Re-inserting, however new, is skipped.
  auto outcome = apply(make_op("contact", kContactId, "INSERT", contact_values(kContactId, "Back", "2030-01-01 00:00:00")));
  // The tombstone is not compared by time: even an insert dated 2030 stays out, so a device that
  // missed the delete cannot bring the record back.
  EXPECT_EQ(outcome.kind, Kind::Skipped);
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts"), 0);

  // Deleting what is not here still leaves a tombstone; a second delete renews it.
  ASSERT_TRUE(conn_.exec("UPDATE sync_tombstones SET deleted_at = '2000-01-01 00:00:00'").ok());
  // The tombstone was set back to the year 2000 so that renewing it can be seen. Two rows
  // afterwards mean that the contact's tombstone was replaced and not doubled, and that the task,
  // which never existed here, got one of its own.
  EXPECT_EQ(apply(make_op("contact", kContactId, "DELETE", std::nullopt)).kind, Kind::Applied);
  EXPECT_EQ(apply(make_op("task", "never-here", "DELETE", std::nullopt)).kind, Kind::Applied);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE deleted_at > '2000-01-01 00:00:00'"), 2);
}

TEST_F(ConflictResolverTest, RemoteCompanyDeleteClearsLinksAndDealReferences) {
  // Rows replicated from another device may name users that do not exist here.
  ASSERT_TRUE(conn_.exec("PRAGMA foreign_keys=OFF;"
                         "INSERT INTO companies (id, name, created_by) VALUES ('co1', 'Acme', 'remote-user');"
                         "INSERT INTO contacts (id, first_name, last_name, created_by) VALUES ('p1', 'A', 'B', 'u1');"
                         "INSERT INTO contact_company (contact_id, company_id) VALUES ('p1', 'co1');"
                         "INSERT INTO deals (id, name, company_id, contact_id, created_by) "
                         "  VALUES ('d1', 'Deal', 'co1', 'p1', 'remote-user');"
                         "PRAGMA foreign_keys=ON;")
                  .ok());
  // SQLite carries out ON DELETE actions only while foreign keys are on, and applying a remote
  // change switches them off. The links of the company and the references in deals therefore have
  // to be cleared by the delete itself, and only those to this company: the deal keeps its
  // contact.
  auto outcome = apply(make_op("company", "co1", "DELETE", std::nullopt));
  ASSERT_EQ(outcome.kind, Kind::Applied) << outcome.error;
  EXPECT_EQ(count("SELECT COUNT(*) FROM companies"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM contact_company"), 0);
  EXPECT_EQ(text("SELECT company_id FROM deals WHERE id = 'd1'"), "(null)");
  EXPECT_EQ(text("SELECT contact_id FROM deals WHERE id = 'd1'"), "p1");
  EXPECT_TRUE(foreign_keys_on());
  // The deal can still be edited afterwards.
  EXPECT_TRUE(conn_.exec("UPDATE deals SET name = 'Renamed' WHERE id = 'd1'").ok());
}

TEST_F(ConflictResolverTest, LinkOperations) {
  json link = {{"contact_id", "p1"}, {"company_id", "co1"}, {"role", "CEO"}};
  EXPECT_EQ(apply(make_op("contact_company", "p1", "INSERT", link)).kind, Kind::Applied);
  EXPECT_EQ(text("SELECT role FROM contact_company"), "CEO");
  EXPECT_EQ(apply(make_op("contact_company", "p1", "UPDATE", link)).kind, Kind::Skipped);
  auto outcome = apply(make_op("contact_company", "p1", "DELETE", std::nullopt));
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(outcome.error, "Delete failed: no such column: id");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 0);
}

// An update carries the whole record but its two creation columns. One that arrives before its
// record (from a device that had the record when this one did not) makes it; the copy of the insert
// that comes after loses to it on time but brings the creation columns. Only a delete keeps it out.
TEST_F(ConflictResolverTest, AnUpdateWithoutItsRecordMakesTheRecord) {
  const std::string created = "2024-05-01 10:00:00";
  const std::string edited = "2024-05-01 10:00:05";
  // Takes the two creation columns out, which gives the values the shape an update has when it is
  // sent.
  json whole_update = contact_values(kContactId, "Edited", edited);
  whole_update.erase("created_by");
  whole_update.erase("created_at");

  auto outcome = apply(make_op("contact", kContactId, "UPDATE", whole_update, edited));
  ASSERT_EQ(outcome.kind, Kind::Applied) << outcome.error;
  // Both creation columns are filled in although the update has neither: the creator is an empty
  // string, not NULL, or the joined text would be "(null)", and the creation time is borrowed from
  // the update. These are placeholders until a copy of the insert arrives.
  EXPECT_EQ(text("SELECT first_name || '|' || created_by || '|' || created_at || '|' || updated_at FROM contacts"),
            "Edited||" + edited + "|" + edited);
  EXPECT_EQ(text("SELECT title FROM search_index WHERE entity_id = '" + std::string(kContactId) + "'"), "Edited Person");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_oplog"), 0);

  struct Case {
    const char* name;
    std::string stamp;
    std::string_view sender;
    Kind kind;
    const char* first_name;
  };
  // The insert's copies as they may come after, in this order, each from the device that made it.
  const Case later_copies[] = {
      {"the older copy of the insert", created, kLowerDevice, Kind::Skipped, "Edited"},
      {"a copy equal in time from a lower device", edited, kLowerDevice, Kind::Skipped, "Edited"},
      {"a newer copy (more edits since)", "2024-05-01 10:00:09", kLowerDevice, Kind::Updated, "Newer copy"},
  };
  // The copies build on each other. The row was written by device-z at 10:00:05, so the copy of
  // 10:00:00 loses on time, the one of 10:00:05 from device-a loses on the id, and the one of
  // 10:00:09 wins. The creation columns are already corrected by the first, losing copy, which is
  // still reported as skipped.
  for (const auto& c : later_copies) {
    SCOPED_TRACE(c.name);
    json copy = contact_values(kContactId, c.kind == Kind::Updated ? "Newer copy" : "Old", c.stamp);
    // contact_values would have used the copy's own time as creation time as well; all copies of
    // one insert share the original one.
    copy["created_at"] = created;
    auto later = apply(make_op("contact", kContactId, "INSERT", copy, c.stamp), c.sender);
    EXPECT_EQ(later.kind, c.kind) << later.error;
    EXPECT_EQ(first_name(kContactId), c.first_name);
    // The creation columns are the record's own from the first copy on, whatever its time.
    EXPECT_EQ(text("SELECT created_by || '|' || created_at FROM contacts"), "u1|" + created);
  }

  // A creation time the record already has earlier, or a creator it already knows, stays.
  json late = contact_values(kContactId, "Old", created);
  late["created_at"] = "2024-05-01 11:00:00";
  late["created_by"] = "someone-else";
  // The creation time moves only to an earlier value, so 11:00 does not replace 10:00, and a
  // creator is taken over only while none is known. This gives the same two values whatever order
  // the copies arrive in.
  ASSERT_EQ(apply(make_op("contact", kContactId, "INSERT", late), kLowerDevice).kind, Kind::Skipped);
  EXPECT_EQ(text("SELECT created_by || '|' || created_at FROM contacts"), "u1|" + created);

  // A deleted record never comes back through an update, however new.
  ASSERT_EQ(apply(make_op("contact", "deleted-here", "DELETE", std::nullopt)).kind, Kind::Applied);
  // The id has to follow the operation's; otherwise the update would be refused for the mismatch
  // and the tombstone would never be put to the test.
  whole_update["id"] = "deleted-here";
  EXPECT_EQ(apply(make_op("contact", "deleted-here", "UPDATE", whole_update, "2030-01-01 00:00:00")).kind,
            Kind::Skipped);
  EXPECT_EQ(count("SELECT COUNT(*) FROM contacts WHERE id = 'deleted-here'"), 0);
}

TEST_F(ConflictResolverTest, AStageMoveOrCompletionWithoutItsRecordMakesItWithEveryValue) {
  // Stage moves and completions carry the stored record, less the creation columns.
  const json task = {{"id", "t1"},          {"title", "Call"},    {"description", nullptr}, {"status", "done"},
                     {"priority", "high"},  {"due_date", nullptr}, {"completed_at", "2024-05-01 10:00:05"},
                     {"entity_type", nullptr}, {"entity_id", nullptr}, {"assignee_id", "u1"},
                     {"updated_at", "2024-05-01 10:00:05"}};
  ASSERT_EQ(apply(make_op("task", "t1", "UPDATE", task)).kind, Kind::Applied);
  EXPECT_EQ(text("SELECT title || '|' || status || '|' || priority || '|' || completed_at FROM tasks"),
            "Call|done|high|2024-05-01 10:00:05");
  const json deal = {{"id", "d1"},      {"name", "Big"},          {"stage", "won"},   {"amount", 5000.0},
                     {"currency", "EUR"}, {"close_date", nullptr}, {"company_id", nullptr}, {"contact_id", nullptr},
                     {"description", nullptr}, {"probability", 90}, {"updated_at", "2024-05-01 10:00:05"}};
  ASSERT_EQ(apply(make_op("deal", "d1", "UPDATE", deal)).kind, Kind::Applied);
  // The values have to come from the update and not from the column defaults: an insert without
  // them gives stage "lead" and currency "USD", as the type test shows, while this deal must keep
  // "won" and "EUR". The amount prints as 5000.0 because it is stored as a real.
  EXPECT_EQ(text("SELECT name || '|' || stage || '|' || amount || '|' || currency || '|' || probability FROM deals"),
            "Big|won|5000.0|EUR|90");
}

// A link to a record deleted on this device is written as NULL, as ON DELETE SET NULL would have made
// it; a link to a record that is simply not here (yet) is kept, so that the device that has it and the
// one that does not end with the same deal; the delete, when it comes, clears it on both.
TEST_F(ConflictResolverTest, ALinkToADeletedRecordIsWrittenAsNull) {
  // Neither record ever existed here; the delete still leaves a tombstone. That is what tells a
  // deleted record from one that has merely not arrived, and the two are treated differently
  // below.
  ASSERT_EQ(apply(make_op("company", "co-deleted", "DELETE", std::nullopt)).kind, Kind::Applied);
  ASSERT_EQ(apply(make_op("contact", "ct-deleted", "DELETE", std::nullopt)).kind, Kind::Applied);
  ASSERT_TRUE(conn_.exec("INSERT INTO companies (id, name, created_by) VALUES ('co-here', 'Acme', 'u1')").ok());

  struct Case {
    const char* name;
    const char* op_type;
    const char* company_id;
    const char* contact_id;
    const char* stored;  // company_id|contact_id as stored afterwards
  };
  const Case cases[] = {
      {"insert naming a deleted company", "INSERT", "co-deleted", nullptr, "(null)|(null)"},
      {"insert naming a deleted contact", "INSERT", nullptr, "ct-deleted", "(null)|(null)"},
      {"insert naming both deleted", "INSERT", "co-deleted", "ct-deleted", "(null)|(null)"},
      {"insert naming a company here", "INSERT", "co-here", nullptr, "co-here|(null)"},
      {"insert naming a company not here yet", "INSERT", "co-later", "ct-later", "co-later|ct-later"},
      {"update naming a deleted company", "UPDATE", "co-deleted", "ct-later", "(null)|ct-later"},
      {"update naming a company here", "UPDATE", "co-here", "ct-deleted", "co-here|(null)"},
      {"update without its row naming a deleted company", "UPDATE", "co-deleted", nullptr, "(null)|(null)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "deal-" + std::to_string(n++);
    // The ids are turned into JSON by hand because a null char pointer cannot be made into a JSON
    // string; it has to become a JSON null.
    json deal = {{"id", id},
                 {"name", "Deal"},
                 {"stage", "lead"},
                 {"currency", "USD"},
                 {"company_id", c.company_id ? json(c.company_id) : json(nullptr)},
                 {"contact_id", c.contact_id ? json(c.contact_id) : json(nullptr)},
                 {"created_by", "u1"},
                 {"created_at", "2024-05-01 10:00:00"},
                 {"updated_at", "2024-05-01 10:00:00"}};
    // Updates get their row first, with both links empty and dated one second earlier, so that the
    // update wins on time and any link found later came from it. The case "without its row" skips
    // this step, which sends the same values down the path that makes the record.
    if (std::string(c.op_type) == "UPDATE" && std::string(c.name).find("without its row") == std::string::npos) {
      json first = deal;
      first["company_id"] = nullptr;
      first["contact_id"] = nullptr;
      ASSERT_EQ(apply(make_op("deal", id, "INSERT", first)).kind, Kind::Applied);
      deal["updated_at"] = "2024-05-01 10:00:01";
    }
    auto outcome = apply(make_op("deal", id, c.op_type, deal));
    ASSERT_FALSE(outcome.is_error()) << outcome.error;
    EXPECT_EQ(text("SELECT COALESCE(company_id, '(null)') || '|' || COALESCE(contact_id, '(null)') FROM deals "
                   "WHERE id = '" + id + "'"),
              c.stored);
    // Edited here afterwards, with foreign keys on, as the edit form does.
    EXPECT_TRUE(foreign_keys_on());
    // Setting the link columns to themselves makes SQLite check both foreign keys, as saving a
    // form with every field does. A leftover link to a deleted record would be refused at this
    // point. Deals whose stored links name a "later" record are left out, because that record is
    // not here to be found.
    if (std::string(c.stored).find("later") == std::string::npos) {
      EXPECT_TRUE(conn_.exec(("UPDATE deals SET name = 'Edited', company_id = company_id, contact_id = contact_id "
                              "WHERE id = '" + id + "'").c_str())
                      .ok());
    }
  }

  // The delete that comes after a link to a record not here yet clears the link.
  ASSERT_EQ(apply(make_op("company", "co-later", "DELETE", std::nullopt)).kind, Kind::Applied);
  // The deal from "insert naming a company not here yet" had kept this link. The delete finds it
  // by the company's id although the company itself was never stored, so a device that saw the
  // company and one that did not end with the same deal.
  EXPECT_EQ(count("SELECT COUNT(*) FROM deals WHERE company_id = 'co-later'"), 0);

  // A link row naming a deleted record is not written at all, as its keys cascade.
  json link = {{"contact_id", "p1"}, {"company_id", "co-deleted"}, {"role", "CEO"}};
  // The tombstone of the company alone decides: contact p1 is not here either, but it was never
  // deleted and would not have kept the link out.
  EXPECT_EQ(apply(make_op("contact_company", "p1", "INSERT", link)).kind, Kind::Skipped);
  EXPECT_EQ(count("SELECT COUNT(*) FROM contact_company"), 0);
}

TEST(ConflictResolverLocking, ALockedDatabaseIsAPassingFailure) {
  // The lock has to be held by a second connection, so the database is a file, in a directory
  // named with a new record id to keep parallel runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("tovrell-apply-" + new_record_id().value());
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "tovrell.db").string();
  {
    db::Connection sync_conn = open_crm(path);
    ASSERT_TRUE(sync_conn.exec("PRAGMA journal_mode=WAL;").ok());
    auto other = db::Connection::open(path);
    ASSERT_TRUE(other.ok());
    sqlite3_busy_timeout(sync_conn.raw(), 0);  // fail at once instead of waiting out the lock
    // BEGIN IMMEDIATE takes the write lock at once, without a write of its own. In WAL mode the
    // other connection can still read, but its first attempt to write fails as busy.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());

    const SyncOp ops[] = {
        make_op("contact", kContactId, "INSERT", contact_values(kContactId, "A", "2024-05-01 10:00:00")),
        make_op("contact", kContactId, "UPDATE", json{{"first_name", "B"}}),
        make_op("contact", kContactId, "DELETE", std::nullopt),
    };
    const char* errors[] = {"Insert failed: database is locked", "Update failed: database is locked",
                            "Delete failed: database is locked"};
    for (int i = 0; i < 3; ++i) {
      // The update and the delete name a record that does not exist yet. The lock must be reported
      // before that matters, and as transient, so that the caller can tell "try again later" from
      // an operation that will never apply.
      auto outcome = apply_remote_op(sync_conn, ops[i], kLocalDevice, kHigherDevice);
      EXPECT_EQ(outcome.kind, Kind::Error);
      EXPECT_EQ(outcome.error, errors[i]);
      EXPECT_TRUE(outcome.transient);
    }
    ASSERT_TRUE(other->exec("COMMIT").ok());
    // Once the lock is gone the same operation applies.
    EXPECT_EQ(apply_remote_op(sync_conn, ops[0], kLocalDevice, kHigherDevice).kind, Kind::Applied);
  }
  // The block above has closed both connections by now, so the database and its WAL files are no
  // longer open when the directory goes.
  std::filesystem::remove_all(dir);
}

// SQLite's extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
// and 517 & 255 is 5, SQLITE_BUSY. The lists hold both forms, so an extended code has to be sorted
// like its primary one. Constraint, type and corruption codes count as lasting, since repeating
// the same operation would meet them again.
TEST(ConflictResolverLocking, TransientCodes) {
  for (int code : {SQLITE_BUSY, SQLITE_LOCKED, SQLITE_IOERR, SQLITE_IOERR_WRITE, SQLITE_FULL, SQLITE_NOMEM,
                   SQLITE_BUSY_SNAPSHOT})
    EXPECT_TRUE(is_transient_failure(code)) << code;
  for (int code : {SQLITE_OK, SQLITE_ERROR, SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_NOTNULL, SQLITE_CORRUPT,
                   SQLITE_READONLY, SQLITE_MISMATCH})
    EXPECT_FALSE(is_transient_failure(code)) << code;
}

}  // namespace
}  // namespace tovrell::sync
