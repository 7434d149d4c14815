#pragma once
// A command called through the dispatcher, timed against its floor: the statements that give the
// same answer, run inside one read transaction on the same data set.
#include <cstdint>
#include <functional>
#include <string>

#include "bench_app.h"

namespace tovrell::bench {

void register_command_pair(const std::string& group, const std::string& name, std::int64_t records,
                           int iterations, std::string command, std::string args,
                           std::function<void(BenchApp&)> floor);

}  // namespace tovrell::bench
