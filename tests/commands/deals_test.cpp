/*
 * Runs the deal commands against the fixture's database: create, update, delete, list and single
 * read, with the search, activity, change log and tombstone rows they leave. Most inputs start
 * from named(), which sets nothing but the name, so a test shows only the fields it is about.
 * Companies and contacts are made with their own commands where a deal needs links. Rows that need
 * chosen stamps, or values the commands would not write, go in by SQL.
 */
#include "commands/deals.h"

#include <gtest/gtest.h>

#include "commands/companies.h"
#include "commands/contacts.h"
#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

constexpr const char* kLater = "2026-03-05 00:00:00";

// DealInput is filled by position, so the eight empty braces must keep step with its fields. Empty
// means absent, not an empty text or zero.
DealInput named(const std::string& name) { return DealInput{name, {}, {}, {}, {}, {}, {}, {}, {}}; }

class DealsTest : public tovrell::testing::RecordFixture {
 protected:
  // Creates as kUserId. A failure is recorded and gives an empty id, since a fatal assertion
  // cannot be used in a function that returns a value.
  std::string add(DealInput input) {
    auto made = create_deal(*state, std::move(input), kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }

  // Keeps only the order of the names. A failed list is recorded as a failure, so it cannot pass
  // for an expected empty one.
  std::vector<std::string> names(const Result<std::vector<model::Deal>>& list) {
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& d : *list) out.push_back(d.name);
    return out;
  }

  // Call it after the create, so that created_at stays at kNow and only later writes carry the new
  // time.
  void later() {
    set_clock_for_testing([] { return *parse_timestamp(kLater); });
  }
};

TEST_F(DealsTest, CreateWithOnlyNameStoresDefaultsAndLogsThirteenKeys) {
  auto made = create_deal(*state, named("Big"), kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string id = made->id;
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(made->stage, "lead");
  EXPECT_EQ(made->currency, "USD");
  // Tests whether each optional is present, not its value, so an amount or probability of 0 would
  // fail here too.
  EXPECT_FALSE(made->amount || made->close_date || made->company_id || made->contact_id || made->description ||
               made->probability || made->company_name || made->contact_name);
  EXPECT_EQ(made->created_by, kUserId);
  EXPECT_EQ(made->created_at, kNow);
  EXPECT_EQ(made->updated_at, kNow);

  const std::string now = kNow;
  // The defaults "lead" and "USD" are logged as real values, while the other absent fields are
  // logged as null. Keys are in alphabetical order.
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"amount":null,"close_date":null,"company_id":null,"contact_id":null,"created_at":")" + now +
                R"(","created_by":")" + kUserId + R"(","currency":"USD","description":null,"id":")" + id +
                R"(","name":"Big","probability":null,"stage":"lead","updated_at":")" + now + R"("})");
  EXPECT_EQ(one("SELECT op_type || '|' || entity_type || '|' || entity_id || '|' || quote(changed_fields) || '|' || "
                "quote(device_id) FROM sync_oplog"),
            "INSERT|deal|" + id + "|NULL|NULL");
  EXPECT_EQ(one("SELECT entity_type || '|' || entity_id || '|' || title || '|' || body || '|' FROM search_index"),
            "deal|" + id + "|Big||");
  EXPECT_EQ(one("SELECT action || '|' || entity_type || '|' || entity_id || '|' || entity_name || '|' || "
                "quote(details) || '|' || user_id FROM activities"),
            "created|deal|" + id + "|Big|NULL|" + kUserId);
  // The row itself holds NULL, not 0 or an empty text, for what was not given.
  EXPECT_EQ(one("SELECT quote(amount) || quote(close_date) || quote(probability) FROM deals"), "NULLNULLNULL");
}

