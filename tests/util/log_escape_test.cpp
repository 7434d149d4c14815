// Text from peers and requests on its way into the sync engine's and the relay's log lines.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "util/log_escape.h"

namespace tovrell {
namespace {

TEST(LogEscape, ControlCharactersFromPeersAreMadeVisible) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-id 42", "plain-id 42"},
      {"two\nlines", "two\\nlines"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b", "csi\\u009b"},              // the one-character CSI of the C1 range
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},  // other UTF-8 is kept
      {"back\\slash", "back\\\\slash"},            // so that "\n" in a line is always an escape
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(escape_for_log(raw), shown) << raw;
}

}  // namespace
}  // namespace tovrell
