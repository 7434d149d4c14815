// The pipeline summary adds each stage's amounts with compensation: the total is the exactly rounded
// sum for amounts whose plain left-to-right sum loses digits, whatever order the rows were written in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/pipeline.h"
#include "db/connection.h"
#include "db/list_read_schema.h"
#include "db/schema.h"
#include "model/state.h"

using namespace tovrell;
using namespace tovrell::commands;

namespace {

struct Deal {
  const char* stage;
  const char* amount;  // SQL literal
};

std::vector<model::PipelineStage> summary_of(const std::vector<Deal>& deals, bool with_read_schema) {
  auto conn = db::Connection::open(":memory:");
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec(db::kCrmSchema).ok());
  if (with_read_schema) {
    EXPECT_TRUE(db::create_list_read_schema(*conn).ok());
  }
  EXPECT_TRUE(conn->exec("INSERT INTO users (id, username, password_hash, display_name) VALUES ('u', 'u', 'x', 'U')").ok());
  int n = 0;
  for (const auto& d : deals) {
    const std::string sql = "INSERT INTO deals (id, name, stage, amount, created_by) VALUES ('d" + std::to_string(n++) +
                            "', 'D', '" + d.stage + "', " + d.amount + ", 'u')";
    EXPECT_TRUE(conn->exec(sql.c_str()).ok()) << sql;
  }
  DbState state(std::move(conn).value());
  auto summary = get_pipeline_summary(state);
  EXPECT_TRUE(summary.ok()) << summary.error();
  return summary.ok() ? *summary : std::vector<model::PipelineStage>{};
}

TEST(PipelineSummary, TotalsAreCompensatedAndDoNotDependOnTheOrderOfTheRows) {
  std::vector<Deal> deals = {{"won", "1e16"},   {"won", "1"},      {"won", "-1e16"}, {"won", "1"},
                             {"lead", "0.1"},   {"lead", "0.2"},   {"lead", "0.3"},  {"lead", "NULL"},
                             {"lost", "NULL"},  {"Won", "2.5"},    {"won", "3"}};
  // Plain addition in this order gives 4 for "won" (1e16 + 1 rounds back to 1e16) and 0.6000000000000001
  // for "lead"; the sums rounded once are 5 and 0.6.
  const std::vector<model::PipelineStage> expected = {
      {"Won", 1, 2.5}, {"lead", 4, 0.6}, {"lost", 1, 0.0}, {"won", 5, 5.0}};
  for (bool with_read_schema : {false, true}) {
    std::vector<Deal> order = deals;
    for (int shuffle = 0; shuffle < 6; ++shuffle) {
      const auto summary = summary_of(order, with_read_schema);
      ASSERT_EQ(summary.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(summary[i].stage, expected[i].stage);
        EXPECT_EQ(summary[i].count, expected[i].count) << expected[i].stage;
        EXPECT_EQ(summary[i].total_amount, expected[i].total_amount) << expected[i].stage << " shuffle " << shuffle;
      }
      std::rotate(order.begin(), order.begin() + 3, order.end());
      std::reverse(order.begin(), order.begin() + static_cast<long>(order.size() / 2));
    }
  }
  EXPECT_TRUE(summary_of({}, true).empty());
}

}  // namespace
