#pragma once
// The statements, parameters, row reader and change-log texts of a record kind, read off its column
// table (model/record_shapes.h). SQL is built once per kind from the table's fixed names only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "db/connection.h"
#include "model/record_shapes.h"
#include "storage/field_values.h"
#include "util/result.h"
#include "wire/json_writer.h"

namespace tovrell::commands {

namespace record_columns_detail {

using model::Source;

template <typename Record>
constexpr const auto& columns() {
  return model::RecordShape<Record>::kColumns;
}

template <typename Record>
using Input = typename model::RecordShape<Record>::Input;

// Written by a create: every column but the joined ones and those left to other commands.
constexpr bool created(Source source) { return source != Source::kJoined && source != Source::kElsewhere; }
// Written by an update besides the key.
constexpr bool updated(Source source) { return source == Source::kInput || source == Source::kUpdatedAt; }

template <typename Record, typename Column>
Status bind_member(db::Statement& stmt, int index, const Record& record, const Column& column) {
  return std::visit(
      [&](auto member) -> Status {
        const auto& value = record.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) return stmt.bind_text(index, value);
        else if constexpr (std::is_same_v<Value, std::optional<std::string>>) return stmt.bind_optional_text(index, value);
        else if constexpr (std::is_same_v<Value, std::optional<double>>) return stmt.bind_optional_double(index, value);
        else if constexpr (std::is_same_v<Value, std::optional<std::int32_t>>) {
          std::optional<std::int64_t> wide;
          if (value) wide = *value;
          return stmt.bind_optional_int64(index, wide);
        } else return stmt.bind_int64(index, value ? 1 : 0);
      },
      column.member);
}

template <typename Record, typename Column>
void put_member(storage::FieldValues& fields, const Record& record, const Column& column) {
  std::visit(
      [&](auto member) {
        const auto& value = record.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) fields.text(column.name, value);
        else if constexpr (std::is_same_v<Value, std::optional<std::string>>) fields.optional_text(column.name, value);
        else if constexpr (std::is_same_v<Value, std::optional<double>>) fields.optional_real(column.name, value);
        else if constexpr (std::is_same_v<Value, std::optional<std::int32_t>>) fields.optional_integer(column.name, value);
        else fields.boolean(column.name, value);
      },
      column.member);
}

template <typename Record, typename Column>
Status read_member(const db::Statement& row, int index, Record& record, const Column& column) {
  return std::visit(
      [&](auto member) -> Status {
        auto& value = record.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          TOVRELL_ASSIGN(value, row.text(index));
        } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
          TOVRELL_ASSIGN(value, row.optional_text(index));
        } else if constexpr (std::is_same_v<Value, std::optional<double>>) {
          TOVRELL_ASSIGN(value, row.optional_real(index));
        } else if constexpr (std::is_same_v<Value, std::optional<std::int32_t>>) {
          TOVRELL_ASSIGN(value, row.optional_int32(index));
        } else {
          TOVRELL_ASSIGN(value, row.boolean(index));
        }
        return {};
      },
      column.member);
}

// Copies one input value into the record member it fills (record_shapes.h checks the pairs fit).
template <typename Record, typename Column>
void fill_from_input(Record& record, const Input<Record>& input, const Column& column) {
  std::visit(
      [&](auto target, auto source) {
        if constexpr (!std::is_same_v<decltype(source), std::monostate>) {
          [[maybe_unused]] auto& to = record.*target;
          [[maybe_unused]] const auto& from = input.*source;
          using To = std::remove_cvref_t<decltype(to)>;
          using From = std::remove_cvref_t<decltype(from)>;
          if constexpr (std::is_same_v<To, From>) to = from;
          else if constexpr (std::is_same_v<To, std::string> && std::is_same_v<From, std::optional<std::string>>)
            to = from ? *from : std::string(column.fallback);
          else if constexpr (std::is_same_v<To, bool> && std::is_same_v<From, std::optional<bool>>)
            to = from.value_or(false);
        }
      },
      column.member, column.input);
}

template <typename Record, typename Column>
void set_text(Record& record, const Column& column, const std::string& text) {
  std::visit(
      [&](auto member) {
        [[maybe_unused]] auto& value = record.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string> || std::is_same_v<Value, std::optional<std::string>>)
          value = text;
      },
      column.member);
}

template <typename Record>
std::string build_select() {
  using Shape = model::RecordShape<Record>;
  std::string sql = "SELECT ";
  bool first = true;
  for (const auto& column : columns<Record>()) {
    if (!first) sql += ", ";
    first = false;
    if (column.source == Source::kJoined) {
      sql.append(column.joined).append(" as ").append(column.name);
    } else {
      sql.append(Shape::kQualifier).append(column.name);
    }
  }
  sql.append(" FROM ").append(Shape::kFrom);
  return sql;
}

template <typename Record>
std::string build_insert() {
  std::string names;
  std::string values;
  int number = 0;
  for (const auto& column : columns<Record>()) {
    if (!created(column.source)) continue;
    if (number > 0) {
      names += ", ";
      values += ", ";
    }
    names += column.name;
    values += "?" + std::to_string(++number);
  }
  return "INSERT INTO " + std::string(model::RecordShape<Record>::kTable) + " (" + names + ") VALUES (" + values + ")";
}

