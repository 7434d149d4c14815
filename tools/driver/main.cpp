// tovrell-driver: the app's back end without a window, for tests. Same set-up as the app on
// $XDG_DATA_HOME/com.tovrell.app (fatal reports, status 101), then one JSON request per stdin line
// and one JSON answer per stdout line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "app/assets.h"
#include "app/register_commands.h"
#include "app/setup.h"
#include "driver/driver_session.h"
#include "ipc/dispatcher.h"

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: tovrell-driver [--relay URL]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  tovrell::SetupOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--relay" && i + 1 < argc) options.relay_url = argv[++i];
    else usage();
  }

#ifdef TOVRELL_EMBEDDED_ASSETS
  tovrell::install_asset_table(tovrell::embedded_asset_table());
#endif

  tovrell::ipc::CommandRegistry registry;
  tovrell::register_all_commands(registry);
  if (!registry.faults().empty()) tovrell::exit_with_fatal_report("Failed to register commands: " + registry.faults().front());

  auto state = tovrell::setup_app(options);
  if (!state.ok()) tovrell::exit_with_fatal_report(state.error());

  tovrell::ipc::Dispatcher dispatcher(registry, *state);
  tovrell::driver::DriverSession session(dispatcher, stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    session.handle_line(line);
  }
  session.finish();
  // Background sync threads may still be running: end without running destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
