// tovrell: the desktop app. The window comes up first, then set-up runs beside the event loop; the
// page's commands are answered once set-up has returned, on the command thread.
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/assets.h"
#include "app/data_dir.h"
#include "app/instance_lock.h"
#include "app/register_commands.h"
#include "app/setup.h"
#include "ipc/command_table.h"
#include "ipc/command_thread.h"
#include "ipc/dispatcher.h"
#include "ipc/json_input.h"
#include "shell/inspector_environment.h"
#include "shell/shell_hooks.h"
#include "shell/test_switches.h"
#include "wire/json_writer.h"
#ifdef TOVRELL_SMOKE_PROBE
#include "shell/smoke_probe.h"
#endif
#ifdef TOVRELL_TOUR_PROBE
#include "shell/tour_probe.h"
#endif

namespace {

tovrell::ipc::CommandRegistry g_registry;
std::unique_ptr<tovrell::AppState> g_state;
std::unique_ptr<tovrell::ipc::Dispatcher> g_dispatcher;
// Set by the set-up thread, read by the event loop. Never destroyed: the process leaves by _Exit,
// once the changes queued here are written (or the bound on that is reached).
std::atomic<tovrell::ipc::CommandThread*> g_commands{nullptr};

std::string envelope(const tovrell::ipc::Reply& reply) {
  tovrell::wire::Writer w;
  w.begin_object().field("ok", reply.ok);
  if (reply.ok) w.key("value").raw(reply.value);
  else w.field("error", reply.error);
  return w.end_object().take();
}

// One page message, the text {"cmd": name, "args": {...}}, read on the event loop (it is short) so
// that the kind of its command is known when it is queued; `error` is set when it cannot be read.
struct PageCall {
  std::string error;
  std::string name;
  nlohmann::json args;
};

PageCall read_page_call(const std::string& message) {
  auto parsed = tovrell::ipc::parse_json(message);
  if (!parsed.ok()) return {"invalid message: " + parsed.error(), {}, {}};
  if (!parsed->is_object()) return {"invalid message: expected an object", {}, {}};
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return {"invalid message: missing \"cmd\"", {}, {}};
  auto args = parsed->find("args");
  nlohmann::json arguments = args == parsed->end() ? nlohmann::json::object() : std::move(*args);
  return {{}, cmd->get<std::string>(), std::move(arguments)};
}

// Runs on the command thread.
void answer(PageCall call, tovrell::shell::ReplyFn reply) {
  if (!call.error.empty()) return reply(envelope(tovrell::ipc::Reply::failure(call.error)));
  g_dispatcher->dispatch(call.name, std::move(call.args),
                         [reply = std::move(reply)](tovrell::ipc::Reply r) { reply(envelope(r)); });
}

// How long a closed window's process may go on writing what the page asked for before it leaves.
constexpr std::chrono::seconds kCloseBound{30};

// Held for the life of the process: the data folder belongs to this run.
std::optional<tovrell::InstanceLock> g_instance;

// One running app per data folder. A later start brings the running window to the front and ends
// before it opens a window or a database; when the running app cannot be reached it says so and ends
// with the fatal status.
void claim_data_folder() {
  auto dir = tovrell::resolve_app_data_dir();
  // Without a folder set-up reports the failure itself.
  if (!dir.ok() || !tovrell::create_private_dir_all(*dir).ok()) return;
  auto lock = tovrell::InstanceLock::acquire(*dir);
  if (!lock.ok()) tovrell::exit_with_fatal_report("Failed to lock the data folder: " + lock.error());
  if (lock->has_value()) {
    g_instance = std::move(*lock);
    return;
  }
  const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
  auto handed = tovrell::hand_over_to_running_instance(*dir, startup_id ? startup_id : "", std::chrono::seconds(10));
  if (!handed.ok())
    tovrell::exit_with_fatal_report("Tovrell is already running with the data folder " + dir->string() +
                                    " and did not answer: " + handed.error());
  std::fprintf(stderr, "Tovrell is already running with the data folder %s; its window was brought to the front.\n",
               dir->c_str());
  std::exit(0);
}

std::string webview_dir() {
  auto dir = tovrell::resolve_app_data_dir();
  if (!dir.ok()) return {};
  // The folder gets its private mode before the web view could create it; failures are reported by
  // set-up itself.
  (void)tovrell::create_private_dir_all(*dir);
  return (*dir / "webview").string();
}

}  // namespace

