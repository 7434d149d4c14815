#include <gtest/gtest.h>

#include "relay/password_check.h"

namespace tovrell::relay {
namespace {

TEST(PasswordCheck, RemembersOnlyChecksThatPassedForThatVeryHash) {
  PasswordCheck check(PasswordCost::minimum());
  auto first = check.hash("correct horse");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->rfind("$argon2id$", 0), 0u);
  EXPECT_FALSE(check.verify("alice", "wrong", *first));
  EXPECT_TRUE(check.verify("alice", "correct horse", *first));
  EXPECT_TRUE(check.verify("alice", "correct horse", *first));  // now from memory
  EXPECT_FALSE(check.verify("alice", "wrong", *first));

  // After a password change the remembered check of the old password must not pass.
  auto second = check.hash("battery staple");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(check.verify("alice", "correct horse", *second));
  EXPECT_TRUE(check.verify("alice", "battery staple", *second));
  EXPECT_FALSE(check.verify("alice", "battery staple", "not a hash"));
}

}  // namespace
}  // namespace tovrell::relay
