#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "framework/log.h"
#include "platform/utf8_locale.h"

extern char** environ;

namespace platform {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::process";
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string sys_error(int e) { return std::strerror(e); }

std::string show_duration(milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

fw::Fd open_null() { return fw::Fd(::open("/dev/null", O_RDWR | O_CLOEXEC)); }

// A pipe whose both ends are close-on-exec; the child's end is dup2'ed onto
// 0, 1 or 2, which clears the flag on the copy only.
fw::Result<std::pair<fw::Fd, fw::Fd>> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fw::err(sys_error(errno));
  return std::pair<fw::Fd, fw::Fd>(fw::Fd(p[0]), fw::Fd(p[1]));
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

fw::Result<std::vector<std::string>> build_env(const Environment& env) {
  std::map<std::string, std::string> vars;
  auto parent_value = [](const std::string& name) -> const char* { return ::getenv(name.c_str()); };
  if (env.inherit) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  } else {
    for (const auto& name : env.keep)
      if (const char* v = parent_value(name)) vars[name] = v;
  }
  for (const auto& name : env.remove) vars.erase(name);
  if (env.remove_if) std::erase_if(vars, [&](const auto& kv) { return env.remove_if(kv.first); });
  for (const auto& [name, value] : env.set) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
      return fw::err(fmt::format("invalid environment variable name \"{}\"", name));
    if (has_nul(value)) return fw::err(fmt::format("environment variable {} contains a NUL byte", name));
    vars[name] = value;
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [name, value] : vars) out.push_back(name + "=" + value);
  if (env.utf8_locale) ensure_utf8_locale(out);
  return out;
}

std::optional<std::string> env_lookup(const std::vector<std::string>& envp, std::string_view name) {
  for (const auto& e : envp)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

struct Spawned {
  pid_t pid = -1;
  fw::Fd in, out, err;  // the parent's ends of the pipes asked for
};

// Starts the child as leader of a new process group (or session) with the
// given stdio. Redirections: Null -> /dev/null, Pipe -> a fresh pipe,
// Inherit -> this process's descriptor.
fw::Result<Spawned> start(const Command& cmd, Stdio in, Stdio out, Stdio err) {
  if (cmd.program.empty()) return fw::err("empty program name");
  if (has_nul(cmd.program)) return fw::err("program name contains a NUL byte");
  for (const auto& a : cmd.args)
    if (has_nul(a)) return fw::err("argument contains a NUL byte");

  auto envp = build_env(cmd.env);
  if (!envp) return fw::err(envp.error());

  std::string exe = cmd.program;
  if (cmd.program.find('/') == std::string::npos) {
    std::string path = cmd.search_path ? *cmd.search_path
                                       : env_lookup(*envp, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    auto found = find_program(cmd.program, path);
    if (!found) return fw::err(sys_error(ENOENT));
    exe = found->string();
  }
  if (!cmd.cwd.empty()) {
    struct stat st;
    if (::stat(cmd.cwd.c_str(), &st) != 0)
      return fw::err(fmt::format("cannot enter working folder {}: {}", cmd.cwd.string(), sys_error(errno)));
    if (!S_ISDIR(st.st_mode))
      return fw::err(fmt::format("cannot enter working folder {}: {}", cmd.cwd.string(), sys_error(ENOTDIR)));
  }

  Spawned s;
  fw::Fd child_ends[3];
  fw::Fd null_fd;
  const Stdio modes[3] = {in, out, err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) {
      if (!null_fd) {
        null_fd = open_null();
        if (!null_fd) return fw::err(fmt::format("cannot open /dev/null: {}", sys_error(errno)));
      }
    } else if (modes[i] == Stdio::Pipe) {
      auto p = make_pipe();
      if (!p) return fw::err(p.error());
      fw::Fd& parent_end = i == 0 ? s.in : i == 1 ? s.out : s.err;
      if (i == 0) {
        child_ends[i] = std::move(p->first);
        parent_end = std::move(p->second);
      } else {
        child_ends[i] = std::move(p->second);
        parent_end = std::move(p->first);
      }
    }
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) posix_spawn_file_actions_adddup2(&fa, null_fd.get(), i);
    else if (modes[i] == Stdio::Pipe) posix_spawn_file_actions_adddup2(&fa, child_ends[i].get(), i);
  }
  // Nothing but the three standard streams reaches the child: descriptors
  // that libraries opened without close-on-exec (the log file, a CA bundle,
  // a random source, a toolkit's pipes) would otherwise stay open in every
  // program this process starts, for as long as that program runs.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cmd.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd.c_str());

  // The child starts with no blocked signals and default dispositions, whatever
  // this process (or the thread calling us) has set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (auto& e : *envp) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  int rc = ::posix_spawn(&s.pid, exe.c_str(), &fa, &attr, argv.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fw::err(sys_error(rc));
  return s;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // The descriptor comes back close-on-exec.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

}  // namespace

