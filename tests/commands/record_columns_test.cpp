// Each kind's column table against the schema the CRM file is made with, and the statements read off
// the table against each other: a column added in one place and not the other fails here.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/record_columns.h"
#include "db/connection.h"
#include "db/list_read_schema.h"
#include "db/schema.h"
#include "model/record_json.h"
#include "model/record_shapes.h"

namespace tovrell {
namespace {

using model::RecordShape;
using model::Source;

constexpr const char* kUserId = "a3f1c2d4-5b6e-4f70-8a91-b2c3d4e5f607";

db::Connection open_crm() {
  auto conn = db::Connection::open(":memory:");
  EXPECT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(conn->exec(db::kCrmSchema).ok());
  const std::string user = std::string("INSERT INTO users (id, username, password_hash, display_name) VALUES ('") +
                           kUserId + "', 'ann', 'x', 'Ann')";
  EXPECT_TRUE(conn->exec(user.c_str()).ok());
  // The filled-in references (a deal's company and contact) lead nowhere; the joins read them as null.
  EXPECT_TRUE(conn->exec("PRAGMA foreign_keys = OFF").ok());
  return std::move(conn).value();
}

// One column as the schema declares it and as the table implies it.
struct ColumnFacts {
  std::string name;
  std::string type;
  bool nullable = false;
  std::string default_text;  // empty when none is implied / declared as text
  bool operator==(const ColumnFacts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ColumnFacts& c) {
  return out << c.name << " " << c.type << (c.nullable ? " NULL" : " NOT NULL") << " default '" << c.default_text
             << "'";
}

template <typename Record>
std::vector<ColumnFacts> facts_from_shape() {
  std::vector<ColumnFacts> facts;
  for (const auto& column : RecordShape<Record>::kColumns) {
    if (column.source == Source::kJoined) continue;
    ColumnFacts fact;
    fact.name = std::string(column.name);
    const auto kind = model::stored_kind<Record>(column.member);
    fact.type = kind == model::StoredKind::kReal ? "REAL" : kind == model::StoredKind::kInteger ? "INTEGER" : "TEXT";
    fact.nullable = std::visit(
        [](auto member) {
          using Value = std::remove_cvref_t<decltype(std::declval<Record>().*member)>;
          return !std::is_same_v<Value, std::string> && !std::is_same_v<Value, bool>;
        },
        column.member);
    fact.default_text = std::string(column.fallback);
    facts.push_back(fact);
  }
  return facts;
}

// The declared text default of a required column ('lead'), without its quotes; the primary key counts
// as required, which is what the table says of it.
std::vector<ColumnFacts> facts_from_schema(db::Connection& conn, std::string_view table) {
  auto stmt = db::Statement::prepare(
      conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(stmt->bind_text(1, table).ok());
  std::vector<ColumnFacts> facts;
  while (*stmt->step()) {
    ColumnFacts fact;
    fact.name = *stmt->text(0);
    fact.type = *stmt->text(1);
    const bool not_null = *stmt->int64(2) != 0;
    const auto declared = *stmt->optional_text(3);
    fact.nullable = !not_null && *stmt->int64(4) == 0;
    if (not_null && fact.type == "TEXT" && declared && declared->size() >= 2 && declared->front() == '\'')
      fact.default_text = declared->substr(1, declared->size() - 2);
    facts.push_back(fact);
  }
  return facts;
}

// An input with every field given, each value telling its column and `round` apart.
template <typename Record>
typename RecordShape<Record>::Input filled_input(int round) {
  typename RecordShape<Record>::Input input{};
  for (const auto& column : RecordShape<Record>::kColumns) {
    std::visit(
        [&](auto member) {
          if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
            auto& value = input.*member;
            using Value = std::remove_cvref_t<decltype(value)>;
            const std::string text = std::string(column.name) + " " + std::to_string(round);
            if constexpr (std::is_same_v<Value, std::string> || std::is_same_v<Value, std::optional<std::string>>)
              value = text;
            else if constexpr (std::is_same_v<Value, std::optional<double>>) value = 1000.25 * round;
            else if constexpr (std::is_same_v<Value, std::optional<std::int32_t>>) value = 40 + round;
            else value = round % 2 == 1;
          }
        },
        column.input);
  }
  return input;
}

template <typename Record>
class RecordColumns : public ::testing::Test {};

using Kinds = ::testing::Types<model::Contact, model::Company, model::Deal, model::Task, model::Note, model::CalendarEvent>;
TYPED_TEST_SUITE(RecordColumns, Kinds);

TYPED_TEST(RecordColumns, TableMatchesTheSchema) {
  db::Connection conn = open_crm();
  EXPECT_EQ(facts_from_schema(conn, RecordShape<TypeParam>::kTable), facts_from_shape<TypeParam>());
}

// A create's record, stored by the derived insert and read back through the derived select list and
// row reader, comes back whole; an update's record likewise, creation columns untouched.
TYPED_TEST(RecordColumns, WhatIsStoredReadsBack) {
  db::Connection conn = open_crm();
  auto read_back = [&](const std::string& id) {
    auto stmt = db::Statement::prepare(conn, commands::select_sql<TypeParam>() + " WHERE " +
                                                 std::string(RecordShape<TypeParam>::kQualifier) + "id = ?1");
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    EXPECT_TRUE(stmt->bind_text(1, id).ok());
    return db::query_one<TypeParam>(*stmt, [](db::Statement& s) { return commands::record_from_row<TypeParam>(s); });
  };

  const TypeParam created = commands::stored_record<TypeParam>(filled_input<TypeParam>(1), "r-1", kUserId, "2026-03-04 05:06:07");
  auto inserted = commands::insert_record(conn, created);
  ASSERT_TRUE(inserted.ok()) << inserted.error();
  auto stored = read_back("r-1");
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(model::to_json(*stored), model::to_json(created));

  const TypeParam updated = commands::stored_record<TypeParam>(filled_input<TypeParam>(2), "r-1", "someone else", "2026-03-05 00:00:00");
  ASSERT_TRUE(commands::overwrite_record(conn, updated).ok());
  EXPECT_EQ(conn.changes(), 1);
  auto overwritten = read_back("r-1");
  ASSERT_TRUE(overwritten.ok()) << overwritten.error();
  TypeParam expected = updated;
  for (const auto& column : RecordShape<TypeParam>::kColumns) {
    if (column.source == Source::kCreator || column.source == Source::kCreatedAt)
      std::visit([&](auto member) { expected.*member = created.*member; }, column.member);
  }
  EXPECT_EQ(model::to_json(*overwritten), model::to_json(expected));

  ASSERT_TRUE(commands::delete_record_row<TypeParam>(conn, "r-1").ok());
  EXPECT_FALSE(read_back("r-1").ok());
}

template <typename Record>
std::vector<std::string> searched_columns() {
  std::vector<std::string> names;
  for (const auto& column : RecordShape<Record>::kColumns)
    if (column.searched) names.emplace_back(column.name);
  return names;
}

// The list search box's trigram candidates must come from the very columns its LIKE test reads, or a
// match in a column the trigram table leaves out would never be a candidate.
TEST(RecordColumnsSearch, TrigramTablesIndexTheSearchedColumns) {
  db::Connection conn = open_crm();
  ASSERT_TRUE(db::create_list_read_schema(conn).ok());
  auto trigram_columns = [&](const char* table) {
    auto stmt = db::Statement::prepare(conn, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_text(1, table).ok());
    std::vector<std::string> names;
    while (*stmt->step()) names.push_back(*stmt->text(0));
    return names;
  };
  EXPECT_EQ(trigram_columns(db::kContactTrigrams), searched_columns<model::Contact>());
  EXPECT_EQ(trigram_columns(db::kCompanyTrigrams), searched_columns<model::Company>());
  for (auto none : {searched_columns<model::Deal>(), searched_columns<model::Task>(), searched_columns<model::Note>(),
                    searched_columns<model::CalendarEvent>()})
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tovrell
