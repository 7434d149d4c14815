#pragma once
// One driver session: every input line is a request, every answer one output line. Synchronous
// commands answer in order; task commands answer from their own threads, so lines are written whole
// under one lock.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

namespace tovrell::driver {

class DriverSession {
 public:
  DriverSession(ipc::Dispatcher& dispatcher, std::FILE* out) : dispatcher_(dispatcher), out_(out) {}

  // Handles one input line (without its line end).
  void handle_line(std::string_view line);
  // Waits until every task command has answered.
  void finish() { dispatcher_.wait_for_tasks(); }

 private:
  void write_line(const std::string& line);
  void answer_error(const std::string& id_json, std::string_view error);
  void answer_asset(const std::string& id_json, const nlohmann::json& path);

  ipc::Dispatcher& dispatcher_;
  std::FILE* out_;
  std::mutex out_mutex_;
};

}  // namespace tovrell::driver
