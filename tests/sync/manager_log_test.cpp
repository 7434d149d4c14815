// Entity ids in the sync engine's diagnostic lines.
#include <gtest/gtest.h>

#include "sync/sync_log.h"

namespace tovrell::sync {
namespace {

TEST(SyncLog, EntityIdsAreCutToEightBytesWithoutSplittingACharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789abcdef", "01234567"},
      {"c-1", "c-1"},
      {"", ""},
      {"12345678", "12345678"},
      {"1234567\xc3\xa9xyz", "1234567"},      // the eighth byte starts a two-byte character
      {"123456\xc3\xa9xyz", "123456\xc3\xa9"},  // the character ends on the eighth byte
      {"12345\xe2\x80\x94xyz", "12345\xe2\x80\x94"},
      {"123456\xe2\x80\x94", "123456"},
  };
  for (const auto& [id, shown] : cases) EXPECT_EQ(short_entity_id(id), shown) << id;
}

}  // namespace
}  // namespace tovrell::sync
