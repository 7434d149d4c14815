#pragma once
// Remote control of the window by WebKitWebDriver, for the real-window test suite only: the app
// turns it on when started with the test switch, never otherwise.
#include <webkit2/webkit2.h>

namespace tovrell::shell {

// Lets a WebDriver session drive `view`, the window's one web view (which must have been created with
// "is-controlled-by-automation"). The session's first browsing context is that view; further windows
// are refused. Closing the context through the session closes the window.
void allow_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace tovrell::shell
