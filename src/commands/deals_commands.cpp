// Binds the deal and pipeline commands to the command table.
#include "commands/command_answer.h"
#include "commands/deals.h"
#include "commands/pipeline.h"

namespace tovrell::commands {

// Registers five deal commands and two pipeline commands in one place. Each handler reads its
// arguments by camelCase key, calls the function of the same name on the database state and wraps
// the result with answer(). Validation and defaults are left to the called functions, so an absent
// option travels on as an empty optional.
void register_deals_commands(ipc::CommandRegistry& registry) {
  registry.bind("list_deals", [](ipc::CallArgs& a, AppState& s) {
    auto stage = a.optional_text("stage");
    auto sort_by = a.optional_text("sortBy");
    auto sort_dir = a.optional_text("sortDir");
    auto limit = a.optional_i64("limit");
    auto offset = a.optional_i64("offset");
    // Here the stage is an optional filter, and leaving it out lists deals of all stages.
    return answer(list_deals(*s.db, stage, sort_by, sort_dir, limit, offset));
  });
  registry.bind("get_deal", [](ipc::CallArgs& a, AppState& s) { return answer(get_deal(*s.db, a.text("id"))); });
  registry.bind("create_deal", [](ipc::CallArgs& a, AppState& s) {
    auto data = a.input<DealInput>("data");
    auto user_id = a.text("userId");
    return answer(create_deal(*s.db, std::move(data), user_id));
  });
  registry.bind("update_deal", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto data = a.input<DealInput>("data");
    auto user_id = a.text("userId");
    return answer(update_deal(*s.db, id, std::move(data), user_id));
  });
  registry.bind("delete_deal", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto user_id = a.text("userId");
    return answer(delete_deal(*s.db, id, user_id));
  });
  registry.bind("update_deal_stage", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    // Unlike the list filter, the new stage is read as a required text, since a move needs a
    // target.
    auto new_stage = a.text("newStage");
    auto user_id = a.text("userId");
    return answer(update_deal_stage(*s.db, id, new_stage, user_id));
  });
  // The argument object is left unnamed because the summary takes no parameters.
  registry.bind("get_pipeline_summary", [](ipc::CallArgs&, AppState& s) { return answer(get_pipeline_summary(*s.db)); });
}

}  // namespace tovrell::commands
