// The MCP server script on disk and the shared MCP hub's supervisor.
#pragma once
#include "control/mcp_hub.h"
#include "control/mcp_script.h"
#include "framework/app.h"
