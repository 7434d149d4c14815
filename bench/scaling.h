#pragma once
// The screen table: for each call of a group measured on two data sets, its p50 on each, the ratio
// of the larger set's p50 to the smaller's, and whether it meets the screen targets (within 2x from the
// smaller set to the larger, under 10 ms on the larger).
#include <string>

namespace tovrell::bench {

std::string render_scaling(const std::string& group, const std::string& small_set, const std::string& large_set);

}  // namespace tovrell::bench
