// The background daemon's executable, its manual restart and the watcher of
// the running child.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/result.h"
#include "platform/hot_store.h"
#include "setup/daemon_state.h"

namespace daemon_bin {

inline constexpr const char* kBundledDaemon = "daemon-dist/korvane-daemon/korvane-daemon";

// The folder the application's own files ship in: on Linux
// <executable's folder>/../lib/zeb-korvane (the macOS bundle's Resources).
// Test builds may move it with ZK_TEST_RESOURCE_DIR.
fw::Result<std::filesystem::path> resource_dir();

// The executable to start: the hot-update override when it names an
// executable file; else the active hot content's daemon when its manifest
// lists one that is executable and inside it; else the bundled one when it is
// a regular file. "daemon not bundled at <path>" or "resource dir
// unavailable: <reason>" otherwise.
fw::Result<std::filesystem::path> daemon_path(fw::App& app);

// The same choice over explicit inputs (the hot-update state may be absent).
struct LocatorInputs {
  hot_update::HotUpdateState* hot = nullptr;
  std::string shell_version;
  fw::Result<std::filesystem::path> resources = fw::err("unset");
};
fw::Result<std::filesystem::path> daemon_path_from(const LocatorInputs& in);

}  // namespace daemon_bin

namespace daemon_sv {

// Starts the located daemon and a watcher for it; the outcome is written into
// the state (running; idle with "sidecar-not-bundled"; failed with
// "spawn-failed").
using Locator = std::function<fw::Result<std::filesystem::path>()>;
void spawn_managed_daemon(const std::shared_ptr<DaemonState>& state, const Locator& locate);
void spawn_managed_daemon(fw::App& app);

// Stops the running child (SIGKILL), clears the crash count and the last
// error, starts the daemon again and answers the status right after. The
// caller checks the calling page's origin first.
DaemonStatus restart_daemon(const std::shared_ptr<DaemonState>& state, const Locator& locate);
DaemonStatus restart_daemon(fw::App& app);
// The same for a calling page: refused unless the page shows local content.
fw::Result<DaemonStatus> restart_daemon(fw::App& app, const fw::Webview& caller);

fw::Json to_json(const DaemonStatus& s);

}  // namespace daemon_sv
