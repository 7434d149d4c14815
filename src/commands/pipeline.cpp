#include "commands/pipeline.h"

#include <optional>

#include "commands/activity_writer.h"
#include "commands/deals.h"
#include "commands/list_rows.h"
#include "commands/record_frame.h"
#include "commands/search_entries.h"
#include "sync/change_tracker.h"
#include "sync/field_values.h"
#include "util/timestamp.h"

namespace tovrell::commands {
namespace {

constexpr const char* kStageChangedFields = R"(["stage"])";

// The deal's name (the activity's entity name) and its stage before the move.
struct StageBefore {
  std::string name;
  std::string stage;
};

Result<StageBefore> look_up_stage(db::Connection& conn, const std::string& id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT name, stage FROM deals WHERE id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<StageBefore>(stmt, [](db::Statement& s) -> Result<StageBefore> {
    StageBefore before;
    TOVRELL_ASSIGN(before.name, s.text(0));
    TOVRELL_ASSIGN(before.stage, s.text(1));
    return before;
  });
}

Status move_deal(db::Connection& conn, const std::string& id, const std::string& new_stage, const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "UPDATE deals SET stage=?1, updated_at=?2 WHERE id=?3"));
  TOVRELL_TRY(stmt.bind_text(1, new_stage));
  TOVRELL_TRY(stmt.bind_text(2, now));
  TOVRELL_TRY(stmt.bind_text(3, id));
  return stmt.run();
}

}  // namespace

Result<ipc::PipelineStage> pipeline_stage_from_row(const db::Statement& row) {
  ipc::PipelineStage p;
  TOVRELL_ASSIGN(p.stage, row.text(0));
  TOVRELL_ASSIGN(p.count, row.int64(1));
  TOVRELL_ASSIGN(p.total_amount, row.real(2));
  return p;
}

Result<ipc::Deal> update_deal_stage(DbState& state, const std::string& id, const std::string& new_stage,
                                    const std::string& user_id) {
  const std::string now = now_timestamp();
  StageBefore before;

  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(before, look_up_stage(c, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return move_deal(c, id, new_stage, now); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_deal_activity(c, kActionStageChanged, id, before.name, user_id,
                             stage_change_details(before.stage, new_stage));
  };
  // The row's id names the deal, so the values carry only what moved.
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    fields.text("stage", new_stage).text("updated_at", now);
    return sync::record_change(c, kDealType, id, sync::kOpUpdate, std::string(kStageChangedFields),
                               fields.to_json());
  };
  return run_record_command<ipc::Deal>(state, write, [&](db::Connection& c) { return fetch_deal(c, id); });
}

Result<std::vector<ipc::PipelineStage>> get_pipeline_summary(DbState& state) {
  using List = std::vector<ipc::PipelineStage>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    // The explicit order keeps the stages in byte order whatever plan the grouping takes.
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn,
                                                     "SELECT stage, COUNT(*) as count, COALESCE(SUM(amount), 0) "
                                                     "as total FROM deals GROUP BY stage ORDER BY stage"));
    return read_rows<ipc::PipelineStage>(stmt, [](db::Statement& s) { return pipeline_stage_from_row(s); });
  });
}

}  // namespace tovrell::commands
