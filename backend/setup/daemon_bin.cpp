/*
 * Chooses which daemon executable to run, then starts it and follows it until it ends. The locator
 * half tries hot-update sources first and falls back to the bundled file. The starting half puts
 * the child into the shared DaemonState slot under a new generation number and gives its two pipes
 * to a detached watcher thread. A restart kills the stored child and goes through the same start
 * again. Watchers and restarts meet only in that locked slot, where a changed generation tells an
 * old watcher that the child is no longer its own.
 */
#include "setup/daemon_bin.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "framework/log.h"
#include "framework/origin_guard.h"
#include "framework/pool.h"
#include "platform/login_path.h"

namespace daemon_bin {
namespace fs = std::filesystem;

fw::Result<fs::path> resource_dir() {
#ifdef ZK_TEST_BUILD
  if (const char* dir = std::getenv("ZK_TEST_RESOURCE_DIR"); dir && *dir) return fs::path(dir);
#endif
  std::error_code ec;
  // The link names the running binary itself, so the result does not depend on the working
  // directory: /opt/x/bin/app gives /opt/x/lib/zeb-korvane.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fw::err(ec.message());
  return exe.parent_path().parent_path() / "lib" / "zeb-korvane";
}

fw::Result<fs::path> daemon_path_from(const LocatorInputs& in) {
  if (in.hot) {
    // A broken lock counts as empty: the bundled daemon is still usable.
    std::optional<fs::path> override_path;
    // The guard lives only for this statement; the path is copied out so that the file check below
    // runs without the lock.
    if (auto g = in.hot->daemon_override.lock()) override_path = **g;
    // A set override that is not executable also skips the active hot content and drops straight
    // to the bundled daemon.
    if (override_path) {
      if (hot_update::executable(*override_path)) return *override_path;
    } else if (auto active = in.hot->active->get()) {
      auto m = hot_update::read_manifest(*active, in.shell_version);
      if (m && hot_update::has(m->components, "daemon")) {
        // The manifest only says that a daemon is listed; the file itself must still resolve
        // inside the active folder and be executable. Any failed step falls through to the bundled
        // daemon instead of returning an error.
        auto f = hot_update::contained_file(*active, hot_update::kDaemonExe);
        if (f && hot_update::executable(*f)) return *f;
      }
    }
  }
  // Checked this late on purpose: an unknown resource folder does not matter when a hot-update
  // daemon was found above.
  if (!in.resources) return fw::err("resource dir unavailable: " + in.resources.error());
  fs::path bundled = *in.resources / kBundledDaemon;
  std::error_code ec;
  // With the error_code overload a missing file gives false instead of throwing. The execute bit
  // is not looked at here.
  if (fs::is_regular_file(bundled, ec)) return bundled;
  return fw::err("daemon not bundled at " + bundled.string());
}

fw::Result<fs::path> daemon_path(fw::App& app) {
  auto hot = app.shared_state<hot_update::HotUpdateState>();
  LocatorInputs in;
  // The local shared pointer keeps the state alive while the raw pointer is in use; null simply
  // means no hot-update sources.
  in.hot = hot.get();
  in.shell_version = hot_update::shell_version(app.context().config);
  in.resources = resource_dir();
  return daemon_path_from(in);
}

}  // namespace daemon_bin

