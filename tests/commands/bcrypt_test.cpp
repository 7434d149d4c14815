// Password hashes: the shape of ours, hashes written by other bcrypt implementations, the 72-byte key
// rule, and the messages for a malformed stored hash.
//
// Fixtures come from independent implementations: Debian's python3-bcrypt 3.2.2 (OpenBSD's code) and
// Apache's `htpasswd -bnBC` (apr-util), plus the published "U*U" vector of crypt_blowfish.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "commands/bcrypt.h"
#include "util/random.h"

using namespace tovrell;
using namespace tovrell::commands;

namespace {

const std::string kLong80 = "01234567890123456789012345678901234567890123456789012345678901234567890123456789";
// Bytes with the high bit set that collide under the old sign-extension bug.
const std::string kHighBitA = "\xff\xa3" "34" "\xff\xff\xff\xa3" "345";
const std::string kHighBitB = "\xff\xa3" "345";

class BcryptTest : public ::testing::Test {
 protected:
  void TearDown() override { set_random_source_for_testing({}); }
};

TEST_F(BcryptTest, NewHashesHaveTheStandardShapeAtCost12) {
  auto hash = bcrypt_hash("s3cret");
  ASSERT_TRUE(hash.ok()) << hash.error();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2b$12$");
  EXPECT_EQ(bcrypt_verify("s3cret", *hash).value(), true);
  EXPECT_EQ(bcrypt_verify("s3cret ", *hash).value(), false);
}

TEST_F(BcryptTest, SaltIsSixteenBytesStraightFromTheRandomSource) {
  std::size_t asked = 0;
  set_random_source_for_testing([&](std::uint8_t* out, std::size_t len) {
    asked = len;
    std::memset(out, 0x5a, len);
    return Status{};
  });
  auto hash = bcrypt_hash("pw", 4);
  ASSERT_TRUE(hash.ok()) << hash.error();
  EXPECT_EQ(asked, 16u);
  // python3-bcrypt: hashpw(b"pw", b"$2b$04$UjnYUjnYUjnYUjnYUjnYUe"), 0x5a bytes encoded as the salt.
  EXPECT_EQ(*hash, "$2b$04$UjnYUjnYUjnYUjnYUjnYUeRQife7KjgN1OmEapKIlFS821FQw6ZJO");
}

TEST_F(BcryptTest, EachHashTakesAFreshSalt) {
  auto a = bcrypt_hash("same", 4);
  auto b = bcrypt_hash("same", 4);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(bcrypt_verify("same", *a).value());
  EXPECT_TRUE(bcrypt_verify("same", *b).value());
}

TEST_F(BcryptTest, FailingRandomSourceIsARandError) {
  set_random_source_for_testing([](std::uint8_t*, std::size_t) { return Status(make_error("no entropy")); });
  auto hash = bcrypt_hash("pw", 4);
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error(), "Rand error: no entropy");
}

TEST_F(BcryptTest, CostOutsideTheRangeIsRefused) {
  EXPECT_EQ(bcrypt_hash("pw", 3).error(), "Cost needs to be between 4 and 31, got 3");
  EXPECT_EQ(bcrypt_hash("pw", 32).error(), "Cost needs to be between 4 and 31, got 32");
}

