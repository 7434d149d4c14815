/*
 * Fills buffers from getrandom, or from a replacement source when one is set; the mutex guards
 * that replacement.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace tovrell {
namespace {
std::mutex g_source_mutex;
RandomSource g_source;

Status os_random(std::uint8_t* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    ssize_t n = getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}
}  // namespace

Status fill_random(std::uint8_t* out, std::size_t len) {
  // The source is copied under the lock and called outside it, so it may itself replace the source
  // without deadlock.
  RandomSource source;
  {
    std::lock_guard<std::mutex> lock(g_source_mutex);
    source = g_source;
  }
  return source ? source(out, len) : os_random(out, len);
}

void set_random_source_for_testing(RandomSource source) {
  std::lock_guard<std::mutex> lock(g_source_mutex);
  g_source = std::move(source);
}

}  // namespace tovrell
