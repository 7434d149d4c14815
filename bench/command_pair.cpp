/*
 * Registers a dispatcher command and its raw-SQL floor as one benchmark pair, both on the
 * app_for() instance for the same record count.
 */
#include "command_pair.h"

#include <utility>

#include "figures.h"
#include "suite.h"

namespace tovrell::bench {

void register_command_pair(const std::string& group, const std::string& name, std::int64_t records,
                           int iterations, std::string command, std::string args,
                           std::function<void(BenchApp&)> floor) {
  register_pair(
      group, name, set_label(records), iterations,
      [command, args, records](benchmark::State& st) {
        // Fetched outside the lambda given to timed_calls, so opening or generating the data set
        // is not part of the repeated work.
        BenchApp& app = app_for(records);
        return timed_calls(st, [&] { benchmark::DoNotOptimize(app.call(command, args)); });
      },
      [floor = std::move(floor), records](benchmark::State& st) {
        BenchApp& app = app_for(records);
        return timed_calls(st, [&] {
          app.exec("BEGIN");
          floor(app);
          app.exec("COMMIT");
        });
      });
}

}  // namespace tovrell::bench
