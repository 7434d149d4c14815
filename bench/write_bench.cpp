// Writes: create, update and delete of every kind, the stage move and the task completion, each a
// whole command through the dispatcher against the statements of its transaction run directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_app.h"
#include "commands/record_columns.h"
#include "dataset.h"
#include "figures.h"
#include "storage/field_values.h"
#include "suite.h"
#include "wire/json_writer.h"

namespace tovrell::bench {
namespace {

// The six parameters are bound by position, so callers pass an explicit nullptr where they have
// nothing to log. INSERT rows leave changed_fields null, DELETE rows leave both changed_fields and
// field_values null, and device_id is null in all the direct runs here.
constexpr const char* kOplogSql =
    "INSERT INTO sync_oplog (entity_type, entity_id, op_type, changed_fields, field_values, device_id)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kTombstoneSql = "INSERT OR REPLACE INTO sync_tombstones (entity_type, entity_id) VALUES (?1, ?2)";
// MATCH narrows the search through the full-text index, and the two equality tests then confirm
// the exact kind and id, because a phrase match works on tokens and not on the whole column value.
// The rowid found here is what kSearchDeleteSql needs.
constexpr const char* kSearchFindSql =
    "SELECT rowid FROM search_index WHERE search_index MATCH ?1 AND entity_type = ?2 AND entity_id = ?3";
constexpr const char* kSearchDeleteSql = "DELETE FROM search_index WHERE rowid = ?1";
constexpr const char* kSearchInsertSql =
    "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES (?1, ?2, ?3, ?4)";

// A record's fields as the command's input object and as the statement's parameters.
struct Input {
  std::string data_json;        // the "data" argument
  // The same vector serves the insert, where insert_params wraps it, and the update, where the
  // time and the id are appended. Its order therefore has to fit both statements.
  std::vector<Value> values;    // the input columns in the statement's order
  // Create and update also log this text as the entity name of the activity row, so a kind with
  // activity set needs it filled.
  std::string search_title;     // "" when the kind has no search entry
  std::string search_body;
  std::string field_values;     // the change-log text (its building is the command's own work)
};

// Filled by position in kinds(). The four flags stand side by side and have the same type, so two
// swapped values still compile and silently change which statements are run. A new field belongs
// at the end with a default, or every entry has to be edited.
struct KindSpec {
  // Besides being logged as the entity type, this plus "s" gives the table name in the update and
  // delete runs. "company" is the irregular one and is handled by its code in the delete.
  const char* kind;   // entity type
  // Differs from kind for calendar events alone: rows carry "calendar_event" while the commands
  // are create_event, update_event and delete_event.
  const char* noun;   // command suffix
  std::string insert_sql;
  std::string update_sql;
  std::string fetch_sql;
  const char* name_sql;  // read before a delete; nullptr when the delete reads nothing
  // False for calendar events, which also have no search entry, so their direct create is just the
  // insert, the change-log row and the read after commit.
  bool activity;
  bool search;
  // When set, the direct create ends with fetch_sql after the commit. Contacts and companies leave
  // it off. Updates do that read for every kind, whatever this says.
  bool create_reads_back;
  // Also decides whether the delete command is given a userId, not only the update.
  bool update_has_user;
  Kind code;
  // Depends on nothing but the number passed in, so the same number yields the same texts for the
  // command and for the direct statements.
  std::function<Input(std::int64_t)> input;
  // Insert parameters: id, the input values, the user and the times, in the statement's order.
  std::function<std::vector<Value>(const std::string&, const Input&, const std::string&)> insert_params;
  // The update's change-log row is the whole stored record (see stored_record), not the input.
  bool update_logs_stored_record = false;
};

// Writes one flat object with its keys in the order listed. The type held by each Value picks the
// JSON form: 12500.5 held as a double is written as a real, 40 held as std::int64_t as an integer,
// and a Value holding neither a string, an integer nor a double as null. That is why callers spell
// out std::string and std::int64_t.
std::string json_text(std::initializer_list<std::pair<const char*, Value>> fields) {
  wire::Writer w;
  w.begin_object();
  for (const auto& [key, value] : fields) {
    w.key(key);
    if (const auto* s = std::get_if<std::string>(&value)) w.string(*s);
    else if (const auto* n = std::get_if<std::int64_t>(&value)) w.integer(*n);
    else if (const auto* d = std::get_if<double>(&value)) w.real(*d);
    else w.null();
  }
  w.end_object();
  return w.take();
}

// One fixed time for every row the direct statements write, so no clock is read or formatted
// inside the measured work.
const std::string kNow = "2026-12-17 06:00:00";

// Builds a parameter list in order: head, middle, tail. For a contact that is 1 id, 6 input values
// and 3 trailing values (user, created, updated), 10 in all. The head is taken by value and grown
// into the result.
std::vector<Value> with(std::vector<Value> head, const std::vector<Value>& middle, std::vector<Value> tail) {
  head.insert(head.end(), middle.begin(), middle.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The order of the entries matters: register_narrow picks the deal and the task as elements 2 and
// 3, so a new kind goes after them. The insert_params closures capture the user id by copy because
// they outlive this call.
std::vector<KindSpec> kinds() {
  const std::string user = kUserId;
  std::vector<KindSpec> specs;
  specs.push_back(KindSpec{
      "contact", "contact",
      commands::insert_sql<model::Contact>(), commands::update_sql<model::Contact>(),
      commands::select_sql<model::Contact>() + " WHERE id = ?1",
      "SELECT first_name || ' ' || last_name FROM contacts WHERE id = ?1", true, true, false, true, kContact,
      [](std::int64_t i) {
        Input in;
        const std::string first = "Bench", last = "Writer" + std::to_string(i), email = "bench" + std::to_string(i) + "@example.com";
        // Positional, unlike the JSON below, which is keyed by name. A column added to the model
        // needs its value at the matching place here as well as a key there.
        in.values = {first, last, email, std::string("+1 555 0100"), std::string("buyer"), std::string("Oslo")};
        in.data_json = json_text({{"first_name", first}, {"last_name", last}, {"email", email},
                                  {"phone", std::string("+1 555 0100")}, {"job_title", std::string("buyer")},
                                  {"city", std::string("Oslo")}});
        in.search_title = first + " " + last;
        in.search_body = email;
        // The text already built for the argument is used again, so the direct side pays for no
        // separate building of the change-log value.
        in.field_values = in.data_json;
        return in;
      },
      [user](const std::string& id, const Input& in, const std::string& now) {
        return with({id}, in.values, {user, now, now});
      }});
  specs.push_back(KindSpec{
      "company", "company",
      commands::insert_sql<model::Company>(), commands::update_sql<model::Company>(),
      commands::select_sql<model::Company>() + " WHERE id = ?1",
      "SELECT name FROM companies WHERE id = ?1", true, true, false, true, kCompany,
      [](std::int64_t i) {
        Input in;
        const std::string name = "Bench Works " + std::to_string(i), domain = "bench" + std::to_string(i) + ".example";
        in.values = {name, domain, std::string("Software"), std::string("50"), std::string("1 Main Street"),
                     std::string("Oslo")};
        in.data_json = json_text({{"name", name}, {"domain", domain}, {"industry", std::string("Software")},
                                  {"size", std::string("50")}, {"address", std::string("1 Main Street")},
                                  {"city", std::string("Oslo")}});
        in.search_title = name;
        in.search_body = domain;
        in.field_values = in.data_json;
        return in;
      },
      [user](const std::string& id, const Input& in, const std::string& now) {
        return with({id}, in.values, {user, now, now});
      }});
  // The deal's select is filtered on d.id, through its table alias, where the other kinds use a
  // plain id. The position of this entry, index 2, is relied on by register_narrow.
  specs.push_back(KindSpec{
      "deal", "deal",
      commands::insert_sql<model::Deal>(), commands::update_sql<model::Deal>(),
      commands::select_sql<model::Deal>() + " WHERE d.id = ?1",
      "SELECT name FROM deals WHERE id = ?1", true, true, true, true, kDeal,
      [](std::int64_t i) {
        Input in;
        const std::string name = "Bench deal " + std::to_string(i);
        // The modulo keeps the links within the first 1000 record numbers, however large i gets:
        // 12345 links to company 345 and contact 345. This matters for make_victim, which passes
        // the running counter as i.
        const std::string company = record_id(kCompany, i % 1000), contact = record_id(kContact, i % 1000);
        const std::string description = "renewal of the support contract";
        // Nine values of mixed type: the amount is a double and the probability an integer, so
        // they are bound and written to JSON as numbers and not as text.
        in.values = {name, std::string("proposal"), 12500.5, std::string("EUR"), std::string("2027-03-31"), company,
                     contact, description, std::int64_t{40}};
        in.data_json = json_text({{"name", name}, {"stage", std::string("proposal")}, {"amount", 12500.5},
                                  {"currency", std::string("EUR")}, {"close_date", std::string("2027-03-31")},
                                  {"company_id", company}, {"contact_id", contact}, {"description", description},
                                  {"probability", std::int64_t{40}}});
        in.search_title = name;
        in.search_body = description;
        in.field_values = in.data_json;
        return in;
      },
      [user](const std::string& id, const Input& in, const std::string& now) {
        return with({id}, in.values, {user, now, now});
      }});
  // The closing true sets update_logs_stored_record, which the other kinds leave at its default of
  // false. Index 3 in the list is relied on by register_narrow.
  specs.push_back(KindSpec{
      "task", "task",
      commands::insert_sql<model::Task>(), commands::update_sql<model::Task>(),
      commands::select_sql<model::Task>() + " WHERE id = ?1",
      "SELECT title FROM tasks WHERE id = ?1", true, true, true, true, kTask,
      [](std::int64_t i) {
        Input in;
        const std::string title = "Bench task " + std::to_string(i), description = "send the pricing proposal";
        const std::string contact = record_id(kContact, i % 1000);
        in.values = {title, description, std::string("todo"), std::string("high"), std::string("2027-01-15 09:00:00"),
                     std::string("contact"), contact};
        in.data_json = json_text({{"title", title}, {"description", description}, {"status", std::string("todo")},
                                  {"priority", std::string("high")}, {"due_date", std::string("2027-01-15 09:00:00")},
                                  {"entity_type", std::string("contact")}, {"entity_id", contact}});
        in.search_title = title;
        in.search_body = description;
        in.field_values = in.data_json;
        return in;
      },
      [user](const std::string& id, const Input& in, const std::string& now) {
        // Tasks take the user id twice, so four values follow the input and not three: 1 + 7 + 4 =
        // 12 parameters.
        return with({id}, in.values, {user, user, now, now});
      },
      true});
  specs.push_back(KindSpec{
      "note", "note",
      commands::insert_sql<model::Note>(), commands::update_sql<model::Note>(),
      commands::select_sql<model::Note>() + " WHERE id = ?1",
      "SELECT COALESCE(title, 'Untitled') FROM notes WHERE id = ?1", true, true, true, true, kNote,
      [](std::int64_t i) {
        Input in;
        const std::string title = "Bench note " + std::to_string(i);
        const std::string body = "met at the workshop, asked about the roadmap and the security audit";
        const std::string contact = record_id(kContact, i % 1000);
        in.values = {title, body, std::string("contact"), contact};
        in.data_json = json_text({{"title", title}, {"body", body}, {"entity_type", std::string("contact")},
                                  {"entity_id", contact}});
        in.search_title = title;
        in.search_body = body;
        in.field_values = in.data_json;
        return in;
      },
      [user](const std::string& id, const Input& in, const std::string& now) {
        return with({id}, in.values, {user, now, now});
      }});
  // The null name query and the two false flags that follow mean that a delete reads nothing first
  // and that no activity or search rows are written.
  specs.push_back(KindSpec{
      "calendar_event", "event",
      commands::insert_sql<model::CalendarEvent>(), commands::update_sql<model::CalendarEvent>(),
      commands::select_sql<model::CalendarEvent>() + " WHERE id = ?1",
      nullptr, false, false, true, true, kEvent,
      [](std::int64_t i) {
        Input in;
        const std::string title = "Bench event " + std::to_string(i);
        const std::string contact = record_id(kContact, i % 1000);
        // Eight values are bound while the JSON below has seven keys: the integer 0 between the
        // end time and the place is given to the statement only.
        in.values = {title, std::string("quarterly review"), std::string("2027-02-01 10:00:00"),
                     std::string("2027-02-01 11:00:00"), std::int64_t{0}, std::string("Oslo"), std::string("contact"),
                     contact};
        in.data_json = json_text({{"title", title}, {"description", std::string("quarterly review")},
                                  {"start_time", std::string("2027-02-01 10:00:00")},
                                  {"end_time", std::string("2027-02-01 11:00:00")}, {"location", std::string("Oslo")},
                                  {"entity_type", std::string("contact")}, {"entity_id", contact}});
        in.field_values = in.data_json;
        return in;
      },
      [user](const std::string& id, const Input& in, const std::string& now) {
        return with({id}, in.values, {user, now, now});
      }});
  return specs;
}

// Builds a full-text query limited to the entity_id column: for the id abc it gives entity_id :
// "abc". The quotes make the id one phrase, so punctuation in it is not read as query syntax. The
// id itself must not contain a double quote, which would end the phrase early.
std::string phrase(const std::string& id) { return "entity_id : \"" + id + "\""; }

// The kind is written into the text as a literal, so each kind has its own statement and the six
// parameters are id, action, entity id, name, details and user.
std::string activity_sql(const KindSpec& k) {
  return std::string("INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id) "
                     "VALUES (?1, ?2, '") +
         k.kind + "', ?3, ?4, ?5, ?6)";
}

// The side-writes every record command shares: the search entry replaced in a savepoint.
void floor_reindex(BenchApp& app, const KindSpec& k, const std::string& id, const Input& in) {
  // Callers are already inside BEGIN IMMEDIATE, so the savepoint nests and its release merely
  // folds the work into that transaction. Called outside one, the release would itself commit.
  app.exec("SAVEPOINT side_write");
  // For a newly created id the lookup finds nothing and the loop body is skipped, but the lookup
  // is still paid for. For an update it removes the old entry; without that the insert below would
  // leave two entries for one record.
  for (auto rowid : app.run_ids(kSearchFindSql, {phrase(id), std::string(k.kind), id}))
    app.run(kSearchDeleteSql, {rowid});
  app.run(kSearchInsertSql, {std::string(k.kind), id, in.search_title, in.search_body});
  app.exec("RELEASE side_write");
}

void floor_activity(BenchApp& app, const KindSpec& k, const std::string& activity_id, const char* action,
                    const std::string& id, const std::string& name, const Value& details = nullptr) {
  // Uses the same savepoint name as floor_reindex. The two run one after the other, each released
  // before the next opens, so they never nest.
  app.exec("SAVEPOINT side_write");
  app.run(activity_sql(k), {activity_id, std::string(action), id, name, details, std::string(kUserId)});
  app.exec("RELEASE side_write");
}

// Fresh ids for records made during the run, apart from the generated ones.
std::string fresh_id(Kind kind, std::int64_t& counter) { return record_id(kind, 0x800000000000LL + counter++); }

// Shared by all kinds and all uses: created records, victims and activity rows draw from it
// through fresh_id, the one place that advances it. A direct create with activity takes two
// numbers, one for the record and one for its activity row. It is a plain integer without locking,
// so the benchmarks must run on one thread.
std::int64_t g_counter = run_seed();

// The record a delete removes: made untimed before each deletion, with its search entry.
std::string make_victim(BenchApp& app, const KindSpec& k) {
  const std::string id = fresh_id(k.code, g_counter);
  // fresh_id has already advanced the counter, so the texts carry the number after the one in the
  // id: an id made from 5 comes with texts numbered 6. Nothing depends on the two being equal.
  const Input in = k.input(g_counter);
  // The victim is committed in a transaction of its own, because the deletion that follows starts
  // another one and SQLite does not allow BEGIN inside an open transaction.
  app.exec("BEGIN IMMEDIATE");
  app.run(k.insert_sql, k.insert_params(id, in, kNow));
  // A plain insert is enough, since a new id has no older entry to remove. No activity or
  // change-log row is written for a victim.
  if (k.search) app.run(kSearchInsertSql, {std::string(k.kind), id, in.search_title, in.search_body});
  app.exec("COMMIT");
  return id;
}

std::string id_arg(const std::string& id) { return json_text({{"id", id}, {"userId", std::string(kUserId)}}); }

// The change-log row of a task update, a stage move or a completion: the whole stored record (every field but the
// creator and creation time) and the names of the fields it carries, as the command logs it, so that
// peers settle conflicts per record. Read from the row the transaction just wrote.
std::pair<std::string, std::string> stored_record(BenchApp& app, const std::string& table, const std::string& id) {
  // The table name is joined into the SQL because a name cannot be bound; callers pass fixed
  // names. The statement is reset and not finalized here, so it stays usable for the next call.
  sqlite3_stmt* stmt = app.statement("SELECT * FROM " + table + " WHERE id = ?1");
  // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so id has to stay alive and
  // unchanged until the bindings are cleared below.
  sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  storage::FieldValues values;
  wire::Writer changed;
  changed.begin_array();
  // If no row has this id, the loop is skipped and the result is an empty list of names with no
  // values.
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const std::string name = sqlite3_column_name(stmt, i);
      if (name == "created_by" || name == "created_at") continue;
      // The id and the update time are logged as values but not named as changed. A row with id,
      // title, created_by, created_at and updated_at gives the names ["title"] and values for id,
      // title and updated_at.
      if (name != "id" && name != "updated_at") changed.string(name);
      // Goes by the type stored in this row, not the declared column type, so a null in a text
      // column is logged as null. Anything that is not an integer, real or text takes the default
      // branch.
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: values.integer(name, sqlite3_column_int64(stmt, i)); break;
        case SQLITE_FLOAT: values.real(name, sqlite3_column_double(stmt, i)); break;
        case SQLITE_TEXT:
          // The length comes from SQLite and not from a terminator, so text with a zero byte
          // inside keeps its full length.
          values.text(name, std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
          break;
        default: values.null(name);
      }
    }
  }
  // Without the reset the SELECT would stay open after this call, and binding a new id to it next
  // time would fail. Clearing the bindings drops the pointer to the caller's id.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  changed.end_array();
  return {changed.take(), values.to_json()};
}

// Registers three pairs for one kind. In each, the first closure sends the command and the second
// runs the statements directly. The closures copy the spec, because the caller's list is gone by
// the time the benchmarks run.
void register_kind(const KindSpec& k, std::int64_t records, int iterations) {
  const std::string set = set_label(records);
  const std::string group = "write";

  register_pair(group, std::string("create_") + k.noun, set, iterations,
                [k, records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::int64_t i = 0;
                  return timed_calls(st, [&] {
                    // The input is built inside the measured callable on both sides of the pair,
                    // so its cost weighs on both alike.
                    const Input in = k.input(i++);
                    // DoNotOptimize keeps the compiler from discarding a result that nothing else
                    // reads.
                    benchmark::DoNotOptimize(app.call(std::string("create_") + k.noun,
                                                      "{\"data\":" + in.data_json + ",\"userId\":\"" + kUserId + "\"}"));
                  });
                },
                [k, records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::int64_t i = 0;
                  return timed_calls(st, [&] {
                    const Input in = k.input(i++);
                    const std::string id = fresh_id(k.code, g_counter);
                    app.exec("BEGIN IMMEDIATE");
                    app.run(k.insert_sql, k.insert_params(id, in, kNow));
                    if (k.activity) floor_activity(app, k, fresh_id(kActivity, g_counter), "created", id, in.search_title);
                    if (k.search) floor_reindex(app, k, id, in);
                    // An insert names no changed fields, since all of them are new; the values
                    // hold the whole input. The row is written before the commit, so the record
                    // and its log entry are stored together or not at all.
                    app.run(kOplogSql, {std::string(k.kind), id, std::string("INSERT"), nullptr, in.field_values, nullptr});
                    app.exec("COMMIT");
                    // Runs after the commit, outside the transaction, so the write lock is not
                    // held during the read.
                    if (k.create_reads_back) app.run(k.fetch_sql, {id});
                  });
                });

  register_pair(group, std::string("update_") + k.noun, set, iterations,
                [k, records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::int64_t i = 0;
                  return timed_calls(st, [&] {
                    // The large step spreads the updates over the data instead of walking
                    // neighbouring records. With 1000 records it visits 0, 919, 838 and so on, and
                    // no record repeats until all were visited, as long as records is not a
                    // multiple of the prime 7919. records must be above zero.
                    const std::int64_t n = (i++ * 7919) % records;
                    const Input in = k.input(n);
                    // Joined by hand because data_json is already JSON; json_text would write it
                    // as a quoted string and not as a nested object.
                    std::string args = "{\"id\":\"" + record_id(k.code, n) + "\",\"data\":" + in.data_json;
                    if (k.update_has_user) args += ",\"userId\":\"" + std::string(kUserId) + "\"";
                    args += "}";
                    benchmark::DoNotOptimize(app.call(std::string("update_") + k.noun, args));
                  });
                },
                [k, records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::int64_t i = 0;
                  return timed_calls(st, [&] {
                    // The same step as the command side but shifted by 13, so equal values of i
                    // touch different records: with 1000 records, 13, 932, 851.
                    const std::int64_t n = (i++ * 7919 + 13) % records;
                    const Input in = k.input(n);
                    const std::string id = record_id(k.code, n);
                    app.exec("BEGIN IMMEDIATE");
                    // The update takes the input values first, then the time, then the id last,
                    // while the insert starts with the id.
                    std::vector<Value> params = in.values;
                    params.push_back(kNow);
                    params.push_back(id);
                    app.run(k.update_sql, params);
                    if (k.activity) floor_activity(app, k, fresh_id(kActivity, g_counter), "updated", id, in.search_title);
                    if (k.search) floor_reindex(app, k, id, in);
                    if (k.update_logs_stored_record) {
                      // Has to follow the update, in the same transaction, so that it reads the
                      // new values. Adding "s" gives the right table for tasks, the one kind that
                      // sets the flag; setting it for companies would need another way to name the
                      // table.
                      const auto [changed, values] = stored_record(app, std::string(k.kind) + "s", id);
                      app.run(kOplogSql, {std::string(k.kind), id, std::string("UPDATE"), changed, values, nullptr});
                    } else {
                      app.run(kOplogSql, {std::string(k.kind), id, std::string("UPDATE"), std::string("[\"fields\"]"),
                                          in.field_values, nullptr});
                    }
                    app.exec("COMMIT");
                    app.run(k.fetch_sql, {id});
                  });
                });

  register_pair(group, std::string("delete_") + k.noun, set, iterations,
                [k, records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::string victim;
                  // The first callable prepares and the second is the deletion. They share victim
                  // by reference, so each deletion gets a record that exists and has not been
                  // deleted before.
                  return timed_calls(
                      st, [&] { victim = make_victim(app, k); },
                      [&] {
                        const std::string args = k.update_has_user ? id_arg(victim) : json_text({{"id", victim}});
                        benchmark::DoNotOptimize(app.call(std::string("delete_") + k.noun, args));
                      });
                },
                [k, records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::string victim;
                  return timed_calls(
                      st, [&] { victim = make_victim(app, k); },
                      [&] {
                        app.exec("BEGIN IMMEDIATE");
                        // Must come before the DELETE, after which there is no row left to read
                        // the name from.
                        if (k.name_sql) app.run(k.name_sql, {victim});
                        // Table names: "calendar_events" and "companies" are given outright, the
                        // rest are the kind plus "s", as in deal to deals.
                        app.run(std::string("DELETE FROM ") +
                                    (k.code == kEvent ? "calendar_events" : k.code == kCompany ? "companies"
                                                                                                : std::string(k.kind) + "s") +
                                    " WHERE id = ?1",
                                {victim});
                        if (k.search) {
                          // Only the removal half of floor_reindex, and without its savepoint,
                          // since nothing is inserted in place of the old entry.
                          for (auto rowid : app.run_ids(kSearchFindSql, {phrase(victim), std::string(k.kind), victim}))
                            app.run(kSearchDeleteSql, {rowid});
                        }
                        if (k.activity) floor_activity(app, k, fresh_id(kActivity, g_counter), "deleted", victim, "name");
                        app.run(kOplogSql, {std::string(k.kind), victim, std::string("DELETE"), nullptr, nullptr, nullptr});
                        // Written in the same transaction as the DELETE and its log row, so a
                        // tombstone cannot exist for a record whose deletion was rolled back.
                        app.run(kTombstoneSql, {std::string(k.kind), victim});
                        app.exec("COMMIT");
                      });
                });
}

const char* const kMoveStages[] = {"qualified", "proposal", "negotiation", "won"};


void register_narrow(std::int64_t records, int iterations) {
  const std::string set = set_label(records);
  // Taken by position from kinds(), and used in the direct runs for fetch_sql and for the kind in
  // the activity statement.
  const KindSpec deal = kinds()[2];
  const KindSpec task = kinds()[3];
  register_pair("write", "update_deal_stage", set, iterations,
                [records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::int64_t i = 0;
                  return timed_calls(st, [&] {
                    // i is left alone here and advanced where the stage is picked, so both come
                    // from the same step. With 1000 records the first calls are record 0 to
                    // qualified, 729 to proposal, 458 to negotiation and 187 to won.
                    const std::int64_t n = (i * 104729) % records;
                    const std::string args = json_text({{"id", record_id(kDeal, n)},
                                                        {"newStage", std::string(kMoveStages[i++ % 4])},
                                                        {"userId", std::string(kUserId)}});
                    benchmark::DoNotOptimize(app.call("update_deal_stage", args));
                  });
                },
                [records, deal](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::int64_t i = 0;
                  return timed_calls(st, [&] {
                    const std::int64_t n = (i * 104729 + 17) % records;
                    const std::string id = record_id(kDeal, n);
                    // Advances i, so it has to stay after the line that computes n.
                    const std::string stage = kMoveStages[i++ % 4];
                    app.exec("BEGIN IMMEDIATE");
                    // Reads the stage before the UPDATE overwrites it. The search entry is not
                    // rebuilt in this run: it holds the name and description, which a stage move
                    // does not touch.
                    app.run("SELECT name, stage FROM deals WHERE id = ?1", {id});
                    app.run("UPDATE deals SET stage=?1, updated_at=?2 WHERE id=?3", {stage, kNow, id});
                    floor_activity(app, deal, fresh_id(kActivity, g_counter), "stage_changed", id, "name",
                                   std::string("{\"from\":\"lead\",\"to\":\"won\"}"));
                    // Unlike the general deal update, which logs the input, a stage move logs the
                    // whole row, so this read has to come after the UPDATE.
                    const auto [changed, values] = stored_record(app, "deals", id);
                    app.run(kOplogSql, {std::string("deal"), id, std::string("UPDATE"), changed, values, nullptr});
                    app.exec("COMMIT");
                    app.run(deal.fetch_sql, {id});
                  });
                });
  register_pair("write", "complete_task", set, iterations,
                [records](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::int64_t i = 0;
                  return timed_calls(st, [&] {
                    const std::int64_t n = (i++ * 104729) % records;
                    benchmark::DoNotOptimize(app.call("complete_task", id_arg(record_id(kTask, n))));
                  });
                },
                [records, task](benchmark::State& st) {
                  BenchApp& app = app_for(records);
                  std::int64_t i = 0;
                  return timed_calls(st, [&] {
                    const std::int64_t n = (i++ * 104729 + 17) % records;
                    const std::string id = record_id(kTask, n);
                    app.exec("BEGIN IMMEDIATE");
                    app.run("SELECT title FROM tasks WHERE id = ?1", {id});
                    // ?1 is used twice, so the completion time and the update time are the same
                    // value and two parameters fill three places.
                    app.run("UPDATE tasks SET status='done', completed_at=?1, updated_at=?1 WHERE id=?2", {kNow, id});
                    // No details are passed, so the default leaves that column null.
                    floor_activity(app, task, fresh_id(kActivity, g_counter), "completed", id, "title");
                    const auto [changed, values] = stored_record(app, "tasks", id);
                    app.run(kOplogSql, {std::string("task"), id, std::string("UPDATE"), changed, values, nullptr});
                    app.exec("COMMIT");
                    app.run(task.fetch_sql, {id});
                  });
                });
}

}  // namespace

// Registers 20 pairs in all: create, update and delete for six kinds, then the stage move and the
// task completion.
void register_write_benchmarks(std::int64_t records, int iterations) {
  for (const auto& k : kinds()) register_kind(k, records, iterations);
  register_narrow(records, iterations);
}

}  // namespace tovrell::bench
