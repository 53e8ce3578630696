/*
 * Winds the application down through run(), whose steps take their state from the app or from
 * process-wide slots and return quietly when it is absent. Terminal sessions and sign-in groups
 * are taken out of their shared records under the lock. The slow part, closing or waiting, follows
 * once the lock is released.
 */
#include "shell/exit_handler.h"

#include <signal.h>

#include <thread>

#include "framework/log.h"
#include "setup/daemon_state.h"
#include "setup/login_pids.h"
#include "shell/keep_awake.h"
#include "shell/window_state.h"
#include "terminal/saved_sessions.h"
#include "terminal/session.h"
#include "terminal/terminal_state.h"

namespace exit_handler {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib";

void stop_background_daemon(fw::App& app) {
  auto state = app.shared_state<daemon_sv::DaemonState>();
  if (!state) return;
  if (auto child = state->take_child()) stop_daemon(std::move(*child));
}

// The snapshots come before the shells end, so that detection still sees
// the agents running in them.
void save_terminal_tabs(fw::App& app, terminal::TerminalState& terminals) {
  auto folder = terminal::saved_dir(app);
  if (!folder) return;
  terminal::save_open_tabs(terminals, *folder, kDetectionBudget);
}

// Hangs up on every tab's shell; dropping the sessions closes their
// pseudo-terminals (outside the lock, as closing a single tab does).
void end_terminal_tabs(terminal::TerminalState& terminals) {
  terminal::TerminalState::SessionMap ended;
  {
    auto sessions = terminals.sessions.lock();
    if (!sessions) return;
    for (auto& [id, session] : **sessions) (void)session->killer.hangup();
    ended.swap(**sessions);
  }
  ended.clear();
}

// Copying and clearing the ids under one lock means a second run gets an empty list and skips the
// grace sleep, which itself runs with the lock free.
void end_sign_ins() {
  std::vector<pid_t> groups;
  {
    auto pids = setup::LOGIN_PIDS.lock();
    if (!pids) return;
    for (const auto& [agent, pgid] : **pids) groups.push_back(pgid);
    (*pids)->clear();
  }
  end_sign_in_groups(groups, [](pid_t pgid, int sig) { return ::kill(-pgid, sig); });
}

void stop_keep_awake() {
  auto slot = keep_awake::SLOT.lock();
  if (!slot) return;
  (void)keep_awake::apply(**slot, false);
}

}  // namespace

void stop_daemon(platform::Child child) {
  pid_t pid = child.pid();
  // kill() with pid 0 would signal this process's own group, so only a positive pid gets the
  // SIGTERM.
  if (pid > 0) {
    // The wait is skipped when SIGTERM could not be sent. The SIGKILL to the group follows either
    // way and also reaches processes the daemon left in it.
    if (::kill(pid, SIGTERM) == 0) (void)child.wait_for(kDaemonGrace);
    (void)child.signal_group(SIGKILL);
    zlog::info(kTarget, "korvane-daemon terminated (SIGTERM)");
  } else if (auto killed = child.signal_group(SIGKILL); !killed) {
    zlog::warn(kTarget, "failed to kill korvane-daemon: {}", killed.error());
    return;
  } else {
    zlog::info(kTarget, "korvane-daemon terminated (SIGKILL fallback)");
  }
  // Reaped here so that no zombie outlives the sequence.
  (void)child.wait_for(kDaemonGrace);
}

void end_sign_in_groups(const std::vector<pid_t>& groups, const GroupSignal& send) {
  if (groups.empty()) return;
  for (pid_t g : groups)
    if (g >= 2) (void)send(g, SIGTERM);
  // One sleep serves all groups: three sign-ins cost 500 ms together, not 1,500.
  std::this_thread::sleep_for(kSignInGrace);
  for (pid_t g : groups)
    if (g >= 2) (void)send(g, SIGKILL);
}

void run(fw::App& app) {
  window_state::flush(app);
  stop_background_daemon(app);
  if (auto terminals = app.shared_state<terminal::TerminalState>()) {
    save_terminal_tabs(app, *terminals);
    end_terminal_tabs(*terminals);
  }
  end_sign_ins();
  stop_keep_awake();
}

}  // namespace exit_handler
