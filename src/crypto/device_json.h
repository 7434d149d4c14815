#pragma once
// The page's JSON forms of the device card and the pre-key bundle, keys in their fixed order.
#include <optional>
#include <string>

#include "crypto/device.h"
#include "wire/json_writer.h"

namespace tovrell::crypto {

void write_json(wire::Writer& out, const DeviceInfo& info);
void write_json(wire::Writer& out, const std::optional<DeviceInfo>& info);  // null when absent
void write_json(wire::Writer& out, const PreKeyBundle& bundle);

template <typename T>
std::string to_json(const T& value) {
  wire::Writer out;
  write_json(out, value);
  return out.take();
}

}  // namespace tovrell::crypto
