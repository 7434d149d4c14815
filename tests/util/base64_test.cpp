/*
 * Pins the Base64 encoder and decoder to one canonical text for each byte sequence. Valid pairs
 * are checked in both directions, and each refused text must produce its exact error message, so a
 * change of wording or of the order of checks fails here.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which are the last two
  // symbols of the alphabet: "+/+/".
  const Case cases[] = {
      {{}, ""},
      {bytes_of("f"), "Zg=="},
      {bytes_of("fo"), "Zm8="},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foobar"), "Zm9vYmFy"},
      {{0xfb, 0xff, 0xbf}, "+/+/"},
      {{0x00}, "AA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, c.bytes);
  }
  // Long input gets no line breaks.
  std::vector<std::uint8_t> long_input(3000, 0x41);
  // 3000 bytes are 1000 groups of three, each written as four characters, which makes 4000 without
  // padding.
  std::string text = base64_encode(long_input);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(*base64_decode(text), long_input);
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Length is judged before symbols, so "Zm9v\n" is a length error. 'h' is 33, binary 100001: one
  // byte leaves its low four bits unused, and they must be zero, as in 'g' (32).
  const Case cases[] = {
      {"Zg", "Invalid input length."},
      {"Zg=", "Invalid input length."},
      {"Zm9", "Invalid input length."},
      {"Zg===", "Invalid input length."},
      {"Zm9v\n", "Invalid input length."},
      {"Zm9v\nZm9v", "Invalid input length."},
      {"Zm\n=", "Invalid symbol 0x0a, offset 2."},
      {"Zm 8", "Invalid symbol 0x20, offset 2."},
      {"Zm-_", "Invalid symbol '-', offset 2."},
      {"Zh==", "Invalid last symbol 'h', offset 1."},
      {"Zm9=", "Invalid last symbol '9', offset 2."},
      {"Zg==Zg==", "Invalid padding."},
      {"====", "Invalid padding."},
      {"Z===", "Invalid padding."},
      {"Zg=A", "Invalid padding."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(Base64, KeepsEmbeddedNulBytes) {
  std::string text("AAAA");
  auto decoded = base64_decode(text);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, (std::vector<std::uint8_t>{0, 0, 0}));
  // The explicit length keeps the NUL in the view; without it the view would end at the valid
  // "Zg==".
  auto with_nul = base64_decode(std::string_view("Zg==\0", 5));
  EXPECT_FALSE(with_nul.ok());
}

}  // namespace
}  // namespace tovrell
