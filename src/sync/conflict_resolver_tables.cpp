/*
 * Maps names that arrive with remote operations onto a fixed list of tables and columns, and turns
 * JSON values into SQL parameters. The name lookups all scan kTables, which is built at compile
 * time and never changes, so no locking is needed. An entity type leads to its table, and the
 * table to its columns. The type check and the conversion are separate: sql_value_from_json knows
 * nothing of the column, so a value has to pass value_type_error first.
 */
#include "sync/conflict_resolver_tables.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <limits>

#include "model/record_shapes.h"
#include "wire/json_writer.h"

namespace tovrell::sync {
namespace {

using namespace std::string_view_literals;

// These arrays need static storage, since the spans in kTables point into them.
constexpr auto kContactColumns = model::stored_column_names<model::Contact>();
constexpr auto kCompanyColumns = model::stored_column_names<model::Company>();
constexpr auto kDealColumns = model::stored_column_names<model::Deal>();
constexpr auto kTaskColumns = model::stored_column_names<model::Task>();
constexpr auto kNoteColumns = model::stored_column_names<model::Note>();
constexpr auto kEventColumns = model::stored_column_names<model::CalendarEvent>();
// Written out by hand rather than taken from a model type, so a change to this table's columns has
// to be repeated here.
constexpr std::array kLinkColumns = {"contact_id"sv, "company_id"sv, "role"sv, "is_primary"sv};

struct TableEntry {
  std::string_view entity_type;
  std::string_view table;
  std::span<const std::string_view> columns;
};

// The size is part of the type. With fewer rows than 7 the rest would be filled with empty names,
// and an empty entity type would then match.
constexpr std::array<TableEntry, 7> kTables{{
    {"contact", "contacts", kContactColumns},
    {"company", "companies", kCompanyColumns},
    {"deal", "deals", kDealColumns},
    {"task", "tasks", kTaskColumns},
    {"note", "notes", kNoteColumns},
    {"calendar_event", "calendar_events", kEventColumns},
    {"contact_company", "contact_company", kLinkColumns},
}};

// Called for arrays and objects, then by itself for each element. Booleans inside them stay true
// or false, unlike a top-level boolean, which sql_value_from_json turns into 0 or 1.
void write_json(tovrell::wire::Writer& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: out.boolean(value.get<bool>()); return;
    case nlohmann::json::value_t::number_integer: out.integer(value.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Numbers above 9223372036854775807 do not fit the signed call, so their digits are written
      // as they are and nothing is rounded.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        out.integer(static_cast<std::int64_t>(u));
      else
        out.raw(std::to_string(u));
      return;
    }
    case nlohmann::json::value_t::number_float: out.real(value.get<double>()); return;
    case nlohmann::json::value_t::string: out.string(value.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::array:
      out.begin_array();
      for (const auto& element : value) write_json(out, element);
      out.end_array();
      return;
    case nlohmann::json::value_t::object:
      out.begin_object();
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        out.key(key);
        write_json(out, member);
      }
      out.end_object();
      return;
    default: out.null(); return;
  }
}

}  // namespace

Result<std::string_view> table_for_entity(std::string_view entity_type) {
  for (const auto& entry : kTables)
    if (entry.entity_type == entity_type) return entry.table;
  return make_error("Unknown entity type: " + std::string(entity_type));
}

std::span<const std::string_view> table_columns(std::string_view table) {
  for (const auto& entry : kTables)
    if (entry.table == table) return entry.columns;
  return {};
}

bool is_table_column(std::string_view table, std::string_view column) {
  auto columns = table_columns(table);
  // An unknown table has an empty span, so the answer is false for every column.
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

std::optional<std::string> value_type_error(std::string_view table, std::string_view column, const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  // The record tables' columns are typed by their column tables; the link's flag is its only number.
  auto kind = model::record_column_kind(table, column);
  if (table == "contact_company" && column == "is_primary") kind = model::StoredKind::kInteger;
  const char* expected = nullptr;
  // A column of unknown kind is held to text, so a number sent for it is refused.
  if (!kind || *kind == model::StoredKind::kText) {
    if (value.is_string()) return std::nullopt;
    expected = "text";
  } else if (*kind == model::StoredKind::kInteger) {
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_boolean()) return std::nullopt;
    if (value.is_number_float()) {
      // 3.0 passes and 3.5 does not. The bound lies below 2^53 (9007199254740992), where doubles
      // still hold every whole number exactly. A value that passes is not converted here.
      const double d = value.get<double>();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return std::nullopt;
    }
    expected = "an integer";
  } else {
    // Booleans are not numbers to the JSON library, so they are refused here though an integer
    // column takes them.
    if (value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()))) return std::nullopt;
    expected = "a number";
  }
  return "Invalid value for column " + std::string(column) + ": expected " + expected + ", got " + value.dump();
}

SqlValue sql_value_from_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return std::int64_t{value.get<bool>() ? 1 : 0};
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
      // The nearest double may differ: 9223372036854775809 becomes 9223372036854775808.
      return static_cast<double>(u);
    }
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: {
      tovrell::wire::Writer out;
      write_json(out, value);
      return out.take();
    }
    default: return std::monostate{};
  }
}

Status bind_sql_value(db::Statement& stmt, int index, const SqlValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return stmt.bind_int64(index, *i);
  if (const auto* d = std::get_if<double>(&value)) return stmt.bind_double(index, *d);
  if (const auto* s = std::get_if<std::string>(&value)) return stmt.bind_text(index, *s);
  // Only std::monostate is left at this point.
  return stmt.bind_null(index);
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
    // early.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tovrell::sync
