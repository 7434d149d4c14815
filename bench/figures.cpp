/*
 * Keeps the suite's results in one process-wide table and renders it as Markdown. Recording calls
 * find their row by group, name and set, adding it when new, so both sides of a pair and repeated
 * rounds meet in one row in whatever order they arrive. Percentiles are worked out anew on each
 * record(), ratios only when asked for. Nothing here locks, so calls must not overlap between
 * threads.
 */
#include "figures.h"

#include <algorithm>
#include <cstdio>

namespace tovrell::bench {
namespace {

std::vector<Row>& rows() {
  static std::vector<Row> table;
  return table;
}

// The reference holds only until another row is added, since push_back may move the table.
Row& row_for(const std::string& group, const std::string& name, const std::string& set) {
  for (auto& r : rows())
    if (r.group == group && r.name == name && r.set == set) return r;
  rows().push_back(Row{group, name, set, Unit::kLatency, 1, {}, {}, {}});
  return rows().back();
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

std::string format_time(double us) {
  char buf[32];
  if (us >= 1e6) std::snprintf(buf, sizeof buf, "%.2f s", us / 1e6);
  else if (us >= 10000) std::snprintf(buf, sizeof buf, "%.1f ms", us / 1000);
  else if (us >= 1000) std::snprintf(buf, sizeof buf, "%.2f ms", us / 1000);
  else if (us >= 10) std::snprintf(buf, sizeof buf, "%.1f us", us);
  else std::snprintf(buf, sizeof buf, "%.2f us", us);
  return buf;
}

std::string format_measure(const Row& row, const Measure& m, bool with_p95) {
  if (!m.present) return "n/a";
  char buf[64];
  switch (row.unit) {
    case Unit::kMemory:
      std::snprintf(buf, sizeof buf, "%.1f MiB", m.p50);
      return buf;
    case Unit::kThroughput:
      // p50 is microseconds per operation here, so 2.5 reads as 400000 op/s.
      std::snprintf(buf, sizeof buf, "%.0f op/s", m.p50 > 0 ? 1e6 / m.p50 : 0.0);
      return buf;
    case Unit::kLatency:
      break;
  }
  std::string out = format_time(m.p50);
  if (with_p95) out += " / " + format_time(m.p95);
  return out;
}

// 0 means there is no ratio, which the table shows as n/a. Above 1 the figure costs more than the
// floor, in throughput rows too, since their p50 is a time.
double ratio(const Row& r) { return r.figure.present && r.floor.present && r.floor.p50 > 0 ? r.figure.p50 / r.floor.p50 : 0; }

}  // namespace

void record(const std::string& group, const std::string& name, const std::string& set, Side side, Unit unit,
            std::vector<double> samples_us, std::int64_t ops_per_sample) {
  Row& r = row_for(group, name, set);
  r.unit = unit;
  r.ops_per_sample = ops_per_sample;
  Measure& m = side == Side::kFigure ? r.figure : r.floor;
  m.samples_us.insert(m.samples_us.end(), samples_us.begin(), samples_us.end());
  std::vector<double> sorted = m.samples_us;
  std::sort(sorted.begin(), sorted.end());
  m.present = !sorted.empty();
  // Samples from earlier rounds are divided by this count as well, so every round of a row must
  // pass the same one. A 2500 us sample of 1000 operations gives 2.5.
  const double per = static_cast<double>(std::max<std::int64_t>(1, ops_per_sample));
  m.p50 = percentile(sorted, 0.50) / per;
  m.p95 = percentile(sorted, 0.95) / per;
  m.samples = static_cast<std::int64_t>(sorted.size());
}

// Replaces both sides instead of adding to them, so the last call for a row wins.
void record_memory(const std::string& group, const std::string& name, double figure_mib, double floor_mib,
                   const std::string& note) {
  Row& r = row_for(group, name, "-");
  r.unit = Unit::kMemory;
  r.figure = Measure{true, {}, figure_mib, figure_mib, 1};
  r.floor = Measure{true, {}, floor_mib, floor_mib, 1};
  r.note = note;
}

void add_note(const std::string& group, const std::string& name, const std::string& set, const std::string& note) {
  row_for(group, name, set).note = note;
}

const std::vector<Row>& all_rows() { return rows(); }

// The pointers lead into the table itself and go stale once a new row is recorded.
std::vector<const Row*> rows_above(double limit) {
  std::vector<const Row*> out;
  for (const auto& r : rows())
    if (ratio(r) > limit) out.push_back(&r);
  return out;
}

std::string render_table() {
  std::string out = "| group | figure | set | figure p50 / p95 | floor p50 / p95 | ratio |\n";
  out += "|---|---|---|---|---|---|\n";
  for (const auto& r : rows()) {
    const bool latency = r.unit == Unit::kLatency;
    char ratio_text[32];
    if (ratio(r) > 0) std::snprintf(ratio_text, sizeof ratio_text, "%.2f", ratio(r));
    else std::snprintf(ratio_text, sizeof ratio_text, "n/a");
    std::string name = r.name;
    if (!r.note.empty()) name += " (" + r.note + ")";
    out += "| " + r.group + " | " + name + " | " + r.set + " | " + format_measure(r, r.figure, latency) + " | " +
           format_measure(r, r.floor, latency) + " | " + ratio_text + " |\n";
  }
  return out;
}

}  // namespace tovrell::bench
