#pragma once
// What the window needs from the back end, so the GTK code stays apart from the command machinery.
#include <functional>
#include <optional>
#include <string>

namespace tovrell::shell {

struct ServedAsset {
  std::string mime;
  std::string bytes;
};

using ReplyFn = std::function<void(std::string envelope)>;

struct ShellHooks {
  // Runs the set-up step; reports and ends the process itself on failure.
  std::function<void()> setup;
  // Runs one command; `reply` gets the {"ok":...} envelope, possibly from another thread.
  std::function<void(const std::string& message, ReplyFn reply)> invoke;
  // Called on the event loop once the window has gone, before the process leaves: writes the changes
  // the page asked for that still wait (within a bound). The answers it gives are never delivered.
  std::function<void()> before_exit;
  // Looks a page path up in the embedded assets (fallback to the page included).
  std::function<std::optional<ServedAsset>(const std::string& path)> asset;
  // Folder for the web view's own storage (local storage of "sessionId"), known after set-up.
  std::function<std::string()> webview_dir;
  std::string relay_base_url;
  // Test runs only: WebKitWebDriver may drive the window.
  bool automation = false;
  // Listening socket of the data folder's instance lock: a later start asks here for the window.
  int hand_over_fd = -1;
  // Test builds only: called with the WebKitWebView once the page has loaded.
  std::function<void(void* web_view)> on_page_loaded;
};

// Builds the window "main" and runs the event loop; returns only on a fatal start-up failure.
int run_window(ShellHooks hooks, int argc, char** argv);

}  // namespace tovrell::shell
