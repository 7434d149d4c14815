#pragma once
// What a remote operation may touch: the table of each entity type, the columns of each table as the
// CRM schema declares them, and the SQL parameter each JSON value becomes. Names used in SQL come only
// from these lists.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "util/result.h"

namespace tovrell::sync {

// The table of an entity type (compared byte for byte), or "Unknown entity type: {}".
Result<std::string_view> table_for_entity(std::string_view entity_type);

// The table's columns in schema order; empty for a table that is not a target of remote operations.
std::span<const std::string_view> table_columns(std::string_view table);
bool is_table_column(std::string_view table, std::string_view column);

// Null when the value fits the column's declared type (text, integer or real; null always passes here,
// NOT NULL is the schema's to refuse), else "Invalid value for column {}: expected {}, got {}". An
// integer column takes booleans and whole reals (the re-queue writes numbers as reals), a real column
// any number; a text column only text.
std::optional<std::string> value_type_error(std::string_view table, std::string_view column, const nlohmann::json& value);

// NULL, INTEGER, REAL or TEXT.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// null → NULL; false/true → 0/1; integers that fit 64 bits signed → INTEGER; larger ones and reals →
// REAL; strings → TEXT; arrays and objects → TEXT holding their compact JSON (keys in byte order).
SqlValue sql_value_from_json(const nlohmann::json& value);

Status bind_sql_value(db::Statement& stmt, int index, const SqlValue& value);

// A name as an SQL identifier in double quotes. Only ever given whitelisted names; the quoting keeps
// a column such as `size` from being read as a keyword.
std::string quote_identifier(std::string_view name);

}  // namespace tovrell::sync
