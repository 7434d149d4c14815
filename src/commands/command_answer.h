#pragma once
// Turns a body's result into what a bound command answers: the value's JSON text, "null" for a body
// without a value, or the body's error text unchanged.
#include <string>

#include "model/record_json.h"
#include "util/result.h"

namespace tovrell::commands {

template <typename T>
Result<std::string> answer(Result<T> result) {
  if (!result.ok()) return result.take_error();
  return model::to_json(result.value());
}

inline Result<std::string> answer(Status result) {
  if (!result.ok()) return result.take_error();
  return std::string("null");
}

}  // namespace tovrell::commands
