#pragma once
// The sales opportunities of the CRM: read, list, create, update and delete deals. Stage moves and the
// pipeline summary build on the deal query and read (pipeline.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "ipc/command_registry.h"
#include "model/input_records.h"
#include "model/records.h"
#include "model/state.h"
#include "util/result.h"

namespace tovrell::commands {

// Columns 0..14 of the deal query: the thirteen deal columns, then the joined company and contact
// names. `amount` takes an integer or a real, `probability` a 32-bit integer.
Result<model::Deal> deal_from_row(const db::Statement& row);
// One deal by id with its joined names, or "Query returned no rows".
Result<model::Deal> fetch_deal(db::Connection& conn, const std::string& id);

Result<std::vector<model::Deal>> list_deals(DbState& state, const std::optional<std::string>& stage,
                                          const std::optional<std::string>& sort_by,
                                          const std::optional<std::string>& sort_dir,
                                          std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
Result<model::Deal> get_deal(DbState& state, const std::string& id);
Result<model::Deal> create_deal(DbState& state, DealInput data, const std::string& user_id);
Result<model::Deal> update_deal(DbState& state, const std::string& id, DealInput data, const std::string& user_id);
Status delete_deal(DbState& state, const std::string& id, const std::string& user_id);

// Binds the five deal commands and the two pipeline commands (deals_commands.cpp).
void register_deals_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::commands
