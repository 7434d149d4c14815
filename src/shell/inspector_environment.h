#pragma once
// WebKit opens a remote inspector on a TCP port named in its environment (WEBKIT_INSPECTOR_SERVER,
// WEBKIT_INSPECTOR_HTTP_SERVER). Through it any local process, another user's too, could read the
// page and call every command, so a normal start takes those variables out of its environment
// before WebKit starts; only the test switch, whose WebDriver session reaches the window that way,
// keeps them.
namespace tovrell::shell {

// Removes every WEBKIT_INSPECTOR* variable from the process environment. Call before any thread
// starts: the environment is not safe to change while another thread reads it.
void remove_inspector_variables();

}  // namespace tovrell::shell
