#pragma once
// The field values of one record as the page sent them in a create or update command's `data`.
// Readers only check JSON kinds: texts are kept byte for byte, and defaults belong to the bodies.
#include <cstdint>
#include <optional>
#include <string>

namespace tovrell {

struct ContactInput {
  std::string first_name;
  std::string last_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> job_title;
  std::optional<std::string> city;
};

struct CompanyInput {
  std::string name;
  std::optional<std::string> domain;
  std::optional<std::string> industry;
  std::optional<std::string> size;
  std::optional<std::string> address;
  std::optional<std::string> city;
};

struct DealInput {
  std::string name;
  std::optional<std::string> stage;
  std::optional<double> amount;  // an integer in the JSON is taken as the nearest double
  std::optional<std::string> currency;
  std::optional<std::string> close_date;
  std::optional<std::string> company_id;
  std::optional<std::string> contact_id;
  std::optional<std::string> description;
  std::optional<std::int32_t> probability;
};

struct TaskInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<std::string> due_date;
  std::optional<std::string> entity_type;
  std::optional<std::string> entity_id;
};

struct NoteInput {
  std::optional<std::string> title;
  std::string body;
  std::optional<std::string> entity_type;
  std::optional<std::string> entity_id;
};

struct CalendarEventInput {
  std::string title;
  std::optional<std::string> description;
  std::string start_time;
  std::string end_time;
  std::optional<bool> all_day;
  std::optional<std::string> location;
  std::optional<std::string> entity_type;
  std::optional<std::string> entity_id;
};

}  // namespace tovrell
