/*
 * Turns the open-file limit into a connection cap and a larger count of sockets to accept, setting
 * a reserve aside first and giving a reason when the wanted cap does not fit.
 */
#include "relay/connection_cap.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace tovrell::relay {
namespace {

std::uint64_t newcomer_margin(std::uint64_t cap) { return std::max<std::uint64_t>(64, cap / 8); }

}  // namespace

ConnectionCap fit_connection_cap(unsigned asked, std::uint64_t open_files) {
  const std::uint64_t wanted = std::max(1u, asked);
  // A limit at or below the reserve leaves 0 here, where a plain subtraction would wrap to a huge
  // value.
  const std::uint64_t usable = open_files > kReservedDescriptors ? open_files - kReservedDescriptors : 0;
  if (wanted + newcomer_margin(wanted) <= usable) {
    return {static_cast<unsigned>(wanted), static_cast<unsigned>(wanted + newcomer_margin(wanted)), {}};
  }
  // With a limit of 1024, 928 are usable: asking for 1000 gives a cap of 928 * 8 / 9 = 824 and a
  // margin of 103, so 927 sockets are admitted.
  std::uint64_t cap = 0;
  std::uint64_t margin = 0;
  if (usable >= 2 * 64) {
    // The margin is an eighth of the cap, or 64 for a cap under 512.
    cap = std::min(wanted, usable >= 576 ? usable * 8 / 9 : usable - 64);
    while (cap + newcomer_margin(cap) > usable) --cap;
    margin = newcomer_margin(cap);
  } else {
    // Hardly any descriptors at all: half for connections, half for newcomers.
    cap = std::max<std::uint64_t>(1, usable / 2);
    margin = usable > cap ? usable - cap : 1;
  }
  const std::string why = "the open-file limit is " + std::to_string(open_files) + "; " +
                          std::to_string(kReservedDescriptors) +
                          " descriptors are kept for the database, the logs and password checks, and " +
                          std::to_string(margin) + " for newcomers admitted while a shed connection closes";
  return {static_cast<unsigned>(cap), static_cast<unsigned>(cap + margin), why};
}

std::uint64_t open_file_limit() {
  rlimit files{};
  // A failed query counts as no limit. The 32-bit maximum keeps the cap plus its margin within an
  // unsigned.
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return files.rlim_cur;
}

}  // namespace tovrell::relay
