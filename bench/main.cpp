// tovrell-bench: the performance suite. Generates (or reuses) the data sets in the work folder, runs
// every figure/floor pair through Google Benchmark, probes the driver's memory, and prints the table.
//
//   tovrell-bench [--sets=10000,100000] [--iterations-scale=1.0] [--converge=10000] [--driver=PATH]
//                 [--table=FILE]
//                 [any --benchmark_* flag]
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_app.h"
#include "converge.h"
#include "dataset.h"
#include "driver_probe.h"
#include "figures.h"
#include "scaling.h"
#include "suite.h"

namespace {

using namespace tovrell::bench;

// The defaults here are what a run without flags uses.
struct Options {
  // Expected smallest first: the last entry is taken as the largest set, and the scaling table
  // compares the first with the last.
  std::vector<std::int64_t> sets = {10000, 100000};
  double scale = 1.0;
  // When empty, probe_memory returns at once and no driver is started.
  std::string driver;
  std::string table_file;
  std::int64_t converge = 10000;  // changes sent from one device to the other; 0 leaves it out
};

// Takes this program's own flags out of argv and leaves the others in place, so that
// benchmark::Initialize sees the program name and what it may know.
Options parse(int& argc, char** argv) {
  Options o;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // rfind with position 0 can match only at the start, which makes it a prefix test. The number
    // given to substr is the prefix length, 7 for "--sets=".
    if (a.rfind("--sets=", 0) == 0) {
      // A given list replaces the default sets instead of adding to them.
      o.sets.clear();
      std::stringstream list(a.substr(7));
      std::string item;
      while (std::getline(list, item, ',')) o.sets.push_back(std::stoll(item));
    } else if (a.rfind("--iterations-scale=", 0) == 0) {
      o.scale = std::stod(a.substr(19));
    } else if (a.rfind("--converge=", 0) == 0) {
      o.converge = std::stoll(a.substr(11));
    } else if (a.rfind("--driver=", 0) == 0) {
      o.driver = a.substr(9);
    } else if (a.rfind("--table=", 0) == 0) {
      o.table_file = a.substr(8);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // rest never holds more entries than argv did, so writing it back over argv stays in bounds.
  argc = static_cast<int>(rest.size());
  for (int i = 0; i < argc; ++i) argv[i] = rest[static_cast<std::size_t>(i)];
  return o;
}

// The product is cut to a whole number and held at 3 or more: a scale of 0.01 turns 200 into 2 and
// then 3, and 0.5 turns 30 into 15.
int scaled(double scale, int n) { return std::max(3, static_cast<int>(n * scale)); }

// Compares the driver's peak memory while it lists the contacts with a floor made of its peak on a
// small request plus the size of the answer.
void probe_memory(const Options& o) {
  if (o.driver.empty()) return;
  const std::int64_t largest = o.sets.back();
  const auto home = ensure_dataset(work_dir(), largest);
  const std::string idle_request = R"({"id":1,"cmd":"get_pipeline_summary","args":{}})";
  // This separate run gives the baseline for the floor: the memory the driver needs on the same
  // data when its answer is small.
  auto idle = probe_driver(o.driver, home, {idle_request});
  auto listing = probe_driver(o.driver, home, {R"({"id":1,"cmd":"list_contacts","args":{"limit":-1}})"});
  // Both runs are needed for the figure. If either fails, the backlog measurement below is skipped
  // too.
  if (!idle.ok || !listing.ok) {
    std::fprintf(stderr, "driver memory probe failed: %s%s\n", idle.error.c_str(), listing.error.c_str());
    return;
  }
  const double answer_mib = static_cast<double>(listing.answer_bytes) / (1024.0 * 1024.0);
  char note[160];
  std::snprintf(note, sizeof note, "%s contacts, answer %.1f MiB; floor = idle driver %.1f MiB + answer once",
                set_label(largest).c_str(), answer_mib, idle.peak_mib);
  // With an idle peak of 40 MiB and an answer of 25 MiB, the floor recorded is 65 MiB.
  record_memory("memory", "driver peak RSS, list_contacts limit -1", listing.peak_mib, idle.peak_mib + answer_mib, note);
  measure_backlog_memory(o.driver, 100);
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init gives 0 on success, 1 if it was already set up and a negative value on failure, so
  // only the last ends the run.
  if (sodium_init() < 0) return 1;
  // Has to come before Initialize, which then gets the shortened argc and argv.
  Options options = parse(argc, argv);
  benchmark::Initialize(&argc, argv);

  for (auto records : options.sets) {
    // Writes are a few milliseconds each (one synced commit); reads on the larger set are the slowest.
    register_write_benchmarks(records, scaled(options.scale, 200));
    // The larger a set, the fewer the rounds: at scale 1.0, 10,000 records get 100 and 100,000 get
    // 30.
    register_read_benchmarks(records, scaled(options.scale, records > 20000 ? 30 : 100));
    register_search_benchmarks(records, scaled(options.scale, records > 20000 ? 12 : 40));
    register_screen_benchmarks(records, scaled(options.scale, records > 20000 ? 60 : 100));
    register_index_cost_benchmarks(records, scaled(options.scale, 100));
  }
  // Registered once, for the last set only, whereas the groups in the loop are registered for each
  // set.
  register_sync_benchmarks(options.sets.back(), scaled(options.scale, 30));
  register_json_benchmarks(scaled(options.scale, 300));

  // Google Benchmark's own lines go to a log beside the data; the table is this program's output.
  std::ofstream log(work_dir() / "benchmark-console.txt");
  benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_None);
  console.SetOutputStream(&log);
  console.SetErrorStream(&log);
  // The calls above only register the benchmarks; they run here. The log stream has to outlive
  // this call, as the reporter writes to it.
  benchmark::RunSpecifiedBenchmarks(&console);
  // Comes after the last benchmark and before the convergence run and the driver probe, which
  // opens the largest set's folder itself.
  close_apps();

  if (options.converge > 0) measure_convergence(options.converge);
  probe_memory(options);

  // Rendered after probe_memory, so the memory figures have been recorded by then.
  std::string table = render_table();
  // With a single set there is nothing to compare. With three or more, those in the middle are
  // left out of this table.
  if (options.sets.size() >= 2) {
    table += "\nScreen calls, " + set_label(options.sets.front()) + " to " + set_label(options.sets.back()) +
             " (targets: within 2x, under 10 ms on the larger set):\n\n" +
             render_scaling("screen", set_label(options.sets.front()), set_label(options.sets.back()));
  }
  table += "\n" + describe_file_growth(options.sets.back()) + "\n";
  std::fputs(table.c_str(), stdout);
  // The file gets the same text as stdout up to this point, but not the row counts printed below.
  if (!options.table_file.empty()) std::ofstream(options.table_file) << table;
  // Rows above twice their floor are listed for the reader; they do not change the exit status,
  // which stays 0.
  const auto far = rows_above(2.0);
  std::printf("\n%zu rows, %zu above 2x their floor\n", all_rows().size(), far.size());
  for (const auto* r : far) std::printf("  above 2x: %s %s %s\n", r->group.c_str(), r->name.c_str(), r->set.c_str());
  return 0;
}
