// How many changes the next pushed message carries after pushes cut short and pushes that got through.
#include "sync/push_message_size.h"

#include <gtest/gtest.h>

namespace tovrell::sync {
namespace {

TEST(PushMessageSize, HalvesAfterACutDownToOneAndDoublesBack) {
  PushMessageSize size(100);
  EXPECT_EQ(size.changes_per_message(), 100);
  EXPECT_EQ(size.after_cut_short(612'345, 100),
            "the connection was too slow for a 612 KB message; the next one carries fewer changes (50 instead of 100)");
  EXPECT_EQ(size.changes_per_message(), 50);
  // A message that carried fewer than allowed (the last changes) halves from what it carried.
  size.after_cut_short(1'450'000, 7);
  EXPECT_EQ(size.changes_per_message(), 3);
  size.after_cut_short(20'000, 3);
  EXPECT_EQ(size.changes_per_message(), 1);
  EXPECT_EQ(size.after_cut_short(900, 1),
            "the connection was too slow for a 900 B message of one change; it is tried again at the next sync");
  EXPECT_EQ(size.changes_per_message(), 1);
  for (std::int64_t expected : {2, 4, 8, 16, 32, 64, 100, 100}) {
    size.after_success();
    EXPECT_EQ(size.changes_per_message(), expected);
  }
  EXPECT_EQ(size.after_cut_short(1'450'000, 100).substr(0, 48), "the connection was too slow for a 1.5 MB message");
}

}  // namespace
}  // namespace tovrell::sync
