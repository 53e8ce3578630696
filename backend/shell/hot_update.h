// Hot content in the running application: the asset overlay in front of the
// embedded front end, the start-up selection and pruning of the store, and
// the commands that report, activate and restart from hot content.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/json.h"
#include "platform/hot_store.h"
#include "setup/daemon_state.h"

namespace hot_update {

namespace overlay {
// Stands in for the embedded provider for the moment it is moved out.
class Empty : public fw::AssetProvider {
 public:
  std::optional<fw::Asset> get(const std::string&) const override { return std::nullopt; }
};
}  // namespace overlay

// Serves a file of the active hot content's web folder when there is one and
// it stays inside that folder, else the embedded asset.
class OverlayAssets : public fw::AssetProvider {
 public:
  OverlayAssets(std::shared_ptr<fw::AssetProvider> embedded, std::shared_ptr<ActiveSlot> active)
      : embedded_(std::move(embedded)), active_(std::move(active)) {}
  std::optional<fw::Asset> get(const std::string& path) const override;

 private:
  std::shared_ptr<fw::AssetProvider> embedded_;
  std::shared_ptr<ActiveSlot> active_;
};

// Guesses the content type from a file name's extension.
std::string mime_for(const std::string& path);

// The set-up step of the plugin "hot-update": picks the active version from
// current.json, prunes old versions and abandoned staging folders. Never
// fails the start.
fw::Status startup(fw::App& app);
// The same over an explicit root and shell version; answers the selection.
std::optional<std::filesystem::path> select_and_prune(const std::filesystem::path& root, const std::string& shell);

// ---- activation -------------------------------------------------------------

// A whole file; none when it does not exist.
fw::Result<std::optional<std::string>> optional_file(const std::filesystem::path& path);
fw::Status write_pointer(const std::filesystem::path& root, const std::string& file_name, const std::string& version);
fw::Status restore_pointer(const std::filesystem::path& path, const std::optional<std::string>& bytes);

// Writes the MCP script; the activation calls control::write_mcp_script_content.
using McpWriter = std::function<fw::Status(std::string_view)>;

// Switches current.json and previous.json to `version` and puts `new_dir`
// into the slot (whose write lock the caller holds); with script bytes, also
// writes the MCP script, undoing the switch when that fails.
fw::Status activate_files(const std::filesystem::path& root, const std::filesystem::path& new_dir,
                          const std::string& version, std::optional<std::filesystem::path>& slot,
                          const std::optional<std::string>& mcp_script, const McpWriter& write_mcp);

fw::Status ensure_daemon_running(const daemon_sv::DaemonStatus& status);

// The daemon restart of hot_restart_daemon over explicit pieces: `restart`
// restarts and answers the status, `snapshot` reads it, `settle` is the
// pause before the second look.
struct DaemonOps {
  std::function<daemon_sv::DaemonStatus()> restart;
  std::function<daemon_sv::DaemonStatus()> snapshot;
  std::function<void()> settle;
};
fw::Result<daemon_sv::DaemonStatus> restart_daemon_with_fallback(HotUpdateState& hot, const DaemonOps& ops);

void register_commands();

}  // namespace hot_update
