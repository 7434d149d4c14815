#pragma once
// Which entries of the web view's own context menu the app keeps: the text-editing ones, for fields
// and selections. Navigation (back, forward, stop, reload, open link), downloads, media, the inspector
// and anything unknown are dropped. Plain C++ so the rule can be tested without a display.
#include <span>
#include <vector>

namespace tovrell::shell {

// What a menu entry does, as far as the rule needs to know.
enum class MenuItemRole {
  Separator,
  Cut,
  Copy,
  Paste,
  PasteAsPlainText,
  Delete,
  SelectAll,
  InsertEmoji,
  SpellingGuess,
  NoGuessesFound,
  IgnoreSpelling,
  LearnSpelling,
  Other,  // navigates, downloads, opens windows, or is not known to the app
};

// For each entry, in order: true when the entry stays. Separators stay only between two kept groups;
// a menu left with no entry at all is not shown.
std::vector<bool> kept_menu_items(std::span<const MenuItemRole> items);

}  // namespace tovrell::shell
