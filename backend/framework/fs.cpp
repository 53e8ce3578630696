#include "framework/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/format.h>

namespace fw {
namespace fsys = std::filesystem;

namespace {

std::string sys_err(const char* what, const fsys::path& p, int e) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(e));
}

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}.{}.{:x}", getpid(), counter.fetch_add(1), rng() & 0xffffff);
}

// Whether the process that wrote a temporary file (the pid that starts the
// suffix of its name) is gone. Unknown pids count as alive.
bool writer_gone(std::string_view suffix) {
  pid_t pid = 0;
  size_t i = 0;
  for (; i < suffix.size() && suffix[i] >= '0' && suffix[i] <= '9' && i < 10; ++i) pid = pid * 10 + (suffix[i] - '0');
  if (i == 0 || i >= suffix.size() || suffix[i] != '.' || pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Temporary files of writers that died half-way: ".<name>.tmp.<pid>.<...>"
// whose writer is no longer running, or older than an hour (a pid may be
// reused). Younger ones of a live process may belong to a writer still at
// work and are left alone.
void sweep_stale_temps(const fsys::path& dir, const std::string& prefix) {
  std::error_code ec;
  auto now = fsys::file_time_type::clock::now();
  for (auto it = fsys::directory_iterator(dir, ec); !ec && it != fsys::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::error_code ec2;
    if (writer_gone(std::string_view(name).substr(prefix.size()))) {
      fsys::remove(it->path(), ec2);
      continue;
    }
    auto t = fsys::last_write_time(it->path(), ec2);
    if (!ec2 && now - t > std::chrono::hours(1)) fsys::remove(it->path(), ec2);
  }
}

const char* step_name(WriteStep s) {
  switch (s) {
    case WriteStep::CreateTemp: return "create";
    case WriteStep::Write: return "write";
    case WriteStep::Sync: return "fsync";
    case WriteStep::Rename: return "rename";
    case WriteStep::SyncFolder: return "fsync";
  }
  return "write";
}

}  // namespace

std::string WriteFailure::describe() const { return sys_err(step_name(step), path, error); }

std::optional<WriteFailure> atomic_write_steps(const fsys::path& path, std::string_view bytes, unsigned mode) {
  const fsys::path dir = path.has_parent_path() ? path.parent_path() : fsys::path(".");
  const std::string prefix = "." + path.filename().string() + ".tmp.";
  sweep_stale_temps(dir, prefix);
  const fsys::path tmp = dir / (prefix + unique_suffix());
  // A fresh name, created here and never followed: whatever another process
  // planted beside the target (a symbolic link to a file of its choosing)
  // neither receives the bytes nor has its mode changed.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return WriteFailure{WriteStep::CreateTemp, errno, tmp};
  auto fail = [&](WriteStep step, int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return WriteFailure{step, e, tmp};
  };
  // The umask may have narrowed the mode or the file system widened it.
  if (::fchmod(fd, mode) != 0) return fail(WriteStep::CreateTemp, errno);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(WriteStep::Write, errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(WriteStep::Sync, errno);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return WriteFailure{WriteStep::Rename, e, path};
  }
  // The rename is durable only once the folder entry is.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return WriteFailure{WriteStep::SyncFolder, errno, dir};
  int e = ::fsync(dfd) != 0 ? errno : 0;
  ::close(dfd);
  if (e) return WriteFailure{WriteStep::SyncFolder, e, dir};
  return std::nullopt;
}

Status atomic_write(const fsys::path& path, std::string_view bytes, unsigned mode) {
  auto f = atomic_write_steps(path, bytes, mode);
  // A failed folder sync leaves the new content in place: not a failure.
  if (f && f->step != WriteStep::SyncFolder) return err(ErrorKind::Io, f->describe());
  return {};
}

Status ensure_private_dir(const fsys::path& dir, unsigned mode) {
  std::error_code ec;
  fsys::create_directories(dir, ec);
  if (ec) return err(fmt::format("create {}: {}", dir.string(), ec.message()));
  if (::chmod(dir.c_str(), mode) != 0) return err(ErrorKind::Io, sys_err("chmod", dir, errno));
  return {};
}

int read_to_end(int fd, std::string& out, size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return EFBIG;
  }
}

Result<std::string> read_file(const fsys::path& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return err(ErrorKind::NotFound, "not found: " + path.string());
    return err(ErrorKind::Io, sys_err("open", path, errno));
  }
  std::string out;
  int e = read_to_end(fd, out, limit);
  ::close(fd);
  if (e == EFBIG) return err(fmt::format("file too large: {}", path.string()));
  if (e != 0) return err(ErrorKind::Io, sys_err("read", path, e));
  return out;
}

}  // namespace fw
