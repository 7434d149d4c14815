#pragma once
// One enrolled device as it crosses the wire: the relay lists an account's devices in its log-in
// answer, and the client hands the same four keys on to the page. One type and one writer serve both
// sides, so the two forms cannot drift apart.
#include <string>

#include "wire/json_writer.h"

namespace tovrell::wire {

struct DeviceListing {
  std::string device_id;
  std::string device_name;
  std::string registered_at;
  std::string last_seen;

  bool operator==(const DeviceListing&) const = default;
};

// The four keys in declaration order.
void write_device_listing(wire::Writer& out, const DeviceListing& device);

}  // namespace tovrell::wire
