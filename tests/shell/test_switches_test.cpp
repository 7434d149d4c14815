/*
 * Runs the reader of the automation and relay switches over made-up command lines, once for forms
 * it must accept and once for forms it must refuse with an exact message.
 */
#include "shell/test_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tovrell::shell;

namespace {

tovrell::Result<TestSwitches> read(std::vector<std::string> words) {
  // Word 0 of a command line is the program's name, so the words under test start at index 1, as
  // in a real start.
  words.insert(words.begin(), "tovrell");
  std::vector<char*> argv;
  // The pointers borrow from words, which must not grow after this. No null pointer ends the
  // array, so only the count marks its end.
  for (auto& w : words) argv.push_back(w.data());
  return read_test_switches(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(TestSwitches, AcceptedForms) {
  struct Case { std::vector<std::string> words; bool automation; std::optional<std::string> relay; };
  const Case cases[] = {
      {{}, false, std::nullopt},
      {{"--display=:3"}, false, std::nullopt},
      {{"--automation"}, true, std::nullopt},
      {{"--automation", "--relay", "http://127.0.0.1:4100"}, true, "http://127.0.0.1:4100"},
      {{"--relay", "https://relay.example", "--automation"}, true, "https://relay.example"},
  };
  for (const auto& c : cases) {
    auto got = read(c.words);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->automation, c.automation);
    EXPECT_EQ(got->relay_url, c.relay);
  }
}

// A normal start never talks to another relay than the compiled-in one.
TEST(TestSwitches, RefusedForms) {
  struct Case { std::vector<std::string> words; const char* error; };
  // Each case has one thing wrong: the first URL is well formed and fails only for want of
  // --automation.
  const Case cases[] = {
      {{"--relay", "http://127.0.0.1:4100"}, "--relay is only accepted with --automation"},
      {{"--automation", "--relay"}, "--relay needs a URL"},
      {{"--automation", "--relay", "file:///tmp/x"}, "--relay needs an http:// or https:// URL"},
  };
  for (const auto& c : cases) {
    auto got = read(c.words);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}
