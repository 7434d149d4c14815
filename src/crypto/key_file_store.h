#pragma once
// The master key in a file of the user's own, for machines without a Secret Service (headless
// machines, CI). The file is mode 0600 in a 0700 folder under the user's configuration home, apart
// from the databases, so that a copy of the data folder does not carry the key that opens it.
#include <filesystem>
#include <memory>

#include "crypto/secret_store.h"

namespace tovrell::crypto {

inline constexpr const char* kKeyFileName = "data-protection.key";

// $XDG_CONFIG_HOME/com.tovrell.app/data-protection.key (an absolute XDG_CONFIG_HOME only, else
// ~/.config). When that folder is the data folder or lies inside it, ~/.config is used instead; when
// that one does too, there is no safe place and the answer is an error.
Result<std::filesystem::path> key_file_path(const std::filesystem::path& data_dir);

// Reads the key from `file`, creating the file (and its folders) with a new random key on first use.
std::shared_ptr<SecretStore> make_key_file_store(std::filesystem::path file);

}  // namespace tovrell::crypto
