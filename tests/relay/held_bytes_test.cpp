// Bytes held for clients: one address gets at most its share, others keep their room, and what is
// given back is free again at once.
#include "relay/held_bytes.h"

#include <gtest/gtest.h>

namespace tovrell::relay {
namespace {

TEST(HeldBytes, OneAddressHoldsAtMostItsShare) {
  HeldBytes held(800, 0);  // an eighth each: 100
  EXPECT_EQ(held.share(), 100u);
  EXPECT_TRUE(held.take("10.0.0.1", 60));
  EXPECT_FALSE(held.take("10.0.0.1", 41));  // past its share
  EXPECT_TRUE(held.take("10.0.0.1", 40));
  EXPECT_EQ(held.room("10.0.0.1"), 0u);
  EXPECT_EQ(held.room("10.0.0.2"), 100u);  // another address is not held back
  EXPECT_TRUE(held.take("10.0.0.2", 100));
  held.give("10.0.0.1", 100);
  EXPECT_EQ(held.held_by("10.0.0.1"), 0u);
  EXPECT_EQ(held.held(), 100u);
  EXPECT_TRUE(held.take("10.0.0.1", 100));
}

TEST(HeldBytes, TheTotalBoundsEveryAddressTogether) {
  HeldBytes held(250, 100);
  EXPECT_TRUE(held.take("a", 100));
  EXPECT_TRUE(held.take("b", 100));
  EXPECT_EQ(held.room("c"), 50u);
  EXPECT_FALSE(held.take("c", 51));
  EXPECT_TRUE(held.take("c", 50));
  // Past the share but within the total: only for the one call that allows it.
  held.give("a", 100);
  EXPECT_FALSE(held.take("d", 101));
  EXPECT_TRUE(held.take_within_total("d", 100));
  EXPECT_FALSE(held.take_within_total("e", 1));
  // Giving back more than was held changes nothing beyond what the address held.
  held.give("d", 1000);
  EXPECT_EQ(held.held(), 150u);
}

}  // namespace
}  // namespace tovrell::relay
