// The MCP server script on disk and the shared MCP hub's supervisor.
#pragma once
#include "framework/app.h"

namespace control {
// Writes the MCP server script to its place on disk. Not written by this
// build yet: logged only.
void write_mcp_script(fw::App& app);
}  // namespace control

namespace mcp_hub {
// Starts the hub supervisor on a thread of its own; returns at once.
void spawn_loop(fw::App& app);
}  // namespace mcp_hub
