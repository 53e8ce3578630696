#include "control/mcp.h"

#include "framework/log.h"
#include "framework/pool.h"

namespace mcp_hub {

void spawn_loop(fw::App&) {
  // The supervisor has nothing to install or watch yet.
  fw::spawn_thread("mcp-hub", [] {}).detach();
}

}  // namespace mcp_hub
