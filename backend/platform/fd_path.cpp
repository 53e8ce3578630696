/*
 * Asks the kernel for a descriptor's present path through its link under /proc/self/fd.
 */
#include "platform/fd_path.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace platform {

FdPath fd_path(int fd, size_t limit) {
  FdPath out;
  if (fd < 0 || limit == 0) return out;
  std::vector<char> buf(limit);
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return out;
  // readlink cuts without an error: with a limit of 8, 7 bytes are known whole, 8 are not.
  if (static_cast<size_t>(n) >= limit) {
    out.kind = FdPath::Kind::TooLong;
    return out;
  }
  out.kind = FdPath::Kind::Ok;
  out.path.assign(buf.data(), static_cast<size_t>(n));
  return out;
}

}  // namespace platform
