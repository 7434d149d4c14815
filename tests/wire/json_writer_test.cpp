/*
 * Fixes the exact text of the JSON writer's output: numbers, string escapes and the compact layout
 * of nested values. Comparisons are on whole strings, so even a changed exponent form or an added
 * space fails.
 */
#include "wire/json_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using tovrell::wire::format_real;
using tovrell::wire::quote;

TEST(JsonWriter, RealsInShortestRoundTripForm) {
  struct Case { double value; const char* text; };
  // Plain notation covers 1e-5 up to 1e15; 1e-6 and 1e16 switch to an exponent. Whole numbers keep
  // ".0", and NaN and infinity, which JSON cannot express, become null.
  const Case cases[] = {
      {1000, "1000.0"}, {0.5, "0.5"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e16, "1.5e16"},
      {1e-5, "0.00001"}, {1e-6, "1e-6"}, {1.5e-7, "1.5e-7"}, {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e308"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {5000, "5000.0"},
      {1234.5, "1234.5"}, {-2.25, "-2.25"}, {0.1, "0.1"}, {123456789012345.6, "123456789012345.6"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.value;
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(quote("a\"b\\c/d"), "\"a\\\"b\\\\c/d\"");
  EXPECT_EQ(quote("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\"");
  EXPECT_EQ(quote(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
  EXPECT_EQ(quote(std::string("a\0b", 3)), "\"a\\u0000b\"");
  EXPECT_EQ(quote("Zoë 東京 🙂"), "\"Zoë 東京 🙂\"");
  // Invalid UTF-8 never throws: each bad byte becomes U+FFFD.
  EXPECT_EQ(quote("a\xff" "b\xc3"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  // These three bytes would encode the surrogate U+D800, which UTF-8 forbids, so each is replaced
  // separately.
  EXPECT_EQ(quote("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonWriter, ObjectsAndArraysAreCompact) {
  tovrell::wire::Writer w;
  // An empty optional is written as null; the key is not left out.
  w.begin_object().field("a", std::string("x")).field("b", std::optional<std::string>{});
  w.key("c").begin_array().integer(1).real(2).boolean(true).null().end_array();
  w.field("d", std::int64_t{-3}).end_object();
  EXPECT_EQ(w.str(), R"({"a":"x","b":null,"c":[1,2.0,true,null],"d":-3})");
}
