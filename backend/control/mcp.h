// The MCP server script on disk and the shared MCP hub's supervisor.
#pragma once
#include "control/mcp_script.h"
#include "framework/app.h"

namespace mcp_hub {
// Starts the hub supervisor on a thread of its own; returns at once.
void spawn_loop(fw::App& app);
}  // namespace mcp_hub
