/*
 * Checks the company commands against the fixture's database: what each returns, what it stores,
 * and what it adds to the change log, search index and activity feed. Records are made through
 * `create_company`, mostly by way of `add`, and the side tables are then read with SQL. Contacts
 * and deals appear only to show what deleting a company does to records that refer to it. The list
 * test covers searching, sorting, paging and rows that cannot be read.
 */
#include "commands/companies.h"

#include <gtest/gtest.h>

#include "commands/contacts.h"
#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

class CompaniesTest : public tovrell::testing::RecordFixture {
 protected:
  // City comes before size and address here, so that tests can leave off the rarer trailing ones.
  // `CompanyInput` is filled by position in the order size, address, city, so the call below
  // rearranges them; as all are optional strings, the compiler would not notice a mix-up.
  std::string add(const std::string& name, std::optional<std::string> domain = {},
                   std::optional<std::string> industry = {}, std::optional<std::string> city = {},
                   std::optional<std::string> size = {}, std::optional<std::string> address = {}) {
    auto made = create_company(*state, CompanyInput{name, domain, industry, size, address, city}, kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }
  // Preserves list order, so the comparisons below test sorting too.
  std::vector<std::string> names(const Result<std::vector<model::Company>>& list) {
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& c : *list) out.push_back(c.name);
    return out;
  }
};

TEST_F(CompaniesTest, CreateReturnsTheInputAndLogsSortedFieldValues) {
  auto made = create_company(*state, CompanyInput{"Acme", std::string(""), {}, std::string("50-100"), {}, {}}, kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  // An empty string is a value of its own: it is returned, stored and logged as "" and not turned
  // into null.
  EXPECT_EQ(made->domain, "");
  EXPECT_EQ(made->size, "50-100");
  EXPECT_FALSE(made->industry || made->address || made->city);
  EXPECT_EQ(made->created_at, kNow);
  auto stored = get_company(*state, made->id);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->updated_at, made->updated_at);
  EXPECT_EQ(stored->domain, "");
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"address":null,"city":null,"created_at":")" + std::string(kNow) + R"(","created_by":")" + kUserId +
                R"(","domain":"","id":")" + made->id + R"(","industry":null,"name":"Acme","size":"50-100",)"
                R"("updated_at":")" + kNow + R"("})");
  // The closing bar shows that the body is empty text: a NULL body would make the whole result
  // NULL. The size "50-100" is not indexed.
  EXPECT_EQ(one("SELECT title || '|' || body || '|' FROM search_index"), "Acme||");
  EXPECT_EQ(one("SELECT action || '|' || entity_type || '|' || entity_name FROM activities"), "created|company|Acme");
}

TEST_F(CompaniesTest, UpdateWritesAllSixFieldsOrNothingForAMissingId) {
  // Made and edited within one second of the clock: the edit is stamped one second after the create.
  const std::string kNextSecond = "2026-03-04 05:06:08";
  std::string id = add("Acme", std::string("acme.test"), std::string("Tools"));
  auto updated = update_company(*state, id, CompanyInput{"Acme Ltd", {}, std::string("Retail"), {}, {}, {}}, kUserId);
  ASSERT_TRUE(updated.ok()) << updated.error();
  // The domain was set at creation and is absent from the update, so it is cleared, not kept.
  EXPECT_FALSE(updated->domain);
  EXPECT_EQ(updated->industry, "Retail");
  // All six fields are listed in input order, even those null before and after, such as the city.
  EXPECT_EQ(one("SELECT changed_fields FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"(["name","domain","industry","size","address","city"])");
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"({"address":null,"city":null,"domain":null,"id":")" + id +
                R"(","industry":"Retail","name":"Acme Ltd","size":null,"updated_at":")" + kNextSecond + R"("})");
  EXPECT_EQ(one("SELECT title || '|' || body || '|' FROM search_index"), "Acme Ltd||");

  // A snapshot taken before the failing update. Equal rows afterwards show that it left no log or
  // index entry behind.
  const auto before = side_rows();
  auto missing = update_company(*state, "ghost", CompanyInput{"X", {}, {}, {}, {}, {}}, kUserId);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_EQ(side_rows(), before);
}

