#pragma once
// One column table per record kind: the columns of the kind's table in schema order (then the values
// its query joins in), each with the record member it fills, what writes it and its role in the list
// search. The select list, the insert and update statements and their parameters, the row reader, the
// JSON form, the change-log field values, the sync apply whitelist and the input reader are all read
// off these tables, so a column is added in one row here (and in the schema, which a test compares).
// Names in these tables are the only names that reach SQL from them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/input_records.h"
#include "model/records.h"

namespace tovrell::model {

// What gives a column its value when a record is created or updated.
enum class Source {
  kId,         // the new id of a create; the key of an update
  kInput,      // the command's input, on create and update
  kCreator,    // the user who creates the record
  kCreatedAt,  // the time of the create
  kUpdatedAt,  // the time of the create and of every update
  kElsewhere,  // left to other commands (a task's completion time)
  kJoined,     // not a column of the table: a value the kind's query joins in
};

// The member's type is the column's kind: required text, optional text, optional real, optional
// 32-bit integer, or a flag stored as 0/1.
template <typename Record>
using RecordMember = std::variant<std::string Record::*, std::optional<std::string> Record::*,
                                  std::optional<double> Record::*, std::optional<std::int32_t> Record::*,
                                  bool Record::*>;

// The input member of a column written from the input: a plain string is required in the input, the
// optionals may be left out.
template <typename Input>
using InputMember = std::variant<std::monostate, std::string Input::*, std::optional<std::string> Input::*,
                                 std::optional<double> Input::*, std::optional<std::int32_t> Input::*,
                                 std::optional<bool> Input::*>;

template <typename Record, typename Input>
struct Column {
  std::string_view name;
  RecordMember<Record> member;
  Source source;
  InputMember<Input> input{};
  // Stored text of a required column whose input may be left out (the schema's default).
  std::string_view fallback{};
  // Matched by the list's search box.
  bool searched = false;
  // The SQL expression of a joined value.
  std::string_view joined{};
};

template <typename Record>
struct RecordShape;

template <>
struct RecordShape<Contact> {
  using R = Contact;
  using Input = ContactInput;
  using C = Column<R, Input>;
  static constexpr std::string_view kTable = "contacts";
  static constexpr std::string_view kInputName = "ContactInput";
  // What the select list reads from, and how it names the table's own columns.
  static constexpr std::string_view kFrom = "contacts";
  static constexpr std::string_view kQualifier = "";
  static constexpr std::array<C, 10> kColumns = {{
      {"id", &R::id, Source::kId},
      {"first_name", &R::first_name, Source::kInput, &Input::first_name, {}, true},
      {"last_name", &R::last_name, Source::kInput, &Input::last_name, {}, true},
      {"email", &R::email, Source::kInput, &Input::email, {}, true},
      {"phone", &R::phone, Source::kInput, &Input::phone, {}, true},
      {"job_title", &R::job_title, Source::kInput, &Input::job_title},
      {"city", &R::city, Source::kInput, &Input::city},
      {"created_by", &R::created_by, Source::kCreator},
      {"created_at", &R::created_at, Source::kCreatedAt},
      {"updated_at", &R::updated_at, Source::kUpdatedAt},
  }};
};

template <>
struct RecordShape<Company> {
  using R = Company;
  using Input = CompanyInput;
  using C = Column<R, Input>;
  static constexpr std::string_view kTable = "companies";
  static constexpr std::string_view kInputName = "CompanyInput";
  static constexpr std::string_view kFrom = "companies";
  static constexpr std::string_view kQualifier = "";
  static constexpr std::array<C, 10> kColumns = {{
      {"id", &R::id, Source::kId},
      {"name", &R::name, Source::kInput, &Input::name, {}, true},
      {"domain", &R::domain, Source::kInput, &Input::domain, {}, true},
      {"industry", &R::industry, Source::kInput, &Input::industry, {}, true},
      {"size", &R::size, Source::kInput, &Input::size},
      {"address", &R::address, Source::kInput, &Input::address},
      {"city", &R::city, Source::kInput, &Input::city},
      {"created_by", &R::created_by, Source::kCreator},
      {"created_at", &R::created_at, Source::kCreatedAt},
      {"updated_at", &R::updated_at, Source::kUpdatedAt},
  }};
};

// A deal is read with the names of its company and contact.
template <>
struct RecordShape<Deal> {
  using R = Deal;
  using Input = DealInput;
  using C = Column<R, Input>;
  static constexpr std::string_view kTable = "deals";
  static constexpr std::string_view kInputName = "DealInput";
  static constexpr std::string_view kFrom =
      "deals d LEFT JOIN companies c ON d.company_id = c.id LEFT JOIN contacts ct ON d.contact_id = ct.id";
  static constexpr std::string_view kQualifier = "d.";
  static constexpr std::array<C, 15> kColumns = {{
      {"id", &R::id, Source::kId},
      {"name", &R::name, Source::kInput, &Input::name},
      {"stage", &R::stage, Source::kInput, &Input::stage, "lead"},
      {"amount", &R::amount, Source::kInput, &Input::amount},
      {"currency", &R::currency, Source::kInput, &Input::currency, "USD"},
      {"close_date", &R::close_date, Source::kInput, &Input::close_date},
      {"company_id", &R::company_id, Source::kInput, &Input::company_id},
      {"contact_id", &R::contact_id, Source::kInput, &Input::contact_id},
      {"description", &R::description, Source::kInput, &Input::description},
      {"probability", &R::probability, Source::kInput, &Input::probability},
      {"created_by", &R::created_by, Source::kCreator},
      {"created_at", &R::created_at, Source::kCreatedAt},
      {"updated_at", &R::updated_at, Source::kUpdatedAt},
      {"company_name", &R::company_name, Source::kJoined, {}, {}, false, "c.name"},
      {"contact_name", &R::contact_name, Source::kJoined, {}, {}, false, "(ct.first_name || ' ' || ct.last_name)"},
  }};
};

// A task is assigned to the user who creates it; its completion time is the complete command's.
template <>
struct RecordShape<Task> {
  using R = Task;
  using Input = TaskInput;
  using C = Column<R, Input>;
  static constexpr std::string_view kTable = "tasks";
  static constexpr std::string_view kInputName = "TaskInput";
  static constexpr std::string_view kFrom = "tasks";
  static constexpr std::string_view kQualifier = "";
  static constexpr std::array<C, 13> kColumns = {{
      {"id", &R::id, Source::kId},
      {"title", &R::title, Source::kInput, &Input::title},
      {"description", &R::description, Source::kInput, &Input::description},
      {"status", &R::status, Source::kInput, &Input::status, "todo"},
      {"priority", &R::priority, Source::kInput, &Input::priority, "medium"},
      {"due_date", &R::due_date, Source::kInput, &Input::due_date},
      {"completed_at", &R::completed_at, Source::kElsewhere},
      {"entity_type", &R::entity_type, Source::kInput, &Input::entity_type},
      {"entity_id", &R::entity_id, Source::kInput, &Input::entity_id},
      {"assignee_id", &R::assignee_id, Source::kCreator},
      {"created_by", &R::created_by, Source::kCreator},
      {"created_at", &R::created_at, Source::kCreatedAt},
      {"updated_at", &R::updated_at, Source::kUpdatedAt},
  }};
};

template <>
struct RecordShape<Note> {
  using R = Note;
  using Input = NoteInput;
  using C = Column<R, Input>;
  static constexpr std::string_view kTable = "notes";
  static constexpr std::string_view kInputName = "NoteInput";
  static constexpr std::string_view kFrom = "notes";
  static constexpr std::string_view kQualifier = "";
  static constexpr std::array<C, 8> kColumns = {{
      {"id", &R::id, Source::kId},
      {"title", &R::title, Source::kInput, &Input::title},
      {"body", &R::body, Source::kInput, &Input::body},
      {"entity_type", &R::entity_type, Source::kInput, &Input::entity_type},
      {"entity_id", &R::entity_id, Source::kInput, &Input::entity_id},
      {"created_by", &R::created_by, Source::kCreator},
      {"created_at", &R::created_at, Source::kCreatedAt},
      {"updated_at", &R::updated_at, Source::kUpdatedAt},
  }};
};

// `all_day` left out of the input is stored as false.
template <>
struct RecordShape<CalendarEvent> {
  using R = CalendarEvent;
  using Input = CalendarEventInput;
  using C = Column<R, Input>;
  static constexpr std::string_view kTable = "calendar_events";
  static constexpr std::string_view kInputName = "CalendarEventInput";
  static constexpr std::string_view kFrom = "calendar_events";
  static constexpr std::string_view kQualifier = "";
  static constexpr std::array<C, 12> kColumns = {{
      {"id", &R::id, Source::kId},
      {"title", &R::title, Source::kInput, &Input::title},
      {"description", &R::description, Source::kInput, &Input::description},
      {"start_time", &R::start_time, Source::kInput, &Input::start_time},
      {"end_time", &R::end_time, Source::kInput, &Input::end_time},
      {"all_day", &R::all_day, Source::kInput, &Input::all_day},
      {"location", &R::location, Source::kInput, &Input::location},
      {"entity_type", &R::entity_type, Source::kInput, &Input::entity_type},
      {"entity_id", &R::entity_id, Source::kInput, &Input::entity_id},
      {"created_by", &R::created_by, Source::kCreator},
      {"created_at", &R::created_at, Source::kCreatedAt},
      {"updated_at", &R::updated_at, Source::kUpdatedAt},
  }};
};

// The number of columns with the given source, or of every column but the joined ones.
template <typename Record>
constexpr std::size_t count_columns(Source source) {
  std::size_t n = 0;
  for (const auto& column : RecordShape<Record>::kColumns) n += column.source == source ? 1 : 0;
  return n;
}

template <typename Record>
constexpr std::size_t count_stored_columns() {
  return RecordShape<Record>::kColumns.size() - count_columns<Record>(Source::kJoined);
}

// The table's columns in schema order: the sync apply whitelist.
template <typename Record>
constexpr std::array<std::string_view, count_stored_columns<Record>()> stored_column_names() {
  std::array<std::string_view, count_stored_columns<Record>()> names{};
  std::size_t next = 0;
  for (const auto& column : RecordShape<Record>::kColumns)
    if (column.source != Source::kJoined) names[next++] = column.name;
  return names;
}

// How a column is stored, as its record member says.
enum class StoredKind { kText, kReal, kInteger };

template <typename Record>
constexpr StoredKind stored_kind(const RecordMember<Record>& member) {
  if (std::holds_alternative<std::optional<double> Record::*>(member)) return StoredKind::kReal;
  if (std::holds_alternative<std::optional<std::int32_t> Record::*>(member) ||
      std::holds_alternative<bool Record::*>(member))
    return StoredKind::kInteger;
  return StoredKind::kText;
}

template <typename Record>
constexpr std::optional<StoredKind> stored_kind_in(std::string_view table, std::string_view column) {
  if (RecordShape<Record>::kTable != table) return std::nullopt;
  for (const auto& c : RecordShape<Record>::kColumns)
    if (c.source != Source::kJoined && c.name == column) return stored_kind<Record>(c.member);
  return std::nullopt;
}

// The stored kind of a column of one of the six record tables; none for any other table or name.
constexpr std::optional<StoredKind> record_column_kind(std::string_view table, std::string_view column) {
  std::optional<StoredKind> kind;
  for (auto found : {stored_kind_in<Contact>(table, column), stored_kind_in<Company>(table, column),
                     stored_kind_in<Deal>(table, column), stored_kind_in<Task>(table, column),
                     stored_kind_in<Note>(table, column), stored_kind_in<CalendarEvent>(table, column)})
    if (found) kind = found;
  return kind;
}

// Whether the input member can fill the record member: the same type, an optional text filling a
// required one through its fallback, or an optional flag filling a flag (absent is false).
template <typename Record, typename Input>
constexpr bool input_fits(const Column<Record, Input>& column) {
  if (column.source != Source::kInput) return column.input.index() == 0;
  const std::size_t record_kind = column.member.index();
  const std::size_t input_kind = column.input.index();
  if (record_kind == 0 && input_kind == 2) return !column.fallback.empty();
  return input_kind == record_kind + 1 && column.fallback.empty();
}

template <typename Record>
constexpr bool shape_is_sound() {
  for (const auto& column : RecordShape<Record>::kColumns) {
    if (!input_fits(column)) return false;
    if ((column.source == Source::kJoined) == column.joined.empty()) return false;
  }
  return count_columns<Record>(Source::kId) == 1 && count_columns<Record>(Source::kUpdatedAt) == 1;
}

static_assert(shape_is_sound<Contact>());
static_assert(shape_is_sound<Company>());
static_assert(shape_is_sound<Deal>());
static_assert(shape_is_sound<Task>());
static_assert(shape_is_sound<Note>());
static_assert(shape_is_sound<CalendarEvent>());

}  // namespace tovrell::model
