#pragma once
// Two devices of one account converging through a relay on loopback: one device makes `changes`
// contact creations, then both run sync cycles until the other holds every record.
#include <cstdint>
#include <string>

namespace tovrell::bench {

void measure_convergence(std::int64_t changes);

// Peak memory of the driver while one sync applies a backlog of `messages` messages of 100
// operations each, left at a loopback relay by a peer of the same account.
void measure_backlog_memory(const std::string& driver, int messages);

}  // namespace tovrell::bench
