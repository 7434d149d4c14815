#pragma once
// Registration of figure/floor pairs with Google Benchmark: each side is one benchmark with a fixed
// number of iterations and manual timing; its per-call samples go to the result table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "figures.h"

namespace tovrell::bench {

using SampleBody = std::function<std::vector<double>(benchmark::State&)>;

void register_pair(const std::string& group, const std::string& name, const std::string& set, int iterations,
                   SampleBody figure, SampleBody floor, Unit unit = Unit::kLatency, std::int64_t ops_per_sample = 1);

void register_write_benchmarks(std::int64_t records, int iterations);
void register_read_benchmarks(std::int64_t records, int iterations);
void register_search_benchmarks(std::int64_t records, int iterations);
// `records`: the data set that received operations are applied to.
void register_sync_benchmarks(std::int64_t records, int iterations);
void register_json_benchmarks(int iterations);
// The calls each screen of the page makes, and what the list indexes cost each write.
void register_screen_benchmarks(std::int64_t records, int iterations);
void register_index_cost_benchmarks(std::int64_t records, int iterations);
// The data set file's size with and without the list indexes and trigram tables, as one line.
std::string describe_file_growth(std::int64_t records);

}  // namespace tovrell::bench
