// From a change-log row to an operation. The two JSON texts were written by this program, but a text
// that does not read is sent without that field rather than holding up the batch.
#include <optional>
#include <string_view>

#include "ipc/json_input.h"
#include "sync/batch.h"

namespace tovrell::sync {
namespace {

// Nesting allowed in a change-log JSON text, as the usual JSON readers allow.
constexpr int kMaxJsonDepth = 128;

bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::json> read_json(const std::optional<std::string>& text) {
  if (!text || !nesting_within_limit(*text)) return std::nullopt;
  auto parsed = ipc::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<std::vector<std::string>> read_names(const std::optional<std::string>& text) {
  auto parsed = read_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(parsed->size());
  for (const auto& element : *parsed) {
    if (!element.is_string()) return std::nullopt;
    names.push_back(element.get<std::string>());
  }
  return names;
}

}  // namespace

SyncOp sync_op_from_entry(const model::OplogEntry& entry) {
  SyncOp op;
  op.entity_type = entry.entity_type;
  op.entity_id = entry.entity_id;
  op.op_type = entry.op_type;
  op.changed_fields = read_names(entry.changed_fields);
  op.field_values = read_json(entry.field_values);
  op.timestamp = entry.timestamp;
  op.origin_device_id = entry.device_id;
  op.sequence_id = entry.sequence_id;
  return op;
}

}  // namespace tovrell::sync
