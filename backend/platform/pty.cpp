#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace platform::pty {
namespace {

std::string sys_error(int e) { return std::strerror(e); }

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  return std::nullopt;
}

winsize to_winsize(Size s) {
  winsize ws{};
  ws.ws_row = s.rows == 0 ? 1 : s.rows;
  ws.ws_col = s.cols == 0 ? 1 : s.cols;
  return ws;
}

// Waits until `fd` is ready for `events` or `wake_fd` is readable. True when
// `fd` is ready (or reports an error or hang-up, which the next read or write
// turns into its result).
fw::Result<bool> wait_ready(int fd, short events, int wake_fd) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int rc = ::poll(p, wake_fd >= 0 ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fw::err(sys_error(errno));
    }
    if (wake_fd >= 0 && (p[1].revents & POLLIN)) return false;
    if (p[0].revents) return true;
  }
}

fw::Result<fw::Fd> dup_cloexec(int fd) {
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return fw::err(sys_error(errno));
  return fw::Fd(d);
}

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- master

fw::Status Master::resize(Size size) const {
  winsize ws = to_winsize(size);
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return fw::err(sys_error(errno));
  return {};
}

fw::Result<Size> Master::size() const {
  winsize ws{};
  if (::ioctl(fd_.get(), TIOCGWINSZ, &ws) != 0) return fw::err(sys_error(errno));
  return Size{ws.ws_row, ws.ws_col};
}

fw::Result<ReadEnd> Reader::read(char* buf, size_t cap, size_t& n) {
  for (;;) {
    ssize_t r = ::read(fd_.get(), buf, cap);
    if (r > 0) {
      // The terminal hands out at most a few KiB per read: what else is
      // already there comes along at once (never waiting for more), so a
      // busy program's output crosses in a few large pieces instead of
      // many small ones. The end or a failure shows on the next call.
      size_t got = static_cast<size_t>(r);
      while (got < cap) {
        ssize_t more = ::read(fd_.get(), buf + got, cap - got);
        if (more <= 0) break;
        got += static_cast<size_t>(more);
      }
      n = got;
      return ReadEnd::Data;
    }
    if (r == 0) return ReadEnd::Closed;
    if (errno == EINTR) continue;
    if (errno == EIO) return ReadEnd::Closed;
    if (errno == EAGAIN) {
      auto ready = wait_ready(fd_.get(), POLLIN, -1);
      if (!ready) return fw::err(ready.error());
      continue;
    }
    return fw::err(sys_error(errno));
  }
}

fw::Result<size_t> Writer::write_some(const char* data, size_t len, int wake_fd) {
  if (len == 0) return size_t{0};
  for (;;) {
    ssize_t w = ::write(fd_.get(), data, len);
    if (w >= 0) return static_cast<size_t>(w);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fw::err(sys_error(errno));
    auto ready = wait_ready(fd_.get(), POLLOUT, wake_fd);
    if (!ready) return fw::err(ready.error());
    if (!*ready) return size_t{0};
  }
}

fw::Result<size_t> Writer::try_write(const char* data, size_t len) {
  if (len == 0) return size_t{0};
  // Only a descriptor that cannot block is written from the caller's thread.
  int fl = ::fcntl(fd_.get(), F_GETFL);
  if (fl < 0) return fw::err(sys_error(errno));
  if (!(fl & O_NONBLOCK)) return size_t{0};
  for (;;) {
    ssize_t w = ::write(fd_.get(), data, len);
    if (w >= 0) return static_cast<size_t>(w);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return size_t{0};
    return fw::err(sys_error(errno));
  }
}

fw::Status Writer::write_all(std::string_view data) {
  while (!data.empty()) {
    auto n = write_some(data.data(), data.size(), -1);
    if (!n) return fw::err(n.error());
    data.remove_prefix(*n);
  }
  return {};
}

// ---------------------------------------------------------------- child

// The pid stays reserved until the child is reaped, and it is reaped only
// under `mu`, which every signal also takes.
struct Killer::State {
  pid_t pid = -1;
  std::mutex mu;
  bool reaped = false;
  ExitStatus status;
};

fw::Status Killer::hangup() const { return signal(SIGHUP); }