// ---------------------------------------------------------------- small types

Environment Environment::only(std::map<std::string, std::string> vars) {
  Environment e;
  e.inherit = false;
  e.set = std::move(vars);
  return e;
}

Environment Environment::inherited(std::map<std::string, std::string> overrides) {
  Environment e;
  e.set = std::move(overrides);
  return e;
}

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit code {}", *code);
  if (signal) return fmt::format("signal {}", *signal);
  return "unknown status";
}

std::optional<std::filesystem::path> find_program(std::string_view program, std::string_view path) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path p(program);
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    // The child may start in another folder: a relative PATH entry is
    // resolved against ours, where the look-up happened.
    if (candidate.is_relative()) {
      std::error_code ec;
      candidate = std::filesystem::absolute(candidate, ec);
      if (ec) continue;
    }
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- child state

// The child's pid stays reserved until it is reaped, and it is reaped only
// under `mu`, which every signal also takes: a signal can never reach a
// process that merely reused the pid.
struct Child::State {
  pid_t pid = -1;
  fw::Fd pidfd;  // readable once the child has ended; invalid on kernels without pidfd
  std::string kind;
  std::mutex mu;
  bool reaped = false;
  ExitStatus status;

  // Waits until the child has ended, without reaping it. Nothing as the
  // deadline means no limit. False when the deadline passed first.
  fw::Result<bool> wait_ended(std::optional<Clock::time_point> until) {
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (reaped) return true;
      }
      siginfo_t info{};
      if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(mu);
        if (reaped) return true;  // another thread reaped it in between
        return fw::err(fmt::format("wait failed: {}", sys_error(errno)));
      }
      if (info.si_pid == pid) return true;
      int timeout = -1;
      if (until) {
        auto left = std::chrono::duration_cast<milliseconds>(*until - Clock::now()).count();
        if (left <= 0) return false;
        timeout = static_cast<int>(std::min<long long>(left, 1'000'000));
      }
      if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        int rc = ::poll(&p, 1, timeout);
        if (rc < 0 && errno != EINTR) return fw::err(fmt::format("wait failed: {}", sys_error(errno)));
      } else {
        // No pidfd: poll the status in short steps.
        int step = timeout < 0 ? 10 : std::min(timeout, 10);
        std::this_thread::sleep_for(milliseconds(step));
      }
    }
  }

  // Reaps the child (it must have ended, or the call blocks until it does).
  fw::Result<ExitStatus> reap() {
    std::lock_guard lock(mu);
    if (reaped) return status;
    int raw = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &raw, 0);
      if (r == pid) break;
      if (r < 0 && errno == EINTR) continue;
      return fw::err(fmt::format("wait failed: {}", sys_error(errno)));
    }
    reaped = true;
    status = decode(raw);
    pidfd.reset();
    return status;
  }

  fw::Status signal_group(int sig) {
    std::lock_guard lock(mu);
    if (reaped) return {};
    if (::kill(-pid, sig) != 0 && errno != ESRCH) return fw::err(sys_error(errno));
    // A stopped member acts on SIGTERM only once it runs again.
    if (sig == SIGTERM) ::kill(-pid, SIGCONT);
    return {};
  }

  fw::Result<std::optional<ExitStatus>> try_wait() {
    auto ended = wait_ended(Clock::now());
    if (!ended) return fw::err(ended.error());
    if (!*ended) return std::optional<ExitStatus>();
    auto st = reap();
    if (!st) return fw::err(st.error());
    return std::optional<ExitStatus>(*st);
  }
};

Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    abandon();
    state_ = std::move(o.state_);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() { abandon(); }

