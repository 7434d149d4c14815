#pragma once
// The records that commands hand back to the page, one plain struct per kind, fields in the order of
// their JSON form (see record_json.h). Optional fields are empty where the row holds NULL. The six
// record kinds map their members to columns in model/record_shapes.h.
#include <cstdint>
#include <optional>
#include <string>

namespace tovrell::model {

struct Contact {
  std::string id;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> job_title;
  std::optional<std::string> city;
  std::string created_by;
  std::string created_at;
  std::string updated_at;
};

struct Company {
  std::string id;
  std::string name;
  std::optional<std::string> domain;
  std::optional<std::string> industry;
  std::optional<std::string> size;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::string created_by;
  std::string created_at;
  std::string updated_at;
};

struct Deal {
  std::string id;
  std::string name;
  std::string stage;
  std::optional<double> amount;
  std::string currency;
  std::optional<std::string> close_date;
  std::optional<std::string> company_id;
  std::optional<std::string> contact_id;
  std::optional<std::string> description;
  std::optional<std::int32_t> probability;
  std::string created_by;
  std::string created_at;
  std::string updated_at;
  // From the joins of the deal query, not columns of `deals`.
  std::optional<std::string> company_name;
  std::optional<std::string> contact_name;
};

struct Task {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::string priority;
  std::optional<std::string> due_date;
  std::optional<std::string> completed_at;
  std::optional<std::string> entity_type;
  std::optional<std::string> entity_id;
  std::optional<std::string> assignee_id;
  std::string created_by;
  std::string created_at;
  std::string updated_at;
};

struct Note {
  std::string id;
  std::optional<std::string> title;
  std::string body;
  std::optional<std::string> entity_type;
  std::optional<std::string> entity_id;
  std::string created_by;
  std::string created_at;
  std::string updated_at;
};

struct CalendarEvent {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::string start_time;
  std::string end_time;
  bool all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> entity_type;
  std::optional<std::string> entity_id;
  std::string created_by;
  std::string created_at;
  std::string updated_at;
};

struct Activity {
  std::string id;
  std::string action;
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> entity_name;
  std::optional<std::string> details;  // stored text, written as a string and never parsed
  std::string user_id;
  std::string created_at;
};

struct SearchResult {
  std::string entity_type;
  std::string entity_id;
  std::string title;
  std::string snippet;
};

struct PipelineStage {
  std::string stage;
  std::int64_t count = 0;
  double total_amount = 0.0;
};

struct User {
  std::string id;
  std::string username;
  std::string display_name;
  std::string created_at;
  std::string updated_at;
};

// One `sync_oplog` row; the two JSON texts stay unparsed. `synced` is not part of it.
struct OplogEntry {
  std::int64_t sequence_id = 0;
  std::string entity_type;
  std::string entity_id;
  std::string op_type;
  std::optional<std::string> changed_fields;
  std::optional<std::string> field_values;
  std::string timestamp;
  std::optional<std::string> device_id;
};

}  // namespace tovrell::model
