#pragma once
// The window's only command-line words, for the real-window test suite: "--automation" lets
// WebKitWebDriver drive the window, and "--relay URL" (accepted only beside it) points the test
// instance at a relay of its own. A normal start has neither and keeps the compiled-in relay.
#include <optional>
#include <string>

#include "util/result.h"

namespace tovrell::shell {

struct TestSwitches {
  bool automation = false;
  std::optional<std::string> relay_url;
};

// Reads the two switches from the program's arguments; other words (GTK's own) are left alone.
// A relay without automation, or a switch missing its value, is an error.
Result<TestSwitches> read_test_switches(int argc, char** argv);

}  // namespace tovrell::shell
