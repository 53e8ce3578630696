#include "setup/daemon_gate.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "framework/dirs.h"
#include "framework/log.h"
#include "framework/panic.h"
#include "framework/pool.h"
#include "platform/app_daemon.h"
#include "platform/daemon_bin.h"
#include "platform/proc_cmdline.h"
#include "setup/daemon_supervisor.h"
#include "setup/signin_watch.h"

namespace daemon_sv {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::daemon";

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string gate_reason(const auth::CliAuthStatus& status) {
  if (status.error) return "daemon launch gated: auth state is UNKNOWN (not 'nothing installed')";
  if (status.token_expired)
    return "~/.aikorvane/token exists but is expired/invalid — daemon launch gated; reissue it from the onboarding "
           "screen.";
  if (status.token_present)
    return "daemon token present but no logged-in CLI — daemon launch gated until a CLI is authenticated.";
  return "no ~/.aikorvane/token — daemon launch gated. Web UI will show onboarding.";
}

Orphans find_orphans(const std::vector<monitor::memory::ProcRow>& rows, uint32_t uid, uint32_t self_pid,
                     const std::filesystem::path& home, const std::filesystem::path& proc_root) {
  std::unordered_set<uint32_t> parents;
  for (const auto& r : rows) parents.insert(r.ppid);
  const auto same_home = [&](uint32_t pid) {
    if (home.empty()) return true;
    auto h = platform::read_environ_var(pid, "HOME", proc_root);
    return !h || std::filesystem::path(*h).lexically_normal() / "" == home.lexically_normal() / "";
  };
  Orphans o;
  for (const auto& r : rows) {
    if (r.uid != uid || !platform::is_app_daemon_command(r.command)) continue;
    // A subreaper may adopt the orphan instead of pid 1.
    if (r.ppid != 1 && platform::is_app_instance(r.ppid, proc_root)) continue;
    if (!same_home(r.pid)) continue;
    if (parents.count(r.pid)) ++o.busy;
    else if (r.pid >= 2 && r.pid != self_pid) o.idle.push_back(r.pid);
  }
  return o;
}

void sweep_orphans() {
  auto rows = monitor::memory::read_processes();
  if (!rows) {
    zlog::warn(kTarget, "orphan daemon sweep skipped: {}", rows.error());
    return;
  }
  // Without a known home every daemon of this user counts, as before homes
  // were told apart.
  auto home = fw::home_dir();
  auto o = find_orphans(*rows, static_cast<uint32_t>(::getuid()), static_cast<uint32_t>(::getpid()),
                        home ? *home : std::filesystem::path());
  if (o.busy > 0)
    zlog::warn(kTarget, "orphan daemon: 작업 중인 고아 daemon {}개는 두었다(daemon 이 작업을 끝내면 스스로 종료)", o.busy);
  for (uint32_t pid : o.idle) {
    const bool ok = ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
    zlog::warn(kTarget, "orphan daemon: 앞 앱이 남긴 daemon pid={} 종료 요청 ok={}", pid, flag(ok));
  }
}

const char* cause_name(GateCause cause) {
  switch (cause) {
    case GateCause::Startup: return "start-up";
    case GateCause::Requested: return "onboarding ended";
    case GateCause::CliInstalled: return "CLI installed";
    case GateCause::CliSignedIn: return "CLI signed in";
    case GateCause::TokenWritten: return "daemon token changed";
    case GateCause::FilesChanged: return "sign-in files changed";
  }
  return "?";
}

bool gate_may_launch(GateCause cause, Phase phase) {
  if (phase == Phase::Idle) return true;
  // A new token is what a rejected daemon, or one that kept failing, waits
  // for; nothing else a gate sees can help them.
  return cause == GateCause::TokenWritten && (phase == Phase::Failed || phase == Phase::AuthFailed);
}

namespace {

void launch_gated(fw::App& app, GateCause cause) {
  sweep_orphans();
  if (!spawn_if(app, [cause](Phase p) { return gate_may_launch(cause, p); }))
    zlog::info(kTarget, "daemon gate ({}): the daemon was started meanwhile", cause_name(cause));
}

}  // namespace

void run_gate(fw::App& app, GateCause cause) {
  if (cause == GateCause::Startup) {
    if (auto exe = daemon_bin::daemon_path(app)) publish_daemon_path(*exe);
  } else {
    auto state = app.shared_state<DaemonState>();
    if (!state || !gate_may_launch(cause, phase_of(*state))) return;
    zlog::info(kTarget, "daemon gate runs again: {}", cause_name(cause));
    // What changed is exactly what a kept answer would not know.
    auth::forget_cached_result();
  }
  const auth::CliAuthStatus status = auth::detect(app);
  zlog::info(kTarget,
             "CLI auth readiness: token_present={} token_expired={} any_agent_ready={} ready={} (claude i={}/a={}, "
             "codex i={}/a={}, gemini i={}/a={})",
             flag(status.token_present), flag(status.token_expired), flag(status.any_agent_ready), flag(status.ready),
             flag(status.claude.installed), flag(status.claude.authenticated), flag(status.codex.installed),
             flag(status.codex.authenticated), flag(status.gemini.installed), flag(status.gemini.authenticated));
  if (status.error) zlog::warn(kTarget, "CLI auth detection did not complete: {}", *status.error);
  app.emit("cli-auth-status", auth::to_json(status));
  if (!status.ready) {
    zlog::warn(kTarget, "{}", gate_reason(status));
    return;
  }
  launch_gated(app, cause);
}

namespace {

struct GateQueue {
  std::mutex mu;
  bool running = false;
  std::optional<GateCause> next;
};

GateQueue& gate_queue() {
  static GateQueue* q = new GateQueue;  // used by detached threads up to the exit
  return *q;
}

// Of two causes waiting together, the one that may launch in more phases.
GateCause stronger(std::optional<GateCause> a, GateCause b) {
  if (a == GateCause::TokenWritten) return *a;
  return b;
}

}  // namespace

void request_gate(fw::App& app, GateCause cause) {
  auto& q = gate_queue();
  {
    std::lock_guard lk(q.mu);
    q.next = stronger(q.next, cause);
    if (q.running) return;
    q.running = true;
  }
  fw::App* a = &app;
  fw::spawn_blocking([a, &q] {
    for (;;) {
      GateCause cause;
      {
        std::lock_guard lk(q.mu);
        if (!q.next) {
          q.running = false;
          return;
        }
        cause = *q.next;
        q.next.reset();
      }
      // A failure of one run must not leave the queue marked busy for good.
      if (auto failure = fw::catch_panic([&] { run_gate(*a, cause); }))
        zlog::warn(kTarget, "daemon gate ({}) failed: {}", cause_name(cause), *failure);
    }
  });
}

void launch_if_ready(fw::App& app, const auth::CliAuthStatus& status) {
  if (!status.ready) return;
  auto state = app.shared_state<DaemonState>();
  if (!state || phase_of(*state) != Phase::Idle) return;
  zlog::info(kTarget, "daemon gate: the sign-in check answered ready while the daemon was down");
  launch_gated(app, GateCause::Requested);
}

void start_signin_watch(fw::App& app) {
  static std::once_flag once;
  fw::App* a = &app;
  // The first look is taken before this returns: whatever changes after it,
  // even while a gate started next is still checking, is seen.
  std::call_once(once, [a] {
    auto home = fw::home_dir();
    if (!home) {
      zlog::warn(kTarget, "sign-in watch not started: {}", home.error());
      return;
    }
    // Lives as long as the process: its thread is never joined.
    auto* watch = new SigninWatch(*home, [a](GateCause cause) { request_gate(*a, cause); });
    fw::spawn_thread("signin-watch", [watch] { watch->run(); }).detach();
  });
}

void gate_and_spawn_daemon(fw::App& app) {
  fw::App* a = &app;
  // The sign-in check may take up to 32 s: wait for it on the blocking pool,
  // not on a thread command tasks need.
  fw::spawn_blocking([a] {
    start_signin_watch(*a);
    run_gate(*a);
  });
}

}  // namespace daemon_sv
