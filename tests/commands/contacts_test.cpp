/*
 * Runs the contact commands against the fixture's database and checks both the answer and the rows
 * each command leaves in the contact, link, search, activity, change log and tombstone tables.
 * Contacts mostly come from add(), and last_names() reduces a list answer to its order, so a list
 * case is only a query and the names expected back. Where a case needs a row that the commands
 * would not write, such as a blob in a text column, it is inserted by SQL. Stamps are expected to
 * equal kNow until a test sets another clock.
 */
#include "commands/contacts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/companies.h"
#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

// Both helpers return a value, so they use EXPECT: a fatal ASSERT is allowed only in functions
// returning void. The test therefore runs on after a failed helper.
class ContactsTest : public tovrell::testing::RecordFixture {
 protected:
  // Takes city before job_title, while ContactInput has job_title before city, so the call below
  // swaps them. Both are optional strings, and the compiler would not notice a mix-up. A failed
  // create is reported and gives an empty id.
  std::string add(const std::string& first, const std::string& last, std::optional<std::string> email = {},
                  std::optional<std::string> phone = {}, std::optional<std::string> city = {},
                  std::optional<std::string> job_title = {}) {
    auto made = create_contact(*state, ContactInput{first, last, email, phone, job_title, city}, kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }

  // A failed list records a failure and gives no names, so a case that expects an empty list
  // cannot pass on an error.
  std::vector<std::string> last_names(const Result<std::vector<model::Contact>>& list) {
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& c : *list) out.push_back(c.last_name);
    return out;
  }
};

