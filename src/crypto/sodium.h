#pragma once
// Helpers over libsodium shared by the device identity and the secret store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovrell::crypto {

// Initialises libsodium once per process; later calls are cheap. Fails only when the library cannot
// find a random source.
Status ensure_sodium();

// Standard Base64 with padding.
std::string to_base64(const std::uint8_t* data, std::size_t len);
std::string to_base64(std::string_view bytes);
// Strict standard Base64 with padding: no blanks, no missing padding, no stray bits.
Result<std::string> from_base64(std::string_view text);

}  // namespace tovrell::crypto
