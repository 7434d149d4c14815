#pragma once
// The organisations of the CRM: read, list, create, update and delete companies.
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

// Columns 0..9 of the company select list; required texts must be text, optional ones text or NULL.
Result<model::Company> company_from_row(const db::Statement& row);
// One company by id, or "Query returned no rows".
Result<model::Company> fetch_company(db::Connection& conn, const std::string& id);

Result<model::Company> get_company(DbState& state, const std::string& id);
Result<std::vector<model::Company>> list_companies(DbState& state, const std::optional<std::string>& search,
                                                 const std::optional<std::string>& sort_by,
                                                 const std::optional<std::string>& sort_dir,
                                                 std::optional<std::int64_t> limit,
                                                 std::optional<std::int64_t> offset);
Result<model::Company> create_company(DbState& state, CompanyInput data, const std::string& user_id);
Result<model::Company> update_company(DbState& state, const std::string& id, CompanyInput data,
                                    const std::string& user_id);
Status delete_company(DbState& state, const std::string& id, const std::string& user_id);

void register_companies_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::commands
