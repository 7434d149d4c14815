#include "sync/sync_log.h"

#include <cstdio>

namespace tovrell::sync {

SyncLog stderr_sync_log() {
  return [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

std::string short_entity_id(std::string_view id) {
  constexpr std::size_t kShortIdBytes = 8;
  if (id.size() <= kShortIdBytes) return std::string(id);
  std::size_t cut = kShortIdBytes;
  // Back off continuation bytes so a multi-byte character is never split.
  while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
  return std::string(id.substr(0, cut));
}

}  // namespace tovrell::sync
