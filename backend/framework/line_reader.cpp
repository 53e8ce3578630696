#include "framework/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fw {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd Fd::open_read(const std::filesystem::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

LineReader::LineReader(int fd, uint64_t window, size_t buffer_size) : fd_(fd), window_(window), buf_(buffer_size) {}

bool LineReader::fill() {
  if (window_ == 0) return false;
  size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), window_));
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = true;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    window_ -= len_;
    return n > 0;
  }
}

int64_t LineReader::read_until_newline(std::string& out, uint64_t max) {
  uint64_t taken = 0;
  while (taken < max) {
    if (pos_ == len_ && !fill()) {
      if (error_) return -1;
      break;
    }
    size_t avail = std::min<uint64_t>(len_ - pos_, max - taken);
    const char* start = buf_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    size_t n = nl ? static_cast<size_t>(nl - start) + 1 : avail;
    out.append(start, n);
    pos_ += n;
    taken += n;
    if (nl) break;
  }
  return static_cast<int64_t>(taken);
}

}  // namespace fw