void Child::abandon() {
  auto state = std::move(state_);
  if (!state) return;
  {
    std::lock_guard lock(state->mu);
    if (state->reaped) return;
  }
  // Nobody waits for it any more: reap it whenever it ends so that it does
  // not stay a zombie.
  std::thread([s = std::move(state)] {
    if (s->wait_ended(std::nullopt).value_or(false)) (void)s->reap();
  }).detach();
}

pid_t Child::pid() const { return state_->pid; }
fw::Fd& Child::in() { return in_; }
fw::Fd& Child::out() { return out_; }
fw::Fd& Child::err() { return err_; }

fw::Result<std::optional<ExitStatus>> Child::try_wait() { return state_->try_wait(); }

fw::Result<ExitStatus> Child::wait() {
  auto ended = state_->wait_ended(std::nullopt);
  if (!ended) return fw::err(ended.error());
  return state_->reap();
}

fw::Result<std::optional<ExitStatus>> Child::wait_for(milliseconds timeout) {
  auto ended = state_->wait_ended(Clock::now() + timeout);
  if (!ended) return fw::err(ended.error());
  if (!*ended) return std::optional<ExitStatus>();
  auto st = state_->reap();
  if (!st) return fw::err(st.error());
  return std::optional<ExitStatus>(*st);
}

fw::Status Child::signal_group(int sig) { return state_->signal_group(sig); }

fw::Result<ExitStatus> Child::terminate(std::string_view why, milliseconds grace) {
  auto now = state_->try_wait();
  if (now && *now) return **now;
  zlog::warn(kTarget, "{} (pid {}): {}; sending SIGTERM to its process group", state_->kind, state_->pid, why);
  ZK_TRY(state_->signal_group(SIGTERM));
  auto ended = state_->wait_ended(Clock::now() + grace);
  if (!ended) return fw::err(ended.error());
  if (!*ended) {
    zlog::warn(kTarget, "{} (pid {}) still running {} after SIGTERM; sending SIGKILL to its process group",
               state_->kind, state_->pid, show_duration(grace));
    ZK_TRY(state_->signal_group(SIGKILL));
  }
  return state_->reap();
}

fw::Result<Child> spawn(const Command& cmd, const SpawnOptions& opts) {
  auto s = start(cmd, opts.in, opts.out, opts.err);
  if (!s) return fw::err(s.error());
  Child c;
  c.state_ = std::make_shared<Child::State>();
  c.state_->pid = s->pid;
  c.state_->pidfd.reset(open_pidfd(s->pid));
  c.state_->kind = opts.kind.empty() ? cmd.program : opts.kind;
  c.in_ = std::move(s->in);
  c.out_ = std::move(s->out);
  c.err_ = std::move(s->err);
  return c;
}

// ---------------------------------------------------------------- one-shot

namespace {

// Counts finished readers so that the runner can wait for them with a limit.
class Latch {
 public:
  explicit Latch(int n) : left_(n) {}
  void done() {
    std::lock_guard lock(mu_);
    if (--left_ == 0) cv_.notify_all();
  }
  bool wait_until(Clock::time_point until) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, until, [&] { return left_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

struct Capture {
  OutputSpec spec;
  std::string data;
  bool truncated = false;
  bool eof = false;

  void add(const char* p, size_t n) {
    if (spec.keep_tail) {
      data.append(p, n);
      // Trim in batches so that a long stream costs amortised linear time.
      if (data.size() > 2 * spec.cap + 65536) {
        data.erase(0, data.size() - spec.cap);
        truncated = true;
      }
      return;
    }
    size_t room = spec.cap > data.size() ? spec.cap - data.size() : 0;
    if (n > room) truncated = true;
    data.append(p, std::min(n, room));
  }
  void finish() {
    if (spec.keep_tail && data.size() > spec.cap) {
      data.erase(0, data.size() - spec.cap);
      truncated = true;
    }
    if (!eof) truncated = true;
  }
};

// Reads until end of stream or until `stop` becomes readable; keeps reading
// past the cap so that the child never blocks on a full pipe.
void drain(int fd, int stop, Capture& c) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents == 0) return;  // only the stop request
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (n == 0) {
      c.eof = true;
      return;
    }
    c.add(buf.data(), static_cast<size_t>(n));
  }
}