template <typename Record>
std::string build_update() {
  std::string sql = "UPDATE " + std::string(model::RecordShape<Record>::kTable) + " SET ";
  int number = 0;
  for (const auto& column : columns<Record>()) {
    if (!updated(column.source)) continue;
    if (number > 0) sql += ", ";
    sql.append(column.name).append("=?").append(std::to_string(++number));
  }
  return sql + " WHERE id=?" + std::to_string(number + 1);
}

template <typename Record>
std::string build_changed_fields() {
  wire::Writer w;
  w.begin_array();
  for (const auto& column : columns<Record>())
    if (column.source == Source::kInput) w.string(column.name);
  w.end_array();
  return w.take();
}

template <typename Record>
std::string build_search_condition() {
  std::string sql = "(";
  for (const auto& column : columns<Record>()) {
    if (!column.searched) continue;
    if (sql.size() > 1) sql += " OR ";
    sql.append(column.name).append(" LIKE ?1");
  }
  return sql + ")";
}

}  // namespace record_columns_detail

// "SELECT <every column> FROM <table or joins>", to which the caller adds its conditions.
template <typename Record>
const std::string& select_sql() {
  static const std::string sql = record_columns_detail::build_select<Record>();
  return sql;
}

// "INSERT INTO <table> (<columns a create writes>) VALUES (?1, ?2, ...)", one parameter per column.
template <typename Record>
const std::string& insert_sql() {
  static const std::string sql = record_columns_detail::build_insert<Record>();
  return sql;
}

// "UPDATE <table> SET <input columns>=?1.., updated_at=?n WHERE id=?n+1".
template <typename Record>
const std::string& update_sql() {
  static const std::string sql = record_columns_detail::build_update<Record>();
  return sql;
}

// The changed fields of an update's change-log row: the input columns, as a JSON array text.
template <typename Record>
const std::string& update_changed_fields() {
  static const std::string text = record_columns_detail::build_changed_fields<Record>();
  return text;
}

// The list search box's condition on ?1, the LIKE pattern: "(a LIKE ?1 OR b LIKE ?1)".
template <typename Record>
const std::string& search_condition() {
  static const std::string sql = record_columns_detail::build_search_condition<Record>();
  return sql;
}

// Reads one row of `select_sql`, columns in table order; required texts must be text, optional ones
// text or NULL.
template <typename Record>
Result<Record> record_from_row(const db::Statement& row) {
  Record record{};
  int index = 0;
  for (const auto& column : record_columns_detail::columns<Record>()) {
    TOVRELL_TRY(record_columns_detail::read_member(row, index++, record, column));
  }
  return record;
}

// The record as a create (or, apart from its creation columns, an update) stores it: the input with
// the fallbacks of left-out values, the id, the user and the time.
template <typename Record>
Record stored_record(const typename model::RecordShape<Record>::Input& input, const std::string& id,
                     const std::string& user_id, const std::string& now) {
  using model::Source;
  Record record{};
  for (const auto& column : record_columns_detail::columns<Record>()) {
    switch (column.source) {
      case Source::kId: record_columns_detail::set_text(record, column, id); break;
      case Source::kInput: record_columns_detail::fill_from_input(record, input, column); break;
      case Source::kCreator: record_columns_detail::set_text(record, column, user_id); break;
      case Source::kCreatedAt:
      case Source::kUpdatedAt: record_columns_detail::set_text(record, column, now); break;
      case Source::kElsewhere:
      case Source::kJoined: break;
    }
  }
  return record;
}

// INSERT of every column a create writes.
template <typename Record>
Status insert_record(db::Connection& conn, const Record& record) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, insert_sql<Record>()));
  int number = 0;
  for (const auto& column : record_columns_detail::columns<Record>()) {
    if (!record_columns_detail::created(column.source)) continue;
    TOVRELL_TRY(record_columns_detail::bind_member(stmt, ++number, record, column));
  }
  return stmt.run();
}

// UPDATE of the input columns and the update time of the record with the record's id.
template <typename Record>
Status overwrite_record(db::Connection& conn, const Record& record) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, update_sql<Record>()));
  int number = 0;
  const model::Column<Record, record_columns_detail::Input<Record>>* key = nullptr;
  for (const auto& column : record_columns_detail::columns<Record>()) {
    if (column.source == model::Source::kId) key = &column;
    if (!record_columns_detail::updated(column.source)) continue;
    TOVRELL_TRY(record_columns_detail::bind_member(stmt, ++number, record, column));
  }
  TOVRELL_TRY(record_columns_detail::bind_member(stmt, number + 1, record, *key));
  return stmt.run();
}

template <typename Record>
Status delete_record_row(db::Connection& conn, const std::string& id) {
  static const std::string sql = "DELETE FROM " + std::string(model::RecordShape<Record>::kTable) + " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return stmt.run();
}

// The field values of a create's change-log row: every column the create writes, as stored.
template <typename Record>
std::string created_field_values(const Record& record) {
  storage::FieldValues fields;
  for (const auto& column : record_columns_detail::columns<Record>())
    if (record_columns_detail::created(column.source)) record_columns_detail::put_member(fields, record, column);
  return fields.to_json();
}

// The field values of an update's change-log row: the id and the columns the update writes.
template <typename Record>
std::string updated_field_values(const Record& record) {
  storage::FieldValues fields;
  for (const auto& column : record_columns_detail::columns<Record>()) {
    if (column.source == model::Source::kId || record_columns_detail::updated(column.source))
      record_columns_detail::put_member(fields, record, column);
  }
  return fields.to_json();
}

}  // namespace tovrell::commands
