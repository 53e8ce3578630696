// The background daemon's start-up gate: asks whether the daemon may run
// (daemon token valid and an agent CLI signed in), tells the web view the
// sign-in state, ends idle daemons an earlier run left behind and launches
// the daemon, or says in the log why it stays down.
#pragma once
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.h"
#include "monitor/memory.h"
#include "setup/cli_auth.h"
#include "setup/daemon_state.h"

namespace daemon_sv {

// Started once by the set-up hook; runs as a task and reports nothing back.
// It also starts the watch of the sign-in files (below).
void gate_and_spawn_daemon(fw::App& app);

// Why the gate runs. After start-up it runs again whenever what it waits for
// may have changed, so that a person who finishes the set-up later gets a
// daemon without restarting it by hand.
enum class GateCause {
  Startup,       // once, from the set-up hook
  Requested,     // the page ended its onboarding
  CliInstalled,  // install_cli succeeded
  CliSignedIn,   // login_cli succeeded
  TokenWritten,  // write_daemon_token stored a new token
  FilesChanged,  // the watch saw a sign-in file or a managed bin folder change
};
const char* cause_name(GateCause cause);

// Whether a gate for this cause may start the daemon in this phase. It never
// touches a daemon that runs or waits out a back-off, nor one the application
// stopped; a daemon that never started (or whose executable was missing) may
// start on any cause; one stopped by a rejected token or exhausted restarts
// only once the token changed.
bool gate_may_launch(GateCause cause, Phase phase);

// The gate's work on the calling thread: a fresh sign-in check, the
// "cli-auth-status" event, and the launch when the check says ready. After
// start-up it returns at once, without a check, when the cause may not launch
// the daemon in its current phase.
void run_gate(fw::App& app, GateCause cause = GateCause::Startup);

// Runs the gate on the blocking pool. Requests that arrive while a run is
// under way fold into one more run after it; a token change among them is
// remembered for that run.
void request_gate(fw::App& app, GateCause cause);

// For a check the caller made itself (check_cli_auth): when it says ready
// and the daemon has never started, start it now, so that no answer says
// ready while the daemon stays down.
void launch_if_ready(fw::App& app, const auth::CliAuthStatus& status);

// Watches, for the life of the process, the files whose change may open the
// gate (the daemon token, the agent CLIs' sign-in files, the managed bin
// folders; see signin_watch.h) and requests a gate when one changed. Started
// once; later calls do nothing.
void start_signin_watch(fw::App& app);

// The one log line that says why the launch was gated (status not ready).
std::string gate_reason(const auth::CliAuthStatus& status);

// Daemons left behind by an earlier run: this user's daemons whose parent is
// pid 1 or no running instance of this application. Busy ones (with a child
// process) are only counted; idle ones get SIGTERM. A daemon started for
// another home (a second profile, a test's own home) was not left by a run
// of this one and is not counted: its environment's HOME, read under
// `proc_root`, differs from `home`. One whose environment cannot be read is.
struct Orphans {
  std::vector<uint32_t> idle;
  size_t busy = 0;
};
Orphans find_orphans(const std::vector<monitor::memory::ProcRow>& rows, uint32_t uid, uint32_t self_pid,
                     const std::filesystem::path& home, const std::filesystem::path& proc_root = "/proc");
void sweep_orphans();

}  // namespace daemon_sv