fw::Status Killer::signal(int sig) const {
  if (!state_) return fw::err("no child");
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return {};
  if (::kill(state_->pid, sig) != 0 && errno != ESRCH) return fw::err(sys_error(errno));
  return {};
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    abandon();
    state_ = std::move(o.state_);
  }
  return *this;
}

Child::~Child() { abandon(); }

pid_t Child::pid() const { return state_ ? state_->pid : -1; }

Killer Child::killer() const {
  Killer k;
  k.state_ = state_;
  return k;
}

fw::Result<ExitStatus> Child::wait() {
  if (!state_) return fw::err("no child");
  // Wait without reaping first, so that a concurrent signal never races the
  // release of the pid.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, state_->pid, &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->status;
    return fw::err(fmt::format("wait failed: {}", sys_error(errno)));
  }
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return state_->status;
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(state_->pid, &raw, 0);
    if (r == state_->pid) break;
    if (r < 0 && errno == EINTR) continue;
    return fw::err(fmt::format("wait failed: {}", sys_error(errno)));
  }
  state_->reaped = true;
  state_->status = decode(raw);
  return state_->status;
}

void Child::abandon() {
  auto state = std::move(state_);
  if (!state) return;
  {
    std::lock_guard lock(state->mu);
    if (state->reaped) return;
    ::kill(state->pid, SIGHUP);
  }
  Child orphan;
  orphan.state_ = std::move(state);
  std::thread([c = std::move(orphan)]() mutable {
    (void)c.wait();
    c.state_.reset();
  }).detach();
}

// ---------------------------------------------------------------- pair

fw::Result<Pair> Pair::open(Size size) {
  Pair p;
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return fw::err(sys_error(errno));
  p.master_.reset(m);
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0) return fw::err(sys_error(errno));
  char name[128];
  if (int rc = ::ptsname_r(m, name, sizeof name); rc != 0) return fw::err(sys_error(rc));
  p.slave_path_ = name;
  int s = ::ioctl(m, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) return fw::err(sys_error(errno));
  p.slave_.reset(s);
  winsize ws = to_winsize(size);
  if (::ioctl(m, TIOCSWINSZ, &ws) != 0) return fw::err(sys_error(errno));
  int fl = ::fcntl(m, F_GETFL);
  if (fl < 0 || ::fcntl(m, F_SETFL, fl | O_NONBLOCK) != 0) return fw::err(sys_error(errno));
  return p;
}

fw::Result<Child> Pair::spawn(const SpawnSpec& spec) {
  if (!slave_) return fw::err("the terminal's slave side is already in use");
  if (spec.program.empty()) return fw::err("empty program name");
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(spec.program)) return fw::err("program name contains a NUL byte");
  for (const auto& a : spec.args)
    if (has_nul(a)) return fw::err("argument contains a NUL byte");
  for (const auto& e : spec.env)
    if (has_nul(e) || e.find('=') == std::string::npos || e[0] == '=')
      return fw::err("malformed environment entry");

  std::string exe = spec.program;
  if (exe.find('/') == std::string::npos) {
    auto found = find_program(exe, env_value(spec.env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
    if (!found) return fw::err(sys_error(ENOENT));
    exe = found->string();
  }

  // Everything the child needs exists before the spawn: posix_spawn runs the
  // child in this process's memory until exec, where only the steps below
  // are allowed.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // setsid runs before the file actions: opening the slave by name (without
  // O_NOCTTY) then makes it the new session's controlling terminal.
  posix_spawn_file_actions_addopen(&fa, 0, slave_path_.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent's slave must go now, or the master never reports the end.
  slave_.reset();
  if (rc != 0) return fw::err(sys_error(rc));

  Child c;
  c.state_ = std::make_shared<Killer::State>();
  c.state_->pid = pid;
  return c;
}

fw::Result<Reader> Pair::reader() const {
  auto fd = dup_cloexec(master_.get());
  if (!fd) return fw::err(fd.error());
  return Reader(std::move(*fd));
}

fw::Result<Writer> Pair::writer() const {
  auto fd = dup_cloexec(master_.get());
  if (!fd) return fw::err(fd.error());
  return Writer(std::move(*fd));
}

Master Pair::take_master() { return Master(std::move(master_)); }

}  // namespace platform::pty
