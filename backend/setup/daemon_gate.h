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

namespace daemon_sv {

// Started once by the set-up hook; runs as a task and reports nothing back.
void gate_and_spawn_daemon(fw::App& app);
// The gate's work on the calling thread (the task's body).
void run_gate(fw::App& app);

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
