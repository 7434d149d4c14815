/*
 * Scans the arguments once from left to right into a TestSwitches, ending at the first bad relay
 * value; whether the two switches go together is judged after the scan.
 */
#include "shell/test_switches.h"

#include <string_view>

namespace tovrell::shell {

Result<TestSwitches> read_test_switches(int argc, char** argv) {
  TestSwitches switches;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--automation") {
      switches.automation = true;
    } else if (word == "--relay") {
      if (i + 1 >= argc) return make_error("--relay needs a URL");
      // Stepping i consumes the URL, so it is not read as a switch: "--relay --automation" fails
      // the scheme test below.
      std::string_view url = argv[++i];
      if (!url.starts_with("http://") && !url.starts_with("https://"))
        return make_error("--relay needs an http:// or https:// URL");
      switches.relay_url = std::string(url);
    }
  }
  // Tested after the loop so that the two switches may come in either order.
  if (switches.relay_url && !switches.automation) return make_error("--relay is only accepted with --automation");
  return switches;
}

}  // namespace tovrell::shell
