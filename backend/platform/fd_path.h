// The path of an open file descriptor, as the kernel names it now.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

struct FdPath {
  enum class Kind { Ok, Unavailable, TooLong };
  Kind kind = Kind::Unavailable;
  std::string path;  // raw bytes; set when kind is Ok
};

// Reads the link /proc/self/fd/N. A name of `limit` bytes or more is TooLong:
// it may have been cut. A file deleted since it was opened reads with the
// kernel's " (deleted)" suffix, which never equals a live path.
FdPath fd_path(int fd, size_t limit);

}  // namespace platform
