#pragma once
// Strict reading of relay JSON, shared by the relay client and the relay service: the text must be
// exactly one JSON value (white space around it only), and no object may name a key twice. The
// parser alone would silently keep the last of two equal keys, which lets two readers of the same
// text disagree.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tovrell::wire {

// True and `out` set when `text` is such a value; false (and `out` unspecified) otherwise.
bool parse_json_strict(std::string_view text, nlohmann::json& out);

}  // namespace tovrell::wire
