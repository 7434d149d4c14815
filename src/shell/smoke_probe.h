#pragma once
#include <string>

namespace tovrell::shell {
// Calls check_has_user through the page bridge, writes a PNG snapshot and closes the window.
void run_smoke_probe(void* web_view, const std::string& snapshot_path);
}  // namespace tovrell::shell
