/*
 * Checks which entries of a context menu are kept when the choice rests on each entry's role
 * alone. A table of menus goes through one helper that turns the kept entries into a string of
 * letters, so a single comparison covers which entries stay, their order and where separators
 * remain. The cases are plain lists of roles and share no state.
 */
#include "shell/menu_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tovrell::shell;

namespace {

using R = MenuItemRole;

// The kept entries as letters, one per role, so the cases read as menus.
std::string shown(const std::vector<R>& items) {
  // The flags are read by the same index as the entries, so there must be one for each entry, in
  // the same order.
  auto keep = kept_menu_items(items);
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) continue;
    // With no default branch, a role that has no letter would be kept without leaving a trace in
    // the string. Other has '!' for that reason: no expected string contains it, so a kept Other
    // fails its case.
    switch (items[i]) {
      case R::Separator: out += '|'; break;
      case R::Cut: out += 'x'; break;
      case R::Copy: out += 'c'; break;
      case R::Paste: out += 'v'; break;
      case R::PasteAsPlainText: out += 'p'; break;
      case R::Delete: out += 'd'; break;
      case R::SelectAll: out += 'a'; break;
      case R::InsertEmoji: out += 'e'; break;
      case R::SpellingGuess: out += 'g'; break;
      case R::NoGuessesFound: out += 'n'; break;
      case R::IgnoreSpelling: out += 'i'; break;
      case R::LearnSpelling: out += 'l'; break;
      case R::Other: out += '!'; break;
    }
  }
  return out;
}

}  // namespace

TEST(MenuPolicy, KeepsTextEditingAndDropsTheRest) {
  struct Case {
    const char* what;
    std::vector<R> menu;
    const char* expected;
  };
  const std::vector<Case> cases = {
      // The page's background: back, forward, stop, reload; nothing is left, so no menu shows.
      {"page background", {R::Other, R::Other, R::Other, R::Other}, ""},
      {"empty menu", {}, ""},
      {"a link: open, open in new window, download, copy address", {R::Other, R::Other, R::Other, R::Other}, ""},
      {"a selection in the page", {R::Copy, R::Separator, R::Other, R::Other, R::Other, R::Other}, "c"},
      {"a selection inside a link", {R::Other, R::Other, R::Separator, R::Copy, R::Separator, R::Other}, "c"},
      {"a text field",
       {R::Cut, R::Copy, R::Paste, R::PasteAsPlainText, R::Delete, R::Separator, R::SelectAll, R::Separator,
        R::InsertEmoji, R::Separator, R::Other},
       "xcvpd|a|e"},
      {"a misspelled word",
       {R::SpellingGuess, R::SpellingGuess, R::Separator, R::IgnoreSpelling, R::LearnSpelling, R::Separator, R::Cut,
        R::Copy, R::Paste},
       "gg|il|xcv"},
      {"no guesses", {R::NoGuessesFound, R::Separator, R::Paste}, "n|v"},
      {"separators around dropped groups collapse to one",
       {R::Separator, R::Copy, R::Separator, R::Other, R::Separator, R::Separator, R::Paste, R::Separator}, "c|v"},
      {"a separator between two dropped groups goes", {R::Other, R::Separator, R::Other}, ""},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run names every menu that comes out
  // wrong.
  for (const auto& c : cases) EXPECT_EQ(shown(c.menu), c.expected) << c.what;
}
