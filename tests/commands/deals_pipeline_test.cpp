/*
 * Moves deals between stages and adds them up per stage, checking the answers and the activity,
 * change log and search rows behind them. Deals are made through add(), moved with
 * update_deal_stage and read back by SQL or through get_pipeline_summary. Summaries are compared
 * as JSON text, which pins stage order and number form as well as the values. Tests that need a
 * second point in time call later() after the create.
 */
#include "commands/pipeline.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/deals.h"
#include "model/record_json.h"
#include "record_fixture.h"

using namespace tovrell;
using namespace tovrell::commands;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

// Used both as the clock's input and as the text expected in updated_at, so it must be written in
// the form the commands store.
constexpr const char* kLater = "2026-03-05 00:00:00";

class PipelineTest : public tovrell::testing::RecordFixture {
 protected:
  // Every deal gets the description "notes" and probability 25, so a stage move can be shown to
  // keep them. An absent stage is passed on as absent, and create_deal then stores "lead".
  std::string add(const std::string& name, std::optional<std::string> stage, std::optional<double> amount = {}) {
    auto made = create_deal(*state, DealInput{name, stage, amount, {}, {}, {}, {}, std::string("notes"), 25}, kUserId);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? made->id : std::string();
  }
  void later() {
    set_clock_for_testing([] { return *parse_timestamp(kLater); });
  }
};

TEST_F(PipelineTest, SummaryOfNoDealsIsEmpty) {
  auto summary = get_pipeline_summary(*state);
  ASSERT_TRUE(summary.ok()) << summary.error();
  // With no deals there are no stages to report, not a set of stages with zero counts.
  EXPECT_EQ(model::to_json(*summary), "[]");
}

TEST_F(PipelineTest, SummaryCountsEveryDealAndAddsAmountsInStageByteOrder) {
  // "lead" holds a and b: b has no amount but is still counted, giving 2 and 1000.0. "Lead" is a
  // separate stage with no amounts at all, and its total is 0.0 instead of null. "won" adds 250.5
  // and -50 to 200.5. Upper case sorts first by byte value.
  add("a", std::string("lead"), 1000);
  add("b", {});
  add("c", std::string("won"), 250.5);
  add("d", std::string("Lead"));
  add("e", std::string("Lead"));
  add("f", std::string("won"), -50);
  auto summary = get_pipeline_summary(*state);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(model::to_json(*summary), R"([{"stage":"Lead","count":2,"total_amount":0.0},)"
                                    R"({"stage":"lead","count":2,"total_amount":1000.0},)"
                                    R"({"stage":"won","count":2,"total_amount":200.5}])");
}

TEST_F(PipelineTest, StageMoveUpdatesOnlyStageAndLogsTheWholeDeal) {
  std::string id = add("Big", {}, 99.5);
  later();
  auto moved = update_deal_stage(*state, id, "proposal", kUserId);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->stage, "proposal");
  EXPECT_EQ(moved->updated_at, kLater);
  EXPECT_EQ(moved->created_at, kNow);
  EXPECT_EQ(moved->name, "Big");
  EXPECT_EQ(moved->amount, 99.5);
  EXPECT_EQ(moved->probability, 25);
  EXPECT_EQ(moved->description, "notes");

  // The old stage is "lead" although the deal was created without one: the default had been stored
  // by then.
  EXPECT_EQ(one("SELECT action || '|' || entity_type || '|' || entity_name || '|' || details || '|' || user_id "
                "FROM activities WHERE action = 'stage_changed'"),
            std::string("stage_changed|deal|Big|{\"from\":\"lead\",\"to\":\"proposal\"}|") + kUserId);
  // Only the stage moved, yet changed_fields names all nine editable fields and field_values
  // carries the whole deal apart from created_at and created_by, just as a full update does.
  EXPECT_EQ(one("SELECT op_type || '|' || entity_id || '|' || changed_fields || '|' || field_values FROM sync_oplog "
                "WHERE op_type = 'UPDATE'"),
            "UPDATE|" + id +
                R"(|["name","stage","amount","currency","close_date","company_id","contact_id","description","probability"]|)"
                R"({"amount":99.5,"close_date":null,"company_id":null,"contact_id":null,"currency":"USD",)"
                R"("description":"notes","id":")" + id +
                R"(","name":"Big","probability":25,"stage":"proposal","updated_at":")" + kLater + R"("})");
  EXPECT_EQ(one("SELECT title || '|' || body FROM search_index"), "Big|notes");
  // The search row is replaced; a second one for the same deal would show up here.
  EXPECT_EQ(count("search_index"), 1);
}

TEST_F(PipelineTest, StageMoveOfMissingIdFailsBeforeAnyWrite) {
  add("Big", {});
  // Taken after the create, so anything the failed move wrote would change the number.
  const auto before = side_rows();
  auto moved = update_deal_stage(*state, "no-such-id", "won", kUserId);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "Query returned no rows");
  EXPECT_EQ(side_rows(), before);
}

TEST_F(PipelineTest, StageMoveDetailsStayValidJsonForAnyStageText) {
  // One deal walks through these in order, so each "from" must equal the "to" of the pair before
  // it.
  const std::vector<std::pair<std::string, std::string>> moves = {
      {"lead", "lead"},  // a move to the same stage is logged all the same
      {"lead", "say \"won\""},
      {"say \"won\"", "back\\slash"},
      {"back\\slash", "line\nbreak\ttab"},
      {"line\nbreak\ttab", ""},
      {"", "Ünïcode ✓"},
  };
  std::string id = add("Big", moves.front().first);
  for (const auto& [from, to] : moves) {
    auto moved = update_deal_stage(*state, id, to, kUserId);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->stage, to);
  }
  // Ordered by rowid, which follows insertion here, so that details[i] belongs to moves[i].
  auto details = column("SELECT details FROM activities WHERE action = 'stage_changed' ORDER BY rowid");
  ASSERT_EQ(details.size(), moves.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    // The last argument turns exceptions off: broken JSON gives a discarded value, which the next
    // line reports together with the text.
    auto parsed = nlohmann::json::parse(details[i], nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << details[i];
    EXPECT_EQ(parsed, (nlohmann::json{{"from", moves[i].first}, {"to", moves[i].second}})) << details[i];
    // Comparing parsed objects ignores key order, so this checks separately that "from" is written
    // first. rfind from position 0 can match only at the start.
    EXPECT_EQ(details[i].rfind("{\"from\":", 0), 0u) << details[i];
  }
  EXPECT_EQ(details[1], R"({"from":"lead","to":"say \"won\""})");
}

TEST_F(PipelineTest, StageMoveByUnknownUserIsLoggedWithoutActivity) {
  std::string id = add("Big", {});
  // No user has this id, so the activity is left out, while the move itself succeeds and reaches
  // the change log.
  auto moved = update_deal_stage(*state, id, "won", "nobody");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(one("SELECT count(*) FROM activities WHERE action = 'stage_changed'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM sync_oplog WHERE op_type = 'UPDATE'"), "1");
}

TEST_F(PipelineTest, SummaryLeavesOutStagesItCannotRead) {
  add("a", std::string("lead"), 10);
  // A blob as stage cannot be read as text. Its group is dropped without failing the summary, and
  // "lead" keeps its own count and total.
  exec(std::string("INSERT INTO deals (id, name, stage, created_by) VALUES ('b', 'blob', X'00', '") + kUserId + "')");
  auto summary = get_pipeline_summary(*state);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(model::to_json(*summary), R"([{"stage":"lead","count":1,"total_amount":10.0}])");
}

}  // namespace
