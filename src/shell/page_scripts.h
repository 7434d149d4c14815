#pragma once
#include <string>

namespace tovrell::shell {
// Hands links opened "in a new tab" (target _blank, or Ctrl/Shift held) to the desktop.
extern const char* const kLinkOpenerScript;
// Defines window.__TOVRELL__ before the page's own scripts run.
std::string config_script(const std::string& relay_base_url);
}  // namespace tovrell::shell
