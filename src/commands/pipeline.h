#pragma once
// The sales pipeline: moving one deal to another stage, and the count and total amount per stage.
#include <string>
#include <vector>

#include "db/connection.h"
#include "model/records.h"
#include "model/state.h"
#include "util/result.h"

namespace tovrell::commands {

// One row of the summary: stage text, count as an integer, total as an integer or a real.
Result<model::PipelineStage> pipeline_stage_from_row(const db::Statement& row);

// Moves the deal and logs the move with its old and new stage; the search entry stays as it is.
// An id without a deal fails before anything is written.
Result<model::Deal> update_deal_stage(DbState& state, const std::string& id, const std::string& new_stage,
                                    const std::string& user_id);

// One row per stage that some deal has, in byte order of the stage text; amounts are added as plain
// numbers whatever their currency.
Result<std::vector<model::PipelineStage>> get_pipeline_summary(DbState& state);

}  // namespace tovrell::commands
