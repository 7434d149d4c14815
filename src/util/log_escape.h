#pragma once
// Text from a peer, a request or an error on its way into a log line. A crafted id, path or error text
// must not forge lines or drive the terminal, so one escape serves the sync engine and the relay.
#include <string>
#include <string_view>

namespace tovrell {

// Control characters (C0, DEL and the UTF-8 encoded C1 range) become visible escapes ("\n", "\t",
// "\r", "\x1b", "\u009b"); a backslash is doubled so an escape cannot be faked. Everything else,
// other UTF-8 included, is kept.
std::string escape_for_log(std::string_view text);

}  // namespace tovrell
