/*
 * Wraps the nlohmann parser with a callback that remembers the keys of each open object, so a
 * repeated key turns an otherwise good parse into a refusal.
 */
#include "wire/strict_json.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace tovrell::wire {

bool parse_json_strict(std::string_view text, nlohmann::json& out) {
  // The parser would skip a UTF-8 byte-order mark, which is not white space.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return false;
  // The last set belongs to the innermost open object, so {"a":{"a":1}} passes while {"a":1,"a":2}
  // fails on its second insert.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto watch = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get_ref<const std::string&>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    // With exceptions off, a syntax error yields a discarded value, which the return below turns
    // into false.
    out = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  } catch (...) {
    return false;
  }
  return !duplicate && !out.is_discarded();
}

}  // namespace tovrell::wire
