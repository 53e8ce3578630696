#include "control/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "control/control_state.h"
#include "control/mcp_script.h"
#include "framework/dirs.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "framework/text.h"

namespace control {
namespace {

constexpr size_t kReadChunk = 8192;

std::atomic<size_t> g_clients{0};
std::atomic<size_t> g_max_clients{kMaxClients};
#ifdef ZK_TEST_BUILD
std::mutex g_timeouts_mu;
std::optional<Timeouts> g_timeouts;

// The harness runs as a child of the tests: they shorten the waits through
// the environment.
std::optional<std::chrono::milliseconds> env_ms(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  if (*end || n <= 0) return std::nullopt;
  return std::chrono::milliseconds(n);
}
#endif

std::string sys_error(int e) { return std::strerror(e); }

// Listeners that start() brought up, for stop_listening().
std::mutex g_listeners_mu;
std::vector<int> g_listeners;
std::atomic<bool> g_stopped{false};

// Holds an exclusive lock on a file beside the socket while an instance
// probes, removes and binds the socket path.
class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& socket) {
    std::string p = socket.string() + ".lock";
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;  // an unwritable folder: go on without the lock
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~PathLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  int fd_ = -1;
};

fw::Result<sockaddr_un> address(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof(a.sun_path)) return fw::err(fmt::format("socket path too long ({} bytes)", s.size()));
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

bool someone_listens(const sockaddr_un& a) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

void write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<std::filesystem::path> socket_path() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return fw::dot_dir(home) / "control.sock";
}

fw::Result<std::optional<int>> bind_listener(const std::filesystem::path& path) {
  auto addr = address(path);
  if (!addr) return fw::err(addr.error());
  PathLock lock(path);
  if (someone_listens(*addr)) return std::optional<int>();
  ::unlink(path.c_str());  // a stale socket of a dead instance, or nothing
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fw::err(sys_error(errno));
  // Linux gives the socket file the mode of the unbound socket's inode (less
  // the umask): the file never exists with wider permissions.
  ::fchmod(fd, 0600);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return fw::err(sys_error(e));
  }
  ::chmod(path.c_str(), 0600);
  return std::optional<int>(fd);
}

void start(fw::App& app) {
  write_mcp_script(app);
  auto path = socket_path();
  if (!path) return;
  if (path->has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    ::chmod(path->parent_path().c_str(), 0700);
  }
  auto fd = bind_listener(*path);
  if (!fd) {
    zlog::warn(kTarget, "control socket bind failed: {}", fd.error());
    return;
  }
  if (!*fd) {
    zlog::warn(kTarget, "control socket already served by another instance");
    return;
  }
  int listen_fd = **fd;
  {
    std::lock_guard lk(g_listeners_mu);
    g_listeners.push_back(listen_fd);
  }
  fw::App* a = &app;
  fw::spawn_thread("control-accept", [listen_fd, a] { accept_loop(listen_fd, *a); }).detach();
}

void stop_listening() {
  std::lock_guard lk(g_listeners_mu);
  g_stopped = true;
  // shutdown() wakes the accept loop and refuses new connections at once;
  // the descriptor itself stays open so that no other file can take its
  // number while the loop may still use it.
  for (int fd : g_listeners) ::shutdown(fd, SHUT_RDWR);
  g_listeners.clear();
}

void accept_loop(int listen_fd, fw::App& app) {
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      int e = errno;
      if (e == EINTR || e == ECONNABORTED) continue;
      if (e == EBADF || e == ENOTSOCK || e == EINVAL) {
        if (g_stopped) return;
        zlog::warn(kTarget, "control socket accept loop ended: {}", sys_error(e));
        return;
      }
      // Out of descriptors or memory: wait instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (g_clients.fetch_add(1) >= g_max_clients.load()) {
      g_clients.fetch_sub(1);
      ::close(c);
      zlog::warn(kTarget, "control socket busy: {} clients served at once; connection closed", g_max_clients.load());
      continue;
    }
    fw::App* a = &app;
    try {
      fw::spawn_thread("control-client", [c, a] {
        serve_client(c, *a);
        g_clients.fetch_sub(1);
      }).detach();
    } catch (const std::exception&) {
      g_clients.fetch_sub(1);
      ::close(c);
    }
  }
}

Timeouts timeouts() {
#ifdef ZK_TEST_BUILD
  {
    std::lock_guard lk(g_timeouts_mu);
    if (g_timeouts) return *g_timeouts;
  }
  Timeouts t;
  if (auto v = env_ms("ZK_TEST_CONTROL_READ_MS")) t.read = *v;
  if (auto v = env_ms("ZK_TEST_CONTROL_REPLY_MS")) t.reply = *v;
  return t;
#else
  return Timeouts{};
#endif
}

std::optional<std::string> read_request_line(int fd, std::chrono::milliseconds within) {
  // One deadline for the whole line: a client that trickles a byte now and
  // then cannot hold its connection (and thread) longer than that.
  auto deadline = std::chrono::steady_clock::now() + within;
  std::string buf;
  for (;;) {
    size_t want = std::min(kReadChunk, kMaxRequestBytes - buf.size());
    if (want == 0) return std::nullopt;  // the limit came before a line feed
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;  // time-out or error
    size_t old = buf.size();
    buf.resize(old + want);
    ssize_t n = ::recv(fd, buf.data() + old, want, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      buf.resize(old);
      continue;
    }
    if (n <= 0) return std::nullopt;  // end of stream or error
    buf.resize(old + static_cast<size_t>(n));
    size_t nl = buf.find('\n', old);
    if (nl != std::string::npos) {
      buf.resize(nl + 1);
      if (!text::is_utf8(buf)) return std::nullopt;
      return buf;
    }
  }
}

namespace {

// Reply lines are one line of compact JSON; text the page sent that is not
// UTF-8 cannot break the line.
std::string reply_line(const fw::Json& v) {
  return v.dump(-1, ' ', false, fw::Json::error_handler_t::replace) + "\n";
}

constexpr const char* kTimedOut = "앱이 제때 답하지 않았다(창이 로딩 중일 수 있다)";

fw::Json wait_for_answer(fw::App& app, Request req) {
  auto state = app.shared_state<ControlState>();
  if (!state) return fw::Json{{"error", kTimedOut}};
  auto slot = state->add_pending(req.id);
  if (!slot) return fw::Json{{"error", slot.error()}};
  uint64_t seq = state->enqueue(req.id, req.method, std::move(req.params));
  try {
    app.emit("control-ping", fw::Json());
  } catch (const std::exception& e) {
    zlog::warn(kTarget, "control-ping not sent: {}", e.what());
  }
  auto answer = (*slot)->wait_until(std::chrono::steady_clock::now() + timeouts().reply);
  state->finish(req.id, *slot, seq, !answer);
  if (!answer) return fw::Json{{"error", kTimedOut}};
  return std::move(*answer);
}

}  // namespace

void serve_client(int fd, fw::App& app) {
  if (auto line = read_request_line(fd, timeouts().read)) {
    auto checked = check_request(*line);  // the parser skips white space at both ends
    fw::Json reply = std::holds_alternative<fw::Json>(checked)
                         ? std::get<fw::Json>(std::move(checked))
                         : wait_for_answer(app, std::get<Request>(std::move(checked)));
    write_all(fd, reply_line(reply));
  }
  ::close(fd);
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_timeouts(Timeouts t) {
  std::lock_guard lk(g_timeouts_mu);
  g_timeouts = t;
}
void set_max_clients(size_t n) { g_max_clients = n; }
size_t clients() { return g_clients.load(); }
}  // namespace testing
#endif

}  // namespace control
