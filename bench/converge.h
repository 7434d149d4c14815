#pragma once
// Two devices of one account converging through a relay on loopback: one device makes `changes`
// contact creations, then both run sync cycles until the other holds every record.
#include <cstdint>

namespace tovrell::bench {

void measure_convergence(std::int64_t changes);

}  // namespace tovrell::bench
