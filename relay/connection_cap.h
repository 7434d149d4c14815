#pragma once
// How many connections the relay can hold on this machine. Every connection is a descriptor, so the
// cap never goes past the open-file limit: a reserve stays for the database, the logs and the
// password checks, and a margin past the cap lets a newcomer in while the connection shed for it
// closes. A cap asked for above that is lowered, and the reason is said at start.
#include <cstdint>
#include <string>

namespace tovrell::relay {

struct ConnectionCap {
  unsigned connections = 0;  // past this many, the connection with the least progress is shed
  unsigned admitted = 0;     // sockets accepted at once: the cap and the newcomers' margin
  std::string lowered_because;  // empty when the cap asked for fits
};

// Descriptors kept for the database connections, the logs, the listening socket, the event loop and
// whatever a password check or SQLite opens on the side.
inline constexpr std::uint64_t kReservedDescriptors = 96;

ConnectionCap fit_connection_cap(unsigned asked, std::uint64_t open_files);
// The soft limit on open files; a very large number when there is none.
std::uint64_t open_file_limit();

}  // namespace tovrell::relay
