#pragma once
// Value readers of the six input records: one JSON value in, the record or the reason text out
// ("missing field `first_name`", "invalid length 2, expected struct ContactInput with 6 elements").
// The reason is wrapped into the argument error by the dispatcher's `data` reader.
#include <nlohmann/json_fwd.hpp>

#include "model/input_records.h"
#include "util/result.h"

namespace tovrell::ipc {

Result<ContactInput> contact_input_from_value(const nlohmann::json& value);
Result<CompanyInput> company_input_from_value(const nlohmann::json& value);
Result<DealInput> deal_input_from_value(const nlohmann::json& value);
Result<TaskInput> task_input_from_value(const nlohmann::json& value);
Result<NoteInput> note_input_from_value(const nlohmann::json& value);
Result<CalendarEventInput> calendar_event_input_from_value(const nlohmann::json& value);

}  // namespace tovrell::ipc
