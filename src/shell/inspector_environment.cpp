/*
 * Strips the inspector's variables from the process environment in two passes, gathering the
 * matching names and then unsetting them.
 */
#include "shell/inspector_environment.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tovrell::shell {

void remove_inspector_variables() {
  // Names are collected first: unsetenv rearranges `environ`.
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    if (!text.starts_with("WEBKIT_INSPECTOR")) continue;
    // The name is copied, because the view points into the environment itself. Without a "=", the
    // whole entry is taken.
    names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

}  // namespace tovrell::shell
