/*
 * Fills a FileStamp from one statx call, for a path or an open descriptor; both go through
 * from_statx and so follow the same rules.
 */
#include "platform/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

fw::Result<FileStamp> from_statx(int dirfd, const char* path, int flags, const std::string& what) {
  struct statx sx {};
  if (statx(dirfd, path, flags, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0)
    return fw::err("cannot examine " + what + ": " + std::strerror(errno));
  FileStamp st;
  st.size = sx.stx_size;
  st.is_regular = S_ISREG(sx.stx_mode);
  st.is_directory = S_ISDIR(sx.stx_mode);
  // Major number in the upper half, minor in the lower: 8 and 1 give 0x800000001.
  st.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  st.inode = sx.stx_ino;
  // The mask tells which times were really supplied; unchecked, a missing one would read as 1970.
  if (sx.stx_mask & STATX_MTIME) st.modified = FileTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  if (sx.stx_mask & STATX_BTIME) st.created = FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return st;
}

}  // namespace

fw::Result<FileStamp> stat_file(const std::filesystem::path& path) {
  return from_statx(AT_FDCWD, path.c_str(), 0, path.string());
}

// With AT_EMPTY_PATH and an empty path, statx examines the descriptor itself.
fw::Result<FileStamp> stat_fd(int fd) { return from_statx(fd, "", AT_EMPTY_PATH, "descriptor " + std::to_string(fd)); }

std::optional<uint64_t> unix_ms(const FileTime& t) {
  // A negative second cast to unsigned would become a huge time.
  if (t.sec < 0) return std::nullopt;
  return static_cast<uint64_t>(t.sec) * 1000 + t.nsec / 1000000;
}

}  // namespace platform