TEST_F(DealsTest, CreateWithEveryFieldJoinsNamesAndWritesAmountAsReal) {
  auto company = create_company(*state, CompanyInput{"Acme", {}, {}, {}, {}, {}}, kUserId);
  auto contact = create_contact(*state, ContactInput{"Ada", "Lovelace", {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(company.ok() && contact.ok());
  // Creating the company and the contact was logged too. With those entries removed, the query
  // below can read the deal's entry without a filter.
  exec("DELETE FROM sync_oplog");
  // By position: name, stage, amount, currency, close_date, company_id, contact_id, description,
  // probability. The two ids are both strings, so swapping them would compile.
  DealInput input{"Engine", std::string("proposal"), 5000.0, std::string("EUR"), std::string("2026-06-30"),
                  company->id, contact->id, std::string("Analytical \"engine\""), 40};
  auto made = create_deal(*state, input, kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->amount, 5000.0);
  EXPECT_EQ(made->probability, 40);
  // The names are not part of the input; they come from the linked rows, the contact's as first
  // and last name with a space between.
  EXPECT_EQ(made->company_name, "Acme");
  EXPECT_EQ(made->contact_name, "Ada Lovelace");
  // A whole amount must stay a real number: it is stored as REAL and logged as 5000.0, not 5000,
  // while probability stays an integer.
  EXPECT_EQ(one("SELECT typeof(amount) || '|' || typeof(probability) FROM deals"), "real|integer");

  const std::string now = kNow;
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog"),
            R"({"amount":5000.0,"close_date":"2026-06-30","company_id":")" + company->id + R"(","contact_id":")" +
                contact->id + R"(","created_at":")" + now + R"(","created_by":")" + kUserId +
                R"(","currency":"EUR","description":"Analytical \"engine\"","id":")" + made->id +
                R"(","name":"Engine","probability":40,"stage":"proposal","updated_at":")" + now + R"("})");
  // Filtered because the contact created above has a search row of its own.
  EXPECT_EQ(one("SELECT body FROM search_index WHERE entity_type = 'deal'"), "Analytical \"engine\"");
}

TEST_F(DealsTest, CreateKeepsPresentEmptyStageAndCurrency) {
  DealInput input = named("Empty");
  // Only an absent field takes the default; an empty text is a value and is kept.
  input.stage = "";
  input.currency = "";
  auto made = create_deal(*state, input, kUserId);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->stage, "");
  EXPECT_EQ(made->currency, "");
}

TEST_F(DealsTest, CreateRefusedByForeignKeysWritesNothing) {
  struct Case {
    std::string user;
    std::optional<std::string> company_id;
    std::optional<std::string> contact_id;
  };
  // Each case breaks one reference: an empty user, an unknown user, an unknown company and an
  // empty contact id. The last shows that an empty text is not treated as "no contact": it is
  // looked up like any other id and refused.
  const std::vector<Case> cases = {
      {"", {}, {}}, {"no-such-user", {}, {}}, {kUserId, std::string("no-company"), {}}, {kUserId, {}, std::string("")}};
  for (const auto& c : cases) {
    DealInput input = named("X");
    input.company_id = c.company_id;
    input.contact_id = c.contact_id;
    auto made = create_deal(*state, input, c.user);
    ASSERT_FALSE(made.ok()) << c.user;
    EXPECT_EQ(made.error(), "FOREIGN KEY constraint failed");
  }
  // After four refused creates there is neither a deal nor any row beside it, so a failure part
  // way leaves nothing behind.
  EXPECT_EQ(count("deals"), 0);
  EXPECT_EQ(side_rows(), 0);
}

