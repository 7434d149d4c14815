/*
 * Builds the six input records from a JSON value, given either as an object keyed by field name or
 * as an array in field order. The public functions go through from_value(), which picks
 * from_object() or from_array(); both walk the compile-time field list of Shape<Record> and hand
 * single values to read_field(). There the member's type selects the reader, and the result is
 * stored through the member pointer. The first failure ends the reading and is returned in place
 * of the record, so a caller never sees a half-filled one.
 */
#include "ipc/input_readers.h"

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "ipc/json_input.h"
#include "model/record_shapes.h"

using tovrell::model::CalendarEvent;
using tovrell::model::Company;
using tovrell::model::Contact;
using tovrell::model::Deal;
using tovrell::model::InputMember;
using tovrell::model::Note;
using tovrell::model::RecordShape;
using tovrell::model::Source;
using tovrell::model::Task;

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

// Left undefined, so a record type without a specialization below fails to compile.
template <typename Record>
struct Shape;

// A column's input member as a field member; the shapes give every input column one (record_shapes.h).
template <typename Input>
constexpr typename Field<Input>::Member field_member(const InputMember<Input>& input) {
  return std::visit(
      [](auto member) -> typename Field<Input>::Member {
        // `{}` makes the variant's first alternative, a null string member pointer. It only
        // satisfies the return type and must not reach read_field(), which would write through it.
        if constexpr (std::is_same_v<decltype(member), std::monostate>) return {};
        else return member;
      },
      input);
}

// The input fields of a record kind: its columns written from the input, in table order.
template <typename Kind>
struct InputShape {
  using Input = typename RecordShape<Kind>::Input;
  static constexpr std::string_view kName = RecordShape<Kind>::kInputName;
  static constexpr std::array<Field<Input>, count_columns<Kind>(Source::kInput)> kFields = [] {
    std::array<Field<Input>, count_columns<Kind>(Source::kInput)> fields{};
    // Counts the input columns alone, so their order in the table becomes their position in the
    // array form: reordering kColumns changes what from_array() accepts. A count too small for the
    // columns would index past the array and stop the compile.
    std::size_t next = 0;
    for (const auto& column : RecordShape<Kind>::kColumns)
      if (column.source == Source::kInput) fields[next++] = Field<Input>{column.name, field_member<Input>(column.input)};
    return fields;
  }();
};

// Ties the input type to the kind whose column table describes it; kName and kFields are
// inherited.
template <>
struct Shape<ContactInput> : InputShape<Contact> {};

template <>
struct Shape<CompanyInput> : InputShape<Company> {};

template <>
struct Shape<DealInput> : InputShape<Deal> {};

template <>
struct Shape<TaskInput> : InputShape<Task> {};

template <>
struct Shape<NoteInput> : InputShape<Note> {};

template <>
struct Shape<CalendarEventInput> : InputShape<CalendarEvent> {};

Result<std::string> read_string(const json& v) {
  if (!v.is_string()) return make_error(invalid_type(v, kExpectString), ErrorKind::kBadInput);
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const json& v) {
  // Only null means "no value"; an empty string is kept as a value.
  if (v.is_null()) return std::optional<std::string>();
  TOVRELL_ASSIGN(std::string text, read_string(v));
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<double>> read_optional_double(const json& v) {
  if (v.is_null()) return std::optional<double>();
  // Integers pass this test too: 10 is read as 10.0, and integers beyond 2^53 may be rounded.
  if (!v.is_number()) return make_error(invalid_type(v, kExpectF64), ErrorKind::kBadInput);
  return std::optional<double>(v.get<double>());
}

Result<std::optional<std::int32_t>> read_optional_i32(const json& v) {
  using Limits = std::numeric_limits<std::int32_t>;
  if (v.is_null()) return std::optional<std::int32_t>();
  // Must come before the signed test, which is also true for unsigned values: 18446744073709551615
  // read as a signed 64-bit integer would turn into -1 and pass the range check.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // 2147483647 is the largest value accepted. 2147483648 is an integer out of range, so it is
    // reported as an invalid value and not as an invalid type.
    if (n > static_cast<std::uint64_t>(Limits::max()))
      return make_error(invalid_value(v, kExpectI32), ErrorKind::kBadInput);
    return std::optional<std::int32_t>(static_cast<std::int32_t>(n));
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < Limits::min() || n > Limits::max()) return make_error(invalid_value(v, kExpectI32), ErrorKind::kBadInput);
    return std::optional<std::int32_t>(static_cast<std::int32_t>(n));
  }
  // Fractions end here, and so does 5.0: it is held as a double and is not converted, even though
  // it is whole.
  return make_error(invalid_type(v, kExpectI32), ErrorKind::kBadInput);
}

