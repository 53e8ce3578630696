#include "control/control_socket.h"

#include <fcntl.h>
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

#include "framework/json.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "framework/text.h"

namespace control {
namespace {

constexpr size_t kReadChunk = 8192;
constexpr const char* kNotServed = "control requests are not available yet";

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
  return std::filesystem::path(home) / ".zeb-korvane" / "control.sock";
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
    fw::App* a = &app;
    try {
      fw::spawn_thread("control-client", [c, a] { serve_client(c, *a); }).detach();
    } catch (const std::exception&) {
      ::close(c);
    }
  }
}

std::optional<std::string> read_request_line(int fd) {
  timeval tv{};
  tv.tv_sec = kReadTimeoutSeconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string buf;
  for (;;) {
    size_t want = std::min(kReadChunk, kMaxRequestBytes - buf.size());
    if (want == 0) return std::nullopt;  // the limit came before a line feed
    size_t old = buf.size();
    buf.resize(old + want);
    ssize_t n = ::recv(fd, buf.data() + old, want, 0);
    if (n < 0 && errno == EINTR) {
      buf.resize(old);
      continue;
    }
    if (n <= 0) return std::nullopt;  // end of stream, time-out or error
    buf.resize(old + static_cast<size_t>(n));
    size_t nl = buf.find('\n', old);
    if (nl != std::string::npos) {
      buf.resize(nl);
      if (!text::is_utf8(buf)) return std::nullopt;
      return buf;
    }
  }
}

void serve_client(int fd, fw::App&) {
  // Requests are answered by the workspace once its control channel exists;
  // until then every complete request line gets the same refusal.
  if (read_request_line(fd)) {
    fw::Json reply = fw::Json::object();
    reply["error"] = kNotServed;
    write_all(fd, reply.dump() + "\n");
  }
  ::close(fd);
}

}  // namespace control
