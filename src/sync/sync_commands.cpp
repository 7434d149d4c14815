/*
 * Binds each page call to a handler that reads its arguments, calls the shared manager and answers
 * with JSON text. The status and mode handlers call the manager directly, while the sync cycle,
 * the credentials, the registration and the device refresh go through a separate task whose result
 * the handler turns into its answer. A failed Result at one of these steps leaves the handler
 * early through the TOVRELL macros, with its error passed on unchanged.
 */
#include "sync/sync_commands.h"

#include "ipc/task_runtime.h"
#include "sync/manager.h"
#include "wire/json_writer.h"

namespace tovrell::sync {

Status sync_set_mode(SyncManager& manager, const std::string& mode) {
  // The text is compared by content and case, so "Auto" or an empty mode reaches the error and the
  // manager keeps the mode it had.
  if (mode == kModeAuto) manager.set_auto(true);
  else if (mode == kModeManual) manager.set_auto(false);
  else
    return make_error("Invalid mode: " + mode + ". Use 'manual' or 'auto'", ErrorKind::kBadInput);
  return {};
}

std::string sync_get_mode(SyncManager& manager) { return manager.is_auto() ? kModeAuto : kModeManual; }

void register_sync_commands(ipc::CommandRegistry& registry) {
  registry.bind("get_sync_manager_status", [](ipc::CallArgs&, AppState& s) -> Result<std::string> {
    return to_json(s.sm->get_sync_manager_status());
  });

  // The operations below run as separate tasks holding their own reference to the manager: a fault
  // inside one answers its call with the task failure text and ends nothing else.
  registry.bind("sync_now", [](ipc::CallArgs&, AppState& s) -> Result<std::string> {
    // The pointer is copied so that the task's closure owns a share of the manager and does not
    // depend on the AppState reference.
    std::shared_ptr<SyncManager> sm = s.sm;
    TOVRELL_ASSIGN(SyncResult result,
                   ipc::run_separate_task<SyncResult>([sm]() -> Result<SyncResult> { return sm->sync_cycle(); }));
    return to_json(result);
  });
  registry.bind("sync_set_mode", [](ipc::CallArgs& a, AppState& s) -> Result<std::string> {
    const std::string mode = a.text("mode");
    TOVRELL_TRY(sync_set_mode(*s.sm, mode));
    return std::string("null");
  });
  registry.bind("sync_get_mode", [](ipc::CallArgs&, AppState& s) -> Result<std::string> {
    return wire::quote(sync_get_mode(*s.sm));
  });
  registry.bind("sync_set_credentials", [](ipc::CallArgs& a, AppState& s) -> Result<std::string> {
    std::string username = a.text("username");
    std::string password = a.text("password");
    std::shared_ptr<SyncManager> sm = s.sm;
    // Both strings are moved into the closure, so they must not be read here after this statement.
    TOVRELL_TRY(ipc::run_separate_task<void>(
        [sm, username = std::move(username), password = std::move(password)]() -> Status {
          return sm->set_credentials(username, password);
        }));
    return std::string("null");
  });
  registry.bind("sync_register_device", [](ipc::CallArgs& a, AppState& s) -> Result<std::string> {
    std::string username = a.text("username");
    std::string password = a.text("password");
    std::string device_name = a.text("deviceName");
    std::shared_ptr<SyncManager> sm = s.sm;
    TOVRELL_ASSIGN(std::string user_id,
                   ipc::run_separate_task<std::string>(
                       [sm, username = std::move(username), password = std::move(password),
                        device_name = std::move(device_name)]() -> Result<std::string> {
                         return sm->register_device(username, password, device_name);
                       }));
    // The id is raw text; quoting and escaping it makes the answer a valid JSON string.
    return wire::quote(user_id);
  });
  registry.bind("sync_refresh_devices", [](ipc::CallArgs&, AppState& s) -> Result<std::string> {
    std::shared_ptr<SyncManager> sm = s.sm;
    TOVRELL_ASSIGN(std::vector<RemoteDevice> devices,
                   ipc::run_separate_task<std::vector<RemoteDevice>>(
                       [sm]() -> Result<std::vector<RemoteDevice>> { return sm->refresh_devices(); }));
    return to_json(devices);
  });
}

}  // namespace tovrell::sync
