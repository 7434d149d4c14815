#include "ipc/input_readers.h"

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "ipc/json_input.h"

namespace tovrell::ipc {
namespace {

using json = nlohmann::json;

// One field of a record: its JSON key and where its value goes. The member's type decides the kind:
// a plain string is required text; the optionals are optional text, double, 32-bit integer, boolean.
template <typename Record>
struct Field {
  using Member = std::variant<std::string Record::*, std::optional<std::string> Record::*,
                              std::optional<double> Record::*, std::optional<std::int32_t> Record::*,
                              std::optional<bool> Record::*>;
  std::string_view name;
  Member member;
};

template <typename Record>
struct Shape;

template <>
struct Shape<ContactInput> {
  static constexpr std::string_view kName = "ContactInput";
  using R = ContactInput;
  static constexpr std::array<Field<R>, 6> kFields = {{{"first_name", &R::first_name},
                                                       {"last_name", &R::last_name},
                                                       {"email", &R::email},
                                                       {"phone", &R::phone},
                                                       {"job_title", &R::job_title},
                                                       {"city", &R::city}}};
};

template <>
struct Shape<CompanyInput> {
  static constexpr std::string_view kName = "CompanyInput";
  using R = CompanyInput;
  static constexpr std::array<Field<R>, 6> kFields = {{{"name", &R::name},
                                                       {"domain", &R::domain},
                                                       {"industry", &R::industry},
                                                       {"size", &R::size},
                                                       {"address", &R::address},
                                                       {"city", &R::city}}};
};

template <>
struct Shape<DealInput> {
  static constexpr std::string_view kName = "DealInput";
  using R = DealInput;
  static constexpr std::array<Field<R>, 9> kFields = {{{"name", &R::name},
                                                       {"stage", &R::stage},
                                                       {"amount", &R::amount},
                                                       {"currency", &R::currency},
                                                       {"close_date", &R::close_date},
                                                       {"company_id", &R::company_id},
                                                       {"contact_id", &R::contact_id},
                                                       {"description", &R::description},
                                                       {"probability", &R::probability}}};
};

template <>
struct Shape<TaskInput> {
  static constexpr std::string_view kName = "TaskInput";
  using R = TaskInput;
  static constexpr std::array<Field<R>, 7> kFields = {{{"title", &R::title},
                                                       {"description", &R::description},
                                                       {"status", &R::status},
                                                       {"priority", &R::priority},
                                                       {"due_date", &R::due_date},
                                                       {"entity_type", &R::entity_type},
                                                       {"entity_id", &R::entity_id}}};
};

template <>
struct Shape<NoteInput> {
  static constexpr std::string_view kName = "NoteInput";
  using R = NoteInput;
  static constexpr std::array<Field<R>, 4> kFields = {
      {{"title", &R::title}, {"body", &R::body}, {"entity_type", &R::entity_type}, {"entity_id", &R::entity_id}}};
};

template <>
struct Shape<CalendarEventInput> {
  static constexpr std::string_view kName = "CalendarEventInput";
  using R = CalendarEventInput;
  static constexpr std::array<Field<R>, 8> kFields = {{{"title", &R::title},
                                                       {"description", &R::description},
                                                       {"start_time", &R::start_time},
                                                       {"end_time", &R::end_time},
                                                       {"all_day", &R::all_day},
                                                       {"location", &R::location},
                                                       {"entity_type", &R::entity_type},
                                                       {"entity_id", &R::entity_id}}};
};

Result<std::string> read_string(const json& v) {
  if (!v.is_string()) return make_error(invalid_type(v, kExpectString));
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  TOVRELL_ASSIGN(std::string text, read_string(v));
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<double>> read_optional_double(const json& v) {
  if (v.is_null()) return std::optional<double>();
  if (!v.is_number()) return make_error(invalid_type(v, kExpectF64));
  return std::optional<double>(v.get<double>());
}

Result<std::optional<std::int32_t>> read_optional_i32(const json& v) {
  using Limits = std::numeric_limits<std::int32_t>;
  if (v.is_null()) return std::optional<std::int32_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(Limits::max())) return make_error(invalid_value(v, kExpectI32));
    return std::optional<std::int32_t>(static_cast<std::int32_t>(n));
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < Limits::min() || n > Limits::max()) return make_error(invalid_value(v, kExpectI32));
    return std::optional<std::int32_t>(static_cast<std::int32_t>(n));
  }
  return make_error(invalid_type(v, kExpectI32));
}

