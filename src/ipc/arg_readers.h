#pragma once
// Reading one command argument by its key from the call's arguments. Every failure is the full
// argument error "invalid args `{key}` for command `{command}`: {reason}". Arguments that are not a
// JSON object have no keys; a null optional is the same as an absent one.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/call_args.h"
#include "ipc/command_table.h"
#include "util/result.h"

namespace tovrell::ipc {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

Result<std::string> read_text(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> read_optional_text(const nlohmann::json& args, std::string_view command,
                                                      std::string_view key);
Result<std::optional<std::int64_t>> read_optional_integer(const nlohmann::json& args, std::string_view command,
                                                          std::string_view key);

Result<ContactInput> read_contact_input(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<CompanyInput> read_company_input(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<DealInput> read_deal_input(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<TaskInput> read_task_input(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<NoteInput> read_note_input(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<CalendarEventInput> read_calendar_event_input(const nlohmann::json& args, std::string_view command,
                                                     std::string_view key);

// Reads the argument by the kind its table entry gives.
Result<ArgValue> read_argument(const nlohmann::json& args, std::string_view command, const ArgSpec& spec);

// Reads every argument of the command in table order; the first failure is the answer.
Result<CallArgs> read_arguments(const nlohmann::json& args, const CommandSpec& spec);

}  // namespace tovrell::ipc