TEST_F(DealsTest, UpdateAppliesDefaultsAgainAndLogsElevenKeys) {
  std::string id = add(DealInput{"Big", std::string("won"), 12.5, std::string("EUR"), std::string("2026-01-01"), {}, {},
                                 std::string("first"), 90});
  later();
  // An update replaces the whole deal and does not merge: with only a name given, the stage goes
  // from "won" back to "lead", EUR back to USD, and the amount, close date, description and
  // probability are cleared.
  auto updated = update_deal(*state, id, named("Bigger"), kUserId);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->name, "Bigger");
  EXPECT_EQ(updated->stage, "lead");
  EXPECT_EQ(updated->currency, "USD");
  EXPECT_FALSE(updated->amount || updated->probability || updated->close_date || updated->description);
  EXPECT_EQ(updated->created_at, kNow);
  EXPECT_EQ(updated->updated_at, kLater);

  EXPECT_EQ(one("SELECT changed_fields FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"(["name","stage","amount","currency","close_date","company_id","contact_id","description","probability"])");
  // The two keys fewer than in a create are created_at and created_by, which an update leaves
  // alone.
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog WHERE op_type = 'UPDATE'"),
            R"({"amount":null,"close_date":null,"company_id":null,"contact_id":null,"currency":"USD",)"
            R"("description":null,"id":")" + id + R"(","name":"Bigger","probability":null,"stage":"lead",)"
            R"("updated_at":")" + kLater + R"("})");
  EXPECT_EQ(one("SELECT title || '|' || body || '|' FROM search_index"), "Bigger||");
  EXPECT_EQ(one("SELECT entity_name FROM activities WHERE action = 'updated'"), "Bigger");

  // Negative amounts and probabilities are stored and logged as given; no range is applied to
  // them.
  DealInput full{"Bigger", std::string("won"), -5.0, std::string("EUR"), {}, {}, {}, {}, -3};
  ASSERT_TRUE(update_deal(*state, id, full, kUserId).ok());
  EXPECT_EQ(one("SELECT field_values FROM sync_oplog WHERE op_type = 'UPDATE' ORDER BY sequence_id DESC LIMIT 1"),
            R"({"amount":-5.0,"close_date":null,"company_id":null,"contact_id":null,"currency":"EUR",)"
            R"("description":null,"id":")" + id + R"(","name":"Bigger","probability":-3,"stage":"won",)"
            R"("updated_at":"2026-03-05 00:00:01"})");  // within the second of the edit before: one second on
}

