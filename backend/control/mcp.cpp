#include "control/mcp.h"

#include "framework/log.h"
#include "framework/pool.h"

namespace control {

void write_mcp_script(fw::App&) {
  zlog::info("zeb_korvane_desktop_lib::control", "MCP server script: not written by this build");
}

}  // namespace control

namespace mcp_hub {

void spawn_loop(fw::App&) {
  // The supervisor has nothing to install or watch yet.
  fw::spawn_thread("mcp-hub", [] {}).detach();
}

}  // namespace mcp_hub
