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


}  // namespace tovrell::crypto