TEST_F(CompaniesTest, DeleteCascadesLinksAndRepeatsLogRows) {
  std::string id = add("Acme");
  auto person = create_contact(*state, ContactInput{"Ann", "Lee", {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(person.ok());
  ASSERT_TRUE(link_contact_company(*state, person->id, id, {}).ok());
  // Inserted directly, to have a deal that refers to the company when it is deleted.
  exec("INSERT INTO deals (id, name, company_id, created_by) VALUES ('d1', 'Big', '" + id + "', '" + kUserId + "')");

  ASSERT_TRUE(delete_company(*state, id, kUserId).ok());
  // Deleting again succeeds and logs again. The row is already gone, so the second activity has an
  // empty name, while the tombstone stays a single row.
  ASSERT_TRUE(delete_company(*state, id, kUserId).ok());
  EXPECT_EQ(count("contact_company"), 0);
  // The deal survives with its reference cleared, whereas the link row is removed and the contact
  // stays.
  EXPECT_EQ(one("SELECT quote(company_id) FROM deals"), "NULL");
  EXPECT_EQ(column("SELECT entity_name FROM activities WHERE action = 'deleted' ORDER BY rowid"),
            (std::vector<std::string>{"Acme", ""}));
  EXPECT_EQ(one("SELECT count(*) FROM sync_oplog WHERE op_type = 'DELETE' AND entity_type = 'company'"), "2");
  EXPECT_EQ(one("SELECT count(*) FROM sync_tombstones"), "1");
  EXPECT_EQ(count("contacts"), 1);
  auto gone = get_company(*state, id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Query returned no rows");
}

TEST_F(CompaniesTest, ListSearchSortAndUnreadableRows) {
  add("ABC", {}, std::string("Retail"), std::string("Rome"));
  // The size and address hold "a_c" on purpose, to show that a search for that text does not reach
  // them.
  add("beta", std::string("beta.io"), {}, std::string("Oslo"), std::string("a_c"), std::string("a_c street"));
  add("Zed", {}, std::string("Mining"));
  struct Case {
    std::optional<std::string> search, sort_by, sort_dir;
    std::vector<std::string> names;
  };
  // The underscore in "a_c" matches any one character and case is ignored, so it finds "ABC".
  // Names sort by byte value, capitals first, which puts "Zed" before "beta". Missing values come
  // first when ascending: by industry that is beta (none), Zed (Mining), ABC (Retail), and "desc"
  // reverses it. "DESC" in capitals does not sort downwards: both size and name in descending
  // order would put "beta" first.
  const std::vector<Case> cases = {
      {{}, {}, {}, {"ABC", "Zed", "beta"}},
      {std::string("a_c"), {}, {}, {"ABC"}},  // size, address and city are not searched
      {std::string("BETA.IO"), {}, {}, {"beta"}},
      {std::string("min"), {}, {}, {"Zed"}},
      {std::string(""), {}, {}, {"ABC", "Zed", "beta"}},
      {{}, std::string("industry"), {}, {"beta", "Zed", "ABC"}},
      {{}, std::string("industry"), std::string("desc"), {"ABC", "Zed", "beta"}},
      {{}, std::string("city"), {}, {"Zed", "beta", "ABC"}},
      {{}, std::string("domain"), {}, {"ABC", "Zed", "beta"}},
      {{}, std::string("Name"), std::string("desc"), {"beta", "Zed", "ABC"}},
      {{}, std::string("size"), std::string("DESC"), {"ABC", "Zed", "beta"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(list_companies(*state, c.search, c.sort_by, c.sort_dir, {}, {})), c.names)
        << c.search.value_or("-") << " " << c.sort_by.value_or("-") << " " << c.sort_dir.value_or("-");
  // A limit of 0 means no rows, not the default. A limit of -1 means no limit, so an offset of 2
  // skips "ABC" and "Zed" and leaves "beta".
  EXPECT_EQ(names(list_companies(*state, {}, {}, {}, 0, {})).size(), 0u);
  EXPECT_EQ(names(list_companies(*state, {}, {}, {}, -1, 2)), std::vector<std::string>{"beta"});

  // SQLite stores a blob in a text column unchanged, so this name cannot be read as text. The list
  // still gives three companies, while reading the row by id returns the error.
  exec("INSERT INTO companies (id, name, created_by, created_at, updated_at) VALUES ('blob', X'00', '" +
       std::string(kUserId) + "', 'x', 'x')");
  EXPECT_EQ(names(list_companies(*state, {}, {}, {}, {}, {})).size(), 3u);
  auto got = get_company(*state, "blob");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Invalid column type Blob at index: 1, name: name");
}

}  // namespace
