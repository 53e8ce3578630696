// The set-up hook: restores the main window, then starts the other
// subsystems' background work in a fixed order. It never fails.
#include "apikeys/api_cost.h"
#include "control/control_socket.h"
#include "control/mcp.h"
#include "framework/desktop.h"
#include "framework/log.h"
#include "monitor/game_mode.h"
#include "monitor/monitor_loop.h"
#include "setup/daemon_gate.h"
#include "shell/deep_link.h"
#include "shell/run.h"
#include "shell/window_state.h"

namespace run {
namespace {

constexpr const char* kTarget = "zeb_korvane_desktop_lib::setup";

void listen_for_deep_links(fw::App& app) {
  auto links = app.shared_state<fw::desktop::DeepLinks>();
  if (!links) return;
  fw::App* a = &app;
  links->on_open_url([a](const std::vector<std::string>& urls) { on_deep_link(*a, urls); });
}

struct Step {
  const char* name;
  void (*run)(fw::App&);
};

// The window comes back before any background work starts; control::start
// writes the MCP script before the control socket takes requests; deep links
// come last.
const Step kSteps[] = {
    {"window_state::restore", window_state::restore},
    {"gate_and_spawn_daemon", daemon_sv::gate_and_spawn_daemon},
    {"control::start", control::start},
    {"api_cost::spawn_refresh_loop", api_cost::spawn_refresh_loop},
    {"monitor::spawn_loop", monitor::spawn_loop},
    {"mcp_hub::spawn_loop", mcp_hub::spawn_loop},
    {"game_mode::install_tray", game_mode::install_tray},
    {"run::on_deep_link", listen_for_deep_links},
};

}  // namespace

fw::Status setup_hook(fw::App& app) {
  for (const auto& s : kSteps) {
    // A step that fails unexpectedly costs its own feature only.
    if (auto p = fw::catch_panic([&] { s.run(app); }))
      zlog::warn(kTarget, "set-up step {} failed: {}", s.name, *p);
  }
  return {};
}

}  // namespace run
