/*
 * Runs sodium_init through a function-local static, so concurrent first callers share one result.
 */
#include "crypto/sodium.h"

#include <sodium.h>

namespace tovrell::crypto {

Status ensure_sodium() {
  static const int initialised = sodium_init();
  if (initialised < 0) return make_error("libsodium could not be initialised");
  return {};
}

}  // namespace tovrell::crypto