TEST_F(DealsTest, DeleteRemovesRowAndEntryAndLogsTheName) {
  std::string id = add(named("Big"));
  ASSERT_TRUE(delete_deal(*state, id, kUserId).ok());
  EXPECT_EQ(count("deals"), 0);
  EXPECT_EQ(count("search_index"), 0);
  // The name is still logged although the row it came from is gone.
  EXPECT_EQ(one("SELECT entity_name FROM activities WHERE action = 'deleted'"), "Big");
  // A delete is logged without fields or values, only with the id. The newest entry is picked by
  // sequence_id, because the create was logged before it.
  EXPECT_EQ(one("SELECT op_type || '|' || quote(changed_fields) || '|' || quote(field_values) FROM sync_oplog "
                "ORDER BY sequence_id DESC LIMIT 1"),
            "DELETE|NULL|NULL");
  EXPECT_EQ(one("SELECT entity_type || '|' || entity_id FROM sync_tombstones"), "deal|" + id);
  auto gone = get_deal(*state, id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Query returned no rows");
}

TEST_F(DealsTest, DeletingTheLinkedCompanyClearsTheLinkWithoutLoggingTheDeal) {
  auto company = create_company(*state, CompanyInput{"Acme", {}, {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(company.ok());
  DealInput input = named("Big");
  input.company_id = company->id;
  std::string id = add(input);
  ASSERT_TRUE(delete_company(*state, company->id, kUserId).ok());
  auto deal = get_deal(*state, id);
  ASSERT_TRUE(deal.ok()) << deal.error();
  // The joined company name disappears together with the id.
  EXPECT_FALSE(deal->company_id || deal->company_name);
  // The one entry is the deal's own create. Clearing the link changes the deal's row but adds no
  // update entry for it.
  EXPECT_EQ(one("SELECT count(*) FROM sync_oplog WHERE entity_type = 'deal'"), "1");
}

TEST_F(DealsTest, ListSortsByWhitelistedColumnsOnly) {
  // Inserted by SQL to choose the created_at values. The rows go in as b, c, a, an order that no
  // case below expects, so insertion order cannot pass for a sorted result.
  exec(std::string("INSERT INTO deals (id, name, stage, amount, close_date, created_by, created_at, updated_at) "
                   "VALUES ('1', 'b', 'won', 30, NULL, '") + kUserId + "', '2026-01-02 00:00:00', 'x'), ('2', 'c', "
                   "'lead', NULL, '2026-05-01', '" + kUserId + "', '2026-01-03 00:00:00', 'x'), ('3', 'a', 'proposal', "
                   "10, '2026-04-01', '" + kUserId + "', '2026-01-01 00:00:00', 'x')");
  struct Case {
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
    std::vector<std::string> names;
  };
  // Stage sorts as plain text: lead, proposal, won gives c, a, b. Descending, the NULL amount
  // moves to the end. "Amount" in upper case gives the default a, b, c instead of c, a, b, so
  // names must match exactly, and a real column that is not on the list, like probability, falls
  // back the same way. Only lower-case "desc" reverses.
  const std::vector<Case> cases = {
      {{}, {}, {"a", "b", "c"}},
      {std::string("stage"), {}, {"c", "a", "b"}},
      {std::string("amount"), {}, {"c", "a", "b"}},  // NULL first ascending
      {std::string("amount"), std::string("desc"), {"b", "a", "c"}},
      {std::string("close_date"), {}, {"b", "a", "c"}},
      {std::string("created_at"), std::string("desc"), {"c", "b", "a"}},
      {std::string("created_at"), std::string("DESC"), {"a", "b", "c"}},
      {std::string("created_at"), std::string("Desc"), {"a", "b", "c"}},
      {std::string("name"), std::string("desc"), {"c", "b", "a"}},
      {std::string("Amount"), {}, {"a", "b", "c"}},
      {std::string("probability"), {}, {"a", "b", "c"}},
      {std::string("d.amount; DROP TABLE deals"), {}, {"a", "b", "c"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(list_deals(*state, {}, c.sort_by, c.sort_dir, {}, {})), c.names)
        << c.sort_by.value_or("<none>") << " " << c.sort_dir.value_or("<none>");
}

TEST_F(DealsTest, ListFiltersByExactStageAndPagesAsSqliteDoes) {
  for (auto [name, stage] : {std::pair{"a", "lead"}, {"b", "Lead"}, {"c", ""}, {"d", "lead"}, {"e", "lead'--"}}) {
    DealInput input = named(name);
    input.stage = stage;
    add(input);
  }
  struct Case {
    std::optional<std::string> stage;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::vector<std::string> names;
  };
  // The stage filter is exact, including letter case, and a quote in it is plain text. An empty
  // stage selects the deals whose stage is empty, while an absent one does not filter. Limit and
  // offset apply after the filter: "lead" gives a and d, and skipping one leaves d. Limit 0 gives
  // nothing, -1 gives everything, and a negative offset counts as 0.
  const std::vector<Case> cases = {
      {std::string("lead"), {}, {}, {"a", "d"}},
      {std::string("Lead"), {}, {}, {"b"}},
      {std::string(""), {}, {}, {"c"}},
      {std::string("lead'--"), {}, {}, {"e"}},
      {std::string("lead"), 1, 1, {"d"}},
      {{}, 0, {}, {}},
      {{}, -1, {}, {"a", "b", "c", "d", "e"}},
      {{}, 2, -4, {"a", "b"}},
      {{}, {}, 3, {"d", "e"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(list_deals(*state, c.stage, {}, {}, c.limit, c.offset)), c.names) << c.stage.value_or("<none>");
}

TEST_F(DealsTest, UnreadableRowsAreLeftOutOfListsAndFailTheirRead) {
  add(named("fine"));
  // One unreadable column each: a blob as name, a probability beyond the 32-bit maximum of
  // 2147483647, and a word as amount, which SQLite keeps as text even in a numeric column.
  exec(std::string("INSERT INTO deals (id, name, amount, probability, created_by) VALUES ('n', X'41', NULL, NULL, '") +
       kUserId + "'), ('p', 'wide', NULL, 3000000000, '" + kUserId + "'), ('t', 'text amount', 'lots', NULL, '" +
       kUserId + "')");
  EXPECT_EQ(names(list_deals(*state, {}, {}, {}, {}, {})), std::vector<std::string>{"fine"});
  struct Case {
    const char* id;
    const char* error;
  };
  // Column positions count from 0, with id first. A wrong type and a number out of range are
  // worded differently, and only the first gives the column's name.
  for (const auto& c : {Case{"n", "Invalid column type Blob at index: 1, name: name"},
                        Case{"p", "Integer 3000000000 out of range at index 9"},
                        Case{"t", "Invalid column type Text at index: 3, name: amount"}}) {
    auto read = get_deal(*state, c.id);
    ASSERT_FALSE(read.ok()) << c.id;
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
