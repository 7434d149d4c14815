/*
 * Connects the page's device commands to the identity functions. Each command locks the device
 * database's connection, and the guard lives until the function returns, covering all its database
 * work. Results then pass through answer, which yields JSON or the error.
 */
#include "crypto/device_commands.h"

#include "crypto/device_json.h"

namespace tovrell::crypto {
namespace {

// The to_json overload follows from T, so an absent device card comes out as JSON null, not as an
// error.
template <typename T>
Result<std::string> answer(Result<T> result) {
  if (!result.ok()) return result.take_error();
  return to_json(result.value());
}

}  // namespace

Result<DeviceInfo> initialize_device(CryptoDbState& state, SecretStore* secrets, const std::string& device_name,
                                     const std::optional<std::string>& user_id) {
  TOVRELL_ASSIGN(auto conn, state.conn.lock());
  // The pointer is null when no secret store is set up. The lock is taken first, so a failure to
  // lock is reported ahead of this one.
  if (!secrets) return make_error(kNoSecretStore);
  return create_device_identity(*conn, *secrets, device_name, user_id);
}

Result<std::optional<DeviceInfo>> get_device_info(CryptoDbState& state) {
  TOVRELL_ASSIGN(auto conn, state.conn.lock());
  return load_device_info(*conn);
}

Result<PreKeyBundle> get_pre_key_bundle(CryptoDbState& state) {
  TOVRELL_ASSIGN(auto conn, state.conn.lock());
  return load_pre_key_bundle(*conn);
}

void register_device_commands(ipc::CommandRegistry& registry) {
  registry.bind("initialize_device", [](ipc::CallArgs& a, AppState& s) {
    auto device_name = a.text("deviceName");
    auto user_id = a.optional_text("userId");
    return answer(initialize_device(*s.crypto_db, s.secrets.get(), device_name, user_id));
  });
  registry.bind("get_device_info", [](ipc::CallArgs&, AppState& s) { return answer(get_device_info(*s.crypto_db)); });
  registry.bind("get_pre_key_bundle",
                [](ipc::CallArgs&, AppState& s) { return answer(get_pre_key_bundle(*s.crypto_db)); });
}

}  // namespace tovrell::crypto
