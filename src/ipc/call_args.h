#pragma once
// The arguments of one call after the dispatcher has read and checked them against the command
// table. A body pulls each value out once by its key, typed as the table declares it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/input_records.h"

namespace tovrell::ipc {

using ArgValue = std::variant<std::string, std::optional<std::string>, std::optional<std::int64_t>, ContactInput,
                              CompanyInput, DealInput, TaskInput, NoteInput, CalendarEventInput>;

class CallArgs {
 public:
  explicit CallArgs(std::string_view command) : command_(command) {}

  std::string_view command() const { return command_; }
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  // Pulling a key the command does not declare, or with another kind, is a fault in the body's
  // binding: it throws std::logic_error, which the dispatcher answers with its text.
  std::string text(std::string_view key) { return take<std::string>(key); }
  std::optional<std::string> optional_text(std::string_view key) { return take<std::optional<std::string>>(key); }
  std::optional<std::int64_t> optional_i64(std::string_view key) { return take<std::optional<std::int64_t>>(key); }
  template <typename Input>
  Input input(std::string_view key) {
    return take<Input>(key);
  }

 private:
  template <typename T>
  T take(std::string_view key) {
    for (auto& [name, value] : values_) {
      if (name != key) continue;
      if (T* held = std::get_if<T>(&value)) return std::move(*held);
      throw_kind_mismatch(key);
    }
    throw_unknown_key(key);
  }
  [[noreturn]] void throw_kind_mismatch(std::string_view key) const;
  [[noreturn]] void throw_unknown_key(std::string_view key) const;

  std::string_view command_;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

}  // namespace tovrell::ipc
