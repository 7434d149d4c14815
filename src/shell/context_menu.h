#pragma once
// The web view's own context menu, cut down to the text-editing entries (see shell/menu_policy.h).
#include <webkit2/webkit2.h>

namespace tovrell::shell {

// Filters every context menu the view is about to show; a menu left empty is not shown.
void limit_context_menu(WebKitWebView* view);

}  // namespace tovrell::shell
