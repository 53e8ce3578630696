// The MCP server script on disk: ~/.zeb-korvane/mcp/zeb_korvane_mcp.py, from
// the active hot content when it carries one, else the copy built into the
// application, and the command link ~/.local/bin/da-vuruz to it.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/app.h"
#include "framework/result.h"
#include "platform/hot_store.h"

namespace control {

// The script built into the application.
std::string_view embedded_mcp_script();

// $HOME/.zeb-korvane/mcp/zeb_korvane_mcp.py, or none without HOME.
std::optional<std::filesystem::path> mcp_script_path();

// Writes the right copy under the hot-update operation lock; never fails
// outward (it logs), and keeps the script on disk when the active hot
// content's copy cannot be read.
void write_mcp_script(fw::App& app);
// The same over the hot-update state (none: no hot content) and the
// application's version.
void write_mcp_script_with(hot_update::HotUpdateState* hot, const std::string& shell_version);

// Writes these bytes as the script (atomically, mode 0700) and creates the
// da-vuruz link when nothing is at its place yet.
fw::Status write_mcp_script_content(std::string_view bytes);

}  // namespace control
