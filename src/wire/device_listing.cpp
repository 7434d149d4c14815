/*
 * Writes one device as a JSON object by chaining calls on the caller's writer, which receives the
 * output.
 */
#include "wire/device_listing.h"

namespace tovrell::wire {

void write_device_listing(wire::Writer& out, const DeviceListing& device) {
  out.begin_object()
      .field("device_id", device.device_id)
      .field("device_name", device.device_name)
      .field("registered_at", device.registered_at)
      .field("last_seen", device.last_seen)
      .end_object();
}

}  // namespace tovrell::wire