Result<std::optional<bool>> read_optional_bool(const json& v) {
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return make_error(invalid_type(v, kExpectBoolean));
  return std::optional<bool>(v.get<bool>());
}

// Reads one value into the field it stands for; the reason of a rejected value comes back.
template <typename Record>
Status read_field(Record& record, const Field<Record>& field, const json& v) {
  return std::visit(
      [&](auto member) -> Status {
        using Member = std::remove_reference_t<decltype(record.*member)>;
        Result<Member> read = [&]() -> Result<Member> {
          if constexpr (std::is_same_v<Member, std::string>) return read_string(v);
          else if constexpr (std::is_same_v<Member, std::optional<std::string>>) return read_optional_string(v);
          else if constexpr (std::is_same_v<Member, std::optional<double>>) return read_optional_double(v);
          else if constexpr (std::is_same_v<Member, std::optional<std::int32_t>>) return read_optional_i32(v);
          else return read_optional_bool(v);
        }();
        if (!read.ok()) return read.take_error();
        record.*member = std::move(read).value();
        return {};
      },
      field.member);
}

template <typename Record>
bool is_required(const Field<Record>& field) {
  return std::holds_alternative<std::string Record::*>(field.member);
}

template <typename Record>
Result<Record> from_object(const json& object) {
  constexpr auto& fields = Shape<Record>::kFields;
  Record record{};
  std::array<bool, fields.size()> met{};
  // The parsed object keeps its keys in ascending byte order, which is the visiting order.
  for (auto it = object.begin(); it != object.end(); ++it) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != it.key()) continue;
      TOVRELL_TRY(read_field(record, fields[i], it.value()));
      met[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (is_required(fields[i]) && !met[i]) return make_error("missing field `" + std::string(fields[i].name) + "`");
  }
  return record;
}

template <typename Record>
Result<Record> from_array(const json& array) {
  constexpr auto& fields = Shape<Record>::kFields;
  Record record{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (array.size() == i) {
      return make_error("invalid length " + std::to_string(i) + ", expected struct " +
                        std::string(Shape<Record>::kName) + " with " + std::to_string(fields.size()) + " elements");
    }
    TOVRELL_TRY(read_field(record, fields[i], array[i]));
  }
  if (array.size() > fields.size()) {
    return make_error("invalid length " + std::to_string(array.size()) + ", expected fewer elements in array");
  }
  return record;
}

template <typename Record>
Result<Record> from_value(const json& value) {
  if (value.is_object()) return from_object<Record>(value);
  if (value.is_array()) return from_array<Record>(value);
  return make_error(invalid_type(value, "struct " + std::string(Shape<Record>::kName)));
}

}  // namespace

Result<ContactInput> contact_input_from_value(const json& value) { return from_value<ContactInput>(value); }
Result<CompanyInput> company_input_from_value(const json& value) { return from_value<CompanyInput>(value); }
Result<DealInput> deal_input_from_value(const json& value) { return from_value<DealInput>(value); }
Result<TaskInput> task_input_from_value(const json& value) { return from_value<TaskInput>(value); }
Result<NoteInput> note_input_from_value(const json& value) { return from_value<NoteInput>(value); }
Result<CalendarEventInput> calendar_event_input_from_value(const json& value) {
  return from_value<CalendarEventInput>(value);
}

}  // namespace tovrell::ipc
