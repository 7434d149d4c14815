#pragma once
#include <string>

#include "util/result.h"

namespace tovrell {

// A random version-4 UUID, lower-case and hyphenated (36 characters).
Result<std::string> new_record_id();

}  // namespace tovrell