int main(int argc, char** argv) {
  // Buffers of 128 KiB and more get their own mapping, handed back to the system when freed. By
  // default the allocator raises that size to the largest buffer freed so far (and the size of free
  // memory it keeps at the top of an arena with it), so after a common word's search each of the
  // search threads' arenas kept about 2.7 MiB that even malloc_trim leaves alone.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  tovrell::install_asset_table(tovrell::embedded_asset_table());
  tovrell::register_all_commands(g_registry);
  if (!g_registry.faults().empty())
    tovrell::exit_with_fatal_report("Failed to register commands: " + g_registry.faults().front());

  tovrell::SetupOptions options;
  tovrell::shell::ShellHooks hooks;
  auto switches = tovrell::shell::read_test_switches(argc, argv);
  if (!switches.ok()) {
    std::fprintf(stderr, "%s\n", switches.error().c_str());
    return 2;
  }
  if (switches->relay_url) options.relay_url = *switches->relay_url;
  hooks.automation = switches->automation;
  if (!switches->automation) tovrell::shell::remove_inspector_variables();
  claim_data_folder();
  if (g_instance) hooks.hand_over_fd = g_instance->listen_fd();
  hooks.relay_base_url = options.relay_url;
  hooks.setup = [options] {
    auto state = tovrell::setup_app(options);
    if (!state.ok()) tovrell::exit_with_fatal_report(state.error());
    g_state = std::make_unique<tovrell::AppState>(std::move(*state));
    g_dispatcher = std::make_unique<tovrell::ipc::Dispatcher>(g_registry, *g_state);
    try {
      g_commands = new tovrell::ipc::CommandThread();
    } catch (const std::system_error& e) {
      tovrell::exit_with_fatal_report(std::string("Failed to start the command thread: ") + e.what());
    }
  };
  // The event loop only queues the call; its answer comes back through the loop (see the window). A
  // message that cannot be read is answered in its turn, like any other.
  hooks.invoke = [](const std::string& message, tovrell::shell::ReplyFn reply) {
    PageCall call = read_page_call(message);
    const bool keep = !call.error.empty() || tovrell::ipc::runs_before_exit(call.name);
    g_commands.load()->post(
        [call = std::move(call), reply = std::move(reply)]() mutable { answer(std::move(call), std::move(reply)); },
        keep ? tovrell::ipc::AtClose::kRun : tovrell::ipc::AtClose::kDrop);
  };
  hooks.before_exit = [] {
    if (auto* commands = g_commands.load()) commands->finish(kCloseBound);
  };
  hooks.asset = [](const std::string& path) -> std::optional<tovrell::shell::ServedAsset> {
    auto asset = tovrell::find_asset(path);
    if (!asset) return std::nullopt;
    return tovrell::shell::ServedAsset{asset->mime, std::move(asset->bytes)};
  };
  hooks.webview_dir = webview_dir;
#ifdef TOVRELL_SMOKE_PROBE
  std::string snapshot = argc > 1 ? argv[1] : "tovrell-smoke.png";
  hooks.on_page_loaded = [snapshot](void* view) { tovrell::shell::run_smoke_probe(view, snapshot); };
  argc = 1;
#endif
#ifdef TOVRELL_TOUR_PROBE
  hooks.on_page_loaded = [](void* view) { tovrell::shell::run_tour_probe(view); };
#endif
  int status = tovrell::shell::run_window(std::move(hooks), argc, argv);
  if (status != 0) tovrell::exit_with_fatal_report("Failed to run the application: cannot open the display");
  return status;
}
