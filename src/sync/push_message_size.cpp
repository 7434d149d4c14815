/*
 * Adapts the number of changes per message to the link: halved after a cut-short push, doubled
 * after a success.
 */
#include "sync/push_message_size.h"

#include <algorithm>

namespace tovrell::sync {
namespace {

// "900 B", "600 KB", "1.5 MB": as a person would say the size of a message.
std::string size_text(std::size_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  if (bytes < 1000 * 1000) return std::to_string((bytes + 500) / 1000) + " KB";
  // Counts tenths of a megabyte, rounded: 1,460,000 bytes gives 15, shown as "1.5 MB".
  const std::size_t tenths = (bytes + 50 * 1000) / (100 * 1000);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace

std::string PushMessageSize::after_cut_short(std::size_t bytes, std::size_t changes) {
  const std::string what = "the connection was too slow for a " + size_text(bytes) + " message";
  if (changes <= 1) {
    now_ = 1;
    return what + " of one change; it is tried again at the next sync";
  }
  // Halves what was actually sent, which may be below the allowance: 25 changes give 12.
  now_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(changes) / 2);
  return what + "; the next one carries fewer changes (" + std::to_string(now_) + " instead of " +
         std::to_string(changes) + ")";
}

void PushMessageSize::after_success() { now_ = std::min(most_, now_ * 2); }

}  // namespace tovrell::sync
