/*
 * Keeps the master key as Base64 text in the Secret Service and finds out beforehand whether such
 * a service can be reached. Loading looks the key up, stores a new one if there is none, looks
 * again and decodes what came back. Lookup and storage share one schema and one attribute pair,
 * which is how the first finds what the second wrote. The probe goes from the environment to the
 * bus connection and then to questions about the service's name, stopping as soon as the answer is
 * settled.
 */
#include "crypto/secret_service_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "util/random.h"

namespace tovrell::crypto {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurposeValue = "master-key";
constexpr const char* kItemLabel = "Tovrell data protection key";
constexpr int kBusCallTimeoutMs = 2000;

// Built once, on the first call, and valid for the rest of the process. Zero-initialising the
// struct leaves a null name after the first attribute, which ends the list for libsecret. The
// schema name takes part in matching, so changing it would hide keys already stored.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = kSecretSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = kPurposeAttribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &value;
}

// Takes ownership of `error`: the text is copied before the error is freed, and the caller must
// not use the pointer afterwards.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A non-empty address is accepted untested, leaving a bad one to fail on connecting. Otherwise
// XDG_RUNTIME_DIR=/run/user/1000 leads to /run/user/1000/bus, which must be a socket.
bool session_bus_in_environment() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] == '\0') return false;
  struct stat st {};
  std::string socket_path = std::string(runtime) + "/bus";
  return ::stat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One call to the bus daemon; the reply, or empty with the reason.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type,
                   std::string& reason) {
  GError* error = nullptr;
  // The call consumes a floating `args`, while the reply is the caller's to unref. A reply of
  // another type than `reply_type` becomes an error, so the callers can unpack it without
  // checking.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  if (!reply) reason = take_message(error);
  return reply;
}

// False with `reason` still empty means the bus answered no; false with a reason means the
// question failed. The probe relies on this difference.
bool name_has_owner(GDBusConnection* bus, std::string& reason) {
  GVariant* reply = call_bus(bus, "NameHasOwner", g_variant_new("(s)", kSecretsBusName), "(b)", reason);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Finds a service that is not running but that the bus can start on demand.
bool name_is_activatable(GDBusConnection* bus, std::string& reason) {
  GVariant* reply = call_bus(bus, "ListActivatableNames", nullptr, "(as)", reason);
  if (!reply) return false;
  bool found = false;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &names);
  // "&s" lends a pointer into the reply instead of a copy, so names are compared before the reply
  // is released.
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::string_view(name) == kSecretsBusName) found = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// Decodes the stored Base64 text straight into the key buffer.
Status decode_key(const gchar* stored, MasterKey& out) {
  std::size_t written = 0;
  const char* end = nullptr;
  std::string_view text(stored);
  // Decoding can succeed and still stop before the end of the text or yield too few bytes, hence
  // the two further tests. A 32-byte key is 44 characters; text for 31 bytes decodes but is
  // refused by its length.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || written != kMasterKeySize) {
    return make_error("Secret Service: the stored data-protection key is damaged");
  }
  return {};
}

class SecretServiceStore final : public SecretStore {
 public:
  std::string describe() const override { return "Secret Service"; }

 protected:
  Status load_master_key(MasterKey& out) override {
    gchar* stored = nullptr;
    TOVRELL_TRY(lookup(stored));
    // Null after a successful lookup means no item matched; a failed lookup has already returned.
    if (!stored) {
      TOVRELL_TRY(store_new_key());
      // Read back what the service holds, so that of two first starts at once both use the same key.
      TOVRELL_TRY(lookup(stored));
      if (!stored) return make_error("Secret Service: the data-protection key was not kept");
    }
    // The status is held back so that the text is freed whether or not it decodes.
    Status decoded = decode_key(stored, out);
    secret_password_free(stored);  // wipes the text
    return decoded;
  }

 private:
  static Status lookup(gchar*& stored) {
    GError* error = nullptr;
    stored = secret_password_lookup_sync(schema(), nullptr, &error, kPurposeAttribute, kPurposeValue, nullptr);
    if (error) {
      if (stored) secret_password_free(stored);
      stored = nullptr;
      return make_error("Secret Service: " + take_message(error));
    }
    return {};
  }

  static Status store_new_key() {
    MasterKey key;
    TOVRELL_TRY(fill_random(key.data(), key.size()));
    // Encoded straight into a wiped buffer; the encoder ends it with the NUL the service needs, so the
    // shared (std::string) encoder is not used for this one secret.
    SecretBytes text;
    // The length includes the closing NUL: 32 key bytes need 44 characters plus one, 45 in all.
    text.resize(sodium_base64_encoded_len(key.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(reinterpret_cast<char*>(text.data()), text.size(), key.data(), key.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kItemLabel,
                                   reinterpret_cast<const char*>(text.data()), nullptr, &error, kPurposeAttribute,
                                   kPurposeValue, nullptr);
    if (!stored) return make_error("Secret Service: " + take_message(error));
    return {};
  }
};

}  // namespace

SecretServiceProbe probe_secret_service() {
  if (!session_bus_in_environment()) return {false, "no D-Bus session bus"};
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return {false, take_message(error)};
  std::string reason;
  bool available = name_has_owner(bus, reason);
  // Asked only after a clear no to the first question; if that call failed, its reason is reported
  // without a second wait.
  if (!available && reason.empty()) available = name_is_activatable(bus, reason);
  g_object_unref(bus);
  if (available) return {true, ""};
  return {false, reason.empty() ? "no Secret Service on the session bus" : reason};
}

std::shared_ptr<SecretStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace tovrell::crypto
