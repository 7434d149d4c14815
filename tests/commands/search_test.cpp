/*
 * Checks full-text search over contacts and companies, from turning typed text into a query
 * expression to the ranked hits that come back. Records are made through the ordinary create
 * commands, so a hit also proves that those commands write the index. The query helpers are tested
 * as pure functions: one tells search syntax from plain text, one builds an expression with a
 * prefix for the last word, one quotes terms for the retry. The last tests change index rows
 * directly, under the connection lock.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/activities.h"
#include "commands/companies.h"
#include "commands/contacts.h"
#include "commands/search_query.h"
#include "record_fixture.h"
#include "storage/search_entries.h"

using tovrell::storage::insert_search_entry;
using tovrell::storage::reindex_record;
using tovrell::storage::remove_search_entry;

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
  // Titles keep the order of the hits, so callers can check ranking. A failed search also returns
  // an empty list, but by then the expectation has marked the test as failed.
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

  // Expected titles are in alphabetical order, not by rank, because the loop sorts the hits before
  // comparing.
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

// Terms are split at white space and wrapped in double quotes, and a quote inside a term is
// doubled. The term "hi becomes """hi": one opening quote, two for the literal one, one closing.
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

// One star, double quote, colon, open parenthesis, caret, plus or brace makes a query syntax; a
// hyphen, at sign or apostrophe does not. Operators count only as whole words: NEAR alone is
// syntax, ORe is not.
TEST(SearchQueryTest, TellsSyntaxFromText) {
  const std::pair<std::string, bool> cases[] = {
      {"robert builder", false},
      {"ann@example.com", false},
      {"o'brien", false},
      {"jean-pierre -smith", false},
      {"rob or ann and not near", false},  // operators are upper case only
      {"e.g. 50% ~ [x] <y>, z; !?", false},
      {"rob*", true},
      {"\"robert builder\"", true},
      {"title:ann", true},
      {"(rob", true},
      {"^rob", true},
      {"rob + ert", true},
      {"{title body}", true},
      {"rob OR ann", true},
      {"rob AND ann", true},
      {"NOT ann", true},
      {"NEAR", true},
      {"ORe ANDy", false},
  };
  for (const auto& [query, syntax] : cases) EXPECT_EQ(has_search_syntax(query), syntax) << query;
}

// The expression joins two alternatives: the words as they stand, and the same words with a star
// on the last. The second is added only when the text ends in a long enough run of letters. In
// "o'b" that run is just b, so the quoted word stands alone.
TEST(SearchQueryTest, QuotesTheWordsAndLetsTheLastOneBeAPrefix) {
  // Built from the constant so that their rows sit on either side of the threshold. The rows with
  // "bu" and "o'b" are fixed text and hold only while the shortest prefix is two characters.
  const std::string one_short(kMinTypedPrefix - 1, 'r');
  const std::string shortest(kMinTypedPrefix, 'r');
  const std::pair<std::string, std::string> cases[] = {
      {"rob", R"(("rob") OR ("rob"*))"},
      {"  robert \t bu ", R"(("robert" "bu") OR ("robert" "bu"*))"},
      {"ann@exam", R"(("ann@exam") OR ("ann@exam"*))"},  // the run of letters at the end is the prefix
      {"robert.", R"("robert.")"},  // a word followed by punctuation is finished
      {"o'b", R"("o'b")"},
      {one_short, "\"" + one_short + "\""},
      {shortest, "(\"" + shortest + "\") OR (\"" + shortest + "\"*)"},
      {"x " + one_short, "\"x\" \"" + one_short + "\""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "(\"\xC3\xA9\xC3\xA9\xC3\xA9\") OR (\"\xC3\xA9\xC3\xA9\xC3\xA9\"*)"},
      {"", ""},
      {" \t\n", ""},
  };
  for (const auto& [query, expression] : cases) EXPECT_EQ(typed_words_query(query), expression) << query;
  // Counted in characters: one two-byte letter is one letter.
  EXPECT_EQ(typed_words_query("\xC3\xA9", 2), "\"\xC3\xA9\"");
  // Two characters in three bytes reach the minimum of 2. The single letter above has two bytes
  // and must not, which a byte count would miss.
  EXPECT_EQ(typed_words_query("a\xC3\xA9", 2), "(\"a\xC3\xA9\") OR (\"a\xC3\xA9\"*)");
}

TEST_F(SearchTest, TheWordBeingTypedMatchesAsAPrefix) {
  contact("Robert", "Builder");
  contact("Rob", "Smith", std::string("rob.smith@example.com"));
  contact("Ann", "Jones", std::string("ann@example.com"));
  company("Running Shoes");
  company("Émile Zola Books");

  struct Case {
    std::string query;
    std::vector<std::string> titles;  // best first
  };
  // Words before the last must match whole, so "rob builder" does not find Robert Builder.
  // Addresses split into words at their punctuation: "ann@exam" looks for ann followed directly by
  // a word starting with exam.
  const std::vector<Case> cases = {
      {"rob", {"Rob Smith", "Robert Builder"}},  // the whole word ranks first
      {"ROBE", {"Robert Builder"}},
      {"robert", {"Robert Builder"}},
      {"robert bu", {"Robert Builder"}},
      {"rob builder", {}},  // only the last word is being typed
      {"run", {"Running Shoes"}},  // stems as before
      {"runs", {"Running Shoes"}},
      {"shoe", {"Running Shoes"}},
      {"emi", {"Émile Zola Books"}},  // folded like the index
      {"ann@exam", {"Ann Jones"}},
      {"rob.smith@example.co", {"Rob Smith"}},
      {"robert.", {"Robert Builder"}},
      {"rober.", {}},  // punctuation ends the word
      {"robert &", {"Robert Builder"}},  // a term with no word in it is skipped, as in the retry
      {"& buil", {"Robert Builder"}},
      {"robert \xE2\x80\x94\xE2\x80\x94", {"Robert Builder"}},  // two em dashes: no word either
      {"rob*", {"Rob Smith", "Robert Builder"}},  // syntax keeps its own meaning
      {"title:rob", {"Rob Smith"}},
      {"\"rob\"", {"Rob Smith"}},
      {"rob OR zola", {"Rob Smith", "Émile Zola Books"}},
      {"robert\" OR \"ann", {}},  // an unbalanced quote: the quoted retry finds no such words
  };
  // Nothing is sorted here, because rank is part of the check. For "rob", Rob Smith matches both
  // the whole word and the prefix, Robert Builder only the prefix, so he comes second.
  for (const auto& c : cases) EXPECT_EQ(titles(c.query), c.titles) << c.query;

  // Below the shortest prefix only whole words match.
  const std::string one_short = std::string("robert").substr(0, kMinTypedPrefix - 1);
  const std::string shortest = std::string("robert").substr(0, kMinTypedPrefix);
  EXPECT_TRUE(titles(one_short).empty());
  EXPECT_EQ(titles(shortest), (std::vector<std::string>{"Rob Smith", "Robert Builder"}));
}

// Entries that score the same come in the order they were written, also across the limit.
TEST_F(SearchTest, TiesKeepTheOrderOfWriting) {
  std::vector<std::string> written;
  for (int i = 0; i < 40; ++i) written.push_back(contact("Twin", "Entry"));
  for (const auto& [query, limit] : std::vector<std::pair<std::string, std::int64_t>>{
           {"twin", -1}, {"twin", 7}, {"tw", 25}, {"twin*", -1}}) {
    auto hits = global_search(*state, query, limit);
    ASSERT_TRUE(hits.ok()) << hits.error();
    std::vector<std::string> ids;
    for (const auto& h : *hits) ids.push_back(h.entity_id);
    // A negative limit asks for all forty; a limit of 7 must give the first seven written, not
    // just any seven.
    const auto n = static_cast<std::size_t>(limit < 0 ? 40 : limit);
    EXPECT_EQ(ids, std::vector<std::string>(written.begin(), written.begin() + static_cast<long>(n))) << query;
  }
}

TEST_F(SearchTest, EntriesFollowRenamesAndDeletes) {
  std::string acme = company("Acme Widgets", std::string("acme.test"));
  std::string other = company("Other");
  auto renamed = update_company(*state, acme, CompanyInput{"Zenith Tools", {}, {}, {}, {}, {}}, kUserId);
  ASSERT_TRUE(renamed.ok());
  // The word stood in both the old name and the old domain, so this is empty only if neither lives
  // on in the entry. The new input gives no domain.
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
  // Written last but expected first: it holds the word three times where the others hold it once.
  // It also brings the total to 26.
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
  // These ids differ as text but look alike to a word index: case and accents fold together,
  // running and run share a stem, and the dashes and the empty id hold no word to look up. Others
  // are parts of the first id or carry query syntax. Matching by words alone would remove too much
  // or nothing.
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
  // The lock is held just for the body and is free again before exec and column run. An ASSERT
  // inside ends only the lambda, not the whole test.
  auto guard_exec = [&](auto&& body) {
    auto guard = state->conn.lock();
    ASSERT_TRUE(guard.ok());
    body(**guard);
  };
  for (const auto& target : ids) {
    for (const char* kind : {"contact", "company"}) {
      exec("DELETE FROM search_index");
      guard_exec([&](db::Connection& c) {
        // Two entries per key show that the removal takes all rows of a pair. With 17 ids and two
        // kinds that is 68 rows, of which 66 must remain.
        for (const auto& id : ids)
          for (const char* k : {"contact", "company"}) {
            ASSERT_TRUE(insert_search_entry(c, k, id, "t", "b").ok());
            ASSERT_TRUE(insert_search_entry(c, k, id, "second", "entry").ok());
          }
      });
      guard_exec([&](db::Connection& c) { ASSERT_TRUE(remove_search_entry(c, kind, target).ok()); });

      // Built by plain string comparison; kind goes through std::string because comparing two char
      // pointers would compare addresses. The query names no order, so both lists are sorted.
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
