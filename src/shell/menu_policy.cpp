#include "shell/menu_policy.h"

namespace tovrell::shell {
namespace {

bool is_text_editing(MenuItemRole role) { return role != MenuItemRole::Separator && role != MenuItemRole::Other; }

}  // namespace

std::vector<bool> kept_menu_items(std::span<const MenuItemRole> items) {
  std::vector<bool> keep(items.size(), false);
  // A separator is kept when a kept entry comes before it (since the last kept separator) and one
  // comes after it.
  bool entry_since_separator = false;
  std::size_t pending_separator = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == MenuItemRole::Separator) {
      if (entry_since_separator) {
        pending_separator = i;
        entry_since_separator = false;
      }
      continue;
    }
    if (!is_text_editing(items[i])) continue;
    if (pending_separator < items.size()) {
      keep[pending_separator] = true;
      pending_separator = items.size();
    }
    keep[i] = true;
    entry_since_separator = true;
  }
  return keep;
}

}  // namespace tovrell::shell
