// The exit sequence: runs for the exit request and again for the exit itself
// (the second run finds nothing left to do). It saves the window geometry,
// stops the background daemon, saves every terminal tab for the next start,
// ends the tabs' shells and any CLI sign-in still running, and turns
// keep-awake off. No step stops the ones after it.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "platform/process.h"

namespace exit_handler {

inline constexpr std::chrono::milliseconds kDaemonGrace{150};
inline constexpr std::chrono::milliseconds kSignInGrace{500};
inline constexpr std::chrono::milliseconds kDetectionBudget{3'000};

// Every step, in order, on the calling (main) thread.
void run(fw::App& app);

// SIGTERM to the daemon, up to kDaemonGrace for it to end, then a kill
// through its handle.
void stop_daemon(platform::Child child);

// Sends a signal to a process group, as kill(-pgid, sig) does.
using GroupSignal = std::function<int(pid_t pgid, int sig)>;

// SIGTERM to every group, SIGKILL kSignInGrace later. Ids
// below 2 never get a signal: kill(-0) would hit this process's own group and
// kill(-1) every process the user may signal. Nothing happens for an empty list.
void end_sign_in_groups(const std::vector<pid_t>& groups, const GroupSignal& send);

}  // namespace exit_handler
