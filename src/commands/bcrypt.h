#pragma once
// bcrypt password hashes through libxcrypt. New hashes are "$2b$" with a 16-byte salt taken straight
// from the secure random source; verification takes the "2a", "2b", "2x" and "2y" forms at costs 4
// to 31 and computes every one of them with the standard algorithm, so the version marker never
// changes the result. The key is the password's first 72 bytes, as standard bcrypt does; since
// libxcrypt reads the password as a C string, a NUL byte among those 72 is refused instead of
// silently cutting the password short.
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovrell::commands {

inline constexpr unsigned kBcryptCost = 12;
inline constexpr unsigned kBcryptMinCost = 4;
inline constexpr unsigned kBcryptMaxCost = 31;
inline constexpr std::size_t kBcryptMaxKeyBytes = 72;
inline constexpr const char* kPasswordNulError = "Password must not contain a NUL character";

// The 60-character "$2b$NN$<salt><hash>" text. A failing random source gives "Rand error: {}".
Result<std::string> bcrypt_hash(std::string_view password, unsigned cost = kBcryptCost);

// Whether `password` matches `stored`. A malformed stored text fails with its own message
// ("Invalid Prefix: {}", "Invalid Cost: {}", "Cost needs to be between {} and {}, got {}",
// "Invalid hash: {}", "Base64 error: {}", "Invalid salt len: expected 16, received {}").
Result<bool> bcrypt_verify(std::string_view password, std::string_view stored);

}  // namespace tovrell::commands
