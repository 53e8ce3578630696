#include "setup/daemon_gate.h"

#include <signal.h>
#include <unistd.h>

#include <unordered_set>

#include "framework/dirs.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "platform/app_daemon.h"
#include "platform/daemon_bin.h"
#include "platform/proc_cmdline.h"
#include "setup/daemon_supervisor.h"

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

void run_gate(fw::App& app) {
  if (auto exe = daemon_bin::daemon_path(app)) publish_daemon_path(*exe);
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
  sweep_orphans();
  spawn_managed_daemon(app);
}

void gate_and_spawn_daemon(fw::App& app) {
  fw::App* a = &app;
  // The sign-in check may take up to 32 s: wait for it on the blocking pool,
  // not on a thread command tasks need.
  fw::spawn_blocking([a] { run_gate(*a); });
}

}  // namespace daemon_sv
