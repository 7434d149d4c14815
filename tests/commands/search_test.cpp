#include <gtest/gtest.h>

#include <algorithm>

#include "commands/activities.h"
#include "commands/companies.h"
#include "commands/contacts.h"
#include "commands/search_entries.h"
#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kUserId;

namespace {

class SearchTest : public tovrell::testing::RecordFixture {
 protected:
  std::string contact(const std::string& first, const std::string& last, std::optional<std::string> email = {}) {
    auto made = create_contact(*state, ContactInput{first, last, email, {}, {}, {}}, kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }
  std::string company(const std::string& name, std::optional<std::string> domain = {}) {
    auto made = create_company(*state, CompanyInput{name, domain, {}, {}, {}, {}}, kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }
  std::vector<std::string> titles(const std::string& query, std::optional<std::int64_t> limit = {}) {
    auto hits = global_search(*state, query, limit);
    EXPECT_TRUE(hits.ok()) << hits.error();
    std::vector<std::string> out;
    if (hits.ok())
      for (const auto& h : *hits) out.push_back(h.title);
    return out;
  }
};

TEST_F(SearchTest, FindsRecordsByWordsStemsAndEntityFields) {
  std::string id = contact("Test", "Person");
  company("Running Shoes", std::string("run.example"));
  contact("Ann", "Smith", std::string("ann@example.com"));
  contact("Pat", "O'Brien");

  auto hits = global_search(*state, "person", {});
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].entity_type, "contact");
  EXPECT_EQ((*hits)[0].entity_id, id);
  EXPECT_EQ((*hits)[0].title, "Test Person");
  EXPECT_EQ((*hits)[0].snippet, "");

  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"PERSON", {"Test Person"}},
      {"TEST", {"Test Person"}},
      {"run", {"Running Shoes"}},
      {"runs", {"Running Shoes"}},
      {"company", {"Running Shoes"}},  // the entity type column is indexed too
      {"Pers*", {"Test Person"}},
      {"test OR shoes", {"Running Shoes", "Test Person"}},
      {"title:ann", {"Ann Smith"}},
      {"ann@example.com", {"Ann Smith"}},  // syntax error, retried as a quoted phrase
      {"o'brien", {"Pat O'Brien"}},
      {"-smith", {"Ann Smith"}},
      {"person: test", {"Test Person"}},  // an unknown column filter is retried too
      {"\"test", {"Test Person"}},  // unbalanced quote
      {"nomatch", {}},
      {"a\"b\" c", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    auto got = titles(c.query);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.titles) << c.query;
  }
  // The id's hexadecimal groups match its own entry.
  EXPECT_EQ(titles(id.substr(0, 8)), std::vector<std::string>{"Test Person"});
}

TEST_F(SearchTest, QuotesEveryTermForTheRetry) {
  const std::pair<std::string, std::string> cases[] = {
      {"ann@example.com", R"("ann@example.com")"},
      {"  o'brien \t x\n", R"("o'brien" "x")"},
      {R"(say "hi)", R"("say" """hi")"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& [query, quoted] : cases) EXPECT_EQ(quote_search_terms(query), quoted) << query;
}

TEST_F(SearchTest, EntriesFollowRenamesAndDeletes) {
  std::string acme = company("Acme Widgets", std::string("acme.test"));
  std::string other = company("Other");
  auto renamed = update_company(*state, acme, CompanyInput{"Zenith Tools", {}, {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(renamed.ok());
  EXPECT_TRUE(titles("acme").empty());
  EXPECT_EQ(titles("zenith"), std::vector<std::string>{"Zenith Tools"});
  EXPECT_EQ(one("SELECT count(*) FROM search_index WHERE entity_id = '" + acme + "'"), "1");
  EXPECT_EQ(one("SELECT body FROM search_index WHERE entity_id = '" + acme + "'"), "");

  ASSERT_TRUE(delete_company(*state, acme, kUserId).ok());
  EXPECT_TRUE(titles("zenith").empty());
  EXPECT_EQ(one("SELECT count(*) FROM search_index WHERE entity_id = '" + acme + "'"), "0");
  EXPECT_EQ(titles("other"), std::vector<std::string>{"Other"});
  (void)other;
}

TEST_F(SearchTest, LimitDefaultsToTwentyBestFirst) {
  for (int i = 0; i < 25; ++i) contact("Common", "Name" + std::to_string(i));
  contact("Common", "Common Common");
  EXPECT_EQ(titles("common").size(), 20u);
  EXPECT_EQ(titles("common", 10).size(), 10u);
  EXPECT_EQ(titles("common", -1).size(), 26u);
  EXPECT_EQ(titles("common", 0).size(), 0u);
  EXPECT_EQ(titles("common", 1), std::vector<std::string>{"Common Common Common"});
}

// The removal must remove exactly the rows of the literal statement
// "DELETE FROM search_index WHERE entity_type = ? AND entity_id = ?", whatever the id looks like.
TEST_F(SearchTest, EntryRemovalMatchesTheLiteralDelete) {
  const std::vector<std::string> ids = {
      "6f1c2a3e-1b2c-4d3e-8f40-123456789abc",
      "6F1C2A3E-1B2C-4D3E-8F40-123456789ABC",
      "6f1c2a3e",
      "6f1c2a3e-1b2c",
      "1b2c-6f1c2a3e",
      "say \"hi\"",
      "running",
      "run",
      "—",
      "--",
      "",
      "Émile",
      "emile",
      "a b",
      "a  b",
      "a*",
      "NEAR(a b)",
  };
  auto guard_exec = [&](auto&& body) {
    auto guard = state->conn.lock();
    ASSERT_TRUE(guard.ok());
    body(**guard);
  };
  for (const auto& target : ids) {
    for (const char* kind : {"contact", "company"}) {
      exec("DELETE FROM search_index");
      guard_exec([&](db::Connection& c) {
        for (const auto& id : ids)
          for (const char* k : {"contact", "company"}) {
            ASSERT_TRUE(insert_search_entry(c, k, id, "t", "b").ok());
            ASSERT_TRUE(insert_search_entry(c, k, id, "second", "entry").ok());
          }
      });
      guard_exec([&](db::Connection& c) { ASSERT_TRUE(remove_search_entry(c, kind, target).ok()); });

      std::vector<std::string> expected;
      for (const auto& id : ids)
        for (const char* k : {"contact", "company"})
          if (!(id == target && std::string(k) == kind)) {
            expected.push_back(std::string(k) + "|" + id);
            expected.push_back(std::string(k) + "|" + id);
          }
      auto remaining = column("SELECT entity_type || '|' || entity_id FROM search_index");
      std::sort(expected.begin(), expected.end());
      std::sort(remaining.begin(), remaining.end());
      EXPECT_EQ(remaining, expected) << kind << " " << target;
    }
  }
}

TEST_F(SearchTest, ReindexLeavesOneEntry) {
  auto guard = state->conn.lock();
  ASSERT_TRUE(guard.ok());
  for (const char* title : {"First", "Second", "Third"})
    ASSERT_TRUE(reindex_record(**guard, "deal", "d-1", title, "").ok());
  guard->release();
  EXPECT_EQ(one("SELECT title FROM search_index"), "Third");
}

}  // namespace