Result<std::optional<bool>> read_optional_bool(const json& v) {
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return make_error(invalid_type(v, kExpectBoolean), ErrorKind::kBadInput);
  return std::optional<bool>(v.get<bool>());
}

// Reads one value into the field it stands for; the reason of a rejected value comes back.
template <typename Record>
Status read_field(Record& record, const Field<Record>& field, const json& v) {
  return std::visit(
      [&](auto member) -> Status {
        using Member = std::remove_reference_t<decltype(record.*member)>;
        // The lambda gives the branches one return type, and only the branch matching Member is
        // compiled. A new alternative in Field::Member needs its own branch, or it falls to the
        // boolean reader.
        Result<Member> read = [&]() -> Result<Member> {
          if constexpr (std::is_same_v<Member, std::string>) return read_string(v);
          else if constexpr (std::is_same_v<Member, std::optional<std::string>>) return read_optional_string(v);
          else if constexpr (std::is_same_v<Member, std::optional<double>>) return read_optional_double(v);
          else if constexpr (std::is_same_v<Member, std::optional<std::int32_t>>) return read_optional_i32(v);
          else return read_optional_bool(v);
        }();
        // Returned before the assignment, so a rejected value leaves the member as it was.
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

// Values are read first and missing fields looked for afterwards, so a bad value is reported even
// when a required field is absent too. A key that matches no field is passed over without an
// error.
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
      // A null counts as met, but only for an optional field: for a required one read_string() has
      // already failed with "invalid type: null, expected a string".
      met[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // An absent optional field is no error; it keeps the value given by `Record record{}`.
    if (is_required(fields[i]) && !met[i])
      return make_error("missing field `" + std::string(fields[i].name) + "`", ErrorKind::kBadInput);
  }
  return record;
}

template <typename Record>
Result<Record> from_array(const json& array) {
  constexpr auto& fields = Shape<Record>::kFields;
  Record record{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Tested before array[i], which must not be indexed past the end of a const array. With two
    // good elements for a record of six, positions 0 and 1 are read and i = 2 gives "invalid
    // length 2". Optional fields need their place as well, filled with null.
    if (array.size() == i) {
      return make_error("invalid length " + std::to_string(i) + ", expected struct " +
                            std::string(Shape<Record>::kName) + " with " + std::to_string(fields.size()) + " elements",
                        ErrorKind::kBadInput);
    }
    TOVRELL_TRY(read_field(record, fields[i], array[i]));
  }
  // Reached once the fields have all been read, so a bad value among them is reported ahead of the
  // excess length.
  if (array.size() > fields.size()) {
    return make_error("invalid length " + std::to_string(array.size()) + ", expected fewer elements in array",
                      ErrorKind::kBadInput);
  }
  return record;
}

template <typename Record>
Result<Record> from_value(const json& value) {
  if (value.is_object()) return from_object<Record>(value);
  if (value.is_array()) return from_array<Record>(value);
  return make_error(invalid_type(value, "struct " + std::string(Shape<Record>::kName)), ErrorKind::kBadInput);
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
