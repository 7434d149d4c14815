#include "commands/pipeline.h"

#include <optional>
#include <string_view>

#include "commands/deals.h"
#include "commands/list_rows.h"
#include "commands/record_frame.h"
#include "storage/activity_writer.h"
#include "storage/causal_stamp.h"
#include "storage/change_tracker.h"
#include "storage/search_entries.h"
#include "util/compensated_sum.h"
#include "util/timestamp.h"

using tovrell::storage::kActionStageChanged;
using tovrell::storage::kDealType;
using tovrell::storage::log_activity;
using tovrell::storage::stage_change_details;

namespace tovrell::commands {
namespace {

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

Result<model::PipelineStage> pipeline_stage_from_row(const db::Statement& row) {
  model::PipelineStage p;
  TOVRELL_ASSIGN(p.stage, row.text(0));
  TOVRELL_ASSIGN(p.count, row.int64(1));
  TOVRELL_ASSIGN(p.total_amount, row.real(2));
  return p;
}

Result<model::Deal> update_deal_stage(DbState& state, const std::string& id, const std::string& new_stage,
                                    const std::string& user_id) {
  std::string stamp;
  StageBefore before;

  RecordWrite write;
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(before, look_up_stage(c, id));
    // Strictly after the time it replaces, whatever this device's clock says.
    TOVRELL_ASSIGN(stamp, storage::stamp_for_write(c, kDealType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return move_deal(c, id, new_stage, stamp); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kDealType, kActionStageChanged, id, before.name, user_id,
                        stage_change_details(before.stage, new_stage));
  };
  // The whole deal, not just its stage: peers settle conflicts per record, so a change that carried
  // only the stage could win over a concurrent edit of the other fields on one device and not the other.
  write.change_log = [&](db::Connection& c) { return storage::record_stored_update(c, kDealType, id); };
  return run_record_command<model::Deal>(state, write, [&](db::Connection& c) { return fetch_deal(c, id); });
}

Result<std::vector<model::PipelineStage>> get_pipeline_summary(DbState& state) {
  using List = std::vector<model::PipelineStage>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    // Stage and amount come from one index in stage order (byte order of the text); each stage's
    // amounts are added with compensation, so the total does not depend on the order of the index.
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT stage, amount FROM deals ORDER BY stage"));
    List stages;
    CompensatedSum total;
    auto close_stage = [&] {
      if (!stages.empty()) stages.back().total_amount = total.total();
      total = CompensatedSum();
    };
    sqlite3_stmt* raw = stmt.raw();
    while (true) {
      auto stepped = stmt.step();
      if (!stepped.ok() || !*stepped) break;
      // A stage that is not text has no summary row, as a row the reader cannot read is left out.
      if (sqlite3_column_type(raw, 0) != SQLITE_TEXT) continue;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
      const std::string_view stage(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
      if (stages.empty() || stages.back().stage != stage) {
        close_stage();
        stages.push_back(model::PipelineStage{std::string(stage), 0, 0.0});
      }
      ++stages.back().count;
      if (sqlite3_column_type(raw, 1) != SQLITE_NULL) total.add(sqlite3_column_double(raw, 1));
    }
    close_stage();
    return stages;
  });
}

}  // namespace tovrell::commands
