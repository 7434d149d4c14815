// The JSON writer and the argument readers on a 500-row list, against nlohmann's writer and plain
// member access of the same values.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "dataset.h"
#include "figures.h"
#include "ipc/arg_readers.h"
#include "model/record_json.h"
#include "model/records.h"
#include "suite.h"

namespace tovrell::bench {
namespace {

// Both pairs run over this many rows. Their labels spell out 500 as text, so a change here has to
// be made there as well.
constexpr int kRows = 500;

// Each field is a constant or comes from the row number, so the two sides of a pair, which build
// their rows separately, work on equal values.
std::vector<model::Contact> contacts() {
  std::vector<model::Contact> rows;
  for (int i = 0; i < kRows; ++i) {
    const std::string email = contact_email(i);
    // One row in ten has a quote, a control character or non-ASCII text to escape.
    std::string job = i % 10 == 0 ? "Head of \"Sales\"\tEMEA – Zürich" : "buyer";
    // The city is missing where i divides by 3, which is 167 of the 500 rows, so null is written
    // as well as text. Row 30 has both the text to escape and a null city.
    rows.push_back(model::Contact{record_id(kContact, i), "Ann", contact_last_name(i), email, "+1 555 0100", job,
                                i % 3 ? std::optional<std::string>("Oslo") : std::nullopt, kUserId,
                                "2026-01-02 03:04:05", "2026-01-02 03:04:05"});
  }
  return rows;
}

// Turns the rows into the tree that the writer's floor dumps and that both sides of the reader
// pair take their arguments from.
nlohmann::json as_json(const std::vector<model::Contact>& rows) {
  nlohmann::json list = nlohmann::json::array();
  // Both branches are wrapped in json because the conditional operator needs one common type. An
  // empty optional becomes an explicit null.
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  for (const auto& c : rows) {
    // nlohmann reads a list of pairs that each start with a string as an object, so this appends
    // one object per row. Null members stay in it rather than being left out.
    list.push_back({{"id", c.id},
                    {"first_name", c.first_name},
                    {"last_name", c.last_name},
                    {"email", opt(c.email)},
                    {"phone", opt(c.phone)},
                    {"job_title", opt(c.job_title)},
                    {"city", opt(c.city)},
                    {"created_by", c.created_by},
                    {"created_at", c.created_at},
                    {"updated_at", c.updated_at}});
  }
  return list;
}

}  // namespace

void register_json_benchmarks(int iterations) {
  register_pair("json", "JSON writer, 500 contacts", "-", iterations,
                [](benchmark::State& st) {
                  // The rows are built before timed_calls, outside the lambda it is given, so the
                  // cost of making them stays out of the measured call.
                  const auto rows = contacts();
                  // DoNotOptimize keeps the compiler from dropping a result that nothing else
                  // reads.
                  return timed_calls(st, [&] { benchmark::DoNotOptimize(model::to_json(rows)); });
                },
                [](benchmark::State& st) {
                  // The tree is also built ahead, so the floor is dump() alone and does not
                  // include copying the structs into a tree.
                  const auto tree = as_json(contacts());
                  return timed_calls(st, [&] { benchmark::DoNotOptimize(tree.dump()); });
                });
  register_pair("json", "argument readers, 500 contact inputs", "-", iterations,
                [](benchmark::State& st) {
                  std::vector<nlohmann::json> args;
                  // Wraps each contact as {"data": {...}}, the key handed to read_contact_input
                  // below.
                  for (const auto& c : as_json(contacts())) args.push_back({{"data", c}});
                  return timed_calls(st, [&] {
                    for (const auto& a : args) benchmark::DoNotOptimize(ipc::read_contact_input(a, "create_contact", "data"));
                  });
                },
                [](benchmark::State& st) {
                  std::vector<nlohmann::json> args;
                  for (const auto& c : as_json(contacts())) args.push_back({{"data", c}});
                  // A missing key and an explicit null both give nullopt, so the null cities pass
                  // through here without a type error from get.
                  auto opt = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
                    auto it = o.find(key);
                    if (it == o.end() || it->is_null()) return std::nullopt;
                    return it->get<std::string>();
                  };
                  return timed_calls(st, [&] {
                    for (const auto& a : args) {
                      const auto& d = a.at("data");
                      // The two names go through at(), which throws if the key is absent, while
                      // the other four fields may be absent or null.
                      ContactInput in{d.at("first_name").get<std::string>(), d.at("last_name").get<std::string>(),
                                           opt(d, "email"), opt(d, "phone"), opt(d, "job_title"), opt(d, "city")};
                      benchmark::DoNotOptimize(in);
                    }
                  });
                });
}

}  // namespace tovrell::bench
