#pragma once
// The application-data folder: `$XDG_DATA_HOME/com.tovrell.app`, or `~/.local/share/com.tovrell.app`
// when XDG_DATA_HOME is unset, empty or relative.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tovrell {

inline constexpr std::string_view kAppIdentifier = "com.tovrell.app";

Result<std::filesystem::path> resolve_app_data_dir();

// Creates the folder and any missing parents with mode 0700; an existing folder itself (not its
// parents) loses any access for group and others.
// The error is the system's text with its code ("File exists (os error 17)").
Status create_private_dir_all(const std::filesystem::path& dir);

}  // namespace tovrell
