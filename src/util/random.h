#pragma once
// The secure random source. Tests can replace it to get repeatable ids.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "util/result.h"

namespace tovrell {

using RandomSource = std::function<Status(std::uint8_t* out, std::size_t len)>;

// Fills `out` from the OS's secure random source (or the test override).
Status fill_random(std::uint8_t* out, std::size_t len);

// Replaces the source for this process; an empty function restores the OS source.
void set_random_source_for_testing(RandomSource source);

}  // namespace tovrell
