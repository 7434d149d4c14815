#pragma once
// The people of the CRM: read, list, create, update and delete contacts, and link them to companies.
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

// Columns 0..9 of the contact select list; required texts must be text, optional ones text or NULL.
Result<model::Contact> contact_from_row(const db::Statement& row);
// One contact by id, or "Query returned no rows".
Result<model::Contact> fetch_contact(db::Connection& conn, const std::string& id);

Result<model::Contact> get_contact(DbState& state, const std::string& id);
Result<std::vector<model::Contact>> list_contacts(DbState& state, const std::optional<std::string>& search,
                                                const std::optional<std::string>& sort_by,
                                                const std::optional<std::string>& sort_dir,
                                                std::optional<std::int64_t> limit,
                                                std::optional<std::int64_t> offset);
Result<model::Contact> create_contact(DbState& state, ContactInput data, const std::string& user_id);
Result<model::Contact> update_contact(DbState& state, const std::string& id, ContactInput data,
                                    const std::string& user_id);
Status delete_contact(DbState& state, const std::string& id, const std::string& user_id);

// Links between contacts and companies (contact_company.cpp): stored and removed, never read back.
Status link_contact_company(DbState& state, const std::string& contact_id, const std::string& company_id,
                            const std::optional<std::string>& role);
Status unlink_contact_company(DbState& state, const std::string& contact_id, const std::string& company_id);

// Binds the five contact commands and the two link commands.
void register_contacts_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::commands
