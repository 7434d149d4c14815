#include "suite.h"

#include <algorithm>

namespace tovrell::bench {

constexpr int kRounds = 4;

void register_pair(const std::string& group, const std::string& name, const std::string& set, int iterations,
                   SampleBody figure, SampleBody floor, Unit unit, std::int64_t ops_per_sample) {
  const std::string base = group + "/" + name + "/" + set;
  auto side = [=](Side which, SampleBody body) {
    return [=](benchmark::State& st) {
      auto samples = body(st);
      if (unit == Unit::kThroughput)
        st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * ops_per_sample);
      record(group, name, set, which, unit, std::move(samples), ops_per_sample);
    };
  };
  // The machine may be shared: the two sides alternate in rounds so that a change of load falls on
  // both, and the ratio stays meaningful even when the absolute figures move.
  const int per_round = std::max(1, iterations / kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = kRounds > 1 ? "/round:" + std::to_string(round + 1) : "";
    benchmark::RegisterBenchmark((base + "/figure" + suffix).c_str(), side(Side::kFigure, figure))
        ->Iterations(per_round)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((base + "/floor" + suffix).c_str(), side(Side::kFloor, floor))
        ->Iterations(per_round)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace tovrell::bench