TEST_F(BcryptTest, HashesWrittenElsewhereVerify) {
  struct Case {
    const char* what;
    std::string password;
    std::string stored;
  };
  const Case cases[] = {
      {"htpasswd 2y cost 10", "correct horse", "$2y$10$uFLTcSeUtnq.NRe0Cg3FOeZz9IVr3hyP.B.3j4why4SWI4O.NkXtu"},
      {"python 2a cost 10", "correct horse", "$2a$10$la9eg5p1mF5TCpJ3cQFjtOdBeitjF5ZhLEmhDVq9hezp.Ef.f4yX."},
      {"python 2b cost 10", "correct horse", "$2b$10$bK6oelXz3i6W3NCTImRv7.T06hyBAApYQQ0iw5LxxPxP3riUY6huG"},
      {"python 2a, UTF-8", "pässwörd €", "$2a$10$hYhNV/8u8bLaz7CD3NwcguJ8zkcO1CbiCqer99k6rIHX8LAcPv5JK"},
      {"htpasswd 2y, UTF-8", "pässwörd €", "$2y$04$1w/C3oMGa9tVmAdx4kk/yONW48dUAtebYpzT8ls.VfHhx1i5ZidXm"},
      {"crypt_blowfish vector", "U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"empty password", "", "$2b$04$6JP552bIocrAQCHF8fAi1.UlN0XB78Vr9.dQzYeHxLIQ4ZyUN4Hi2"},
      {"80 bytes", kLong80, "$2b$04$UjnYUjnYUjnYUjnYUjnYUerWwQZ6qGCE/ltRPe5oKwN0Z4fS.5ylK"},
      // The standard algorithm for every marker: no countermeasure for 2a on high-bit bytes...
      {"python 2a, high-bit bytes", kHighBitA, "$2a$05$/OK.fbVrR/bpIqNJ5ianF.o./n25XVfn6oAPaUvHe.Csk4zRfsYPi"},
      // ...and a standard hash relabelled 2x still verifies.
      {"2x marker", "pässwörd €", "$2x$04$AkrDFgT93unvJ3yPr32GuOD6BYohoPNNXRokXy8tgYtQvD95tpVpa"},
      // Empty pieces between dollar signs are ignored.
      {"doubled dollars", "correct horse", "$$2b$$10$bK6oelXz3i6W3NCTImRv7.T06hyBAApYQQ0iw5LxxPxP3riUY6huG"},
  };
  for (const auto& c : cases) {
    auto right = bcrypt_verify(c.password, c.stored);
    ASSERT_TRUE(right.ok()) << c.what << ": " << right.error();
    EXPECT_TRUE(*right) << c.what;
    auto wrong = bcrypt_verify("x" + c.password, c.stored);
    ASSERT_TRUE(wrong.ok()) << c.what;
    EXPECT_FALSE(*wrong) << c.what;
  }
}

TEST_F(BcryptTest, The2xMarkerDoesNotReplayTheOldCollision) {
  // Under the old sign-extension bug these two passwords hash alike; here only the real one matches.
  const std::string stored = "$2x$05$/OK.fbVrR/bpIqNJ5ianF.o./n25XVfn6oAPaUvHe.Csk4zRfsYPi";
  EXPECT_TRUE(bcrypt_verify(kHighBitA, stored).value());
  EXPECT_FALSE(bcrypt_verify(kHighBitB, stored).value());
}

TEST_F(BcryptTest, OnlyTheFirst72BytesCount) {
  auto hash = bcrypt_hash(kLong80, 4);
  ASSERT_TRUE(hash.ok()) << hash.error();
  std::string same_head = kLong80.substr(0, 72) + "--------";
  std::string differs_at_72nd = kLong80;
  differs_at_72nd[71] = 'X';
  EXPECT_TRUE(bcrypt_verify(kLong80.substr(0, 72), *hash).value());
  EXPECT_TRUE(bcrypt_verify(same_head, *hash).value());
  EXPECT_TRUE(bcrypt_verify(kLong80.substr(0, 72) + std::string(1, '\0') + "tail", *hash).value());
  EXPECT_FALSE(bcrypt_verify(differs_at_72nd, *hash).value());
  EXPECT_FALSE(bcrypt_verify(kLong80.substr(0, 71), *hash).value());

  // Far longer than libxcrypt itself takes (512 bytes) is still a password like any other.
  std::string huge(4096, 'p');
  auto big = bcrypt_hash(huge, 4);
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_TRUE(bcrypt_verify(std::string(72, 'p'), *big).value());
}

TEST_F(BcryptTest, NulInsideTheKeyIsRefusedNotCutShort) {
  const std::string with_nul("a\0b", 3);
  auto hash = bcrypt_hash(with_nul, 4);
  ASSERT_FALSE(hash.ok());
  EXPECT_EQ(hash.error(), kPasswordNulError);
  // "a\0b" must never pass for "a".
  const std::string hash_of_a = "$2b$04$UjnYUjnYUjnYUjnYUjnYUePcGRJ.7HGEYxAE8uRVU3PURZkL64d8O";  // python3-bcrypt
  EXPECT_TRUE(bcrypt_verify("a", hash_of_a).value());
  auto checked = bcrypt_verify(with_nul, hash_of_a);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), kPasswordNulError);
}

TEST_F(BcryptTest, MalformedStoredHashesGiveTheirMessages) {
  const std::string salt = "UjnYUjnYUjnYUjnYUjnYUe";
  const std::string digest = "RQife7KjgN1OmEapKIlFS821FQw6ZJO";
  const std::string rest = salt + digest;
  struct Case {
    std::string stored;
    std::string error;
  };
  const Case cases[] = {
      {"", "Invalid hash: "},
      {"$2b$04", "Invalid hash: $2b$04"},
      {"$2b$04$" + rest + "$x", "Invalid hash: $2b$04$" + rest + "$x"},
      {"$2b$04$" + rest.substr(1), "Invalid hash: $2b$04$" + rest.substr(1)},
      {"$2b$04$" + rest + "A", "Invalid hash: $2b$04$" + rest + "A"},
      {"$2c$04$" + rest, "Invalid Prefix: 2c"},
      {"$2B$04$" + rest, "Invalid Prefix: 2B"},
      {"$1$04$" + rest, "Invalid Prefix: 1"},
      {"$2b$x4$" + rest, "Invalid Cost: x4"},
      {"$2b$-4$" + rest, "Invalid Cost: -4"},
      {"$2b$99999999999$" + rest, "Invalid Cost: 99999999999"},
      {"$2b$03$" + rest, "Cost needs to be between 4 and 31, got 3"},
      {"$2b$32$" + rest, "Cost needs to be between 4 and 31, got 32"},
      {"$2b$4000000000$" + rest, "Cost needs to be between 4 and 31, got 4000000000"},
      {"$2b$04$Uj!YUjnYUjnYUjnYUjnYUe" + digest, "Base64 error: Invalid symbol 33, offset 2."},
      // The salt's last symbol carries four unused bits, which must be zero.
      {"$2b$04$UjnYUjnYUjnYUjnYUjnYUf" + digest, "Base64 error: Invalid last symbol 102, offset 21."},
      {"$2b$04$" + salt + "RQife7KjgN1OmEapKIlFS821FQw6ZJ=", "Base64 error: Invalid symbol 61, offset 30."},
  };
  for (const auto& c : cases) {
    auto result = bcrypt_verify("pw", c.stored);
    ASSERT_FALSE(result.ok()) << c.stored;
    EXPECT_EQ(result.error(), c.error) << c.stored;
  }
  // The well-formed original of the table matches.
  EXPECT_TRUE(bcrypt_verify("pw", "$2b$04$" + rest).value());
}

}  // namespace
