// The background daemon's launch and supervision: one watcher per launch
// logs the daemon's output, notices its end, restarts it after a crash with a
// growing delay up to a limit, and leaves it stopped once the hosted service
// has rejected its token. Who may act is decided by the state's generation:
// a watcher whose launch has been replaced or taken away does nothing.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/result.h"
#include "setup/daemon_state.h"

namespace daemon_sv {

using Locator = std::function<fw::Result<std::filesystem::path>()>;
// Sends an event to the web views (may be empty: nothing is sent).
using Emit = std::function<void(const std::string& event, const fw::Json& payload)>;

// More crashes than this without a recovery in between leave the daemon
// stopped until a manual restart.
inline constexpr uint32_t kRestartLimit = 3;

// The delay before the automatic restart after the n-th consecutive crash:
// 500 ms, 1000 ms, 2000 ms, ... at most 5000 ms.
std::chrono::milliseconds backoff_delay(uint32_t crashes);

// How long a relaunched daemon must run before its crash count returns to 0
// (60 s; test builds may shorten it with ZK_TEST_DAEMON_RECOVERY_MS).
std::chrono::milliseconds recovery_time();

// True exactly when the line, trimmed at both ends, is "DAEMON_AUTH_FAILED".
bool line_has_auth_marker(std::string_view line);

// Starts the located daemon and a watcher for it; the outcome is written into
// the state (running; idle with "sidecar-not-bundled"; failed with
// "spawn-failed"). A launch that finds the application stopping (the child
// taken away for good) ends its own process instead of keeping it.
void spawn_managed_daemon(const std::shared_ptr<DaemonState>& state, const Locator& locate, const Emit& emit = {});
void spawn_managed_daemon(fw::App& app);

// The same launch, only while the phase is one `allowed` accepts and no
// child is held; decided under the launch lock, so a manual restart and a
// gate that both see the daemon down never start two. True when it launched
// (whatever the launch's outcome).
bool spawn_if(const std::shared_ptr<DaemonState>& state, const Locator& locate, const Emit& emit,
              const std::function<bool(Phase)>& allowed);
bool spawn_if(fw::App& app, const std::function<bool(Phase)>& allowed);

// The phase under the lock.
inline Phase phase_of(DaemonState& state) { return state.slot.lock_ignore_poison()->phase; }

// Stops the running child (SIGKILL), clears the crash count and the last
// error, starts the daemon again and answers the status right after. A
// restart waiting out its back-off finds itself replaced and does nothing.
DaemonStatus restart_daemon(const std::shared_ptr<DaemonState>& state, const Locator& locate, const Emit& emit = {});
DaemonStatus restart_daemon(fw::App& app);

fw::Json to_json(const DaemonStatus& s);

// The located executable goes to ~/.zeb-korvane/daemon-path (0600, written
// atomically) for the MCP script, which cannot run the locator itself.
void publish_daemon_path(const std::filesystem::path& exe);

// Registers get_daemon_status, restart_daemon and write_daemon_token.
void register_commands();

// Stores the daemon token in ~/.aikorvane/token: trimmed, in a 0700 folder,
// written to a 0600 temporary file and renamed over the old one, so a
// failure leaves the old token. "empty token", "HOME not set", "mkdir failed:
// <reason>" or "write failed: <reason>".
fw::Status write_daemon_token(std::string_view token);

}  // namespace daemon_sv
