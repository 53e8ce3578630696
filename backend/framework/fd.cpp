#include "framework/fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace fw {

// Ownership moves through release(), which leaves `o` at -1, so its destructor closes nothing.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

Fd Fd::open_read(const std::filesystem::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset(int fd) {
  // Negative means nothing is held, so there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace fw
