/*
 * Keeps the daemon running: starts it, logs its output, restarts it after crashes with growing
 * delays, and stops trying after too many crashes or a rejected token. Each start runs launch()
 * with the state's launch mutex held, which stores the child under a new generation and starts a
 * detached watcher thread. When the daemon ends, that watcher handles the end itself and may call
 * launch() again, which creates its successor. Locks are taken in the order launch, then slot, and
 * the slot is released before sleeping, spawning or emitting events. A watcher rechecks its
 * generation after each unlocked stretch, because a restart or the exit may have happened
 * meanwhile.
 */
#include "setup/daemon_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/daemon_bin.h"

namespace daemon_sv {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::daemon";
// Also bounds how late a quiet daemon's end or replacement is noticed, since the watcher looks at
// the slot after each wait.
constexpr auto kPollEvery = std::chrono::milliseconds(100);
// A line longer than this is logged in pieces.
constexpr size_t kMaxLine = 64 * 1024;
// Output still arriving after the daemon ended (a child of it holds the
// pipes) is read this far, then the end is handled.
constexpr int kDrainReads = 64;

// Copied into each watcher thread, so the shared pointer keeps the state alive for as long as a
// watcher needs it.
struct Ctx {
  std::shared_ptr<DaemonState> state;
  Locator locate;
  Emit emit;
};

std::string debug_code(std::optional<int> code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

void emit(const Ctx& ctx, const char* event, const fw::Json& payload) {
  // An empty callback is allowed and means that no events are sent.
  if (ctx.emit) ctx.emit(event, payload);
}

// True when the watcher of `gen` may no longer act: its launch was replaced
// or taken away. Call with the slot locked.
bool superseded(const DaemonState::Slot& s, uint64_t gen) {
  // take_child() changes both values, but a manual restart then sets the phase to Restarting; from
  // there on only the generation gives the old watcher away.
  return s.phase == Phase::Stopped || s.generation != gen;
}

// One output stream of the daemon, cut into lines.
struct Stream {
  // -1 once closed; this keeps poll() from looking at it and prevents a second close.
  int fd = -1;
  bool is_err = false;
  std::string pending;
};

// What the watcher learned from the output so far.
struct Seen {
  // Stays true once set, since the marker may be printed well before the process ends.
  bool marker = false;
};

void log_line(std::string line, bool is_err, Seen& seen) {
  // Invalid bytes are replaced first, so the marker test and the log both work on valid text.
  std::string text = text::lossy_utf8(line);
  seen.marker = seen.marker || line_has_auth_marker(text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // Standard output is logged as info; standard error is a warning unless the line carries an INFO
  // or DEBUG level.
  const bool quiet = !is_err || text.find(" INFO ") != std::string::npos || text.find(" DEBUG ") != std::string::npos;
  if (quiet) zlog::info(kTarget, "[daemon] {}", text);
  else zlog::warn(kTarget, "[daemon] {}", text);
}

// Reads what is there; false once the stream has ended.
bool read_some(Stream& st, Seen& seen) {
  char buf[8192];
  ssize_t n = ::read(st.fd, buf, sizeof buf);
  // The descriptors are non-blocking, so "nothing there yet" is an ordinary answer and the stream
  // stays open.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    // A last line without a newline would otherwise be lost, and it could be the auth marker.
    if (!st.pending.empty()) log_line(std::exchange(st.pending, {}), st.is_err, seen);
    ::close(st.fd);
    st.fd = -1;
    return false;
  }
  st.pending.append(buf, static_cast<size_t>(n));
  size_t nl;
  // Only complete lines are logged; the tail after the last newline waits for the next read.
  while ((nl = st.pending.find('\n')) != std::string::npos) {
    log_line(st.pending.substr(0, nl), st.is_err, seen);
    st.pending.erase(0, nl + 1);
  }
  // Keeps output without newlines from growing the buffer without end: 60000 waiting bytes plus a
  // read of 8192 exceed 65536 and are logged at once.
  if (st.pending.size() > kMaxLine) log_line(std::exchange(st.pending, {}), st.is_err, seen);
  return true;
}

// Waits up to `timeout` for output and reads it; true when something was read.
bool pump(Stream (&streams)[2], Seen& seen, int timeout_ms) {
  pollfd fds[2];
  for (int i = 0; i < 2; ++i) fds[i] = {streams[i].fd, POLLIN, 0};
  if (streams[0].fd < 0 && streams[1].fd < 0) {
    // With both pipes closed there is nothing to poll, so this sleep keeps the watcher's loop from
    // spinning while the daemon lives on.
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  int r = ::poll(fds, 2, timeout_ms);
  // A timeout and an interrupted poll both count as nothing read; the watcher's main loop just
  // comes round again.
  if (r <= 0) return false;
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    if (streams[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    read_some(streams[i], seen);
    // Reaching the end of a stream counts too, so the final drain takes another turn for the other
    // stream.
    any = true;
  }
  return any;
}

// Declared early because the two call each other in a circle: a crash launches a new daemon, whose
// watcher may handle the next crash.
void launch(const Ctx& ctx);

void handle_auth_failure(const Ctx& ctx, uint64_t gen, std::optional<int> code, bool marker) {
  {
    auto s = ctx.state->slot.lock_ignore_poison();
    if (superseded(*s, gen)) {
      zlog::info(kTarget, "auth failure for gen={} superseded; ignoring", gen);
      return;
    }
    // Set under the same lock as the check above, so a restart cannot come between them and have
    // its new phase overwritten. No retry follows: the same token would be refused again.
    s->phase = Phase::AuthFailed;
    s->last_error = "auth-failed";
    s->child.reset();
  }
  zlog::error(kTarget,
              "korvane-daemon rejected by server (auth): exit={} marker={}. Not restarting — the daemon token must be "
              "re-issued.",
              debug_code(code), marker);
  fw::Json p = fw::Json::object();
  p["reason"] = "auth-failed";
  if (code) p["exit_code"] = *code;
  p["marker_seen"] = marker;
  emit(ctx, "daemon-auth-failed", p);
}

// Runs on the thread of the watcher whose daemon ended, so the back-off sleep holds up nothing
// else.
void handle_crash(const Ctx& ctx, uint64_t gen, std::optional<int> code) {
  uint32_t crashes, total;
  std::optional<std::string> reason;
  {
    auto s = ctx.state->slot.lock_ignore_poison();
    if (superseded(*s, gen)) {
      zlog::info(kTarget, "crash for gen={} superseded; ignoring", gen);
      return;
    }
    // A daemon that ran long enough before this crash had recovered, even if
    // the watcher did not get round to clearing the count.
    if (std::chrono::steady_clock::now() - s->started >= recovery_time()) s->crashes = 0;
    crashes = ++s->crashes;
    total = ++s->total_crashes;
    s->last_error = code ? fmt::format("exit-{}", *code) : std::string("killed");
    // The limit counts restarts, not crashes: with a limit of N, crashes 1 to N are each retried
    // and crash N+1 gives up.
    s->phase = crashes > kRestartLimit ? Phase::Failed : Phase::Restarting;
    s->child.reset();
    reason = s->last_error;
  }
  const bool exhausted = crashes > kRestartLimit;
  const auto delay = backoff_delay(crashes);
  fw::Json p = fw::Json::object();
  p["crashes"] = crashes;
  p["total_crashes"] = total;
  p["restart_exhausted"] = exhausted;
  // Left out when giving up, since no retry will come. For the third crash in a row it is 2000.
  if (!exhausted) p["next_retry_ms"] = static_cast<uint64_t>(delay.count());
  if (reason) p["reason"] = *reason;
  emit(ctx, "daemon-crashed", p);
  if (exhausted) {
    zlog::error(kTarget, "korvane-daemon exceeded restart limit ({}); giving up until manual restart", kRestartLimit);
    return;
  }
  zlog::warn(kTarget, "korvane-daemon crash #{}; restarting in {}ms (backoff)", crashes, delay.count());
  // No lock is held while sleeping, so a manual restart or the exit can go ahead; the check below
  // then finds the generation changed.
  std::this_thread::sleep_for(delay);
  {
    // Held across the check and the launch, so a manual restart cannot slip
    // in between and leave two daemons running.
    std::lock_guard launching(ctx.state->launch);
    {
      // The inner block releases the slot before launch(), which locks it again itself.
      auto s = ctx.state->slot.lock_ignore_poison();
      if (superseded(*s, gen)) {
        zlog::info(kTarget, "restart for gen={} superseded during backoff; aborting", gen);
        return;
      }
    }
    launch(ctx);
  }
  {
    auto s = ctx.state->slot.lock_ignore_poison();
    // launch() returns nothing, so the phase tells whether the start worked. The crash count stays
    // as it is: a daemon that soon crashes again gets the next longer delay.
    if (s->phase != Phase::Running) return;
    s->last_error.reset();
    total = s->total_crashes;
  }
  zlog::info(kTarget, "korvane-daemon recovered after crash");
  emit(ctx, "daemon-recovered", fw::Json{{"total_crashes", total}});
}

// The watcher of one launch: logs the output, clears the crash count once
// the daemon has run long enough, and handles its end.
void monitor_daemon(Ctx ctx, uint64_t gen, fw::Fd out, fw::Fd err) {
  // The raw descriptors belong to the streams from here on and are closed by read_some() or
  // close_streams().
  Stream streams[2] = {{out.release(), false, {}}, {err.release(), true, {}}};
  for (auto& st : streams)
    if (st.fd >= 0) ::fcntl(st.fd, F_SETFL, ::fcntl(st.fd, F_GETFL) | O_NONBLOCK);
  Seen seen;
  std::optional<platform::ExitStatus> ended;
  auto close_streams = [&] {
    for (auto& st : streams)
      if (st.fd >= 0) ::close(st.fd), st.fd = -1;
  };
  // The end is read from the process status, not from the pipes, because a child of the daemon may
  // keep them open after it is gone.
  while (!ended) {
    pump(streams, seen, static_cast<int>(kPollEvery.count()));
    bool replaced = false;
    {
      auto s = ctx.state->slot.lock_ignore_poison();
      // The slot is checked before try_wait(), so this watcher never collects the status of a
      // newer daemon.
      if (superseded(*s, gen) || !s->child) {
        replaced = true;
      } else {
        // Clearing the count makes the next crash start at the shortest delay again.
        if (s->crashes > 0 && std::chrono::steady_clock::now() - s->started >= recovery_time()) s->crashes = 0;
        // Three answers are possible: an error, an empty value while the daemon runs, or its exit
        // status.
        auto st = s->child->try_wait();
        if (!st) {
          zlog::warn(kTarget, "korvane-daemon stream error: {}", st.error());
          // The status cannot be read: count it as an end without a code.
          ended = platform::ExitStatus{};
        } else if (*st) {
          ended = **st;
        }
      }
    }
    if (replaced) {
      close_streams();
      zlog::info(kTarget, "korvane-daemon monitor gen={} superseded; no restart", gen);
      return;
    }
  }
  // Lines written before the end are in the pipes already.
  for (int i = 0; i < kDrainReads && pump(streams, seen, 0); ++i) {
  }
  close_streams();
  zlog::warn(kTarget, "korvane-daemon exited: code={} (gen={})", debug_code(ended->code), gen);
  {
    // The drain above ran without the lock, so the daemon may have been replaced since the loop
    // ended.
    auto s = ctx.state->slot.lock_ignore_poison();
    if (superseded(*s, gen)) {
      zlog::info(kTarget, "korvane-daemon monitor gen={} superseded; no restart", gen);
      return;
    }
  }
  // Either sign is enough: the marker line in the output or exit code 3. An end without a code
  // never equals 3, so without the marker it counts as a crash.
  if (seen.marker || ended->code == 3) handle_auth_failure(ctx, gen, ended->code, seen.marker);
  else handle_crash(ctx, gen, ended->code);
}

// Locates and starts the daemon and its watcher. The caller holds the
// state's launch lock.
void launch(const Ctx& ctx) {
  auto path = ctx.locate();
  if (!path) {
    zlog::error(kTarget, "daemon not found: {}. UI will run without a local daemon.", path.error());
    auto s = ctx.state->slot.lock_ignore_poison();
    // Idle lets any later gate try again, whereas Failed below waits for a new token or a manual
    // restart.
    s->phase = Phase::Idle;
    s->last_error = "sidecar-not-bundled";
    return;
  }
  publish_daemon_path(*path);
  platform::Command cmd;
  cmd.program = path->string();
  cmd.env = platform::Environment::inherited({{"PATH", env_path::user_path()}});
  // The daemon reads and writes the person's conversations, Korean included.
  cmd.env.utf8_locale = true;
  platform::SpawnOptions opts;
  opts.kind = "korvane-daemon";
  auto child = platform::spawn(cmd, opts);
  if (!child) {
    zlog::error(kTarget, "failed to spawn korvane-daemon: {}", child.error());
    auto s = ctx.state->slot.lock_ignore_poison();
    s->phase = Phase::Failed;
    s->last_error = "spawn-failed";
    return;
  }
  // The pipes go to the watcher and the child to the slot, so they are taken out before the child
  // is moved.
  fw::Fd out = std::move(child->out()), err = std::move(child->err());
  const auto pid = static_cast<uint32_t>(child->pid());
  uint64_t gen = 0;
  std::optional<platform::Child> unwanted;
  {
    auto s = ctx.state->slot.lock_ignore_poison();
    // Checking and storing under one lock leaves no gap: take_child() at exit either finds this
    // child in the slot or has already set Stopped, which is seen here.
    if (s->phase == Phase::Stopped) {
      // The exit handler took the daemon away while this one was starting.
      unwanted = std::move(*child);
    } else {
      ++s->generation;
      s->child.emplace(std::move(*child));
      s->pid = pid;
      s->started = std::chrono::steady_clock::now();
      s->phase = Phase::Running;
      gen = s->generation;
    }
  }
  // Done after the slot is released, so ending the process does not block others that need the
  // state.
  if (unwanted) {
    (void)unwanted->terminate("the application is stopping", std::chrono::milliseconds(150));
    return;
  }
  zlog::info(kTarget, "korvane-daemon sidecar started (pid={}, gen={})", pid, gen);
  // Counted before the thread exists, so nobody waiting for zero can miss a watcher that is about
  // to start.
  ++ctx.state->watchers;
  fw::spawn_thread("daemon-watch", [ctx, gen, o = std::make_shared<fw::Fd>(std::move(out)),
                                    e = std::make_shared<fw::Fd>(std::move(err))]() mutable {
    struct Done {
      DaemonState& s;
      // A destructor lowers the count on every way out of the watcher, early returns included.
      ~Done() { --s.watchers; }
    } done{*ctx.state};
    monitor_daemon(ctx, gen, std::move(*o), std::move(*e));
  }).detach();
}

Ctx app_ctx(fw::App& app, std::shared_ptr<DaemonState> state) {
  // The callbacks keep a plain pointer, so the application object must outlive every watcher
  // thread.
  fw::App* a = &app;
  return {std::move(state), [a] { return daemon_bin::daemon_path(*a); },
          [a](const std::string& event, const fw::Json& payload) { a->emit(event, payload); }};
}

}  // namespace

std::chrono::milliseconds backoff_delay(uint32_t crashes) {
  // Crashes 1 to 5 give 500, 1000, 2000, 4000 and 5000 ms, the fifth cut down from 8000. Capping
  // the shift at 16 keeps a large count from shifting past the width of the integer.
  const uint32_t shift = std::min<uint32_t>(crashes == 0 ? 0 : crashes - 1, 16);
  return std::chrono::milliseconds(std::min<uint64_t>(500ull << shift, 5000));
}

std::chrono::milliseconds recovery_time() {
#ifdef ZK_TEST_BUILD
  if (const char* v = std::getenv("ZK_TEST_DAEMON_RECOVERY_MS"); v && *v) return std::chrono::milliseconds(std::atoll(v));
#endif
  return std::chrono::seconds(60);
}

bool line_has_auth_marker(std::string_view line) {
  const char* ws = " \t\r\n\v\f";
  auto b = line.find_first_not_of(ws);
  if (b == std::string_view::npos) return false;
  // The whole trimmed line must match, so a log message that merely mentions the marker does not
  // stop the restarts.
  return line.substr(b, line.find_last_not_of(ws) - b + 1) == "DAEMON_AUTH_FAILED";
}

void publish_daemon_path(const std::filesystem::path& exe) {
  // Recording the path is best effort: a failure here does not keep the daemon from starting.
  auto dot = fw::dot_dir();
  if (!dot) return;
  auto s = fw::ensure_private_dir(*dot);
  if (s) s = fw::atomic_write(*dot / "daemon-path", exe.string(), 0600);
  if (!s) zlog::warn(kTarget, "could not record the daemon's path: {}", s.error());
}

void spawn_managed_daemon(const std::shared_ptr<DaemonState>& state, const Locator& locate, const Emit& emit) {
  std::lock_guard launching(state->launch);
  launch(Ctx{state, locate, emit});
}

void spawn_managed_daemon(fw::App& app) {
  auto state = app.shared_state<DaemonState>();
  if (!state) return;
  auto ctx = app_ctx(app, state);
  spawn_managed_daemon(state, ctx.locate, ctx.emit);
}

bool spawn_if(const std::shared_ptr<DaemonState>& state, const Locator& locate, const Emit& emit,
              const std::function<bool(Phase)>& allowed) {
  std::lock_guard launching(state->launch);
  {
    auto s = state->slot.lock_ignore_poison();
    // The predicate runs with the slot locked, so it must decide from the phase it is given and
    // not lock the state again. Asking here, under the launch lock, settles a race between two
    // callers that both saw a stopped daemon.
    if (s->child || !allowed(s->phase)) return false;
    // As after a manual restart: what stopped the last daemon is over.
    s->crashes = 0;
    s->last_error.reset();
  }
  launch(Ctx{state, locate, emit});
  // True means that a launch was attempted; whether it worked is in the state.
  return true;
}

bool spawn_if(fw::App& app, const std::function<bool(Phase)>& allowed) {
  auto state = app.shared_state<DaemonState>();
  if (!state) return false;
  auto ctx = app_ctx(app, state);
  return spawn_if(state, ctx.locate, ctx.emit, allowed);
}

DaemonStatus restart_daemon(const std::shared_ptr<DaemonState>& state, const Locator& locate, const Emit& emit) {
  {
    std::lock_guard launching(state->launch);
    // Waiting for the launch lock first means a start already under way has stored its child,
    // which is then taken here. The signal goes to the process group, so the daemon's children in
    // it end too.
    if (auto child = state->take_child()) (void)child->signal_group(SIGKILL);
    {
      auto s = state->slot.lock_ignore_poison();
      s->crashes = 0;
      s->last_error.reset();
      // Must replace the Stopped that take_child() just set, or launch() would take this for an
      // exit and end the new daemon at once.
      s->phase = Phase::Restarting;
    }
    zlog::info(kTarget, "manual daemon restart requested");
    launch(Ctx{state, locate, emit});
  }
  return state->snapshot();
}

DaemonStatus restart_daemon(fw::App& app) {
  auto state = app.shared_state<DaemonState>();
  if (!state) {
    DaemonStatus none;
    none.last_error = "sidecar-not-bundled";
    return none;
  }
  auto ctx = app_ctx(app, state);
  return restart_daemon(state, ctx.locate, ctx.emit);
}

fw::Json to_json(const DaemonStatus& s) {
  fw::Json j = fw::Json::object();
  j["is_running"] = s.is_running;
  j["is_healthy"] = s.is_healthy;
  j["crashes"] = s.crashes;
  j["total_crashes"] = s.total_crashes;
  j["uptime_ms"] = s.uptime_ms;
  // The pid and the last error are written only when present; the other keys are in every answer.
  if (s.pid) j["pid"] = *s.pid;
  j["restart_exhausted"] = s.restart_exhausted;
  j["auth_failed"] = s.auth_failed;
  if (s.last_error) j["last_error"] = *s.last_error;
  return j;
}

}  // namespace daemon_sv
