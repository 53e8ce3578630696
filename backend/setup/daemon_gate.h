// The background daemon's gate: decides at start whether the daemon may run,
// then launches and supervises it.
#pragma once
#include "framework/app.h"

namespace daemon_sv {
// Started once by the set-up hook as a task; reports nothing back. There is
// no daemon to launch yet.
void gate_and_spawn_daemon(fw::App& app);
}  // namespace daemon_sv
