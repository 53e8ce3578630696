// The MCP server script on disk under ~/.zeb-korvane/mcp/: the entry
// zeb_korvane_mcp.py and its package, from the active hot content when it
// carries one, else the copy built into the application, and the command
// link ~/.local/bin/da-vuruz to the entry.
//
// Each version of the package goes into a folder of its own named by its
// content (zkmcp-<hash>), never changed once written, and the pointer file
// beside the entry names the current one: a process loads one version whole
// while a newer one is written, and Python keeps each module's bytecode in
// that folder from the first start on. The entry is written last, so a
// running server that sees it rewritten re-executes into the new version.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/result.h"
#include "platform/hot_store.h"

namespace control {

// The package's folder in the source tree and in a hot version's mcp/ folder.
inline constexpr const char* kMcpPackageDir = "zkmcp";
// The pointer file beside the entry: the name of the current package folder.
inline constexpr const char* kMcpPackagePointer = "zeb_korvane_mcp.package";

// One module of the package: its file name and its text.
struct McpModule {
  std::string name;
  std::string text;
};
using McpPackage = std::vector<McpModule>;

// The entry script built into the application.
std::string_view embedded_mcp_script();
// The package built into the application, in name order.
const McpPackage& embedded_mcp_package();

// $HOME/.zeb-korvane/mcp/zeb_korvane_mcp.py, or none without HOME.
std::optional<std::filesystem::path> mcp_script_path();

// The package a hot version carries beside its entry (mcp/zkmcp/*.py, plain
// files only), in name order; empty when it carries none (a script of one file).
fw::Result<McpPackage> read_mcp_package(const std::filesystem::path& version_dir);

// The folder name of a package's version: "zkmcp-" and 16 hex digits of a hash
// over its modules' names and texts.
std::string mcp_package_folder(const McpPackage& package);

// Writes the right copy under the hot-update operation lock; never fails
// outward (it logs), and keeps the script on disk when the active hot
// content's copy cannot be read.
void write_mcp_script(fw::App& app);
// The same over the hot-update state (none: no hot content) and the
// application's version.
void write_mcp_script_with(hot_update::HotUpdateState* hot, const std::string& shell_version);

// Writes the package (when there is one) into its version folder and names it
// in the pointer file, then the entry (atomically, mode 0700), and creates the
// da-vuruz link when nothing is at its place yet. Folders of older versions
// but the one named before are removed.
fw::Status write_mcp_script_content(std::string_view entry, const McpPackage& package = {});

}  // namespace control