namespace daemon_sv {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::daemon";

// Logs the daemon's output lines until both pipes close, then waits for the
// child's end and records it, unless the child was taken away or replaced
// meanwhile (the generation moved on).
void watch(std::shared_ptr<DaemonState> state, uint64_t gen, platform::Fd out, platform::Fd err) {
  // One unfinished line per stream, index 0 for standard output and 1 for standard error, so their
  // pieces never mix.
  std::string pending[2];
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  int open_count = (out ? 1 : 0) + (err ? 1 : 0);
  // poll() skips negative descriptors, so a missing or finished stream can keep its place in the
  // array.
  if (!out) fds[0].fd = -1;
  if (!err) fds[1].fd = -1;
  char buf[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive with data still in the pipe, so it leads to a read as well; only a
      // read of 0 or an error ends the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      pending[i].append(buf, static_cast<size_t>(n));
      size_t nl;
      // One read may hold several lines or part of one: "a\nb\nc" logs a and b and keeps c for the
      // next read.
      while ((nl = pending[i].find('\n')) != std::string::npos) {
        std::string line = pending[i].substr(0, nl);
        pending[i].erase(0, nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        const bool quiet = i == 0 || line.find(" INFO ") != std::string::npos || line.find(" DEBUG ") != std::string::npos;
        if (quiet) zlog::info(kTarget, "[daemon] {}", line);
        else zlog::warn(kTarget, "[daemon] {}", line);
      }
    }
  }
  // The pipes are closed; the child has ended or is about to. Its handle
  // stays in the state (the exit handler and restarts take it from there), so
  // poll its status briefly under the lock instead of blocking on it.
  while (true) {
    {
      auto s = state->slot.lock_ignore_poison();
      // Checked before touching the child: after a restart the slot holds a newer daemon, whose
      // status this watcher must not collect.
      if (s->phase == Phase::Stopped || s->generation != gen || !s->child) {
        zlog::info(kTarget, "korvane-daemon monitor gen={} superseded; no restart", gen);
        return;
      }
      auto st = s->child->try_wait();
      // Two cases end the watch: the status cannot be read, which counts as an end without a code,
      // or the child has ended. An empty result means it still runs.
      if (!st || *st) {
        std::optional<int> code = st ? (*st)->code : std::nullopt;
        zlog::warn(kTarget, "korvane-daemon exited: code={} (gen={})",
                   code ? "Some(" + std::to_string(*code) + ")" : std::string("None"), gen);
        ++s->crashes;
        ++s->total_crashes;
        // Code 3 is recorded as "exit-3"; an end without a code as "killed".
        s->last_error = code ? "exit-" + std::to_string(*code) : std::string("killed");
        // Nothing restarts it on its own yet: it stays stopped until a
        // manual or hot restart.
        s->phase = Phase::Failed;
        s->child.reset();
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void spawn_managed_daemon(const std::shared_ptr<DaemonState>& state, const Locator& locate) {
  auto path = locate();
  if (!path) {
    zlog::error(kTarget, "daemon not found: {}. UI will run without a local daemon.", path.error());
    auto s = state->slot.lock_ignore_poison();
    // Idle rather than Failed, so a missing executable is not reported as exhausted restarts.
    s->phase = Phase::Idle;
    s->last_error = "sidecar-not-bundled";
    return;
  }
  platform::Command cmd;
  cmd.program = path->string();
  cmd.env = platform::Environment::inherited({{"PATH", env_path::user_path()}});
  platform::SpawnOptions opts;
  opts.kind = "korvane-daemon";
  auto child = platform::spawn(cmd, opts);
  if (!child) {
    zlog::error(kTarget, "failed to spawn korvane-daemon: {}", child.error());
    auto s = state->slot.lock_ignore_poison();
    s->phase = Phase::Failed;
    s->last_error = "spawn-failed";
    return;
  }
  platform::Fd out = std::move(child->out()), err = std::move(child->err());
  const auto pid = static_cast<uint32_t>(child->pid());
  uint64_t gen;
  {
    auto s = state->slot.lock_ignore_poison();
    // Everything about the new child changes under one lock, so a snapshot never pairs a new pid
    // with an old start time. Going from generation 4 to 5 also retires the watcher of 4.
    ++s->generation;
    s->child.emplace(std::move(*child));
    s->pid = pid;
    s->started = std::chrono::steady_clock::now();
    s->phase = Phase::Running;
    gen = s->generation;
  }
  zlog::info(kTarget, "korvane-daemon sidecar started (pid={}, gen={})", pid, gen);
  fw::spawn_thread("daemon-watch", [state, gen, o = std::make_shared<platform::Fd>(std::move(out)),
                                    e = std::make_shared<platform::Fd>(std::move(err))]() mutable {
    watch(state, gen, std::move(*o), std::move(*e));
  }).detach();
}

void spawn_managed_daemon(fw::App& app) {
  auto state = app.shared_state<DaemonState>();
  if (!state) return;
  spawn_managed_daemon(state, [&app] { return daemon_bin::daemon_path(app); });
}

DaemonStatus restart_daemon(const std::shared_ptr<DaemonState>& state, const Locator& locate) {
  // take_child() advances the generation before the kill, so the old watcher sees itself
  // superseded and does not count this end as a crash.
  if (auto child = state->take_child()) (void)child->signal_group(SIGKILL);
  {
    auto s = state->slot.lock_ignore_poison();
    s->crashes = 0;
    s->last_error.reset();
    s->phase = Phase::Restarting;
  }
  zlog::info(kTarget, "manual daemon restart requested");
  spawn_managed_daemon(state, locate);
  return state->snapshot();
}

DaemonStatus restart_daemon(fw::App& app) {
  auto state = app.shared_state<DaemonState>();
  if (!state) {
    DaemonStatus none;
    none.last_error = "sidecar-not-bundled";
    return none;
  }
  return restart_daemon(state, [&app] { return daemon_bin::daemon_path(app); });
}

fw::Result<DaemonStatus> restart_daemon(fw::App& app, const fw::Webview& caller) {
  ZK_TRY(terminal::assert_local(caller));
  return restart_daemon(app);
}

fw::Json to_json(const DaemonStatus& s) {
  fw::Json j = fw::Json::object();
  j["is_running"] = s.is_running;
  j["is_healthy"] = s.is_healthy;
  j["crashes"] = s.crashes;
  j["total_crashes"] = s.total_crashes;
  j["uptime_ms"] = s.uptime_ms;
  // An absent pid or error leaves its key out instead of writing null.
  if (s.pid) j["pid"] = *s.pid;
  j["restart_exhausted"] = s.restart_exhausted;
  j["auth_failed"] = s.auth_failed;
  if (s.last_error) j["last_error"] = *s.last_error;
  return j;
}

}  // namespace daemon_sv