TEST_F(ContactsTest, CreateWritesRowActivityEntryAndChangeLogInTheDocumentedForm) {
  auto made = create_contact(*state, ContactInput{"Test", "Person", {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string id = made->id;
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(made->created_by, kUserId);
  EXPECT_EQ(made->created_at, kNow);
  EXPECT_EQ(made->updated_at, kNow);
  EXPECT_FALSE(made->email || made->phone || made->job_title || made->city);

  // Reads the row back to show that the stamps in the answer are the stored ones and not values
  // set only on the returned struct.
  auto stored = get_contact(*state, id);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->created_at, made->created_at);
  EXPECT_EQ(stored->updated_at, made->updated_at);

  const std::string quote = "\"";
  // Compares the whole text, which pins the alphabetical key order, the absence of spaces and the
  // null written for each absent field. No WHERE is needed because this create is the only logged
  // change.
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"city":null,"created_at":")" + std::string(kNow) + R"(","created_by":")" + kUserId +
                R"(","email":null,"first_name":"Test","id":")" + id +
                R"(","job_title":null,"last_name":"Person","phone":null,"updated_at":")" + kNow + quote + "}");
  // In SQLite, joining NULL with || makes the whole result NULL, so the columns expected to be
  // NULL go through quote(), which turns them into the word NULL.
  EXPECT_EQ(one("SELECT op_type || '|' || entity_type || '|' || entity_id || '|' || quote(changed_fields) || '|' || "
                "quote(device_id) || '|' || synced FROM sync_oplog"),
            "INSERT|contact|" + id + "|NULL|NULL|0");

  // Body is joined without quote(): a NULL would wipe out the whole text, so this also shows that
  // a contact's body is stored as an empty string.
  EXPECT_EQ(one("SELECT entity_type || '|' || entity_id || '|' || title || '|' || body || '|' FROM search_index"),
            "contact|" + id + "|Test Person||");
  EXPECT_EQ(one("SELECT action || '|' || entity_type || '|' || entity_id || '|' || entity_name || '|' || "
                "quote(details) || '|' || user_id FROM activities"),
            "created|contact|" + id + "|Test Person|NULL|" + kUserId);
}

TEST_F(ContactsTest, CreateKeepsEmptyTextsAndEscapesFieldValues) {
  // The email is present but empty and the phone is absent; the last position is city. A present
  // empty text must stay '' in the row and "" in the log, and must not become NULL or null.
  auto made = create_contact(*state, ContactInput{"", "", std::string(), {}, {}, std::string("Lyon \"x\"\n")}, kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(one("SELECT quote(email) FROM contacts"), "''");
  // The title is first name, space, last name, so two empty names leave just the space.
  EXPECT_EQ(one("SELECT title FROM search_index"), " ");
  EXPECT_EQ(one("SELECT entity_name FROM activities"), " ");
  auto values = one("SELECT field_values FROM sync_oplog");
  // In the raw literal the backslashes are real characters: the log must hold the JSON escapes and
  // not a bare quote or line break.
  EXPECT_NE(values.find(R"("city":"Lyon \"x\"\n")"), std::string::npos) << values;
  EXPECT_NE(values.find(R"("email":"")"), std::string::npos) << values;
}

TEST_F(ContactsTest, UpdateOverwritesEveryFieldAndLogsTheSixFields) {
  std::string id = add("Ann", "Lee", "ann@example.com", "123", "Oslo", "CEO");
  // Moves the clock after the create, so that updated_at can be told apart from created_at.
  set_clock_for_testing([] { return *parse_timestamp("2026-03-05 00:00:00"); });
  // An absent field clears the stored value: email, city and job title were set above and come
  // back empty.
  auto updated = update_contact(*state, id, ContactInput{"Anna", "Lee", {}, std::string("456"), {}, {}}, kUserId);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_FALSE(updated->email);
  EXPECT_EQ(updated->phone, "456");
  EXPECT_FALSE(updated->city || updated->job_title);
  EXPECT_EQ(updated->created_at, kNow);
  EXPECT_EQ(updated->updated_at, "2026-03-05 00:00:00");
  EXPECT_EQ(updated->created_by, kUserId);

  EXPECT_EQ(one("SELECT quote(email) FROM contacts"), "NULL");
  // The list is fixed and not a comparison with the old row: last_name is Lee before and after,
  // yet it is named.
  EXPECT_EQ(one("SELECT changed_fields FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"(["first_name","last_name","email","phone","job_title","city"])");
  // Unlike the entry for a create, this one leaves out created_at and created_by, which an update
  // does not change.
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"({"city":null,"email":null,"first_name":"Anna","id":")" + id +
                R"(","job_title":null,"last_name":"Lee","phone":"456","updated_at":"2026-03-05 00:00:00"})");
  EXPECT_EQ(one("SELECT title || '|' || body || '|' FROM search_index"), "Anna Lee||");
  EXPECT_EQ(one("SELECT entity_name FROM activities WHERE action = 'updated'"), "Anna Lee");
}

TEST_F(ContactsTest, DeleteCascadesLinksKeepsDealsAndLogsTheDelete) {
  std::string id = add("Ann", "Lee");
  auto company = create_company(*state, CompanyInput{"Acme", {}, {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(company.ok());
  ASSERT_TRUE(link_contact_company(*state, id, company->id, std::string("CEO")).ok());
  exec("INSERT INTO deals (id, name, contact_id, company_id, created_by) VALUES ('d1', 'Big', '" + id + "', '" +
       company->id + "', '" + kUserId + "')");
  // Counted after the setup, so the difference checked below belongs to the delete alone.
  const auto oplog_before = count("sync_oplog");

  ASSERT_TRUE(delete_contact(*state, id, kUserId).ok());
  EXPECT_EQ(count("contacts"), 0);
  EXPECT_EQ(count("contact_company"), 0);
  // The deal survives with only its contact link cleared; its company link stays.
  EXPECT_EQ(one("SELECT quote(contact_id) || '|' || company_id FROM deals"), "NULL|" + company->id);
  EXPECT_EQ(one("SELECT count(*) FROM search_index WHERE entity_type = 'contact'"), "0");
  EXPECT_EQ(one("SELECT entity_name FROM activities WHERE action = 'deleted'"), "Ann Lee");
  // One entry in all: neither the removed company link nor the deal's cleared contact_id is logged
  // by itself.
  EXPECT_EQ(count("sync_oplog"), oplog_before + 1);
  EXPECT_EQ(one("SELECT op_type || '|' || entity_id || '|' || quote(field_values) || '|' || quote(changed_fields) "
                "FROM sync_oplog ORDER BY sequence_id DESC LIMIT 1"),
            "DELETE|" + id + "|NULL|NULL");
  EXPECT_EQ(one("SELECT entity_type || '|' || entity_id FROM sync_tombstones"), "contact|" + id);

  auto gone = get_contact(*state, id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Query returned no rows");
}

// The four columns are first name, last name, email and phone, each reached by at least one case.
TEST_F(ContactsTest, ListSearchMatchesFourColumnsWithLikeRules) {
  add("Maria", "Diaz");
  add("Marta", "Lee", "marta@example.com");
  add("Mario", "Rossi", {}, "555-0101");
  add("Bob", "Smith", {}, {}, "Maracaibo", "Marathon runner");
  struct Case {
    std::optional<std::string> search;
    std::vector<std::string> last_names;
  };
  // The search text is a LIKE pattern found anywhere in a column, and its wildcards keep their
  // meaning. In "mar_a" the underscore stands for one character, so Maria and Marta match but
  // Mario does not; "M%io" finds only Mario. An empty search matches every row, as an absent one
  // does.
  const std::vector<Case> cases = {
      {std::string("mar_a"), {"Diaz", "Lee"}},
      {std::string("LEE"), {"Lee"}},
      {std::string("EXAMPLE.COM"), {"Lee"}},
      {std::string("0101"), {"Rossi"}},
      {std::string("M%io"), {"Rossi"}},
      {std::string("Marac"), {}},  // city and job title are not searched
      {std::string(""), {"Diaz", "Lee", "Rossi", "Smith"}},
      {std::string("%%"), {"Diaz", "Lee", "Rossi", "Smith"}},
      {std::nullopt, {"Diaz", "Lee", "Rossi", "Smith"}},
      {std::string(" Lee"), {}},  // not trimmed
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_names(list_contacts(*state, c.search, {}, {}, {}, {})), c.last_names) << c.search.value_or("<none>");
}

TEST_F(ContactsTest, ListSearchIgnoresCaseForAsciiOnly) {
  add("Émile", "Zola");
  // SQLite's built-in LIKE folds case for ASCII letters only, so é does not find É. The second
  // search shows that the contact can be found with the exact letter.
  EXPECT_EQ(last_names(list_contacts(*state, std::string("émile"), {}, {}, {}, {})), std::vector<std::string>{});
  EXPECT_EQ(last_names(list_contacts(*state, std::string("Émile"), {}, {}, {}, {})), std::vector<std::string>{"Zola"});
}

TEST_F(ContactsTest, ListSortsByWhitelistedColumnsOnlyWithNullsFirst) {
  // Chosen so that the orders differ: "adams" sorts after "Zimmer" because lower-case letters have
  // higher byte values, and Carl has neither email nor city, which shows where NULL goes.
  add("bea", "adams", "b@x", {}, "Rome");
  add("Carl", "Zimmer", {}, {}, {});
  add("Anna", "Miller", "a@x", {}, "Oslo");
  struct Case {
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
    std::vector<std::string> last_names;
  };
  // An unknown sort name, including one in other letter case or with more SQL behind it, falls
  // back to last_name. Only the exact text "desc" reverses the order; "DESC" and "Desc" sort
  // ascending. The email and city cases put Zimmer first, which no last_name order does.
  const std::vector<Case> cases = {
      {{}, {}, {"Miller", "Zimmer", "adams"}},  // byte order: upper case before lower case
      {std::string("last_name"), std::string("desc"), {"adams", "Zimmer", "Miller"}},
      {std::string("phone"), {}, {"Miller", "Zimmer", "adams"}},
      {std::string("job_title"), {}, {"Miller", "Zimmer", "adams"}},
      {std::string("First_Name"), {}, {"Miller", "Zimmer", "adams"}},
      {std::string("first_name"), {}, {"Miller", "Zimmer", "adams"}},
      {std::string("first_name"), std::string("desc"), {"adams", "Zimmer", "Miller"}},
      {std::string("first_name"), std::string("DESC"), {"Miller", "Zimmer", "adams"}},
      {std::string("first_name"), std::string("Desc"), {"Miller", "Zimmer", "adams"}},
      {std::string("email"), {}, {"Zimmer", "Miller", "adams"}},
      {std::string("email"), std::string("desc"), {"adams", "Miller", "Zimmer"}},
      {std::string("city"), {}, {"Zimmer", "Miller", "adams"}},
      {std::string("last_name; DROP TABLE contacts"), {}, {"Miller", "Zimmer", "adams"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_names(list_contacts(*state, {}, c.sort_by, c.sort_dir, {}, {})), c.last_names)
        << c.sort_by.value_or("<none>") << " " << c.sort_dir.value_or("<none>");
}

TEST_F(ContactsTest, ListLimitAndOffset) {
  // Builds L001 to L120 in one statement. The zero padding makes text order agree with number
  // order, so the first name of a page tells where the page began.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
       "INSERT INTO contacts (id, first_name, last_name, created_by, created_at, updated_at) "
       "SELECT 'c' || i, 'F', printf('L%03d', i), '" + std::string(kUserId) + "', 'x', 'x' FROM n");
  struct Case {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::size_t size;
    std::string first;
  };
  // An absent limit means 100, a negative one means no limit, and 500 is not cut down. Offset 115
  // leaves L116 to L120, five rows although ten were asked for; a negative offset counts as 0.
  const std::vector<Case> cases = {
      {{}, {}, 100, "L001"}, {0, {}, 0, ""},    {-1, {}, 120, "L001"}, {500, {}, 120, "L001"},
      {10, 115, 5, "L116"},  {5, -3, 5, "L001"}, {5, 200, 0, ""},
  };
  for (const auto& c : cases) {
    auto names = last_names(list_contacts(*state, {}, {}, {}, c.limit, c.offset));
    EXPECT_EQ(names.size(), c.size);
    // Calling front() on an empty vector is undefined, so pages expected to be empty are checked
    // by size only.
    if (!names.empty()) {
      EXPECT_EQ(names.front(), c.first);
    }
  }
  // An offset without a limit, on top of a search: 21 names contain L1, and skipping one leaves
  // 20.
  EXPECT_EQ(last_names(list_contacts(*state, std::string("L1"), {}, {}, {}, 1)).size(), 20u);  // L100..L120 after the first
}

TEST_F(ContactsTest, UnreadableRowIsLeftOutOfListsAndFailsGet) {
  add("Ann", "Lee");
  // SQLite does not convert a blob stored in a text column, so first_name stays a blob and cannot
  // be read as text.
  exec("INSERT INTO contacts (id, first_name, last_name, created_by, created_at, updated_at) "
       "VALUES ('blob', X'414243', 'Blob', '" + std::string(kUserId) + "', 'x', 'x')");
  add("Bo", "Moe");
  EXPECT_EQ(last_names(list_contacts(*state, {}, {}, {}, {}, {})), (std::vector<std::string>{"Lee", "Moe"}));
  // The last name "Blob" contains an o, so that row matches the search and is dropped only when it
  // is read.
  EXPECT_EQ(last_names(list_contacts(*state, std::string("o"), {}, {}, {}, {})), (std::vector<std::string>{"Moe"}));
  auto got = get_contact(*state, "blob");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Invalid column type Blob at index: 1, name: first_name");
}

TEST_F(ContactsTest, LinksReplaceTheRowAndWriteNothingElse) {
  std::string contact = add("Ann", "Lee");
  auto company = create_company(*state, CompanyInput{"Acme", {}, {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(company.ok());
  // Taken after both creates, so the comparison at the end covers only the link and unlink calls.
  const auto before = side_rows();

  ASSERT_TRUE(link_contact_company(*state, contact, company->id, std::string("CEO")).ok());
  EXPECT_EQ(one("SELECT role || '|' || is_primary FROM contact_company"), "CEO|0");
  // Set by hand so that the next link shows a full replacement: is_primary falls back to 0 along
  // with the new role.
  exec("UPDATE contact_company SET is_primary = 1");
  ASSERT_TRUE(link_contact_company(*state, contact, company->id, std::nullopt).ok());
  EXPECT_EQ(one("SELECT quote(role) || '|' || is_primary FROM contact_company"), "NULL|0");
  ASSERT_TRUE(link_contact_company(*state, contact, company->id, std::string()).ok());
  EXPECT_EQ(one("SELECT quote(role) FROM contact_company"), "''");

  // A real company with an unknown contact, then the reverse, so each foreign key is tested by
  // itself.
  for (auto [c, co] : {std::pair<std::string, std::string>{"nobody", company->id}, {contact, "nothing"}}) {
    auto linked = link_contact_company(*state, c, co, std::string("X"));
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error(), "FOREIGN KEY constraint failed");
  }
  // The refused links left the existing row as it was.
  EXPECT_EQ(one("SELECT quote(role) FROM contact_company"), "''");

  // Removing a link that does not exist counts as success.
  EXPECT_TRUE(unlink_contact_company(*state, "nobody", "nothing").ok());
  EXPECT_TRUE(unlink_contact_company(*state, contact, company->id).ok());
  EXPECT_EQ(count("contact_company"), 0);
  EXPECT_EQ(side_rows(), before);
}

TEST_F(ContactsTest, PoisonedLockAnswersItsTextAndRunsNothing) {
  // Poisoned before the first command, so a write and a read must both hand back the lock's text
  // as an ordinary error result.
  state->conn.poison();
  auto made = create_contact(*state, ContactInput{"A", "B", {}, {}, {}, {}}, kUserId);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "poisoned lock: another task failed inside");
  auto listed = list_contacts(*state, {}, {}, {}, {}, {});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "poisoned lock: another task failed inside");
}

}  // namespace
