#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding accepts only the canonical
// text of some byte string: anything else is refused with a description, never guessed at.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tovrell {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same strict decoding, into text.
Result<std::string> base64_decode_text(std::string_view text);

}  // namespace tovrell
