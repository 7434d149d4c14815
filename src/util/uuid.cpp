/*
 * Draws 16 random bytes, stamps the version and variant bits and prints them as hyphenated hex; a
 * failed draw returns its error.
 */
#include "util/uuid.h"

#include <array>
#include <cstdint>

#include "util/random.h"

namespace tovrell {

Result<std::string> new_record_id() {
  std::array<std::uint8_t, 16> bytes{};
  TOVRELL_TRY(fill_random(bytes.data(), bytes.size()));
  // The high four bits become 4, so FF turns into 4F.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, so FF turns into BF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace tovrell
