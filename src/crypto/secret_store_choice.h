#pragma once
// Picks where the master key lives, once at start.
#include <filesystem>
#include <memory>
#include <ostream>

#include "crypto/secret_store.h"

namespace tovrell::crypto {

// The Secret Service when one answers on the session bus; otherwise the key file apart from
// `data_dir`, saying so once on `diag` (no secret is ever written there). When not even the key file
// has a place, the store answers that reason whenever a secret is sealed or opened.
std::shared_ptr<SecretStore> choose_secret_store(const std::filesystem::path& data_dir, std::ostream& diag);

}  // namespace tovrell::crypto
