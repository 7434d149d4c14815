/*
 * Builds a Markdown table that shows how the median of each call in a group grows from a smaller
 * data set to a larger one. It walks the recorded rows of the small set, looks up the row of the
 * same name in the large set, and judges the pair against the two targets. The benchmarks must
 * have run first, since rows without a figure are left out.
 */
#include "scaling.h"

#include <cstdio>
#include <vector>

#include "figures.h"

namespace tovrell::bench {
namespace {

// Returns null when the call was not recorded for that set, and render_scaling then skips it.
const Row* find(const std::string& group, const std::string& name, const std::string& set) {
  for (const auto& r : all_rows())
    if (r.group == group && r.name == name && r.set == set) return &r;
  return nullptr;
}

std::string ms(double us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f ms", us / 1000);
  return buf;
}

}  // namespace

std::string render_scaling(const std::string& group, const std::string& small_set, const std::string& large_set) {
  std::string out = "| call | " + small_set + " p50 | " + large_set + " p50 | " + large_set + " floor p50 | " +
                    large_set + " / " + small_set + " | targets |\n|---|---|---|---|---|---|\n";
  std::vector<std::string> seen;
  for (const auto& r : all_rows()) {
    if (r.group != group || r.set != small_set) continue;
    const Row* large = find(group, r.name, large_set);
    // The check on the small set's p50 also keeps the division below from dividing by zero.
    if (!large || !r.figure.present || !large->figure.present || r.figure.p50 <= 0) continue;
    const double ratio = large->figure.p50 / r.figure.p50;
    // Figures are in microseconds, so 10000 is 10 ms. Going from 4 ms to 7 ms is a ratio of 1.75
    // and meets both targets; a ratio of exactly 2 passes, while exactly 10 ms does not.
    const bool met = ratio <= 2.0 && large->figure.p50 < 10000;
    char ratio_text[32];
    std::snprintf(ratio_text, sizeof ratio_text, "%.2f", ratio);
    out += "| " + r.name + " | " + ms(r.figure.p50) + " | " + ms(large->figure.p50) + " | " +
           (large->floor.present ? ms(large->floor.p50) : std::string("n/a")) + " | " + ratio_text + " | " +
           (met ? "met" : "NOT met") + " |\n";
  }
  return out;
}

}  // namespace tovrell::bench