// Writes the bytes, then closes the pipe so the child sees end of input.
// A child that exits without reading makes write fail with EPIPE; the SIGPIPE
// that comes with it is blocked on this thread and taken off again, so it
// never reaches the rest of the application.
void feed(fw::Fd fd, std::string_view bytes, int stop) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  size_t off = 0;
  while (off < bytes.size()) {
    pollfd p[2] = {{fd.get(), POLLOUT, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EPIPE) {
        timespec zero{0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
      }
      break;
    }
    off += static_cast<size_t>(n);
  }
}

}  // namespace

fw::Result<RunResult> run(const Command& cmd, const RunOptions& opts) {
  // Created first: without it the readers could not be told to stop.
  fw::Fd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop) return fw::err(sys_error(errno));
  const bool feed_input = opts.stdin_bytes.has_value();
  auto s = start(cmd, feed_input ? Stdio::Pipe : Stdio::Null, opts.out.capture ? Stdio::Pipe : Stdio::Null,
                 opts.err.capture ? Stdio::Pipe : Stdio::Null);
  if (!s) return fw::err(s.error());
  const auto started = Clock::now();

  Child::State st;
  st.pid = s->pid;
  st.pidfd.reset(open_pidfd(s->pid));
  st.kind = opts.kind.empty() ? cmd.program : opts.kind;

  Capture out, err;
  out.spec = opts.out;
  err.spec = opts.err;
  Latch readers((s->out ? 1 : 0) + (s->err ? 1 : 0));
  std::vector<std::thread> threads;
  const int stop_fd = stop.get();
  for (auto [fd, cap] : {std::pair{&s->out, &out}, std::pair{&s->err, &err}}) {
    if (!*fd) continue;
    threads.emplace_back([fd = std::move(*fd), cap, stop_fd, &readers]() mutable {
      drain(fd.get(), stop_fd, *cap);
      readers.done();
    });
  }
  if (feed_input) {
    if (opts.stdin_bytes->empty()) s->in.reset();
    else threads.emplace_back([fd = std::move(s->in), bytes = std::string_view(*opts.stdin_bytes), stop_fd]() mutable {
      feed(std::move(fd), bytes, stop_fd);
    });
  }

  RunResult result;
  const auto deadline = started + opts.deadline;
  auto ended = st.wait_ended(deadline);
  bool exited = ended.value_or(false);
  bool streams_done = exited && readers.wait_until(deadline);

  if (!ended) {
    // The status is gone (someone else reaped the pid): signalling the group
    // could hit a stranger that reused the number. Only bound the reading.
    result.wait_error = ended.error();
    readers.wait_until(deadline);
  } else if (!exited || !streams_done) {
    result.timed_out = !exited;
    zlog::warn(kTarget, "{} (pid {}) {} after its {} deadline; sending SIGTERM to its process group", st.kind,
               st.pid, exited ? "left its output open" : "still running", show_duration(opts.deadline));
    (void)st.signal_group(SIGTERM);
    const auto grace_end = Clock::now() + opts.grace;
    if (!exited) exited = st.wait_ended(grace_end).value_or(false);
    streams_done = exited && readers.wait_until(grace_end);
    if (!exited || !streams_done) {
      zlog::warn(kTarget, "{} (pid {}) outlived the {} grace period; sending SIGKILL to its process group", st.kind,
                 st.pid, show_duration(opts.grace));
      (void)st.signal_group(SIGKILL);
    }
    // Something outside the group may still hold a pipe open; give it one more
    // grace period, then stop reading.
    if (!streams_done) streams_done = readers.wait_until(Clock::now() + opts.grace);
  }

  if (ended) {
    auto status = st.reap();
    if (status) result.status = *status;
    else result.wait_error = status.error();
  }

  uint64_t one = 1;
  (void)!::write(stop.get(), &one, sizeof one);
  for (auto& t : threads) t.join();
  out.finish();
  err.finish();
  result.out = std::move(out.data);
  result.err = std::move(err.data);
  result.out_truncated = opts.out.capture && out.truncated;
  result.err_truncated = opts.err.capture && err.truncated;
  return result;
}

}  // namespace platform
