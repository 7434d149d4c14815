#pragma once
// The suite's result table. Every row pairs a figure (the app's own code path) with its floor (the
// least work that gives the same result, measured in the same run on the same data), so each ratio
// says how much the app adds on top of what SQLite or a plain library must do anyway.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrell::bench {

enum class Side { kFigure, kFloor };

// How a row's numbers read: latencies per call, operations per second, or mebibytes of memory.
enum class Unit { kLatency, kThroughput, kMemory };

struct Measure {
  bool present = false;
  std::vector<double> samples_us;  // every timed call so far, over all rounds
  double p50 = 0;  // microseconds per call; for throughput rows per operation; MiB for memory rows
  double p95 = 0;
  std::int64_t samples = 0;
};

struct Row {
  std::string group;
  std::string name;
  std::string set;  // "10k", "100k" or "-"
  Unit unit = Unit::kLatency;
  std::int64_t ops_per_sample = 1;  // throughput rows: operations in one timed sample
  Measure figure;
  Measure floor;
  std::string note;
};

// Adds per-call samples in microseconds to one side of a row (rounds of the same pair accumulate).
void record(const std::string& group, const std::string& name, const std::string& set, Side side, Unit unit,
            std::vector<double> samples_us, std::int64_t ops_per_sample = 1);
void record_memory(const std::string& group, const std::string& name, double figure_mib, double floor_mib,
                   const std::string& note);
void add_note(const std::string& group, const std::string& name, const std::string& set, const std::string& note);

// The table, in the order rows were first recorded; every row has its figure, floor and ratio.
std::string render_table();
// Rows with a ratio above `limit` (both sides present), for the closing summary.
std::vector<const Row*> rows_above(double limit);
const std::vector<Row>& all_rows();

// Runs `body` once per benchmark iteration, timing each call alone; `prepare` runs untimed before each.
template <typename Prepare, typename Body>
std::vector<double> timed_calls(benchmark::State& state, Prepare&& prepare, Body&& body) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    prepare();
    const auto started = std::chrono::steady_clock::now();
    body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  return samples;
}

template <typename Body>
std::vector<double> timed_calls(benchmark::State& state, Body&& body) {
  return timed_calls(state, [] {}, std::forward<Body>(body));
}

}  // namespace tovrell::bench
