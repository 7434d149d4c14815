#include "suite.h"

namespace tovrell::bench {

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
  benchmark::RegisterBenchmark((base + "/figure").c_str(), side(Side::kFigure, std::move(figure)))
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((base + "/floor").c_str(), side(Side::kFloor, std::move(floor)))
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace tovrell::bench
