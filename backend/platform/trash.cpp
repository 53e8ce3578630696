#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace platform::trash {
namespace fs = std::filesystem;
namespace {

// Far beyond any real collision; stops a loop over a trash that answers
// EEXIST for every name.
constexpr int kMaxSuffix = 100000;

fw::Status make_dir(const fs::path& p) {
  if (::mkdir(p.c_str(), 0700) == 0) return {};
  int e = errno;
  struct stat st;
  if (e == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (e == EEXIST) return fw::err(fw::ErrorKind::Io, std::strerror(ENOTDIR));
  return fw::err(fw::ErrorKind::Io, std::strerror(e));
}

// Writes the whole text to a descriptor; false on failure (errno set).
bool write_all(int fd, std::string_view text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// An item that appeared at the target since it was checked is never
// replaced; file systems without RENAME_NOREPLACE get a plain rename after a
// last check.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

fs::path home_trash(const fs::path& home) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "Trash";
  return home / ".local" / "share" / "Trash";
}

fw::Status ensure(const fs::path& trash) {
  // Parents with the usual folder mode; the trash itself stays private.
  std::error_code ec;
  if (trash.has_parent_path()) {
    fs::create_directories(trash.parent_path(), ec);
    if (ec) return fw::err(fw::ErrorKind::Io, ec.message());
  }
  ZK_TRY(make_dir(trash));
  ZK_TRY(make_dir(trash / "files"));
  return make_dir(trash / "info");
}

std::string encode_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || c == '/';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string info_text(const fs::path& item, std::chrono::system_clock::time_point deleted) {
  time_t t = std::chrono::system_clock::to_time_t(deleted);
  struct tm local {};
  ::localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_path(item.native()), date);
}

fw::Result<fs::path> move_in(const fs::path& trash, const fs::path& item, const std::string& name,
                             std::chrono::system_clock::time_point deleted) {
  const std::string info = info_text(item, deleted);
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string candidate = n == 0 ? name : fmt::format("{}-{}", name, n);
    fs::path info_path = trash / "info" / (candidate + ".trashinfo");
    fs::path target = trash / "files" / candidate;
    // A name is taken when either half exists; a leftover item without its
    // info file must not be replaced either.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) continue;
    int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fw::err(fw::ErrorKind::Io, std::strerror(errno));
    bool written = write_all(fd, info) && ::fsync(fd) == 0;
    int write_errno = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      write_errno = errno;
    }
    if (!written) {
      ::unlink(info_path.c_str());
      return fw::err(fw::ErrorKind::Io, std::strerror(write_errno));
    }
    if (!rename_no_replace(item, target)) {
      int e = errno;
      ::unlink(info_path.c_str());
      if (e == EEXIST) continue;
      return fw::err(fw::ErrorKind::Io, std::strerror(e));
    }
    return target;
  }
  return fw::err(fw::ErrorKind::Io, std::strerror(EEXIST));
}

}  // namespace platform::trash
