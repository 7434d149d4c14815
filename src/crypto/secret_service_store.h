#pragma once
// The master key in the desktop's Secret Service (GNOME Keyring, KWallet), through libsecret. GLib
// stays inside secret_service_store.cpp.
#include <memory>
#include <string>

#include "crypto/secret_store.h"

namespace tovrell::crypto {

inline constexpr const char* kSecretSchemaName = "com.tovrell.app.DataProtection";

struct SecretServiceProbe {
  bool available = false;
  std::string reason;  // why not, when not available
};

// Answers quickly whether a Secret Service can be reached. Without a session bus in the environment it
// does not touch D-Bus at all (no autolaunch of a bus); with one, each question to the bus waits at most
// two seconds.
SecretServiceProbe probe_secret_service();

// Looks the key up on first use, creating and storing a random one when the service has none.
std::shared_ptr<SecretStore> make_secret_service_store();

}  // namespace tovrell::crypto
