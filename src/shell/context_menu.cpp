/*
 * Trims the menu WebKit proposes just before it shows: each item is mapped to a role, the menu
 * policy decides from the whole role list, and the refused items are removed.
 */
#include "shell/context_menu.h"

#include <vector>

#include "shell/menu_policy.h"

namespace tovrell::shell {
namespace {

MenuItemRole role_of(WebKitContextMenuItem* item) {
  // Tested before the switch because a separator carries no stock action and would end up as
  // Other.
  if (webkit_context_menu_item_is_separator(item)) return MenuItemRole::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuItemRole::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuItemRole::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuItemRole::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return MenuItemRole::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return MenuItemRole::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuItemRole::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return MenuItemRole::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return MenuItemRole::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return MenuItemRole::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return MenuItemRole::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return MenuItemRole::LearnSpelling;
    default: return MenuItemRole::Other;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuItemRole> roles;
  // Only collects. Removing an item here would free the list node the loop still has to step from.
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    items.push_back(item);
    roles.push_back(role_of(item));
  }
  // The answers are matched by position, so the policy must return one per role in the same order:
  // for true, false, true only items[1] is removed.
  std::vector<bool> keep = kept_menu_items(roles);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
  }
  // TRUE stops the menu from showing; nothing left means no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace tovrell::shell
